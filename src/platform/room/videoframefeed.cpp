#include "videoframefeed.h"

namespace quorl {

void VideoFrameFeed::deliver(const QImage &frame)
{
    std::lock_guard lock(m_mutex);
    m_latest = frame;
    for (const auto &[key, sink] : m_sinks)
        sink(frame);
}

void VideoFrameFeed::addSink(const void *key, Sink sink)
{
    std::lock_guard lock(m_mutex);
    std::erase_if(m_sinks, [key](const auto &entry) { return entry.first == key; });
    if (!m_latest.isNull())
        sink(m_latest);
    m_sinks.emplace_back(key, std::move(sink));
}

void VideoFrameFeed::removeSink(const void *key)
{
    std::lock_guard lock(m_mutex);
    std::erase_if(m_sinks, [key](const auto &entry) { return entry.first == key; });
}

QImage VideoFrameFeed::latestFrame() const
{
    std::lock_guard lock(m_mutex);
    return m_latest;
}

} // namespace quorl
