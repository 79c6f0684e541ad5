/*
 * Decodes with Me::Availability's own rules, then wraps the result.
 */
#include "api/availabilityresponse.h"

namespace quorl {

AvailabilityResponse AvailabilityResponse::fromJson(const QJsonObject &object)
{
    return {Me::Availability::fromJson(object)};
}

} // namespace quorl
