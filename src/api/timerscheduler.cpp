#include "api/timerscheduler.h"

#include <QTimer>

#include <algorithm>
#include <optional>

namespace quorl {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// `from` plus `delay`, held at the clock's end instead of overflowing.
Clock::time_point later(Clock::time_point from, milliseconds delay)
{
    const auto room = std::chrono::floor<milliseconds>(Clock::time_point::max() - from);
    return delay >= room ? Clock::time_point::max() : from + std::max(delay, milliseconds(0));
}

class TimerAction : public ScheduledAction
{
public:
    TimerAction(milliseconds delay, std::optional<milliseconds> interval, milliseconds longestStep,
                std::function<void()> action)
        : m_due(later(Clock::now(), delay))
        , m_interval(interval)
        , m_longestStep(longestStep)
        , m_action(std::move(action))
    {
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { onTimeout(); });
        arm();
    }

private:
    void arm()
    {
        const auto left = std::chrono::ceil<milliseconds>(m_due - Clock::now());
        m_timer.start(std::clamp(left, milliseconds(0), m_longestStep));
    }

    void onTimeout()
    {
        // A step of a longer wait (or a timer a fraction of a millisecond early).
        if (Clock::now() < m_due) {
            arm();
            return;
        }
        if (m_interval) {
            // After a stall the missed times are dropped: this one fires, and the next comes
            // a whole interval later.
            const Clock::time_point now = Clock::now();
            m_due = later(m_due, *m_interval);
            if (m_due <= now)
                m_due = later(now, *m_interval);
            arm();
        }
        m_action(); // may destroy this object: nothing follows
    }

    Clock::time_point m_due;
    std::optional<milliseconds> m_interval;
    milliseconds m_longestStep;
    std::function<void()> m_action;
    QTimer m_timer;
};

} // namespace

TimerScheduler::TimerScheduler(milliseconds longestStep)
    : m_longestStep(std::max(longestStep, milliseconds(1)))
{
}

std::unique_ptr<ScheduledAction> TimerScheduler::after(milliseconds delay,
                                                       std::function<void()> action)
{
    return std::make_unique<TimerAction>(delay, std::nullopt, m_longestStep, std::move(action));
}

std::unique_ptr<ScheduledAction> TimerScheduler::every(milliseconds interval,
                                                       std::function<void()> action)
{
    return std::make_unique<TimerAction>(interval, interval, m_longestStep, std::move(action));
}

} // namespace quorl
