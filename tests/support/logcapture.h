#pragma once

#include <QList>
#include <QString>
#include <QtMessageHandler>

namespace quorl::test {

// Collects every Qt log message, with its category, while it lives; nothing is printed.
class LogCapture
{
public:
    struct Line
    {
        QString category;
        QString text;
    };

    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QList<Line> lines() const;

private:
    QtMessageHandler m_previous;
};

} // namespace quorl::test
