#pragma once

#include <cstddef>
#include <cstdint>

typedef struct _GstElement GstElement;

namespace quorl {

// When each RTP packet of a stream may leave, at most `bitsPerSecond` on average: a packet leaves
// at its own time or, if the packets before it are still leaving, when they have. A key frame of a
// page of text is some 300 packets; sent at once they overflow the receiving socket's buffer (on
// a busy host, loopback included) and arrive as loss. Times are in nanoseconds.
class RtpPacer
{
public:
    explicit RtpPacer(std::uint64_t bitsPerSecond);

    // The time the packet of `bytes` stamped `time` leaves.
    std::uint64_t departure(std::uint64_t time, std::size_t bytes);

private:
    std::uint64_t m_bitsPerSecond;
    std::uint64_t m_free = 0;
};

// An element for a chain of RTP packets (after the payloader) that restamps each packet with its
// departure from an RtpPacer, counted from its stamp or, if it comes later, from when it comes;
// the clock sync at the head of webrtcbin's sending path then holds each packet until that time.
GstElement *createRtpPacerElement(std::uint64_t bitsPerSecond);

} // namespace quorl
