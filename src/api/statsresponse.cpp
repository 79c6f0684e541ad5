#include "api/statsresponse.h"

#include "api/jsonreader.h"

namespace quorl {

StatsResponse::Window StatsResponse::Window::fromJson(const QJsonObject &object)
{
    const JsonReader reader(object);
    return {reader.number("min"), reader.number("max")};
}

StatsResponse StatsResponse::fromJson(const QJsonObject &object)
{
    const JsonReader reader(object);
    return {reader.integer("availableCountInWindow"), reader.record<Window>("window")};
}

} // namespace quorl
