#pragma once

#include <QString>

#include <cmath>
#include <cstdio>

#include <gtest/gtest.h>

namespace quorl::test {

// One measured figure beside its reference measured in the same run. `./setup.sh bench` gathers
// these lines from every measurement into the table it ends with; a goal, where there is one, is
// text ("< 300 ms").
//
// Every figure is a duration, a rate, an amount or a share, so one that is negative or not a
// number at all (a wrapped counter, a division by nothing, a "none" marker) is a fault of the
// measurement: it fails the test instead of reaching the table.
inline void printFigure(const QString &figure, double value, const QString &unit,
                        const QString &reference, double referenceValue,
                        const QString &goal = QString())
{
    const auto sound = [](double number) { return std::isfinite(number) && number >= 0; };
    if (!sound(value) || !sound(referenceValue)) {
        ADD_FAILURE() << "cannot be right: " << qPrintable(figure) << " " << value << " "
                      << qPrintable(unit) << ", beside " << qPrintable(reference) << " "
                      << referenceValue;
        return;
    }
    std::printf("BENCH\t%s\t%.4g\t%s\t%s\t%.4g\t%s\n", qPrintable(figure), value, qPrintable(unit),
                qPrintable(reference), referenceValue, qPrintable(goal));
    std::fflush(stdout);
}

} // namespace quorl::test
