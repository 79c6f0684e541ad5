#pragma once

#include <chrono>
#include <mutex>

namespace quorl {

// Lets frames through at most `fps` times a second. A frame up to half a period early still
// counts as on time, so a source at the track's own rate keeps it despite its jitter. Frames may
// arrive from any thread.
class FrameRateGate
{
public:
    using Clock = std::chrono::steady_clock;

    explicit FrameRateGate(int fps);

    // Whether a frame arriving at `now` keeps the rate; if so, it is counted.
    bool admit(Clock::time_point now);

private:
    std::chrono::nanoseconds m_period;
    std::mutex m_mutex;
    Clock::time_point m_due;
};

} // namespace quorl
