#pragma once

#include "localvideotrack.h"
#include "participant.h"
#include "roomerror.h"
#include "roomobserver.h"
#include "trackpublication.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QSize>
#include <QUrl>

#include <memory>

namespace quorl {

enum class ConnectionState { Disconnected, Connecting, Reconnecting, Connected, Disconnecting };

// One real-time media room. Operations that fail throw RoomError.
class Room : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Kept, not owned; null removes it.
    virtual void setObserver(RoomObserver *observer) = 0;
    virtual ConnectionState connectionState() const = 0;

    virtual QCoro::Task<> connect(const QUrl &url, const QString &token) = 0;
    // Null until connected.
    virtual std::shared_ptr<Participant> localParticipant() const = 0;
    virtual QList<std::shared_ptr<Participant>> remoteParticipants() const = 0;

    // Switching it on the first time publishes the microphone (the room must be connected);
    // afterwards it mutes and unmutes it.
    virtual QCoro::Task<> setMicrophoneEnabled(bool enabled) = 0;
    virtual QCoro::Task<std::shared_ptr<LocalVideoTrack>>
    createFrameVideoTrack(const QString &name, TrackSource source, QSize size, int fps) = 0;
    // Publishes with one layer (no simulcast).
    virtual QCoro::Task<std::shared_ptr<TrackPublication>>
    publish(std::shared_ptr<LocalVideoTrack> track) = 0;
    virtual QCoro::Task<> unpublish(std::shared_ptr<TrackPublication> publication) = 0;
    // Never fails.
    virtual QCoro::Task<> disconnect() = 0;
};

} // namespace quorl
