#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace quorl {

// A pending timed action; destroying the handle cancels it.
class ScheduledAction
{
public:
    virtual ~ScheduledAction() = default;
};

// Where delays and repeating timers come from, so tests can run time forward by hand.
class Scheduler
{
public:
    virtual ~Scheduler() = default;

    // Runs `action` once after `delay` (a negative delay counts as zero) on this thread's loop.
    virtual std::unique_ptr<ScheduledAction> after(std::chrono::milliseconds delay,
                                                   std::function<void()> action)
        = 0;
    // Runs `action` every `interval`, the first time one interval from now.
    virtual std::unique_ptr<ScheduledAction> every(std::chrono::milliseconds interval,
                                                   std::function<void()> action)
        = 0;

    // The QTimer-backed scheduler of the running process (a TimerScheduler).
    static Scheduler &system();
};

} // namespace quorl
