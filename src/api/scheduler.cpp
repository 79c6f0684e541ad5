#include "api/scheduler.h"

#include <QTimer>

namespace quorl {

namespace {

class TimerAction : public ScheduledAction
{
public:
    TimerAction(std::chrono::milliseconds interval, bool repeat, std::function<void()> action)
    {
        m_timer.setSingleShot(!repeat);
        m_timer.setTimerType(Qt::PreciseTimer);
        // QTimer never fires for a negative interval.
        m_timer.setInterval(std::max(interval, std::chrono::milliseconds(0)));
        QObject::connect(&m_timer, &QTimer::timeout, std::move(action));
        m_timer.start();
    }

private:
    QTimer m_timer;
};

class TimerScheduler : public Scheduler
{
public:
    std::unique_ptr<ScheduledAction> after(std::chrono::milliseconds delay,
                                           std::function<void()> action) override
    {
        return std::make_unique<TimerAction>(delay, false, std::move(action));
    }

    std::unique_ptr<ScheduledAction> every(std::chrono::milliseconds interval,
                                           std::function<void()> action) override
    {
        return std::make_unique<TimerAction>(interval, true, std::move(action));
    }
};

} // namespace

Scheduler &Scheduler::system()
{
    static TimerScheduler scheduler;
    return scheduler;
}

} // namespace quorl
