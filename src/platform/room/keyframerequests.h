#pragma once

#include <chrono>
#include <mutex>

namespace quorl {

// Which requests for a key frame a sender answers: at most one every `interval`, as WebRTC
// senders do. A request soon after an answered one is left to that key frame, which is on its
// way; if it was lost, the receiver asks again. Requests may arrive from any thread.
class KeyFrameRequests
{
public:
    using Clock = std::chrono::steady_clock;

    explicit KeyFrameRequests(std::chrono::milliseconds interval);

    // Whether a request arriving at `now` gets a key frame; if so, it is counted.
    bool admit(Clock::time_point now);

private:
    std::chrono::milliseconds m_interval;
    std::mutex m_mutex;
    Clock::time_point m_last;
    bool m_any = false;
};

} // namespace quorl
