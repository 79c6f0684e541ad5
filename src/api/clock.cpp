/*
 * Keeps one process-wide, replaceable time source in a function-local static; now() falls back to
 * the UTC system time while it is empty.
 */
#include "api/clock.h"

namespace quorl {

namespace {
std::function<QDateTime()> &nowFunction()
{
    static std::function<QDateTime()> function;
    return function;
}
} // namespace

QDateTime Clock::now()
{
    const auto &function = nowFunction();
    return function ? function() : QDateTime::currentDateTimeUtc();
}

void Clock::setNowFunction(std::function<QDateTime()> now)
{
    nowFunction() = std::move(now);
}

} // namespace quorl
