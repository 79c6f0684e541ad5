#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

typedef struct _GstElement GstElement;
typedef struct _GstPad GstPad;

namespace quorl {

// One WebRTC peer connection: a webrtcbin in its own pipeline. Everything here runs on the main
// thread; webrtcbin's callbacks arrive on GStreamer threads and are posted back through a relay
// that outlives neither side.
class PeerConnection : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        // "stun://host:port"; empty for none.
        QString stunServer;
        // "turn(s)://user:password@host:port?transport=…"
        QStringList turnServers;
        bool forceRelay = false;
        // When set, ICE gathers on these addresses only.
        QStringList localAddresses;
    };

    enum class State { New, Connecting, Connected, Disconnected, Failed, Closed };

    // Called on a streaming thread for each incoming media pad, with the mid of its m-line; it must
    // link the pad to something inside `pipeline` and may not touch Qt objects. Without one, media
    // goes to a fakesink. The pad's remoteTrackStarted follows it.
    using PadHandler = std::function<void(GstElement *pipeline, GstPad *pad, const QString &mid)>;

    // Shared with webrtcbin's callbacks; opaque outside the implementation.
    struct Relay;

    PeerConnection(const QString &name, const Options &options, QObject *parent = nullptr);
    ~PeerConnection() override;

    void setPadHandler(PadHandler handler);
    // RTP encoding names ("OPUS", "VP8"…) this side can play. When set, answers accept only these
    // on new m-lines, so the other side sends nothing this side would have to drop (such as
    // redundancy or retransmission payloads).
    void setReceivableEncodings(const QStringList &encodings);

    // Offers when nothing else is being negotiated, otherwise as soon as that ends.
    void createOffer();
    // An offer is answered automatically; offers queue behind a negotiation in progress.
    void setRemoteDescription(const QString &type, const QString &sdp);
    // Candidates in their JSON form; held until the remote description is set.
    void addIceCandidate(const QString &candidateInit);

    void createDataChannel(const QString &label, bool ordered, int maxRetransmits);

    // Adds a sending transceiver (audio or video, as `caps` say) fed by `source` (an element
    // producing RTP on its "src" pad, in no pipeline yet), which joins the pipeline and starts.
    // Returns the transceiver's name, which the offer carries as the msid track id.
    QString addSendingTrack(GstElement *source, const QString &caps, const QString &streamId);
    // Stops sending on that transceiver (inactive at the next negotiation), and stops and takes
    // out of the pipeline the element that fed it, so nothing of the track stays behind.
    void removeSendingTrack(const QString &transceiverName);

    QString name() const { return m_name; }
    GstElement *pipeline() const { return m_pipeline; }
    State state() const { return m_state; }
    QString remoteSdp() const { return m_remoteSdp; }
    QString localSdp() const { return m_localSdp; }

Q_SIGNALS:
    void localDescription(const QString &type, const QString &sdp);
    void iceCandidate(const QString &candidateInit);
    void stateChanged(quorl::PeerConnection::State state);
    // A remote track started: its first media arrived. Tracks end with the offers (the m-line
    // stops sending).
    void remoteTrackStarted(const QString &mid, const QString &streamId);
    // The remote side opened a data channel to us.
    void dataChannelReceived(const QString &label);
    // A channel we created is open (the other side accepted it).
    void dataChannelOpened(const QString &label);
    // An offer of ours was answered and the answer applied.
    void negotiated();
    void negotiationFailed(const QString &what);

private:
    enum class Step { Idle, Offering, Answering };

    void startOffer();
    void applyRemote(const QString &type, const QString &sdp);
    void onRemoteApplied(const QString &type, const QString &error);
    void addReceivers();
    void onLocalCreated(const QString &type, const QString &sdp);
    void finishStep();
    void onLocalCandidate(unsigned mlineIndex, const QString &candidate);
    void onStateChanged(int state);

    QString m_name;
    GstElement *m_pipeline = nullptr;
    GstElement *m_webrtc = nullptr;
    std::shared_ptr<Relay> m_relay;
    Step m_step = Step::Idle;
    bool m_offerWanted = false;
    bool m_remoteSet = false;
    QList<std::pair<QString, QString>> m_queuedRemote;
    QStringList m_queuedCandidates;
    QString m_remoteSdp;
    QString m_localSdp;
    State m_state = State::New;
    QList<void *> m_dataChannels;
    QStringList m_receivable;
};

} // namespace quorl
