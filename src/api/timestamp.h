#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace quorl {

// The service's timestamps: internet date-time with a fraction of the second and a zone, such
// as 2024-05-01T12:00:00.250Z or 2024-05-01T14:00:00.250+02:00. Anything else, a timestamp
// without a fraction included, gives nothing and the caller picks its own fallback.
class Timestamp
{
public:
    // The point in time in UTC, kept to the millisecond (further digits are cut off).
    static std::optional<QDateTime> parse(const QString &text);
};

} // namespace quorl
