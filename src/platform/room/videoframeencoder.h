#pragma once

#include "framerategate.h"

#include <QImage>
#include <QSize>
#include <QString>

#include <atomic>

typedef struct _GstElement GstElement;

namespace quorl {

// Turns frames of one size into VP8 RTP for a sending transceiver: appsrc → videoconvert →
// vp8enc → rtpvp8pay, in one bin whose "src" pad gives RTP. Frames may come from any thread; those
// arriving faster than the track's rate are dropped, and when the encoder falls behind, the oldest
// waiting frame is dropped.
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

private:
    QSize m_size;
    int m_fps;
    FrameRateGate m_gate;
    unsigned m_ssrc;
    GstElement *m_bin = nullptr;
    GstElement *m_appsrc = nullptr;
    GstElement *m_midExtension = nullptr;
    std::atomic_bool m_stopped = false;
};

} // namespace quorl
