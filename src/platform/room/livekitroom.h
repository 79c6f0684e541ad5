#pragma once

#include "microphone.h"
#include "peerconnection.h"
#include "remotemedia.h"
#include "room.h"
#include "signalmessages.h"

#include <QElapsedTimer>
#include <QHash>
#include <QMap>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>

namespace quorl {

class SignalClient;
class VideoFrameEncoder;

// The room on a LiveKit service: signalling over a WebSocket, a subscriber connection (the
// service offers, we answer) and a publisher connection (we offer when publishing). A dropped
// signalling socket, a silent service or a service asking to reconnect leads to a fresh join.
class LiveKitRoom : public Room
{
    Q_OBJECT
public:
    struct Options
    {
        // How long the seconds of the service's ping times last, the pause between rejoin
        // attempts, and a thirtieth of how long a session must last to count as stable (tests
        // shorten them).
        std::chrono::milliseconds second = std::chrono::seconds(1);
        // When set, ICE uses these local addresses only.
        QStringList localAddresses;
        // Failed rejoins in a row, and sessions in a row that broke soon after starting, before
        // the room gives up.
        int rejoinAttempts = 3;
        // Where sound comes from and where the partner's is played; the desktop's defaults
        // unless set (tests use a test tone and a silent output).
        Microphone::SourceFactory microphone;
        RemoteMedia::SpeakerFactory speaker;
    };

    explicit LiveKitRoom(QObject *parent = nullptr);
    explicit LiveKitRoom(Options options, QObject *parent = nullptr);
    ~LiveKitRoom() override;

    void setObserver(RoomObserver *observer) override;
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

Q_SIGNALS:
    // Something a waiting operation may be looking for happened.
    void sessionEvent();

private:
    // A published track: a frame-fed video, or the microphone (no video track).
    struct LocalTrack
    {
        std::shared_ptr<LocalVideoTrack> video;
        std::shared_ptr<TrackPublication> publication;
        std::unique_ptr<VideoFrameEncoder> encoder;
        QString transceiver;
    };
    struct Subscription
    {
        std::shared_ptr<Participant> participant;
        std::shared_ptr<TrackPublication> publication;
    };

    QCoro::Task<> startSession();
    QCoro::Task<> rejoin();
    // Publishes the member's tracks on the new session; a track the service does not take is
    // unpublished. Says why the session was lost again meanwhile, if it was.
    QCoro::Task<QString> republish();
    // Returns once the room is no longer joining again (or after a long while).
    QCoro::Task<> waitWhileReconnecting();
    QCoro::Task<> publishTrack(std::shared_ptr<LocalTrack> local);
    // Waits for the publisher's offer in flight to be answered (true) or to fail or time out.
    QCoro::Task<bool> negotiatePublisher();
    // Lambdas are passed as named objects: GCC 12 mishandles temporaries inside co_await.
    QCoro::Task<bool> waitFor(const std::function<bool()> &done,
                              std::chrono::milliseconds deadline);
    QCoro::Task<> startMicrophone();
    void teardownSession();
    // After leaving: nothing is published any more and the microphone is released.
    void dropLocalTracks();
    void setState(ConnectionState state);
    void onResponse(const signal::Response &response);
    void onLost();
    void onNegotiationFailed(const QString &connection, const QString &what);
    // The connection whose state is the room's: the subscriber, unless the service said the
    // publisher (a token that may not subscribe).
    PeerConnection *primaryConnection() const;
    void onConnectionStateChanged();
    void onServerLeave(const signal::Leave &leave);
    void onServerMute(const signal::Mute &mute);
    std::shared_ptr<LocalTrack> localTrack(const QString &sid) const;
    void applyParticipant(const signal::ParticipantInfo &info);
    void removeParticipant(const QString &sid);
    void onRemoteTrackStarted(const QString &mid, const QString &streamId);
    // Whether a subscriber offer gives an m-line that received media before new SSRCs.
    bool reusesMediaLine(const QString &offer);
    // Drops subscriptions whose m-line a new subscriber offer stopped or gave to another track.
    void reconcileSubscriptions(const QString &offer);
    void trySubscribe(const QString &mid);
    void unsubscribe(const QString &mid);
    PeerConnection &publisher();
    void send(const signal::Request &request);

    Options m_options;
    RoomObserver *m_observer = nullptr;
    ConnectionState m_state = ConnectionState::Disconnected;
    QUrl m_url;
    QString m_token;
    int m_generation = 0;
    std::unique_ptr<SignalClient> m_signal;
    std::unique_ptr<PeerConnection> m_subscriber;
    std::unique_ptr<PeerConnection> m_publisher;
    std::unique_ptr<RemoteMedia> m_remoteMedia;
    PeerConnection::Options m_ice;
    std::shared_ptr<Participant> m_local;
    QMap<QString, std::shared_ptr<Participant>> m_remotes;
    QHash<QString, uint32_t> m_versions;
    QMap<QString, QString> m_midToTrackId;
    uint32_t m_offerId = 0;
    // Remote media that started before its participant or publication was known, by mid.
    QMap<QString, QString> m_pendingStreams;
    QMap<QString, Subscription> m_subscriptions;
    QList<std::shared_ptr<LocalTrack>> m_localTracks;
    std::unique_ptr<Microphone> m_microphone;
    std::shared_ptr<LocalTrack> m_microphoneTrack;
    bool m_microphoneStarting = false;
    QMap<QString, signal::TrackInfo> m_publishedByCid;
    int m_publisherNegotiations = 0;
    int m_publisherFailures = 0;
    QString m_publisherAnswer;
    // Why this session's last negotiation failed; empty while all went well.
    QString m_negotiationFailure;
    bool m_subscriberPrimary = true;
    // The SSRCs the subscriber offers announced, by mid.
    QMap<QString, QStringList> m_remoteSsrcs;
    QElapsedTimer m_sessionStart;
    int m_quickLosses = 0;
};

} // namespace quorl
