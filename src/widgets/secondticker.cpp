#include "widgets/secondticker.h"

#include "api/clock.h"

namespace quorl {

SecondTicker::SecondTicker(Scheduler &scheduler, QObject *parent)
    : QObject(parent)
    , m_scheduler(scheduler)
    , m_now(Clock::now())
{
}

SecondTicker::~SecondTicker() = default;

void SecondTicker::start()
{
    if (m_action)
        return;
    m_action = m_scheduler.every(std::chrono::seconds(1), [this] {
        m_now = Clock::now();
        Q_EMIT ticked(m_now);
    });
}

void SecondTicker::stop()
{
    m_action.reset();
}

} // namespace quorl
