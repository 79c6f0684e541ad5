#pragma once

#include "track.h"
#include "videoframefeed.h"

#include <memory>

namespace quorl {

// A partner's video track that this client decodes; a video view renders its frames.
class RemoteVideoTrack : public Track
{
public:
    RemoteVideoTrack(TrackSource source, std::shared_ptr<VideoFrameFeed> frames);

    bool canRenderVideo() const override { return true; }
    VideoFrameFeed &frames() { return *m_frames; }

private:
    std::shared_ptr<VideoFrameFeed> m_frames;
};

} // namespace quorl
