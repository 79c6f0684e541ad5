#include "support/manualscheduler.h"

#include <algorithm>

namespace quorl::test {

struct ManualScheduler::Entry
{
    std::chrono::milliseconds due;
    std::chrono::milliseconds interval; // zero for a one-shot
    std::function<void()> action;
    bool cancelled = false;
};

class ManualScheduler::Handle : public ScheduledAction
{
public:
    explicit Handle(std::shared_ptr<Entry> entry)
        : m_entry(std::move(entry))
    {
    }
    ~Handle() override { m_entry->cancelled = true; }

private:
    std::shared_ptr<Entry> m_entry;
};

ManualScheduler::ManualScheduler() = default;
ManualScheduler::~ManualScheduler() = default;

std::unique_ptr<ScheduledAction> ManualScheduler::after(std::chrono::milliseconds delay,
                                                        std::function<void()> action)
{
    m_requestedDelays.append(delay);
    auto entry = std::make_shared<Entry>(
        Entry{m_now + std::max(delay, std::chrono::milliseconds(0)), {}, std::move(action)});
    m_entries.append(entry);
    return std::make_unique<Handle>(entry);
}

std::unique_ptr<ScheduledAction> ManualScheduler::every(std::chrono::milliseconds interval,
                                                        std::function<void()> action)
{
    auto entry = std::make_shared<Entry>(Entry{m_now + interval, interval, std::move(action)});
    m_entries.append(entry);
    return std::make_unique<Handle>(entry);
}

void ManualScheduler::advance(std::chrono::milliseconds by)
{
    const auto end = m_now + by;
    for (;;) {
        m_entries.removeIf([](const auto &entry) { return entry->cancelled; });
        const auto next
            = std::min_element(m_entries.begin(), m_entries.end(),
                               [](const auto &a, const auto &b) { return a->due < b->due; });
        if (next == m_entries.end() || (*next)->due > end)
            break;
        const std::shared_ptr<Entry> entry = *next;
        m_now = entry->due;
        if (entry->interval.count() > 0)
            entry->due += entry->interval;
        else
            entry->cancelled = true;
        entry->action();
    }
    m_now = end;
}

int ManualScheduler::pendingCount() const
{
    return int(std::count_if(m_entries.cbegin(), m_entries.cend(),
                             [](const auto &entry) { return !entry->cancelled; }));
}

} // namespace quorl::test
