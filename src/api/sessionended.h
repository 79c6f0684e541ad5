#pragma once

#include <QJsonObject>
#include <QString>

namespace quorl {

// The end of a session with what it cost.
struct SessionEnded
{
    QString sessionId;
    qint64 billedMinutes = 0;
    qint64 credits = 0;
    QString endedBy;

    static SessionEnded fromJson(const QJsonObject &object);
    bool operator==(const SessionEnded &) const = default;
};

} // namespace quorl
