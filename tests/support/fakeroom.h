#pragma once

#include "platform/room/room.h"

#include <QFuture>
#include <QList>
#include <QMap>
#include <QPromise>
#include <QStringList>

#include <atomic>
#include <memory>

namespace quorl::test {

// A room the test drives. Every operation waits until the test completes or fails it, in any
// order (or settles at once when the test said so for its kind), and is written down as
// "connect <url> <token>", "mic on", "mic off", "track <name> <w>x<h> <fps>", "publish <name>",
// "unpublish <sid>", "disconnect". The test also plays the partner (tracks subscribed and
// unsubscribed) and the connection's state, which reach the observer at once, as the real room's
// calls do. An awaiting coroutine resumes on a later turn of the event loop.
class FakeRoom : public Room
{
    Q_OBJECT
public:
    FakeRoom();
    ~FakeRoom() override;

    QStringList calls() const { return m_calls; }
    // Started and not settled yet, oldest first.
    QStringList pending() const;
    // Settle the oldest pending operation written exactly as `call`; false when there is none.
    bool complete(const QString &call);
    bool fail(const QString &call, const QString &description);
    // Operations of this kind ("connect", "mic", "track", "publish", "unpublish", "disconnect")
    // settle successfully as soon as they start.
    void completeAutomatically(const QString &kind);

    // A partner's track this member is subscribed to: renderable video (frames go through
    // `feed`), audio, or video this client cannot render. addRemoteTrack() only adds it, as if it
    // was there before the join; subscribe() also tells the observer.
    enum class RemoteKind { Video, Audio, UnrenderableVideo };
    std::shared_ptr<TrackPublication> addRemoteTrack(const QString &identity, const QString &name,
                                                     RemoteKind kind = RemoteKind::Video);
    std::shared_ptr<TrackPublication> subscribe(const QString &identity, const QString &name,
                                                RemoteKind kind = RemoteKind::Video);
    // Takes the track away and tells the observer.
    void unsubscribe(const std::shared_ptr<TrackPublication> &publication);
    void reportState(ConnectionState state);

    // Frames that reached this member's published track of that name, while published.
    int framesPublished(const QString &name) const;

    void setObserver(RoomObserver *observer) override { m_observer = observer; }
    ConnectionState connectionState() const override { return m_state; }
    QCoro::Task<> connect(const QUrl &url, const QString &token) override;
    std::shared_ptr<Participant> localParticipant() const override { return m_local; }
    QList<std::shared_ptr<Participant>> remoteParticipants() const override;
    QCoro::Task<> setMicrophoneEnabled(bool enabled) override;
    QCoro::Task<std::shared_ptr<LocalVideoTrack>>
    createFrameVideoTrack(const QString &name, TrackSource source, QSize size, int fps) override;
    QCoro::Task<std::shared_ptr<TrackPublication>>
    publish(std::shared_ptr<LocalVideoTrack> track) override;
    QCoro::Task<> unpublish(std::shared_ptr<TrackPublication> publication) override;
    QCoro::Task<> disconnect() override;

private:
    struct Operation
    {
        QString call;
        std::shared_ptr<QPromise<void>> promise;
    };

    // Resolves when the test settles the call; throws RoomError when it fails it.
    QFuture<void> begin(const QString &call);
    bool settle(const QString &call, const std::optional<QString> &failure);
    std::shared_ptr<Participant> remote(const QString &identity);

    RoomObserver *m_observer = nullptr;
    ConnectionState m_state = ConnectionState::Disconnected;
    QStringList m_calls;
    QList<Operation> m_pending;
    QStringList m_automatic;
    std::shared_ptr<Participant> m_local;
    QMap<QString, std::shared_ptr<Participant>> m_remotes;
    int m_nextSid = 1;
    QMap<QString, std::shared_ptr<std::atomic_int>> m_frames;
};

} // namespace quorl::test
