#pragma once

#include <QDateTime>

#include <functional>

namespace quorl {

// The current time for code whose results depend on it, so tests can pin it. Production reads
// the system clock.
class Clock
{
public:
    static QDateTime now();

    // Replaces the time source; an empty function brings back the system clock.
    static void setNowFunction(std::function<QDateTime()> now);
};

} // namespace quorl
