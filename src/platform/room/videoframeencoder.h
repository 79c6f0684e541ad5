#pragma once

#include "framerategate.h"

#include <QImage>
#include <QSize>
#include <QString>

#include <memory>

typedef struct _GstElement GstElement;

namespace quorl {

// Turns frames of one size into VP8 RTP for a sending transceiver: appsrc → videoconvert →
// vp8enc → rtpvp8pay → a pacer that spreads each frame's packets at 20 Mbit/s, in one bin whose
// "src" pad gives RTP. Frames may come from any thread. A receiver's request for a key frame (a
// PLI or FIR reaching the bin from the connection) is answered at once with the last frame encoded
// again as a key frame, at most every 300 ms: a still screen may bring no new frame for a second or
// more. For the same reason a frame no other follows is handed once more 150 ms later: only a
// later packet shows the receiver that the frame's last one was lost. A frame arriving faster than
// the track's rate goes with that repeat instead, unless a later one replaces it; when the encoder
// falls behind, the oldest waiting frame is dropped.
class VideoFrameEncoder
{
public:
    VideoFrameEncoder(QSize size, int fps);
    ~VideoFrameEncoder();
    VideoFrameEncoder(const VideoFrameEncoder &) = delete;
    VideoFrameEncoder &operator=(const VideoFrameEncoder &) = delete;

    // Owned by the pipeline it is added to; this object keeps a reference.
    GstElement *bin() const { return m_bin; }
    // The RTP caps to prefer on the transceiver (payload type and SSRC included, so the offer
    // lists the SSRC with its msid).
    QString rtpCaps() const;

    // The mid of the m-line the track went out on, for its header extension.
    void setMid(const QString &mid);

    // Takes 32-bit frames as they are (BGRA in memory); other formats are converted.
    void push(const QImage &frame);
    // Stops taking frames for good.
    void stop();

    // Shared with the probe that sees key frame requests, which may outlive this object inside
    // its pipeline; opaque outside the implementation.
    struct Latest;

private:
    QSize m_size;
    int m_fps;
    FrameRateGate m_gate;
    unsigned m_ssrc;
    GstElement *m_bin = nullptr;
    GstElement *m_appsrc = nullptr;
    GstElement *m_midExtension = nullptr;
    std::shared_ptr<Latest> m_latest;
};

} // namespace quorl
