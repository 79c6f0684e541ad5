#include "api/servermessage.h"

#include "api/decodeerror.h"
#include "api/jsonreader.h"

namespace quorl {

namespace {

QString textOr(const QJsonObject &frame, const char *key, const QString &fallback)
{
    const QJsonValue value = frame.value(QLatin1String(key));
    return value.isString() ? value.toString() : fallback;
}

qint64 integerOr(const QJsonObject &frame, const char *key, qint64 fallback)
{
    return JsonReader::toInteger(frame.value(QLatin1String(key))).value_or(fallback);
}

bool booleanOr(const QJsonObject &frame, const char *key, bool fallback)
{
    const QJsonValue value = frame.value(QLatin1String(key));
    return value.isBool() ? value.toBool() : fallback;
}

template<class Record> std::optional<ServerMessage> whole(const QJsonObject &frame)
{
    try {
        return ServerMessage{Record::fromJson(frame)};
    } catch (const DecodeError &) {
        return std::nullopt;
    }
}

ServerMessage::RequestStatus requestStatus(const QJsonObject &frame)
{
    const QJsonValue summary = frame.value(QLatin1String("summary"));
    // toObject() of anything but an object is empty, so both levels then take their defaults.
    const QJsonObject range = frame.value(QLatin1String("level_range")).toObject();
    return {textOr(frame, "request_id", {}),
            textOr(frame, "status", QStringLiteral("searching")),
            integerOr(frame, "available_count", 0),
            integerOr(range, "min", 1),
            integerOr(range, "max", 10),
            summary.isString() ? std::optional(summary.toString()) : std::nullopt};
}

} // namespace

std::optional<ServerMessage> ServerMessage::fromJson(const QJsonObject &frame)
{
    const QJsonValue typeValue = frame.value(QLatin1String("type"));
    if (!typeValue.isString())
        return std::nullopt;
    const QString type = typeValue.toString();

    if (type == QLatin1String("request.status"))
        return ServerMessage{requestStatus(frame)};
    if (type == QLatin1String("request.card"))
        return whole<RequestCard>(frame);
    if (type == QLatin1String("request.card.dismiss"))
        return ServerMessage{
            CardDismiss{textOr(frame, "request_id", {}), textOr(frame, "reason", {})}};
    if (type == QLatin1String("session.started"))
        return whole<SessionInfo>(frame);
    if (type == QLatin1String("session.ended"))
        return whole<SessionEnded>(frame);
    if (type == QLatin1String("availability"))
        return ServerMessage{Availability{booleanOr(frame, "available", false),
                                          textOr(frame, "mode", QStringLiteral("manual"))}};
    if (type == QLatin1String("pong"))
        return ServerMessage{Pong{booleanOr(frame, "available", false)}};
    if (type == QLatin1String("credits.updated"))
        return ServerMessage{Credits{integerOr(frame, "total", 0), integerOr(frame, "held", 0)}};
    if (type == QLatin1String("notice"))
        return ServerMessage{Notice{textOr(frame, "text", {})}};
    return ServerMessage{Other{type}};
}

} // namespace quorl
