#pragma once

#include <QString>

#include <cstdio>

namespace quorl::test {

// One measured figure beside its reference measured in the same run. `./setup.sh bench` gathers
// these lines from every measurement into the table it ends with; a goal, where there is one, is
// text ("< 300 ms").
inline void printFigure(const QString &figure, double value, const QString &unit,
                        const QString &reference, double referenceValue,
                        const QString &goal = QString())
{
    std::printf("BENCH\t%s\t%.4g\t%s\t%s\t%.4g\t%s\n", qPrintable(figure), value, qPrintable(unit),
                qPrintable(reference), referenceValue, qPrintable(goal));
    std::fflush(stdout);
}

} // namespace quorl::test
