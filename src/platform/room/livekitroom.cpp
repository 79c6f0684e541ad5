#include "livekitroom.h"

#include "freedmemory.h"
#include "iceservers.h"
#include "remotevideotrack.h"
#include "signalclient.h"
#include "trackmapping.h"
#include "videoframeencoder.h"

#include "api/log.h"

#include <QCoroFuture>
#include <QCoroTimer>
#include <QDeadlineTimer>
#include <QFuture>
#include <QPromise>
#include <QTimer>

#include <gst/gst.h>

namespace quorl {

using namespace signal;

namespace {

// How long each step may take.
constexpr std::chrono::seconds joinDeadline(15);
constexpr std::chrono::seconds publishDeadline(10);
constexpr std::chrono::seconds microphoneDeadline(5);
// How long an operation started while the room joins again waits for it to end: longer than the
// rejoin attempts take, which end by themselves.
constexpr std::chrono::seconds reconnectDeadline(120);

// A session lost sooner than this after it started counts towards giving up.
std::chrono::milliseconds stableSession(std::chrono::milliseconds second)
{
    return second * 30;
}

TrackKind kindOf(signal::TrackType type)
{
    return type == signal::TrackType::Audio ? TrackKind::Audio : TrackKind::Video;
}

quorl::TrackSource sourceOf(signal::TrackSource source)
{
    switch (source) {
    case signal::TrackSource::Camera:
        return quorl::TrackSource::Camera;
    case signal::TrackSource::Microphone:
        return quorl::TrackSource::Microphone;
    case signal::TrackSource::ScreenShare:
    case signal::TrackSource::ScreenShareAudio:
        return quorl::TrackSource::ScreenShare;
    case signal::TrackSource::Unknown:
        break;
    }
    return quorl::TrackSource::Unknown;
}

signal::TrackSource wireSource(quorl::TrackSource source)
{
    switch (source) {
    case quorl::TrackSource::Camera:
        return signal::TrackSource::Camera;
    case quorl::TrackSource::Microphone:
        return signal::TrackSource::Microphone;
    case quorl::TrackSource::ScreenShare:
        return signal::TrackSource::ScreenShare;
    case quorl::TrackSource::Unknown:
        break;
    }
    return signal::TrackSource::Unknown;
}

// Whether the answer refused the m-line `mid` (port 0 on a line that is not bundle-only).
bool refusedIn(const QString &answer, const QString &mid)
{
    bool zeroPort = false;
    bool bundleOnly = false;
    bool inSection = false;
    for (const QString &raw : answer.split(u'\n')) {
        const QString line = raw.trimmed();
        if (line.startsWith(u"m=")) {
            if (inSection)
                break;
            zeroPort = line.section(u' ', 1, 1) == u"0";
            bundleOnly = false;
        } else if (line == u"a=bundle-only") {
            bundleOnly = true;
        } else if (line == QStringLiteral("a=mid:") + mid) {
            inSection = true;
        }
    }
    return inSection && zeroPort && !bundleOnly;
}

RoomError cancelled()
{
    return RoomError(QStringLiteral("The media connection was closed."));
}

RoomError notNegotiated(const QString &what)
{
    return RoomError(QStringLiteral("The media connection could not be set up: ") + what + u'.');
}

} // namespace

LiveKitRoom::LiveKitRoom(QObject *parent)
    : LiveKitRoom(Options(), parent)
{
}

LiveKitRoom::LiveKitRoom(Options options, QObject *parent)
    : Room(parent)
    , m_options(std::move(options))
{
    FreedMemory::mapLargeBlocks();
}

LiveKitRoom::~LiveKitRoom()
{
    m_observer = nullptr;
    teardownSession();
}

void LiveKitRoom::setObserver(RoomObserver *observer)
{
    m_observer = observer;
}

QList<std::shared_ptr<Participant>> LiveKitRoom::remoteParticipants() const
{
    return m_remotes.values();
}

void LiveKitRoom::setState(ConnectionState state)
{
    if (state == m_state)
        return;
    const ConnectionState old = std::exchange(m_state, state);
    if (state == ConnectionState::Connected)
        m_sessionStart.start();
    if (m_observer)
        m_observer->connectionStateChanged(*this, state, old);
    Q_EMIT sessionEvent();
}

QCoro::Task<> LiveKitRoom::connect(const QUrl &url, const QString &token)
{
    if (m_state != ConnectionState::Disconnected)
        throw RoomError(QStringLiteral("The room is already connected."));
    m_url = url;
    m_token = token;
    m_quickLosses = 0;
    setState(ConnectionState::Connecting);
    QPointer<LiveKitRoom> self(this);
    try {
        co_await startSession();
    } catch (const RoomError &) {
        if (self && m_state == ConnectionState::Connecting) {
            teardownSession();
            setState(ConnectionState::Disconnected);
        }
        throw;
    }
    if (!self)
        throw cancelled();
    setState(ConnectionState::Connected);
}

QCoro::Task<> LiveKitRoom::startSession()
{
    teardownSession();
    const int generation = m_generation;
    m_signal = std::make_unique<SignalClient>(m_options.second);
    QObject::connect(m_signal.get(), &SignalClient::received, this, &LiveKitRoom::onResponse);
    QObject::connect(m_signal.get(), &SignalClient::lost, this, &LiveKitRoom::onLost);
    QPointer<LiveKitRoom> self(this);
    const Join join = co_await m_signal->join(m_url, m_token);
    if (!self || generation != m_generation)
        throw cancelled();

    m_ice = IceServers::toOptions(join.iceServers, join.forceRelay);
    m_ice.localAddresses = m_options.localAddresses;
    if (!m_local)
        m_local
            = std::make_shared<Participant>(join.participant.sid, join.participant.identity, true);
    else
        m_local->setSid(join.participant.sid);
    for (const ParticipantInfo &other : join.otherParticipants)
        applyParticipant(other);

    m_subscriber = std::make_unique<PeerConnection>(QStringLiteral("subscriber"), m_ice);
    PeerConnection *subscriber = m_subscriber.get();
    m_remoteMedia = std::make_unique<RemoteMedia>(m_options.speaker);
    subscriber->setPadHandler(m_remoteMedia->padHandler());
    subscriber->setReceivableEncodings(RemoteMedia::playableEncodings());
    QObject::connect(subscriber, &PeerConnection::localDescription, this,
                     [this](const QString &type, const QString &sdp) {
                         Request answer;
                         answer.kind = Request::Kind::Answer;
                         answer.description = {type, sdp, m_offerId, {}};
                         send(answer);
                     });
    QObject::connect(subscriber, &PeerConnection::iceCandidate, this,
                     [this](const QString &candidate) {
                         Request trickle;
                         trickle.kind = Request::Kind::Trickle;
                         trickle.trickle = {candidate, Target::Subscriber, false};
                         send(trickle);
                     });
    QObject::connect(subscriber, &PeerConnection::stateChanged, this,
                     &LiveKitRoom::onConnectionStateChanged);
    QObject::connect(
        subscriber, &PeerConnection::negotiationFailed, this,
        [this](const QString &what) { onNegotiationFailed(QStringLiteral("subscriber"), what); });
    QObject::connect(subscriber, &PeerConnection::remoteTrackStarted, this,
                     &LiveKitRoom::onRemoteTrackStarted);
    QObject::connect(subscriber, &PeerConnection::dataChannelReceived, this,
                     [](const QString &label) { qCDebug(Log::media) << "data channel" << label; });
    m_signal->startReceiving();
    if (generation != m_generation)
        throw cancelled();

    // A token that may not subscribe gets no subscriber offer: the service waits for us to
    // connect the publisher. Its first offer then carries the data channels, as the SDKs' do.
    m_subscriberPrimary = join.subscriberPrimary;
    if (!m_subscriberPrimary) {
        PeerConnection &primary = publisher();
        primary.createDataChannel(QStringLiteral("_reliable"), true, -1);
        primary.createDataChannel(QStringLiteral("_lossy"), false, 0);
        primary.createOffer();
    }
    const std::function<bool()> primarySettled = [this] {
        const PeerConnection *primary = primaryConnection();
        return !m_negotiationFailure.isEmpty()
            || (primary
                && (primary->state() == PeerConnection::State::Connected
                    || primary->state() == PeerConnection::State::Failed));
    };
    const bool settled = co_await waitFor(primarySettled, joinDeadline);
    if (!self || generation != m_generation)
        throw cancelled();
    if (!m_negotiationFailure.isEmpty())
        throw notNegotiated(m_negotiationFailure);
    if (!settled || primaryConnection()->state() != PeerConnection::State::Connected)
        throw RoomError(QStringLiteral("Could not connect the media."));
    qCInfo(Log::media) << "room joined";
}

QCoro::Task<bool> LiveKitRoom::waitFor(const std::function<bool()> &done,
                                       std::chrono::milliseconds deadline)
{
    if (done())
        co_return true;
    // A promise rather than an awaited signal: the signal fires many times, and each wait must
    // end exactly once (on the condition, a new session, the deadline, or the room going away).
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    QFuture<bool> future = promise->future();
    const auto finish = [promise](bool result) {
        if (promise->future().isFinished())
            return;
        promise->addResult(result);
        promise->finish();
    };
    auto *waiter = new QObject(this);
    const int generation = m_generation;
    QObject::connect(this, &LiveKitRoom::sessionEvent, waiter,
                     [this, &done, generation, finish, promise] {
                         if (promise->future().isFinished())
                             return;
                         if (generation != m_generation)
                             finish(false);
                         else if (done())
                             finish(true);
                     });
    QObject::connect(waiter, &QObject::destroyed, [finish] { finish(false); });
    QTimer::singleShot(deadline, waiter, [finish] { finish(false); });
    QPointer<QObject> guard(waiter);
    const bool result = co_await future;
    delete guard.data();
    co_return result;
}

void LiveKitRoom::teardownSession()
{
    ++m_generation;
    m_negotiationFailure.clear();
    m_remoteSsrcs.clear();
    for (const QString &mid : m_subscriptions.keys())
        unsubscribe(mid);
    m_remotes.clear();
    m_versions.clear();
    m_pendingStreams.clear();
    m_midToTrackId.clear();
    m_publishedByCid.clear();
    for (const auto &local : std::as_const(m_localTracks)) {
        if (local->video)
            local->video->capturer().setSink({});
        local->transceiver.clear();
    }
    if (m_microphone)
        m_microphone->detachOutput();
    // The connections may be tearing down from inside one of their own signals.
    if (m_signal) {
        QObject::disconnect(m_signal.get(), nullptr, this, nullptr);
        m_signal->close();
        m_signal.release()->deleteLater();
    }
    for (auto *connection : {&m_subscriber, &m_publisher}) {
        if (*connection) {
            QObject::disconnect(connection->get(), nullptr, this, nullptr);
            connection->release()->deleteLater();
        }
    }
    // Encoders live in the publisher's pipeline; they go with it.
    for (const auto &local : std::as_const(m_localTracks))
        local->encoder.reset();
    m_remoteMedia.reset();
    Q_EMIT sessionEvent();
}

void LiveKitRoom::dropLocalTracks()
{
    m_localTracks.clear();
    m_microphoneTrack.reset();
    m_microphone.reset();
}

void LiveKitRoom::send(const Request &request)
{
    if (m_signal)
        m_signal->send(request);
}

void LiveKitRoom::onResponse(const Response &response)
{
    switch (response.kind) {
    case Response::Kind::Offer:
        if (reusesMediaLine(response.description.sdp)) {
            // webrtcbin cannot take a new SSRC on an m-line it already received on (it would
            // hand the media to the first m-line, or crash on a data one); a new join gives
            // every track a fresh m-line.
            qCInfo(Log::media) << "room offer reuses a media line; joining again";
            onLost();
            return;
        }
        m_offerId = response.description.id;
        m_midToTrackId = response.description.midToTrackId;
        reconcileSubscriptions(response.description.sdp);
        if (m_subscriber)
            m_subscriber->setRemoteDescription(QStringLiteral("offer"), response.description.sdp);
        break;
    case Response::Kind::Answer:
        if (m_publisher) {
            m_publisherAnswer = response.description.sdp;
            m_publisher->setRemoteDescription(QStringLiteral("answer"), response.description.sdp);
        }
        break;
    case Response::Kind::Trickle: {
        PeerConnection *target = response.trickle.target == Target::Subscriber ? m_subscriber.get()
                                                                               : m_publisher.get();
        if (target)
            target->addIceCandidate(response.trickle.candidateInit);
        break;
    }
    case Response::Kind::Update:
        for (const ParticipantInfo &info : response.participants)
            applyParticipant(info);
        break;
    case Response::Kind::TrackPublished:
        m_publishedByCid.insert(response.trackPublished.cid, response.trackPublished.track);
        break;
    case Response::Kind::Leave:
        onServerLeave(response.leave);
        return;
    case Response::Kind::RefreshToken:
        // The next join uses it; the old one may have expired by then.
        m_token = response.text;
        break;
    case Response::Kind::Mute:
        onServerMute(response.mute);
        break;
    case Response::Kind::TrackUnpublished:
        // The service took one of our tracks away (a grant was revoked): drop it as if we had
        // unpublished it, so our offers agree.
        if (const auto local = localTrack(response.text))
            unpublish(local->publication);
        break;
    case Response::Kind::Join:
    case Response::Kind::Pong:
    case Response::Kind::Other:
        break;
    }
    Q_EMIT sessionEvent();
}

std::shared_ptr<LiveKitRoom::LocalTrack> LiveKitRoom::localTrack(const QString &sid) const
{
    for (const auto &local : m_localTracks)
        if (!sid.isEmpty() && local->publication->sid() == sid)
            return local;
    return nullptr;
}

void LiveKitRoom::onServerMute(const Mute &mute)
{
    const auto local = localTrack(mute.sid);
    if (!local)
        return;
    qCInfo(Log::media) << "room track" << (mute.muted ? "muted" : "unmuted") << "by the service";
    // The service stops forwarding a muted track; sending it anyway would only waste the uplink.
    local->publication->setMuted(mute.muted);
    if (local == m_microphoneTrack) {
        m_microphone->setMuted(mute.muted);
    } else if (local->video && local->encoder) {
        VideoFrameEncoder *encoder = local->encoder.get();
        if (mute.muted)
            local->video->capturer().setSink({});
        else
            local->video->capturer().setSink(
                [encoder](const QImage &frame) { encoder->push(frame); });
    }
}

void LiveKitRoom::onServerLeave(const Leave &leave)
{
    qCInfo(Log::media) << "room left by the service, action" << int(leave.action);
    if (leave.action == LeaveAction::Disconnect) {
        teardownSession();
        dropLocalTracks();
        setState(ConnectionState::Disconnected);
        return;
    }
    onLost();
}

PeerConnection *LiveKitRoom::primaryConnection() const
{
    return m_subscriberPrimary ? m_subscriber.get() : m_publisher.get();
}

void LiveKitRoom::onConnectionStateChanged()
{
    // Either connection failing leaves the member without their own media or the partner's, as
    // the SDKs judge it too: a fresh join brings both back. (libnice 0.1.21 may never check the
    // relayed pair towards a candidate whose check arrived before the candidate itself, so a
    // member behind a relay-only firewall sees this about one time in four on a busy machine.)
    for (PeerConnection *connection : {m_subscriber.get(), m_publisher.get()}) {
        if (connection && connection->state() == PeerConnection::State::Failed
            && m_state == ConnectionState::Connected) {
            qCInfo(Log::media).noquote() << "room" << connection->name() << "connection failed";
            onLost();
            return;
        }
    }
    Q_EMIT sessionEvent();
}

void LiveKitRoom::onNegotiationFailed(const QString &connection, const QString &what)
{
    qCInfo(Log::media).noquote() << "room" << connection << "negotiation failed:" << what;
    m_negotiationFailure = what;
    Q_EMIT sessionEvent();
    // The service would give up on this connection and ask for a new join after a while; asking
    // for it now saves the wait.
    if ((connection == u"subscriber") == m_subscriberPrimary
        && m_state == ConnectionState::Connected)
        onLost();
}

void LiveKitRoom::onLost()
{
    // Lost again while joining again: the attempt under way ends now rather than waiting for its
    // steps to time out, and the next one starts.
    if (m_state == ConnectionState::Reconnecting) {
        teardownSession();
        return;
    }
    if (m_state != ConnectionState::Connected)
        return;
    // A session that keeps breaking soon after it starts (an offer this client cannot take, a
    // service that keeps asking for a new join) would otherwise be joined again forever.
    if (m_sessionStart.isValid()
        && m_sessionStart.elapsed() < stableSession(m_options.second).count())
        ++m_quickLosses;
    else
        m_quickLosses = 0;
    if (m_quickLosses >= m_options.rejoinAttempts) {
        qCInfo(Log::media) << "room gave up after" << m_quickLosses << "sessions broke early";
        teardownSession();
        dropLocalTracks();
        setState(ConnectionState::Disconnected);
        return;
    }
    setState(ConnectionState::Reconnecting);
    teardownSession();
    rejoin();
}

QCoro::Task<> LiveKitRoom::rejoin()
{
    QPointer<LiveKitRoom> self(this);
    for (int attempt = 1; attempt <= m_options.rejoinAttempts; ++attempt) {
        QString failure;
        try {
            co_await startSession();
        } catch (const RoomError &error) {
            failure = error.description();
        }
        if (!self || m_state != ConnectionState::Reconnecting)
            co_return;
        if (failure.isEmpty())
            failure = co_await republish();
        if (!self || m_state != ConnectionState::Reconnecting)
            co_return;
        if (!failure.isEmpty()) {
            qCInfo(Log::media) << "room rejoin failed:" << failure;
            QTimer pause;
            pause.setSingleShot(true);
            pause.start(m_options.second);
            co_await pause;
            if (!self || m_state != ConnectionState::Reconnecting)
                co_return;
            continue;
        }
        setState(ConnectionState::Connected);
        co_return;
    }
    if (self && m_state == ConnectionState::Reconnecting) {
        teardownSession();
        dropLocalTracks();
        setState(ConnectionState::Disconnected);
    }
}

QCoro::Task<QString> LiveKitRoom::republish()
{
    // Before the room says it is connected again, so that whoever waits for that finds the
    // member's microphone and share published, or gone if the service would not take them.
    QPointer<LiveKitRoom> self(this);
    const int generation = m_generation;
    for (const auto &local : QList(m_localTracks)) {
        if (!m_localTracks.contains(local))
            continue;
        QString failure;
        try {
            co_await publishTrack(local);
        } catch (const RoomError &error) {
            failure = error.description();
        }
        if (!self)
            co_return QString();
        if (generation != m_generation)
            co_return QStringLiteral("The connection was lost again.");
        if (!failure.isEmpty()) {
            qCInfo(Log::media) << "room republish failed:" << failure;
            co_await unpublish(local->publication);
            if (!self)
                co_return QString();
        }
    }
    co_return QString();
}

QCoro::Task<> LiveKitRoom::waitWhileReconnecting()
{
    QPointer<LiveKitRoom> self(this);
    const QDeadlineTimer deadline(reconnectDeadline);
    const std::function<bool()> settled = [this] {
        return m_state != ConnectionState::Reconnecting;
    };
    // Each wait ends with the session it began in; the rejoin makes new ones.
    while (self && m_state == ConnectionState::Reconnecting && !deadline.hasExpired())
        co_await waitFor(settled, std::chrono::milliseconds(deadline.remainingTime()));
    if (!self)
        throw cancelled();
}

void LiveKitRoom::applyParticipant(const ParticipantInfo &info)
{
    if (m_local && info.sid == m_local->sid())
        return;
    if (m_versions.contains(info.sid) && info.version < m_versions.value(info.sid))
        return;
    m_versions.insert(info.sid, info.version);
    if (info.state == ParticipantState::Disconnected) {
        removeParticipant(info.sid);
        return;
    }
    std::shared_ptr<Participant> participant = m_remotes.value(info.sid);
    if (!participant) {
        participant = std::make_shared<Participant>(info.sid, info.identity, false);
        m_remotes.insert(info.sid, participant);
    }
    for (const auto &publication : participant->publications()) {
        const bool kept
            = std::any_of(info.tracks.begin(), info.tracks.end(),
                          [&](const TrackInfo &t) { return t.sid == publication->sid(); });
        if (kept)
            continue;
        for (const QString &mid : m_subscriptions.keys())
            if (m_subscriptions.value(mid).publication == publication)
                unsubscribe(mid);
        participant->removePublication(publication->sid());
    }
    for (const TrackInfo &track : info.tracks) {
        if (!participant->publication(track.sid))
            participant->addPublication(std::make_shared<TrackPublication>(
                track.sid, track.name, kindOf(track.type), sourceOf(track.source), true));
        participant->publication(track.sid)->setMuted(track.muted);
    }
    for (const QString &mid : m_pendingStreams.keys())
        trySubscribe(mid);
}

void LiveKitRoom::removeParticipant(const QString &sid)
{
    const std::shared_ptr<Participant> participant = m_remotes.value(sid);
    if (!participant)
        return;
    for (const QString &mid : m_subscriptions.keys())
        if (m_subscriptions.value(mid).participant == participant)
            unsubscribe(mid);
    m_remotes.remove(sid);
}

void LiveKitRoom::onRemoteTrackStarted(const QString &mid, const QString &streamId)
{
    // Media on a subscribed m-line is a new track: the service reuses freed m-lines.
    unsubscribe(mid);
    m_pendingStreams.insert(mid, streamId);
    trySubscribe(mid);
}

bool LiveKitRoom::reusesMediaLine(const QString &offer)
{
    const QMap<QString, QStringList> ssrcs = TrackMapping::ssrcsByMid(offer);
    for (auto it = ssrcs.cbegin(); it != ssrcs.cend(); ++it) {
        const QStringList before = m_remoteSsrcs.value(it.key());
        const bool moved = !before.isEmpty() && !it.value().isEmpty()
            && std::none_of(it.value().begin(), it.value().end(),
                            [&](const QString &ssrc) { return before.contains(ssrc); });
        if (moved)
            return true;
    }
    for (auto it = ssrcs.cbegin(); it != ssrcs.cend(); ++it)
        if (!it.value().isEmpty())
            m_remoteSsrcs.insert(it.key(), it.value());
    return false;
}

void LiveKitRoom::reconcileSubscriptions(const QString &offer)
{
    for (const QString &mid : m_subscriptions.keys()) {
        const Subscription subscription = m_subscriptions.value(mid);
        const TrackMapping::RemoteTrackId id
            = TrackMapping::resolve(mid, TrackMapping::msidOf(offer, mid), m_midToTrackId);
        const QString direction = TrackMapping::directionOf(offer, mid);
        const bool sending = direction == u"sendonly" || direction == u"sendrecv";
        if (!sending || (!id.trackSid.isEmpty() && id.trackSid != subscription.publication->sid()))
            unsubscribe(mid);
    }
}

void LiveKitRoom::trySubscribe(const QString &mid)
{
    if (!m_subscriber || m_subscriptions.contains(mid))
        return;
    TrackMapping::Msid msid = TrackMapping::msidOf(m_subscriber->remoteSdp(), mid);
    const QString padStream = m_pendingStreams.value(mid);
    if (!padStream.isEmpty())
        msid.streamId = padStream;
    const TrackMapping::RemoteTrackId id = TrackMapping::resolve(mid, msid, m_midToTrackId);
    const std::shared_ptr<Participant> participant = m_remotes.value(id.participantSid);
    const std::shared_ptr<TrackPublication> publication
        = participant ? participant->publication(id.trackSid) : nullptr;
    if (!publication)
        return;
    m_pendingStreams.remove(mid);
    std::shared_ptr<VideoFrameFeed> frames
        = m_remoteMedia ? m_remoteMedia->takeVideo(mid) : nullptr;
    if (frames)
        publication->setTrack(
            std::make_shared<RemoteVideoTrack>(publication->source(), std::move(frames)));
    else
        publication->setTrack(
            std::make_shared<Track>(publication->kind(), publication->source(), true));
    m_subscriptions.insert(mid, {participant, publication});
    qCInfo(Log::media) << "room track subscribed";
    if (m_observer)
        m_observer->trackSubscribed(*this, participant, publication);
}

void LiveKitRoom::unsubscribe(const QString &mid)
{
    m_pendingStreams.remove(mid);
    const auto it = m_subscriptions.constFind(mid);
    if (it == m_subscriptions.cend())
        return;
    const Subscription subscription = *it;
    m_subscriptions.remove(mid);
    subscription.publication->setTrack(nullptr);
    qCInfo(Log::media) << "room track unsubscribed";
    if (m_observer)
        m_observer->trackUnsubscribed(*this, subscription.participant, subscription.publication);
}

QCoro::Task<> LiveKitRoom::setMicrophoneEnabled(bool enabled)
{
    QPointer<LiveKitRoom> self(this);
    if (m_microphoneStarting) {
        const std::function<bool()> started = [this] { return !m_microphoneStarting; };
        co_await waitFor(started, microphoneDeadline + publishDeadline * 2);
        if (!self)
            throw cancelled();
        if (m_microphoneStarting)
            throw RoomError(QStringLiteral("The microphone is still starting."));
    }
    if (!m_microphoneTrack && enabled)
        co_await waitWhileReconnecting();
    if (!m_microphoneTrack) {
        if (!enabled)
            co_return;
        if (m_state != ConnectionState::Connected)
            throw RoomError(QStringLiteral("The room is not connected."));
        co_await startMicrophone();
        co_return;
    }
    // Also while reconnecting: the track goes out again in this state.
    m_microphone->setMuted(!enabled);
    m_microphoneTrack->publication->setMuted(!enabled);
    const QString sid = m_microphoneTrack->publication->sid();
    if (!sid.isEmpty()) {
        Request mute;
        mute.kind = Request::Kind::Mute;
        mute.mute = {sid, !enabled};
        send(mute);
    }
}

QCoro::Task<> LiveKitRoom::startMicrophone()
{
    m_microphoneStarting = true;
    m_microphone = std::make_unique<Microphone>(m_options.microphone);
    auto local = std::make_shared<LocalTrack>();
    local->publication = std::make_shared<TrackPublication>(QString(), QStringLiteral("microphone"),
                                                            TrackKind::Audio,
                                                            quorl::TrackSource::Microphone, false);
    local->publication->setTrack(
        std::make_shared<Track>(TrackKind::Audio, quorl::TrackSource::Microphone, false));
    QPointer<LiveKitRoom> self(this);
    const auto finish = [this, self](bool published) {
        if (!self)
            return;
        if (!published) {
            m_localTracks.removeAll(m_microphoneTrack);
            m_microphoneTrack.reset();
            m_microphone.reset();
        }
        m_microphoneStarting = false;
        Q_EMIT sessionEvent();
    };
    try {
        co_await m_microphone->start(microphoneDeadline);
        if (!self || m_state != ConnectionState::Connected)
            throw cancelled();
        m_microphoneTrack = local;
        m_localTracks.append(local);
        co_await publishTrack(local);
    } catch (const RoomError &error) {
        qCInfo(Log::media) << "microphone not published:" << error.description();
        finish(false);
        throw;
    }
    finish(true);
}

QCoro::Task<std::shared_ptr<LocalVideoTrack>>
LiveKitRoom::createFrameVideoTrack(const QString &name, quorl::TrackSource source, QSize size,
                                   int fps)
{
    if (size.isEmpty() || fps <= 0)
        throw RoomError(QStringLiteral("The video track has no picture size."));
    co_return std::make_shared<LocalVideoTrack>(name, source, size, fps);
}

PeerConnection &LiveKitRoom::publisher()
{
    if (!m_publisher) {
        m_publisher = std::make_unique<PeerConnection>(QStringLiteral("publisher"), m_ice);
        QObject::connect(m_publisher.get(), &PeerConnection::localDescription, this,
                         [this](const QString &type, const QString &sdp) {
                             for (const auto &local : std::as_const(m_localTracks)) {
                                 const QString mid
                                     = TrackMapping::midOfTrack(sdp, local->transceiver);
                                 if (local->encoder)
                                     local->encoder->setMid(mid);
                                 else if (local == m_microphoneTrack && m_microphone)
                                     m_microphone->setMid(mid);
                             }
                             Request offer;
                             offer.kind = Request::Kind::Offer;
                             // webrtcbin names stream and track only on its a=ssrc lines; the
                             // service's own helpers read the media-level a=msid line.
                             offer.description = {type, TrackMapping::withMediaMsid(sdp), 0, {}};
                             send(offer);
                         });
        QObject::connect(m_publisher.get(), &PeerConnection::iceCandidate, this,
                         [this](const QString &candidate) {
                             Request trickle;
                             trickle.kind = Request::Kind::Trickle;
                             trickle.trickle = {candidate, Target::Publisher, false};
                             send(trickle);
                         });
        QObject::connect(m_publisher.get(), &PeerConnection::stateChanged, this,
                         &LiveKitRoom::onConnectionStateChanged);
        QObject::connect(m_publisher.get(), &PeerConnection::negotiated, this, [this] {
            ++m_publisherNegotiations;
            Q_EMIT sessionEvent();
        });
        QObject::connect(m_publisher.get(), &PeerConnection::negotiationFailed, this,
                         [this](const QString &what) {
                             ++m_publisherFailures;
                             onNegotiationFailed(QStringLiteral("publisher"), what);
                         });
    }
    return *m_publisher;
}

QCoro::Task<std::shared_ptr<TrackPublication>>
LiveKitRoom::publish(std::shared_ptr<LocalVideoTrack> track)
{
    co_await waitWhileReconnecting();
    if (m_state != ConnectionState::Connected)
        throw RoomError(QStringLiteral("The room is not connected."));
    auto local = std::make_shared<LocalTrack>();
    local->video = track;
    local->publication = std::make_shared<TrackPublication>(
        QString(), track->name(), TrackKind::Video, track->source(), false);
    local->publication->setTrack(track);
    m_localTracks.append(local);
    QPointer<LiveKitRoom> self(this);
    try {
        co_await publishTrack(local);
    } catch (const RoomError &) {
        if (self)
            m_localTracks.removeAll(local);
        throw;
    }
    // QCoro moves from what co_return names, so hand it a copy.
    std::shared_ptr<TrackPublication> publication = local->publication;
    co_return publication;
}

QCoro::Task<> LiveKitRoom::publishTrack(std::shared_ptr<LocalTrack> local)
{
    PeerConnection &connection = publisher();
    GstElement *bin = nullptr;
    QString caps;
    if (local->video) {
        local->encoder
            = std::make_unique<VideoFrameEncoder>(local->video->size(), local->video->fps());
        bin = local->encoder->bin();
        caps = local->encoder->rtpCaps();
    } else {
        bin = m_microphone->createOutput();
        caps = m_microphone->rtpCaps();
    }
    // The transceiver's name is the msid track id of the offer, by which the service matches
    // the media to the announced track.
    local->transceiver
        = connection.addSendingTrack(bin, caps, m_local->sid() + u'|' + local->publication->name());
    const QString cid = local->transceiver;

    Request add;
    add.kind = Request::Kind::AddTrack;
    add.addTrack.cid = cid;
    add.addTrack.name = local->publication->name();
    add.addTrack.source = wireSource(local->publication->source());
    if (local->video) {
        const QSize size = local->video->size();
        add.addTrack.type = signal::TrackType::Video;
        add.addTrack.width = uint32_t(size.width());
        add.addTrack.height = uint32_t(size.height());
        add.addTrack.layers
            = {{VideoQuality::High, uint32_t(size.width()), uint32_t(size.height())}};
    } else {
        add.addTrack.type = signal::TrackType::Audio;
        // Plain Opus: the service need not wrap it in redundancy packets.
        add.addTrack.disableRed = true;
        add.addTrack.muted = m_microphone->isMuted();
    }
    send(add);

    QPointer<LiveKitRoom> self(this);
    const std::function<bool()> accepted = [this, cid] { return m_publishedByCid.contains(cid); };
    const bool published = co_await waitFor(accepted, publishDeadline);
    if (!self)
        throw cancelled();
    if (!published)
        throw RoomError(QStringLiteral("The media server did not accept the track."));
    local->publication->setSid(m_publishedByCid.value(cid).sid);
    if (local->video) {
        VideoFrameEncoder *encoder = local->encoder.get();
        local->video->capturer().setSink([encoder](const QImage &frame) { encoder->push(frame); });
    }

    try {
        connection.createOffer();
        const bool answered = co_await negotiatePublisher();
        if (!self)
            throw cancelled();
        if (!m_negotiationFailure.isEmpty())
            throw notNegotiated(m_negotiationFailure);
        if (!answered)
            throw RoomError(QStringLiteral("The media server did not answer."));
        if (refusedIn(m_publisherAnswer, TrackMapping::midOfTrack(connection.localSdp(), cid)))
            throw RoomError(QStringLiteral("The media server refused the track."));
    } catch (const RoomError &) {
        // The encoder goes with the failed track; the capture thread must not reach it after.
        if (local->video)
            local->video->capturer().setSink({});
        throw;
    }
    if (!m_local->publication(local->publication->sid()))
        m_local->addPublication(local->publication);
    qCInfo(Log::media) << "room track published";
}

QCoro::Task<> LiveKitRoom::unpublish(std::shared_ptr<TrackPublication> publication)
{
    const auto it
        = std::find_if(m_localTracks.begin(), m_localTracks.end(),
                       [&](const auto &local) { return local->publication == publication; });
    if (it == m_localTracks.end())
        co_return;
    const std::shared_ptr<LocalTrack> local = *it;
    m_localTracks.erase(it);
    if (m_local)
        m_local->removePublication(publication->sid());
    if (local->video)
        local->video->capturer().setSink({});
    if (local->encoder)
        local->encoder->stop();
    if (local == m_microphoneTrack) {
        m_microphoneTrack.reset();
        m_microphone.reset();
    }
    if (!m_publisher || local->transceiver.isEmpty())
        co_return;
    // The service has no message for this: it learns from the renegotiated, inactive m-line. The
    // track's elements leave the publisher's pipeline now, not with the session.
    m_publisher->removeSendingTrack(local->transceiver);
    local->encoder.reset();
    FreedMemory::giveBack();
    m_publisher->createOffer();
    co_await negotiatePublisher();
}

QCoro::Task<bool> LiveKitRoom::negotiatePublisher()
{
    m_negotiationFailure.clear();
    const int negotiations = m_publisherNegotiations;
    const int failures = m_publisherFailures;
    const std::function<bool()> settled = [this, negotiations, failures] {
        return m_publisherNegotiations > negotiations || m_publisherFailures > failures;
    };
    co_return co_await waitFor(settled, publishDeadline);
}

QCoro::Task<> LiveKitRoom::disconnect()
{
    if (m_state == ConnectionState::Disconnected)
        co_return;
    setState(ConnectionState::Disconnecting);
    Request leave;
    leave.kind = Request::Kind::Leave;
    leave.leave = {false, DisconnectReason::ClientInitiated, LeaveAction::Disconnect};
    send(leave);
    teardownSession();
    dropLocalTracks();
    if (m_local)
        for (const auto &publication : m_local->publications())
            m_local->removePublication(publication->sid());
    setState(ConnectionState::Disconnected);
    co_return;
}

} // namespace quorl
