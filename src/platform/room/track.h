#pragma once

#include <QString>

namespace quorl {

enum class TrackKind { Audio, Video };
enum class TrackSource { Unknown, Camera, Microphone, ScreenShare };

// A media track of the room, local or remote. Remote video tracks this client can decode are the
// ones a view can render.
class Track
{
public:
    Track(TrackKind kind, TrackSource source, bool remote);
    virtual ~Track();
    Track(const Track &) = delete;
    Track &operator=(const Track &) = delete;

    TrackKind kind() const { return m_kind; }
    TrackSource source() const { return m_source; }
    bool isRemote() const { return m_remote; }
    virtual bool canRenderVideo() const { return false; }

private:
    TrackKind m_kind;
    TrackSource m_source;
    bool m_remote;
};

} // namespace quorl
