#include "keyframerequests.h"

namespace quorl {

KeyFrameRequests::KeyFrameRequests(std::chrono::milliseconds interval)
    : m_interval(interval)
{
}

bool KeyFrameRequests::admit(Clock::time_point now)
{
    std::lock_guard lock(m_mutex);
    if (m_any && now < m_last + m_interval)
        return false;
    m_any = true;
    m_last = now;
    return true;
}

} // namespace quorl
