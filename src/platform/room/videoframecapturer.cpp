#include "videoframecapturer.h"

namespace quorl {

void VideoFrameCapturer::pushFrame(const QImage &frame)
{
    std::lock_guard lock(m_mutex);
    if (m_sink)
        m_sink(frame);
}

void VideoFrameCapturer::setSink(Sink sink)
{
    std::lock_guard lock(m_mutex);
    m_sink = std::move(sink);
}

} // namespace quorl
