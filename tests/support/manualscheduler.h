#pragma once

#include "api/scheduler.h"

#include <QList>

#include <chrono>
#include <memory>

namespace quorl::test {

// A scheduler whose time moves only when the test says so.
class ManualScheduler : public Scheduler
{
public:
    ManualScheduler();
    ~ManualScheduler() override;

    std::unique_ptr<ScheduledAction> after(std::chrono::milliseconds delay,
                                           std::function<void()> action) override;
    std::unique_ptr<ScheduledAction> every(std::chrono::milliseconds interval,
                                           std::function<void()> action) override;

    // Moves time forward, running every action that falls due, in time order.
    void advance(std::chrono::milliseconds by);
    std::chrono::milliseconds now() const { return m_now; }
    // Every one-shot delay asked for so far, in order.
    const QList<std::chrono::milliseconds> &requestedDelays() const { return m_requestedDelays; }
    int pendingCount() const;

private:
    struct Entry;
    class Handle;

    std::chrono::milliseconds m_now{0};
    QList<std::shared_ptr<Entry>> m_entries;
    QList<std::chrono::milliseconds> m_requestedDelays;
};

} // namespace quorl::test
