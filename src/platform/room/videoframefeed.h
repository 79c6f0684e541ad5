#pragma once

#include <QImage>

#include <functional>
#include <mutex>
#include <vector>

namespace quorl {

// The decoded frames of one video. The decoder delivers them on its streaming thread and each
// attached sink gets every frame there, so a sink must not block; the latest frame is kept for
// sinks attached later.
class VideoFrameFeed
{
public:
    using Sink = std::function<void(const QImage &frame)>;

    // Any thread.
    void deliver(const QImage &frame);
    // Any thread. `key` names the sink for removal; the sink gets the latest frame at once.
    void addSink(const void *key, Sink sink);
    void removeSink(const void *key);
    QImage latestFrame() const;

private:
    mutable std::mutex m_mutex;
    std::vector<std::pair<const void *, Sink>> m_sinks;
    QImage m_latest;
};

} // namespace quorl
