#pragma once

#include "platform/room/track.h"

#include <QWidget>

#include <memory>

class QLabel;

namespace quorl {

class VideoView;

// The window showing the partner's shared screen: the picture fitted and letterboxed on black,
// or the placeholder "Waiting for a shared screen…" while nothing is shared. Closing it by hand
// only hides it, so the next shared screen shows the same window again.
class ViewerWindow : public QWidget
{
    Q_OBJECT
public:
    explicit ViewerWindow(const QString &title, QWidget *parent = nullptr);
    ~ViewerWindow() override;

    // Renders the track in place of the placeholder and brings the window to the front, active.
    void showTrack(std::shared_ptr<Track> track);
    // Stops rendering and shows the placeholder again; the window stays where and as it is.
    void showPlaceholder();

    VideoView *videoView() const { return m_videoView; }
    QLabel *placeholder() const { return m_placeholder; }

private:
    VideoView *m_videoView;
    QLabel *m_placeholder;
};

} // namespace quorl
