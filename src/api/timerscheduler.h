#pragma once

#include "api/scheduler.h"

#include <chrono>

namespace quorl {

// The QTimer-backed scheduler of the running process. A QTimer holds at most about 24.8 days
// (its milliseconds are an int), while delays such as a card's expiry come from the service:
// longer waits are made of steps no longer than `longestStep`, so any delay neither fires early
// nor gets lost.
class TimerScheduler : public Scheduler
{
public:
    explicit TimerScheduler(std::chrono::milliseconds longestStep = std::chrono::hours(24));

    std::unique_ptr<ScheduledAction> after(std::chrono::milliseconds delay,
                                           std::function<void()> action) override;
    std::unique_ptr<ScheduledAction> every(std::chrono::milliseconds interval,
                                           std::function<void()> action) override;

private:
    std::chrono::milliseconds m_longestStep;
};

} // namespace quorl
