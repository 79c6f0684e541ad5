#pragma once

#include "track.h"
#include "videoframecapturer.h"

#include <QSize>

namespace quorl {

// A video track of this participant fed with frames from the application (the screen share).
class LocalVideoTrack : public Track
{
public:
    LocalVideoTrack(const QString &name, TrackSource source, QSize size, int fps);

    QString name() const { return m_name; }
    QSize size() const { return m_size; }
    int fps() const { return m_fps; }
    VideoFrameCapturer &capturer() { return m_capturer; }

private:
    QString m_name;
    QSize m_size;
    int m_fps;
    VideoFrameCapturer m_capturer;
};

} // namespace quorl
