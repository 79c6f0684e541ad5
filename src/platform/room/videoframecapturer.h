#pragma once

#include <QImage>

#include <functional>
#include <mutex>

namespace quorl {

// Takes frames from the capture thread and hands them to whatever encodes the track. Frames pushed
// while nothing is attached (before publishing, after unpublishing) are dropped.
class VideoFrameCapturer
{
public:
    using Sink = std::function<void(const QImage &frame)>;

    bool acceptsFrames() const { return true; }
    // Any thread.
    void pushFrame(const QImage &frame);
    // Called by the room when it starts or stops encoding the track; an empty sink detaches.
    void setSink(Sink sink);

private:
    std::mutex m_mutex;
    Sink m_sink;
};

} // namespace quorl
