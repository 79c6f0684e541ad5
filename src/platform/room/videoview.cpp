#include "videoview.h"

#include "remotevideotrack.h"

#include <QMetaObject>
#include <QPainter>

#include <mutex>

namespace quorl {

// One per attached track: the streaming thread leaves the newest frame here and asks the main
// thread, at most once until it has looked, to take it.
struct VideoView::Mailbox : std::enable_shared_from_this<VideoView::Mailbox>
{
    std::mutex mutex;
    VideoView *owner = nullptr;
    QImage pending;
    bool posted = false;

    void post(const QImage &frame)
    {
        std::lock_guard lock(mutex);
        if (!owner)
            return;
        // A frame still waiting here is stale now.
        pending = frame;
        if (std::exchange(posted, true))
            return;
        VideoView *view = owner;
        QMetaObject::invokeMethod(
            view, [view, self = shared_from_this()] { view->present(self); }, Qt::QueuedConnection);
    }

    QImage take()
    {
        std::lock_guard lock(mutex);
        posted = false;
        return std::exchange(pending, QImage());
    }

    void close()
    {
        std::lock_guard lock(mutex);
        owner = nullptr;
        pending = QImage();
    }
};

VideoView::VideoView(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
}

VideoView::~VideoView()
{
    detach();
}

void VideoView::setTrack(std::shared_ptr<Track> track)
{
    detach();
    m_track = std::move(track);
    m_frame = QImage();
    if (auto *video = dynamic_cast<RemoteVideoTrack *>(m_track.get())) {
        m_mailbox = std::make_shared<Mailbox>();
        m_mailbox->owner = this;
        video->frames().addSink(
            m_mailbox.get(), [mailbox = m_mailbox](const QImage &frame) { mailbox->post(frame); });
    }
    update();
    Q_EMIT frameChanged();
}

void VideoView::detach()
{
    if (!m_mailbox)
        return;
    if (auto *video = dynamic_cast<RemoteVideoTrack *>(m_track.get()))
        video->frames().removeSink(m_mailbox.get());
    m_mailbox->close();
    m_mailbox.reset();
}

void VideoView::present(const std::shared_ptr<Mailbox> &mailbox)
{
    // A frame of a track this view no longer shows.
    if (mailbox != m_mailbox)
        return;
    const QImage frame = mailbox->take();
    if (frame.isNull())
        return;
    m_frame = frame;
    update();
    Q_EMIT frameChanged();
}

void VideoView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (m_frame.isNull())
        return;
    QRect target(QPoint(), m_frame.size().scaled(size(), Qt::KeepAspectRatio));
    target.moveCenter(rect().center());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, m_frame);
}

} // namespace quorl
