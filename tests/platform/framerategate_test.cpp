#include "platform/room/framerategate.h"

#include <gtest/gtest.h>

using namespace quorl;
using namespace std::chrono_literals;

TEST(FrameRateGate, KeepsTheTracksRateWhateverTheSource)
{
    struct Source
    {
        const char *name;
        std::chrono::milliseconds interval;
        std::chrono::milliseconds jitter; // early and late in turn
        int least;
        int most;
    };
    // Two seconds at 15 frames a second are 30 (31 with the frame at the very start).
    const Source sources[] = {
        {"100 frames a second", 10ms, 0ms, 29, 31},
        {"the track's rate, on time", 66ms, 0ms, 30, 31},
        // A strict gate would pass only half of these.
        {"the track's rate, jittery", 66ms, 12ms, 30, 31},
        {"a slow source", 200ms, 0ms, 10, 10},
    };
    const FrameRateGate::Clock::time_point start{std::chrono::hours(1)};
    for (const Source &source : sources) {
        SCOPED_TRACE(source.name);
        FrameRateGate gate(15);
        int admitted = 0;
        for (int n = 0; n * source.interval < 2s; ++n)
            admitted += gate.admit(start + n * source.interval
                                   + (n % 2 ? source.jitter : -source.jitter));
        EXPECT_GE(admitted, source.least);
        EXPECT_LE(admitted, source.most);
    }
}

TEST(FrameRateGate, ABurstAfterAPauseGetsOneFrameThrough)
{
    FrameRateGate gate(15);
    const FrameRateGate::Clock::time_point start{std::chrono::hours(1)};
    EXPECT_TRUE(gate.admit(start));
    // A pause earns no credit: frames arriving together after it count as one.
    EXPECT_TRUE(gate.admit(start + 5s));
    EXPECT_FALSE(gate.admit(start + 5s + 1ms));
    EXPECT_FALSE(gate.admit(start + 5s + 30ms));
    EXPECT_TRUE(gate.admit(start + 5s + 34ms));
}
