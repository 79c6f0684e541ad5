#pragma once

#include "track.h"

#include <QImage>
#include <QWidget>

#include <memory>

namespace quorl {

// Shows one video track fitted to the widget (letterboxed, never cropped), black around it and
// black without a track. Frames come from the decoder's streaming thread; only the newest one
// waiting is kept, and neither thread waits for the other.
class VideoView : public QWidget
{
    Q_OBJECT
public:
    explicit VideoView(QWidget *parent = nullptr);
    ~VideoView() override;

    // Renders `track` if it can be rendered; null (or any other track) shows nothing.
    void setTrack(std::shared_ptr<Track> track);
    std::shared_ptr<Track> track() const { return m_track; }
    // The frame being shown; null while there is none.
    QImage frame() const { return m_frame; }

    // Shared with the streaming thread; opaque outside the implementation.
    struct Mailbox;

Q_SIGNALS:
    void frameChanged();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void detach();
    void present(const std::shared_ptr<Mailbox> &mailbox);

    std::shared_ptr<Track> m_track;
    std::shared_ptr<Mailbox> m_mailbox;
    QImage m_frame;
};

} // namespace quorl
