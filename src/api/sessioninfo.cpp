#include "api/sessioninfo.h"

#include "api/jsonreader.h"

namespace quorl {

SessionInfo::Other SessionInfo::Other::fromJson(const QJsonObject &object)
{
    const JsonReader reader(object);
    return {reader.text("id"), reader.text("firstName"), reader.integer("level"),
            reader.optionalText("photoUrl")};
}

SessionInfo::LiveKit SessionInfo::LiveKit::fromJson(const QJsonObject &object)
{
    const JsonReader reader(object);
    return {reader.text("url"), reader.text("token"), reader.text("room")};
}

SessionInfo SessionInfo::fromJson(const QJsonObject &object)
{
    const JsonReader reader(object);
    return {reader.text("sessionId"),
            reader.text("role"),
            reader.record<Other>("other"),
            reader.integer("rate"),
            reader.integer("maxMinutes"),
            reader.text("startedAt"),
            reader.optionalRecord<LiveKit>("livekit")};
}

} // namespace quorl
