#pragma once

#include "platform/room/peerconnection.h"
#include "platform/room/signalmessages.h"

#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QTcpServer>
#include <QUrl>
#include <QWebSocketServer>

#include <memory>

class QTcpSocket;
class QWebSocket;

namespace quorl::test {

// A LiveKit-like media service on 127.0.0.1 for tests: the /rtc signalling socket with protobuf
// frames, a server-side webrtcbin pair per participant (it offers the subscriber connection with
// the two data channels and answers publisher offers), forwarding of published video to the other
// participants (or back to the publisher in echo mode), participant updates, ping, leave, and
// switches for the faults a client must survive. ICE runs on 127.0.0.1 only.
class FakeLiveKitServer : public QObject
{
    Q_OBJECT
public:
    // What arrived from one published track: the RTP encoding name and how many buffers (frames
    // of video, packets of audio).
    struct Received
    {
        QString encoding;
        int buffers = 0;
        // Packets that carried the mid and the audio-level header extensions.
        int withMid = 0;
        int withAudioLevel = 0;
    };
    struct ReceivedTrack
    {
        signal::TrackInfo info;
        Received received;
    };

    explicit FakeLiveKitServer(QObject *parent = nullptr);
    ~FakeLiveKitServer() override;

    // ICE runs on the listening address too unless set otherwise.
    bool listen(const QHostAddress &address = QHostAddress::LocalHost, quint16 port = 0);
    // http://<address>:<port>
    QUrl url() const;
    void setIceAddresses(const QStringList &addresses);
    // Handed to clients in the join answer (TURN servers, say).
    void setIceServers(const QList<signal::IceServer> &servers);
    // The addresses clients' candidates may name; others are counted as foreign.
    void setAllowedCandidateAddresses(const QStringList &addresses);

    void addToken(const QString &token, const QString &identity);
    // A token without the right to subscribe: the join answer makes the publisher connection
    // primary and no subscriber connection is offered.
    void addPublishOnlyToken(const QString &token, const QString &identity);
    // In seconds, as the join answer carries them.
    void setPingTimes(int interval, int timeout);
    // A participant's own published video comes back as the track of a partner named "echo".
    void setEcho(bool on);
    // Answers publisher offers with every m-line refused, as the service's WebRTC stack does with
    // an offer that is not bundled (which it always does).
    void setRefusePublisherOffers(bool on);
    // Sends the subscriber connection's candidates before its offer.
    void setTrickleBeforeOffer(bool on);
    // Whether the next forwarded track of a kind gets the subscriber m-line an ended one left, with
    // a new SSRC, msid and track id: never, as the service does at protocol 16 (for every client
    // but one that says it is Safari), or for every client.
    enum class Reuse { Never, AsTheService, Always };
    void setReuseTransceivers(Reuse reuse);
    // Whether publishers' lost video packets are asked for again as RTX (on, as the service does).
    void setRetransmission(bool on);
    // Loses that share of the packets reaching the double from every participant (media and
    // control, on both connections), at random, as a lossy network would.
    void setPacketLoss(int percent);
    // Makes ICE fail on the participant's next publisher connection, as when a relay never passes
    // the checks: the double announces a port nobody listens on and ignores the member's
    // candidates.
    void blockNextPublisherConnection(const QString &identity);
    // Sends subscriber offers, or publisher answers, that webrtcbin refuses to apply.
    void setUnacceptableSubscriberOffers(bool on);
    void setUnacceptablePublisherAnswers(bool on);

    void dropSocket(const QString &identity);
    void stopAnsweringPings(const QString &identity);
    void sendLeave(const QString &identity, signal::LeaveAction action);
    // Mutes (or unmutes) the participant's tracks of that type from the service's side, telling
    // it and the others.
    void serverMute(const QString &identity, signal::TrackType type, bool muted);
    // Takes the participant's tracks of that type away, as when a grant is revoked.
    void serverUnpublish(const QString &identity, signal::TrackType type);
    // Sends `to` an update about `about` that is older than the last one: no tracks, lower version.
    void sendStaleUpdate(const QString &to, const QString &about);

    // The participant's published tracks (muted as the participant last said) and their media.
    QList<ReceivedTrack> receivedFrom(const QString &identity) const;
    int joinCount(const QString &identity) const;
    bool isJoined(const QString &identity) const;
    QString sidOf(const QString &identity) const;
    QList<signal::Request> requestsFrom(const QString &identity) const;
    int subscriberOffersTo(const QString &identity) const;
    QString lastSubscriberOffer(const QString &identity) const;
    // The subscriber data channels the participant accepted and that opened.
    QStringList openDataChannels(const QString &identity) const;
    int rejectedOffers() const { return m_rejectedOffers; }
    // Candidates the clients sent that name none of the allowed addresses (tests expect none).
    int foreignCandidates() const { return m_foreignCandidates; }

    struct Session;
    struct Forwarding;

private:
    void onTcpConnection();
    void onHandshakeData(QTcpSocket *socket);
    void onWebSocket();
    void onFrame(Session &session, const QByteArray &frame);
    void onPublisherOffer(Session &session, const signal::SessionDescription &offer);
    void startSubscriber(Session &session);
    void sendSubscriberOffer(Session &session, const QString &sdp);
    void forward(Session &to, const QString &fromSid, const QString &fromMid,
                 const QString &participantSid, const signal::TrackInfo &track);
    void stopForwarding(const QString &fromSid, const QString &fromMid);
    void publishTrack(Session &from, const signal::TrackInfo &track, const QString &mid);
    void unpublishTrack(Session &from, const QString &mid);
    void broadcast(const signal::ParticipantInfo &info, const Session *except);
    void removeSession(Session *session);
    signal::ParticipantInfo infoOf(const Session &session) const;
    signal::ParticipantInfo echoInfoOf(const Session &session) const;
    void send(Session &session, const signal::Response &response);
    Session *find(const QString &identity) const;

    QTcpServer m_tcp;
    QWebSocketServer m_ws;
    QMap<QString, QString> m_tokens;
    PeerConnection::Options m_ice;
    QList<signal::IceServer> m_iceServers;
    QStringList m_allowedCandidates{QStringLiteral("127.0.0.1")};
    QSet<QString> m_publishOnly;
    int m_pingInterval = 5;
    int m_pingTimeout = 15;
    bool m_echo = false;
    bool m_trickleBeforeOffer = false;
    Reuse m_reuse = Reuse::Never;
    bool m_retransmission = true;
    int m_packetLoss = 0;
    QSet<QString> m_blockedPublishers;
    bool m_unacceptableOffers = false;
    bool m_unacceptableAnswers = false;
    bool m_refuseOffers = false;
    int m_rejectedOffers = 0;
    int m_foreignCandidates = 0;
    int m_nextId = 1;
    QList<Session *> m_sessions;
    QMap<QString, int> m_joins;
    QMap<QString, QList<signal::Request>> m_requests;
    std::shared_ptr<Forwarding> m_forwarding;
};

} // namespace quorl::test
