#pragma once

#include "api/me.h"

namespace quorl {

// The answer of an availability update: the same four fields and rules as Me::Availability,
// which is what the update hands on.
struct AvailabilityResponse : Me::Availability
{
    static AvailabilityResponse fromJson(const QJsonObject &object);
};

} // namespace quorl
