/*
 * Keeps the name, size and frame rate a frame-fed video track was created with.
 */
#include "localvideotrack.h"

namespace quorl {

LocalVideoTrack::LocalVideoTrack(const QString &name, TrackSource source, QSize size, int fps)
    : Track(TrackKind::Video, source, false)
    , m_name(name)
    , m_size(size)
    , m_fps(fps)
{
}

} // namespace quorl
