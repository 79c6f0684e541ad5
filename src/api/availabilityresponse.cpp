#include "api/availabilityresponse.h"

#include "api/me.h"

namespace quorl {

AvailabilityResponse AvailabilityResponse::fromJson(const QJsonObject &object)
{
    Me::Availability availability = Me::Availability::fromJson(object);
    return {availability.available, std::move(availability.mode), std::move(availability.tags),
            availability.maxSessionMinutes};
}

} // namespace quorl
