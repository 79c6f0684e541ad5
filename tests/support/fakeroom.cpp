#include "support/fakeroom.h"

#include "platform/room/remotevideotrack.h"

#include <QCoroFuture>
#include <QPointer>

namespace quorl::test {

namespace {

RoomError gone()
{
    return RoomError(QStringLiteral("The room is gone."));
}

} // namespace

FakeRoom::FakeRoom() = default;

FakeRoom::~FakeRoom()
{
    // Waiting coroutines resume and find the room gone.
    for (const Operation &operation : std::as_const(m_pending))
        operation.promise->finish();
}

QStringList FakeRoom::pending() const
{
    QStringList calls;
    for (const Operation &operation : m_pending)
        calls << operation.call;
    return calls;
}

QFuture<void> FakeRoom::begin(const QString &call)
{
    m_calls << call;
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    if (m_automatic.contains(call.section(u' ', 0, 0)))
        promise->finish();
    else
        m_pending.append({call, promise});
    return promise->future();
}

bool FakeRoom::settle(const QString &call, const std::optional<QString> &failure)
{
    for (qsizetype i = 0; i < m_pending.size(); ++i) {
        if (m_pending[i].call != call)
            continue;
        const Operation operation = m_pending.takeAt(i);
        if (failure)
            operation.promise->setException(std::make_exception_ptr(RoomError(*failure)));
        operation.promise->finish();
        return true;
    }
    return false;
}

bool FakeRoom::complete(const QString &call)
{
    return settle(call, std::nullopt);
}

bool FakeRoom::fail(const QString &call, const QString &description)
{
    return settle(call, description);
}

void FakeRoom::completeAutomatically(const QString &kind)
{
    m_automatic << kind;
}

std::shared_ptr<Participant> FakeRoom::remote(const QString &identity)
{
    std::shared_ptr<Participant> &participant = m_remotes[identity];
    if (!participant)
        participant
            = std::make_shared<Participant>(QStringLiteral("PA_") + identity, identity, false);
    return participant;
}

QList<std::shared_ptr<Participant>> FakeRoom::remoteParticipants() const
{
    return m_remotes.values();
}

std::shared_ptr<TrackPublication> FakeRoom::addRemoteTrack(const QString &identity,
                                                           const QString &name, RemoteKind kind)
{
    const TrackKind trackKind = kind == RemoteKind::Audio ? TrackKind::Audio : TrackKind::Video;
    const TrackSource source
        = kind == RemoteKind::Audio ? TrackSource::Microphone : TrackSource::ScreenShare;
    auto publication = std::make_shared<TrackPublication>(QStringLiteral("TR_%1").arg(m_nextSid++),
                                                          name, trackKind, source, true);
    if (kind == RemoteKind::Video)
        publication->setTrack(
            std::make_shared<RemoteVideoTrack>(source, std::make_shared<VideoFrameFeed>()));
    else
        publication->setTrack(std::make_shared<Track>(trackKind, source, true));
    remote(identity)->addPublication(publication);
    return publication;
}

std::shared_ptr<TrackPublication> FakeRoom::subscribe(const QString &identity, const QString &name,
                                                      RemoteKind kind)
{
    const std::shared_ptr<TrackPublication> publication = addRemoteTrack(identity, name, kind);
    if (m_observer)
        m_observer->trackSubscribed(*this, remote(identity), publication);
    return publication;
}

void FakeRoom::unsubscribe(const std::shared_ptr<TrackPublication> &publication)
{
    publication->setTrack(nullptr);
    for (const auto &participant : std::as_const(m_remotes))
        if (participant->publication(publication->sid()) && m_observer)
            m_observer->trackUnsubscribed(*this, participant, publication);
}

void FakeRoom::reportState(ConnectionState state)
{
    const ConnectionState old = std::exchange(m_state, state);
    if (m_observer)
        m_observer->connectionStateChanged(*this, state, old);
}

int FakeRoom::framesPublished(const QString &name) const
{
    const auto frames = m_frames.value(name);
    return frames ? frames->load() : 0;
}

QCoro::Task<> FakeRoom::connect(const QUrl &url, const QString &token)
{
    QPointer<FakeRoom> self(this);
    QFuture<void> settled = begin(QStringLiteral("connect %1 %2").arg(url.toString(), token));
    co_await settled;
    if (!self)
        throw gone();
    m_local = std::make_shared<Participant>(QStringLiteral("PA_me"), QStringLiteral("me"), true);
}

QCoro::Task<> FakeRoom::setMicrophoneEnabled(bool enabled)
{
    QPointer<FakeRoom> self(this);
    QFuture<void> settled = begin(enabled ? QStringLiteral("mic on") : QStringLiteral("mic off"));
    co_await settled;
    if (!self)
        throw gone();
}

QCoro::Task<std::shared_ptr<LocalVideoTrack>>
FakeRoom::createFrameVideoTrack(const QString &name, TrackSource source, QSize size, int fps)
{
    QPointer<FakeRoom> self(this);
    QFuture<void> settled = begin(QStringLiteral("track %1 %2x%3 %4")
                                      .arg(name)
                                      .arg(size.width())
                                      .arg(size.height())
                                      .arg(fps));
    co_await settled;
    if (!self)
        throw gone();
    co_return std::make_shared<LocalVideoTrack>(name, source, size, fps);
}

QCoro::Task<std::shared_ptr<TrackPublication>>
FakeRoom::publish(std::shared_ptr<LocalVideoTrack> track)
{
    QPointer<FakeRoom> self(this);
    QFuture<void> settled = begin(QStringLiteral("publish ") + track->name());
    co_await settled;
    if (!self)
        throw gone();
    auto publication = std::make_shared<TrackPublication>(QStringLiteral("TR_%1").arg(m_nextSid++),
                                                          track->name(), TrackKind::Video,
                                                          track->source(), false);
    publication->setTrack(track);
    if (m_local)
        m_local->addPublication(publication);
    auto frames = std::make_shared<std::atomic_int>(0);
    m_frames.insert(track->name(), frames);
    track->capturer().setSink([frames](const QImage &) { ++*frames; });
    co_return publication;
}

QCoro::Task<> FakeRoom::unpublish(std::shared_ptr<TrackPublication> publication)
{
    QPointer<FakeRoom> self(this);
    QFuture<void> settled = begin(QStringLiteral("unpublish ") + publication->sid());
    co_await settled;
    if (!self)
        throw gone();
    if (m_local)
        m_local->removePublication(publication->sid());
    if (auto *track = dynamic_cast<LocalVideoTrack *>(publication->track().get()))
        track->capturer().setSink({});
}

QCoro::Task<> FakeRoom::disconnect()
{
    QPointer<FakeRoom> self(this);
    QFuture<void> settled = begin(QStringLiteral("disconnect"));
    co_await settled;
    if (!self)
        throw gone();
    m_state = ConnectionState::Disconnected;
}

} // namespace quorl::test
