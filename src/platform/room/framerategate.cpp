#include "framerategate.h"

#include <algorithm>

namespace quorl {

FrameRateGate::FrameRateGate(int fps)
    : m_period(std::chrono::nanoseconds(std::chrono::seconds(1)) / std::max(fps, 1))
{
}

bool FrameRateGate::admit(Clock::time_point now)
{
    std::lock_guard lock(m_mutex);
    if (now < m_due - m_period / 2)
        return false;
    m_due = std::max(m_due, now) + m_period;
    return true;
}

} // namespace quorl
