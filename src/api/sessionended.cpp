#include "api/sessionended.h"

#include "api/jsonreader.h"

namespace quorl {

SessionEnded SessionEnded::fromJson(const QJsonObject &object)
{
    const JsonReader reader(object);
    return {reader.text("sessionId"), reader.integer("billedMinutes"), reader.integer("credits"),
            reader.text("endedBy")};
}

} // namespace quorl
