#include "platform/room/rtppacer.h"

#include <gtest/gtest.h>

using namespace quorl;

namespace {

constexpr std::uint64_t ms = 1'000'000;

} // namespace

// At 8 Mbit/s a packet of 1000 bytes takes 1 ms to leave.
TEST(RtpPacer, SpreadsAFramesPacketsAndLetsAPacketAfterAPauseGoAtOnce)
{
    struct Packet
    {
        std::uint64_t time;
        std::size_t bytes;
        std::uint64_t leaves;
    };
    const Packet packets[] = {
        // A frame of four packets, all stamped at 100 ms, leaves a packet a millisecond.
        {100 * ms, 1000, 100 * ms},
        {100 * ms, 1000, 101 * ms},
        {100 * ms, 1000, 102 * ms},
        {100 * ms, 500, 103 * ms},
        // The next frame's first packet comes while the last one still leaves.
        {103 * ms, 1000, 103 * ms + ms / 2},
        // After a pause, a packet leaves at its own time.
        {200 * ms, 1000, 200 * ms},
    };
    RtpPacer pacer(8'000'000);
    for (const Packet &packet : packets) {
        SCOPED_TRACE(packet.time);
        EXPECT_EQ(pacer.departure(packet.time, packet.bytes), packet.leaves);
    }
}
