#include "api/requestcard.h"

#include "api/clock.h"
#include "api/jsonreader.h"
#include "api/timestamp.h"

namespace quorl {

RequestCard::Seeker RequestCard::Seeker::fromJson(const QJsonObject &object)
{
    const JsonReader reader(object);
    return {reader.text("firstName"), reader.integer("level"), reader.optionalText("photoUrl"),
            reader.integer("tier")};
}

RequestCard RequestCard::fromJson(const QJsonObject &object)
{
    const JsonReader reader(object);
    return {reader.text("requestId"),
            reader.record<Seeker>("seeker"),
            reader.textList("tags"),
            reader.text("descriptionPreview"),
            reader.optionalText("screenshotSummary"),
            reader.integer("estimatedMinutes"),
            reader.integer("rate"),
            reader.integer("estimatedCredits"),
            reader.text("expiresAt")};
}

QDateTime RequestCard::expiry() const
{
    if (const std::optional<QDateTime> parsed = Timestamp::parse(expiresAt))
        return *parsed;
    return Clock::now().addSecs(45);
}

} // namespace quorl
