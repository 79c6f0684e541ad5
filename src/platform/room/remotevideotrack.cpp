/*
 * Wraps a decoded frame feed as a video track, sharing ownership of the feed.
 */
#include "remotevideotrack.h"

namespace quorl {

RemoteVideoTrack::RemoteVideoTrack(TrackSource source, std::shared_ptr<VideoFrameFeed> frames)
    : Track(TrackKind::Video, source, true)
    , m_frames(std::move(frames))
{
}

} // namespace quorl
