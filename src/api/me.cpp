#include "api/me.h"

#include "api/jsonreader.h"

namespace quorl {

Me::Credits Me::Credits::fromJson(const QJsonObject &object)
{
    const JsonReader reader(object);
    return {reader.integer("total"), reader.integer("held")};
}

Me::Availability Me::Availability::fromJson(const QJsonObject &object)
{
    const JsonReader reader(object);
    return {reader.boolean("available"), reader.text("mode"), reader.textList("tags"),
            reader.integer("maxSessionMinutes")};
}

Me Me::fromJson(const QJsonObject &object)
{
    const JsonReader reader(object);
    return {reader.text("id"),
            reader.text("displayName"),
            reader.optionalText("firstName"),
            reader.optionalText("photoUrl"),
            reader.optionalText("tagline"),
            reader.optionalText("email"),
            reader.boolean("emailVerified"),
            reader.number("rating"),
            reader.integer("level"),
            reader.integer("verificationTier"),
            reader.record<Credits>("credits"),
            reader.optionalRecord<Availability>("availability")};
}

} // namespace quorl
