#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace quorl {

// One live session: who the partner is, its price and limits, and the media room if it has one.
struct SessionInfo
{
    struct Other
    {
        QString id;
        QString firstName;
        qint64 level = 0;
        std::optional<QString> photoUrl;

        static Other fromJson(const QJsonObject &object);
        bool operator==(const Other &) const = default;
    };

    struct LiveKit
    {
        QString url;
        QString token;
        QString room;

        static LiveKit fromJson(const QJsonObject &object);
        bool operator==(const LiveKit &) const = default;
    };

    QString sessionId;
    // "seeker" for the member who asked; any other value is the helper side.
    QString role;
    Other other;
    qint64 rate = 0;
    qint64 maxMinutes = 0;
    // Kept as sent; Timestamp::parse reads it.
    QString startedAt;
    std::optional<LiveKit> livekit;

    static SessionInfo fromJson(const QJsonObject &object);
    bool operator==(const SessionInfo &) const = default;
};

} // namespace quorl
