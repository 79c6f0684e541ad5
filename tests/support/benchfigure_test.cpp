#include "support/benchfigure.h"

#include <gtest/gtest-spi.h>

#include <limits>

using quorl::test::printFigure;

TEST(BenchFigure, PrintsOneTabSeparatedLineBesideTheReference)
{
    testing::internal::CaptureStdout();
    printFigure(QStringLiteral("start"), 212.5, QStringLiteral("ms"),
                QStringLiteral("a bare window"), 80, QStringLiteral("< 300 ms"));
    printFigure(QStringLiteral("idle"), 0, QStringLiteral("%"), QStringLiteral("nothing"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "BENCH\tstart\t212.5\tms\ta bare window\t80\t< 300 ms\n"
              "BENCH\tidle\t0\t%\tnothing\t0\t\n");
}

TEST(BenchFigure, AFigureThatCannotBeRightFailsTheMeasurementInsteadOfReachingTheTable)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    struct Case
    {
        const char *name;
        double value;
        double reference;
    };
    const Case cases[] = {
        {"not a number", nan, 1},      {"reference not a number", 1, nan}, {"negative", -2, 1},
        {"reference negative", 1, -1}, {"infinite", infinity, 1},
    };
    for (const Case &bad : cases) {
        SCOPED_TRACE(bad.name);
        testing::internal::CaptureStdout();
        EXPECT_NONFATAL_FAILURE(printFigure(QStringLiteral("age"), bad.value, QStringLiteral("ms"),
                                            QStringLiteral("a screenshot"), bad.reference),
                                "cannot be right: age");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }
}
