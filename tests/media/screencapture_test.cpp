#include "media/screencapture.h"

#include <gtest/gtest.h>

#include <limits>

using namespace quorl;

namespace {

struct Dimensions
{
    const char *name;
    QSizeF size;
    QSize output;
};

} // namespace

TEST(ScreenCapture, OutputDimensionsCapTheLongestSideAndKeepEverySideEven)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    const Dimensions table[] = {
        {"a 2560 × 1440 display", {2560, 1440}, {1920, 1080}},
        {"3024 × 1964", {3024, 1964}, {1920, 1246}},
        {"a tall window", {800, 3000}, {512, 1920}},
        {"exactly 1920 wide keeps its size", {1920, 1200}, {1920, 1200}},
        {"below the cap, odd height", {1728, 1117}, {1728, 1116}},
        {"a 1512 × 982 window", {1512, 982}, {1512, 982}},
        {"odd sides round down", {1001, 501}, {1000, 500}},
        {"the quotient falls just short", {2148, 1000}, {1918, 892}},
        {"the quotient falls just short, tall", {1000, 2148}, {892, 1918}},
        {"fractional points", {1000.9, 600.7}, {1000, 600}},
        {"1 × 1", {1, 1}, {2, 2}},
        {"3 × 3", {3, 3}, {2, 2}},
        {"empty", {0, 0}, {2, 2}},
        {"a huge display", {7680, 4320}, {1920, 1080}},
        {"negative", {-100, 50}, {2, 50}},
        {"not a number", {nan, 600}, {2, 600}},
        {"infinite", {infinity, 600}, {2, 600}},
    };
    for (const Dimensions &row : table) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ScreenCapture::outputDimensions(row.size), row.output);
    }
}
