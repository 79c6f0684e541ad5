#pragma once

#include "local-service/localservice.h"

#include "support/runtask.h"

#include <QStringList>

#include <algorithm>
#include <chrono>
#include <ostream>

namespace quorl::test {

// The lines the local service logs, for a test to wait on and to show when it fails.
class ServiceLog
{
public:
    void follow(local::LocalService &service)
    {
        QObject::connect(&service, &local::LocalService::logged,
                         [this](const QString &line) { m_lines.append(line); });
    }

    // Whether a line holds `text`, by the deadline.
    bool waitFor(const QString &text,
                 std::chrono::milliseconds deadline = std::chrono::seconds(20)) const
    {
        return waitUntil([&] { return count(text) > 0; }, deadline);
    }

    // How many lines hold `text`.
    qsizetype count(const QString &text) const
    {
        return std::count_if(m_lines.begin(), m_lines.end(),
                             [&](const QString &line) { return line.contains(text); });
    }

    friend std::ostream &operator<<(std::ostream &out, const ServiceLog &log)
    {
        return out << "the local service's log:\n" << log.m_lines.join('\n').toStdString() << '\n';
    }

private:
    QStringList m_lines;
};

} // namespace quorl::test
