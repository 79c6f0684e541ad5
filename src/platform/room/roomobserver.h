#pragma once

#include <memory>

namespace quorl {

class Participant;
class Room;
class TrackPublication;
enum class ConnectionState;

// Told about remote tracks and the connection. The room calls it on the room's own thread (the
// thread that created the room), never from a media thread.
class RoomObserver
{
public:
    virtual ~RoomObserver() = default;
    virtual void trackSubscribed(Room &room, const std::shared_ptr<Participant> &participant,
                                 const std::shared_ptr<TrackPublication> &publication)
        = 0;
    virtual void trackUnsubscribed(Room &room, const std::shared_ptr<Participant> &participant,
                                   const std::shared_ptr<TrackPublication> &publication)
        = 0;
    virtual void connectionStateChanged(Room &room, ConnectionState state, ConnectionState oldState)
        = 0;
};

} // namespace quorl
