#pragma once

#include "api/requestcard.h"
#include "api/sessionended.h"
#include "api/sessioninfo.h"

#include <QJsonObject>
#include <QString>

#include <optional>
#include <variant>

namespace quorl {

// One frame the service pushes over the channel. Card and session frames carry a record decoded
// whole and strictly; the other frames are read key by key, a missing or mistyped value taking
// its default.
struct ServerMessage
{
    struct Availability
    {
        bool available = false;
        QString mode;
        bool operator==(const Availability &) const = default;
    };

    struct Pong
    {
        bool available = false;
        bool operator==(const Pong &) const = default;
    };

    struct Credits
    {
        qint64 total = 0;
        qint64 held = 0;
        bool operator==(const Credits &) const = default;
    };

    struct Notice
    {
        QString text;
        bool operator==(const Notice &) const = default;
    };

    struct RequestStatus
    {
        QString requestId;
        QString status;
        qint64 availableCount = 0;
        qint64 levelMin = 0;
        qint64 levelMax = 0;
        std::optional<QString> summary;
        bool operator==(const RequestStatus &) const = default;
    };

    struct CardDismiss
    {
        QString requestId;
        QString reason;
        bool operator==(const CardDismiss &) const = default;
    };

    // A frame whose type this client does not know.
    struct Other
    {
        QString type;
        bool operator==(const Other &) const = default;
    };

    // RequestCard, SessionInfo and SessionEnded stand for "request.card", "session.started" and
    // "session.ended".
    using Payload = std::variant<Availability, Pong, Credits, Notice, RequestStatus, RequestCard,
                                 CardDismiss, SessionInfo, SessionEnded, Other>;

    Payload payload;

    // Nothing for a frame without a string "type" or whose record does not decode.
    static std::optional<ServerMessage> fromJson(const QJsonObject &frame);
};

} // namespace quorl
