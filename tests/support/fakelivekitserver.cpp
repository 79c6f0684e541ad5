#include "fakelivekitserver.h"

#include "platform/room/peerconnection.h"
#include "platform/room/pipelinestate.h"
#include "platform/room/rtppacer.h"
#include "platform/room/signalcodec.h"
#include "platform/room/trackmapping.h"

#include <QDateTime>
#include <QPointer>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>
#include <QWebSocket>

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/rtp/rtp.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <vector>

namespace quorl::test {

using namespace signal;

namespace {

signal::Response trickleOf(const QString &candidate, signal::Target target)
{
    signal::Response trickle;
    trickle.kind = signal::Response::Kind::Trickle;
    trickle.trickle = {candidate, target, false};
    return trickle;
}

const QString echoSid = QStringLiteral("PA_echo");
const QStringList subscriberAudioExtensions{
    QStringLiteral("a=extmap:1 urn:ietf:params:rtp-hdrext:ssrc-audio-level"),
    QStringLiteral("a=extmap:7 http://www.webrtc.org/experiments/rtp-hdrext/abs-capture-time"),
};
const QStringList subscriberVideoExtensions{
    QStringLiteral("a=extmap:3 http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time"),
    QStringLiteral("a=extmap:7 http://www.webrtc.org/experiments/rtp-hdrext/abs-capture-time"),
    QStringLiteral("a=extmap:12 https://aomediacodec.github.io/av1-rtp-spec/"
                   "#dependency-descriptor-rtp-header-extension"),
};
// A description webrtcbin refuses to apply: a media line without ICE credentials or fingerprint.
const QString unacceptableSdp
    = QStringLiteral("v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n"
                     "m=video 9 UDP/TLS/RTP/SAVPF 96\r\nc=IN IP4 0.0.0.0\r\na=mid:0\r\n"
                     "a=rtpmap:96 VP8/90000\r\na=sendonly\r\n");
const QString vp8Rtp
    = QStringLiteral("application/x-rtp,media=video,encoding-name=VP8,clock-rate=90000,payload=96");
const QString opusRtp = QStringLiteral("application/x-rtp,media=audio,encoding-name=OPUS,"
                                       "clock-rate=48000,encoding-params=(string)2,payload=111");

// One m-section of an SDP as far as the double cares.
struct Section
{
    QString mid;
    QString kind;
    QString direction = QStringLiteral("sendrecv");
    QString trackId;
};

QList<Section> sectionsOf(const QString &sdp)
{
    QList<Section> sections;
    static const QRegularExpression msid(QStringLiteral("msid:(\\S+) (\\S+)"));
    for (const QString &raw : sdp.split(u'\n')) {
        const QString line = raw.trimmed();
        if (line.startsWith(u"m=")) {
            Section section;
            const QStringList parts = line.mid(2).split(u' ');
            section.kind = parts.value(0);
            sections.append(section);
            continue;
        }
        if (sections.isEmpty())
            continue;
        Section &section = sections.last();
        if (line.startsWith(u"a=mid:"))
            section.mid = line.mid(6);
        else if (line == u"a=sendonly" || line == u"a=recvonly" || line == u"a=inactive"
                 || line == u"a=sendrecv")
            section.direction = line.mid(2);
        else if (const auto match = msid.match(line); match.hasMatch() && section.trackId.isEmpty())
            section.trackId = match.captured(2);
    }
    return sections;
}

GstElement *webrtcbinIn(GstElement *pipeline)
{
    GstIterator *it = gst_bin_iterate_all_by_element_factory_name(GST_BIN(pipeline), "webrtcbin");
    GValue item = G_VALUE_INIT;
    GstElement *webrtc = nullptr;
    if (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        webrtc = GST_ELEMENT(g_value_dup_object(&item));
        g_value_unset(&item);
    }
    gst_iterator_free(it);
    return webrtc;
}

// Points a transceiver whose track went away at a new source, as the service's WebRTC stack does
// when it adds a track of the same kind: the same m-line with a new SSRC and msid. The connection
// offers once the new source's caps reached it (webrtcbin offers the SSRC of those caps).
void reuseTransceiver(PeerConnection *connection, const QString &name, GstElement *source,
                      const QString &caps, const QString &streamId)
{
    // Like the service, send the new track's packets only once the subscriber took the offer that
    // announces its SSRC; its caps go through at once (the offer needs them).
    auto held = std::make_shared<std::atomic_bool>(true);
    // Owned by the slot, so it goes with the connection if no negotiation ever comes.
    auto release = std::make_shared<QMetaObject::Connection>();
    *release
        = QObject::connect(connection, &PeerConnection::negotiated, connection, [held, release] {
              *held = false;
              QObject::disconnect(*release);
          });
    GstElement *webrtc = webrtcbinIn(connection->pipeline());
    GstIterator *it = gst_element_iterate_sink_pads(webrtc);
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        auto *pad = GST_PAD(g_value_get_object(&item));
        GstWebRTCRTPTransceiver *transceiver = nullptr;
        g_object_get(pad, "transceiver", &transceiver, nullptr);
        if (transceiver && QString::fromUtf8(GST_OBJECT_NAME(transceiver)) == name) {
            GstCaps *preferences = gst_caps_from_string(caps.toUtf8().constData());
            g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY,
                         "codec-preferences", preferences, nullptr);
            gst_caps_unref(preferences);
            g_object_set(pad, "msid", streamId.toUtf8().constData(), nullptr);
            gst_pad_add_probe(
                pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM,
                [](GstPad *, GstPadProbeInfo *info, gpointer data) {
                    if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) != GST_EVENT_CAPS)
                        return GST_PAD_PROBE_OK;
                    const QPointer<PeerConnection> target
                        = *static_cast<QPointer<PeerConnection> *>(data);
                    QMetaObject::invokeMethod(
                        target.data(), [target] { target->createOffer(); }, Qt::QueuedConnection);
                    return GST_PAD_PROBE_REMOVE;
                },
                new QPointer<PeerConnection>(connection),
                [](gpointer data) { delete static_cast<QPointer<PeerConnection> *>(data); });
            GstPad *src = gst_element_get_static_pad(source, "src");
            gst_pad_add_probe(
                src, GST_PAD_PROBE_TYPE_BUFFER,
                [](GstPad *, GstPadProbeInfo *, gpointer data) {
                    return *static_cast<std::shared_ptr<std::atomic_bool> *>(data)->get()
                        ? GST_PAD_PROBE_DROP
                        : GST_PAD_PROBE_REMOVE;
                },
                new std::shared_ptr<std::atomic_bool>(held),
                [](gpointer data) {
                    delete static_cast<std::shared_ptr<std::atomic_bool> *>(data);
                });
            gst_pad_link(src, pad);
            gst_object_unref(src);
        }
        if (transceiver)
            gst_object_unref(transceiver);
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    gst_object_unref(webrtc);
}

// The SDP with the direction of each audio/video m-section replaced by what `rewrite` returns for
// the section's mid and direction.
QString rewriteDirections(const QString &sdp,
                          const std::function<QString(const QString &, const QString &)> &rewrite)
{
    QStringList lines = sdp.split(u'\n');
    const auto finish = [&](qsizetype start, qsizetype end) {
        QString mid;
        qsizetype direction = -1;
        for (qsizetype i = start; i < end; ++i) {
            const QString line = lines[i].trimmed();
            if (line.startsWith(u"a=mid:"))
                mid = line.mid(6);
            else if (line == u"a=sendonly" || line == u"a=recvonly" || line == u"a=inactive"
                     || line == u"a=sendrecv")
                direction = i;
        }
        if (direction < 0 || mid.isEmpty())
            return;
        const QString old = lines[direction].trimmed().mid(2);
        const QString next = rewrite(mid, old);
        if (next != old)
            lines[direction].replace(old, next);
    };
    qsizetype start = -1;
    for (qsizetype i = 0; i <= lines.size(); ++i) {
        const bool boundary = i == lines.size() || lines[i].startsWith(u"m=");
        if (!boundary)
            continue;
        if (start >= 0
            && (lines[start].startsWith(u"m=audio") || lines[start].startsWith(u"m=video")))
            finish(start, i);
        start = i;
    }
    return lines.join(u'\n');
}

// Loses `percent` of the packets arriving at the connection's network input.
void loseIncoming(PeerConnection *connection, int percent)
{
    if (percent <= 0)
        return;
    struct Loss
    {
        int percent;
        std::minstd_rand random{7};
    };
    g_signal_connect_data(
        connection->pipeline(), "deep-element-added",
        G_CALLBACK(+[](GstBin *, GstBin *, GstElement *element, gpointer data) {
            GstElementFactory *factory = gst_element_get_factory(element);
            if (!factory || g_strcmp0(GST_OBJECT_NAME(factory), "nicesrc") != 0)
                return;
            GstPad *src = gst_element_get_static_pad(element, "src");
            gst_pad_add_probe(
                src, GST_PAD_PROBE_TYPE_BUFFER,
                [](GstPad *, GstPadProbeInfo *, gpointer loss) {
                    auto &state = *static_cast<Loss *>(loss);
                    return int(state.random() % 100) < state.percent ? GST_PAD_PROBE_DROP
                                                                     : GST_PAD_PROBE_OK;
                },
                new Loss{*static_cast<int *>(data)},
                [](gpointer loss) { delete static_cast<Loss *>(loss); });
            gst_object_unref(src);
        }),
        new int(percent), [](gpointer data, GClosure *) { delete static_cast<int *>(data); },
        GConnectFlags(0));
}

// Stops a forwarding source and takes it out of its pipeline.
void release(GstElement *source)
{
    gst_element_set_state(source, GST_STATE_NULL);
    GstPad *src = gst_element_get_static_pad(source, "src");
    if (GstPad *peer = gst_pad_get_peer(src)) {
        gst_pad_unlink(src, peer);
        gst_object_unref(peer);
    }
    gst_object_unref(src);
    gst_bin_remove(GST_BIN(GST_ELEMENT_PARENT(source)), source);
}

// Whether a VP8 RTP payload starts a key frame: the descriptor's start bit on partition 0, then a
// frame tag whose inverse key-frame bit is clear.
bool startsVp8KeyFrame(const guint8 *payload, guint size)
{
    if (size < 1 || !(payload[0] & 0x10) || (payload[0] & 0x07) != 0)
        return false;
    guint offset = 1;
    if (payload[0] & 0x80) {
        if (size < 2)
            return false;
        const guint8 extensions = payload[1];
        offset = 2;
        if (extensions & 0x80)
            offset += size > offset && (payload[offset] & 0x80) ? 2 : 1;
        if (extensions & 0x40)
            ++offset;
        if (extensions & 0x30)
            ++offset;
    }
    return size > offset && !(payload[offset] & 0x01);
}

} // namespace

// The way media goes from one participant's publisher connection to other participants'
// subscriber connections: each packet goes on as it leaves the double's jitter buffer, in order,
// as the service forwards packets (not frames). Used on streaming threads, hence the lock.
struct FakeLiveKitServer::Forwarding
{
    struct Target
    {
        GstElement *appsrc = nullptr;
        guint32 ssrc = 0;
        guint8 payloadType = 0;
    };
    // A publisher m-line's video after a packet was lost on the way in: subscribers get nothing
    // until the key frame the double asked for, numbered on from the last packet they got, so
    // they never wait for a packet the double does not have.
    struct Stream
    {
        bool awaitingKeyFrame = false;
        // The key frame asked for may itself lose a packet, or the publisher may take the request
        // for one it just sent: the service asks again while it waits.
        std::chrono::steady_clock::time_point askedAt;
        std::optional<guint16> lastForwarded;
        guint16 shift = 0;
    };
    // What the double saw of a packet: whether it ends a frame of video (each packet of voice
    // counts as one), and whether it carries the mid and audio-level extensions.
    struct Seen
    {
        bool endsFrame = false;
        bool mid = false;
        bool audioLevel = false;
    };

    std::mutex mutex;
    // "<publisher sid>/<mid>" to the sources feeding subscriber connections.
    std::map<QString, std::vector<Target>> targets;
    std::map<QString, Received> received;
    std::map<QString, Stream> streams;
    // The sink each publisher m-line's packets end in, to ask the publisher for a key frame
    // through.
    std::map<QString, GstPad *> feedbackPads;

    ~Forwarding()
    {
        for (const auto &[key, pad] : feedbackPads)
            gst_object_unref(pad);
    }

    void arrived(const QString &key, const QString &encoding, GstPad *feedbackPad)
    {
        std::lock_guard lock(mutex);
        received[key].encoding = encoding;
        streams.erase(key);
        if (feedbackPads.contains(key))
            gst_object_unref(feedbackPads[key]);
        feedbackPads[key] = GST_PAD(gst_object_ref(feedbackPad));
    }

    void forget(const QString &key)
    {
        std::lock_guard lock(mutex);
        streams.erase(key);
        if (feedbackPads.contains(key))
            gst_object_unref(feedbackPads[key]);
        feedbackPads.erase(key);
    }

    // As the service does when a subscriber lost the picture.
    void requestKeyFrame(const QString &key)
    {
        GstPad *pad = nullptr;
        {
            std::lock_guard lock(mutex);
            if (feedbackPads.contains(key))
                pad = GST_PAD(gst_object_ref(feedbackPads[key]));
        }
        if (!pad)
            return;
        gst_pad_push_event(pad,
                           gst_event_new_custom(GST_EVENT_CUSTOM_UPSTREAM,
                                                gst_structure_new("GstForceKeyUnit", "all-headers",
                                                                  G_TYPE_BOOLEAN, TRUE, nullptr)));
        gst_object_unref(pad);
    }

    // The double's jitter buffer gave a packet up.
    void lost(const QString &key)
    {
        {
            std::lock_guard lock(mutex);
            if (received[key].encoding == u"OPUS")
                return;
            streams[key].awaitingKeyFrame = true;
            streams[key].askedAt = std::chrono::steady_clock::now();
        }
        requestKeyFrame(key);
    }

    Received receivedOn(const QString &key)
    {
        std::lock_guard lock(mutex);
        return received[key];
    }

    void add(const QString &key, const Target &target)
    {
        std::lock_guard lock(mutex);
        gst_object_ref(target.appsrc);
        targets[key].push_back(target);
    }

    void remove(const QString &key, GstElement *appsrc)
    {
        std::lock_guard lock(mutex);
        auto &list = targets[key];
        std::erase_if(list, [appsrc](const Target &target) { return target.appsrc == appsrc; });
        gst_object_unref(appsrc);
    }

    // Counts a packet that left the double's jitter buffer and forwards it: each subscriber gets
    // it under the SSRC and payload type it was offered, without the publisher's header
    // extensions (their ids are the publisher's).
    void push(const QString &key, GstRTPBuffer &rtp, const Seen &seen)
    {
        if (forward(key, rtp, seen))
            requestKeyFrame(key);
    }

private:
    // Whether to ask the publisher for a key frame again.
    bool forward(const QString &key, GstRTPBuffer &rtp, const Seen &seen)
    {
        std::lock_guard lock(mutex);
        received[key].buffers += seen.endsFrame;
        received[key].withMid += seen.mid;
        received[key].withAudioLevel += seen.audioLevel;
        Stream &stream = streams[key];
        const guint size = gst_rtp_buffer_get_payload_len(&rtp);
        const auto *payload = static_cast<const guint8 *>(gst_rtp_buffer_get_payload(&rtp));
        const guint16 seq = gst_rtp_buffer_get_seq(&rtp);
        if (stream.awaitingKeyFrame && startsVp8KeyFrame(payload, size)) {
            stream.awaitingKeyFrame = false;
            if (stream.lastForwarded)
                stream.shift = guint16(seq - *stream.lastForwarded - 1);
        }
        if (!stream.awaitingKeyFrame) {
            stream.lastForwarded = guint16(seq - stream.shift);
            for (const Target &target : targets[key]) {
                GstBuffer *copy = gst_rtp_buffer_new_allocate(size, 0, 0);
                GstRTPBuffer out = GST_RTP_BUFFER_INIT;
                gst_rtp_buffer_map(copy, GST_MAP_WRITE, &out);
                gst_rtp_buffer_set_ssrc(&out, target.ssrc);
                gst_rtp_buffer_set_payload_type(&out, target.payloadType);
                gst_rtp_buffer_set_seq(&out, *stream.lastForwarded);
                gst_rtp_buffer_set_timestamp(&out, gst_rtp_buffer_get_timestamp(&rtp));
                gst_rtp_buffer_set_marker(&out, gst_rtp_buffer_get_marker(&rtp));
                std::memcpy(gst_rtp_buffer_get_payload(&out), payload, size);
                gst_rtp_buffer_unmap(&out);
                gst_app_src_push_buffer(GST_APP_SRC(target.appsrc), copy);
            }
        }
        const auto now = std::chrono::steady_clock::now();
        if (!stream.awaitingKeyFrame || now - stream.askedAt < std::chrono::milliseconds(500))
            return false;
        stream.askedAt = now;
        return true;
    }
};

namespace {

// The ids a participant's offers give the extensions the double counts.
struct ExtensionIds
{
    std::atomic_int mid = 0;
    std::atomic_int audioLevel = 0;
};

// What leaves the double's jitter buffer for one publisher m-line: each packet is counted (as a
// frame of video or a packet of voice, and by the mid and audio-level extensions it carries) and
// forwarded; a packet given up as lost stops the video until a key frame.
struct Arrival
{
    std::shared_ptr<FakeLiveKitServer::Forwarding> forwarding;
    QString key;
    bool audio = false;
    int midId = 0;
    int audioLevelId = 0;

    static GstPadProbeReturn probe(GstPad *, GstPadProbeInfo *info, gpointer data);
};

} // namespace

GstPadProbeReturn Arrival::probe(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    auto *arrival = static_cast<Arrival *>(data);
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
        if (gst_event_has_name(GST_PAD_PROBE_INFO_EVENT(info), "GstRTPPacketLost"))
            arrival->forwarding->lost(arrival->key);
        return GST_PAD_PROBE_OK;
    }
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    if (!gst_rtp_buffer_map(GST_PAD_PROBE_INFO_BUFFER(info), GST_MAP_READ, &rtp))
        return GST_PAD_PROBE_OK;
    gpointer payload = nullptr;
    guint size = 0;
    FakeLiveKitServer::Forwarding::Seen seen;
    seen.endsFrame = arrival->audio || gst_rtp_buffer_get_marker(&rtp);
    seen.mid = arrival->midId > 0
        && gst_rtp_buffer_get_extension_onebyte_header(&rtp, arrival->midId, 0, &payload, &size);
    seen.audioLevel = arrival->audioLevelId > 0
        && gst_rtp_buffer_get_extension_onebyte_header(&rtp, arrival->audioLevelId, 0, &payload,
                                                       &size);
    arrival->forwarding->push(arrival->key, rtp, seen);
    gst_rtp_buffer_unmap(&rtp);
    return GST_PAD_PROBE_OK;
}

struct FakeLiveKitServer::Session
{
    struct Published
    {
        TrackInfo info;
        QString cid;
        QString mid;
    };
    struct Forward
    {
        QString key;
        QString trackSid;
        QString participantSid;
        QString transceiver;
        GstElement *appsrc = nullptr;
        GstElement *source = nullptr;
        bool audio = false;
        QString mid;
    };

    std::unique_ptr<QWebSocket> socket;
    QString sid;
    QString identity;
    uint32_t version = 1;
    uint32_t echoVersion = 1;
    bool answerPings = true;
    bool publisherBlocked = false;
    bool reuse = false;
    bool leaving = false;
    std::unique_ptr<PeerConnection> subscriber;
    std::unique_ptr<PeerConnection> publisher;
    // Announced with add_track, waiting for the offer that carries them.
    QList<Published> pending;
    QList<Published> published;
    QList<Forward> forwards;
    // Transceivers whose track went away, kept for the next track of that kind (reuse mode).
    QList<Forward> freed;
    uint32_t offerId = 0;
    bool offerSent = false;
    QList<Response> heldTrickles;
    QString lastOffer;
    // The freed m-lines the last offer showed as inactive; the answer must not turn them off.
    QStringList inactiveMids;
    std::shared_ptr<ExtensionIds> extensionIds = std::make_shared<ExtensionIds>();
    QStringList openChannels;
    bool refuseAnswer = false;
};

FakeLiveKitServer::FakeLiveKitServer(QObject *parent)
    : QObject(parent)
    , m_ws(QStringLiteral("fake-livekit"), QWebSocketServer::NonSecureMode)
    , m_forwarding(std::make_shared<Forwarding>())
{
    gst_init(nullptr, nullptr);
    connect(&m_tcp, &QTcpServer::newConnection, this, &FakeLiveKitServer::onTcpConnection);
    connect(&m_ws, &QWebSocketServer::newConnection, this, &FakeLiveKitServer::onWebSocket);
}

FakeLiveKitServer::~FakeLiveKitServer()
{
    while (!m_sessions.isEmpty())
        removeSession(m_sessions.first());
}

bool FakeLiveKitServer::listen(const QHostAddress &address, quint16 port)
{
    if (m_ice.localAddresses.isEmpty())
        m_ice.localAddresses = {address.toString()};
    return m_tcp.listen(address, port);
}

void FakeLiveKitServer::setIceAddresses(const QStringList &addresses)
{
    m_ice.localAddresses = addresses;
}

void FakeLiveKitServer::setIceServers(const QList<signal::IceServer> &servers)
{
    m_iceServers = servers;
}

QUrl FakeLiveKitServer::url() const
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(m_tcp.serverAddress().toString());
    url.setPort(m_tcp.serverPort());
    return url;
}

void FakeLiveKitServer::addToken(const QString &token, const QString &identity)
{
    m_tokens.insert(token, identity);
}

void FakeLiveKitServer::addPublishOnlyToken(const QString &token, const QString &identity)
{
    m_tokens.insert(token, identity);
    m_publishOnly.insert(token);
}

void FakeLiveKitServer::setPingTimes(int interval, int timeout)
{
    m_pingInterval = interval;
    m_pingTimeout = timeout;
}

void FakeLiveKitServer::setEcho(bool on)
{
    m_echo = on;
}

void FakeLiveKitServer::setRefusePublisherOffers(bool on)
{
    m_refuseOffers = on;
}

void FakeLiveKitServer::setTrickleBeforeOffer(bool on)
{
    m_trickleBeforeOffer = on;
}

void FakeLiveKitServer::setUnacceptableSubscriberOffers(bool on)
{
    m_unacceptableOffers = on;
}

void FakeLiveKitServer::setUnacceptablePublisherAnswers(bool on)
{
    m_unacceptableAnswers = on;
}

void FakeLiveKitServer::setAllowedCandidateAddresses(const QStringList &addresses)
{
    m_allowedCandidates = addresses;
}

void FakeLiveKitServer::setRetransmission(bool on)
{
    m_retransmission = on;
}

void FakeLiveKitServer::setPacketLoss(int percent)
{
    m_packetLoss = percent;
}

void FakeLiveKitServer::blockNextPublisherConnection(const QString &identity)
{
    m_blockedPublishers.insert(identity);
}

void FakeLiveKitServer::setReuseTransceivers(Reuse reuse)
{
    m_reuse = reuse;
}

void FakeLiveKitServer::dropSocket(const QString &identity)
{
    if (Session *session = find(identity))
        session->socket->abort();
}

void FakeLiveKitServer::stopAnsweringPings(const QString &identity)
{
    if (Session *session = find(identity))
        session->answerPings = false;
}

void FakeLiveKitServer::sendLeave(const QString &identity, LeaveAction action)
{
    Session *session = find(identity);
    if (!session)
        return;
    Response leave;
    leave.kind = Response::Kind::Leave;
    leave.leave = {action != LeaveAction::Disconnect, DisconnectReason::ServerShutdown, action};
    send(*session, leave);
    session->socket->flush();
    session->socket->close();
}

void FakeLiveKitServer::serverMute(const QString &identity, TrackType type, bool muted)
{
    Session *session = find(identity);
    if (!session)
        return;
    for (Session::Published &track : session->published) {
        if (track.info.type != type)
            continue;
        track.info.muted = muted;
        Response mute;
        mute.kind = Response::Kind::Mute;
        mute.mute = {track.info.sid, muted};
        send(*session, mute);
    }
    ++session->version;
    broadcast(infoOf(*session), session);
}

void FakeLiveKitServer::serverUnpublish(const QString &identity, TrackType type)
{
    Session *session = find(identity);
    if (!session)
        return;
    for (const Session::Published &track : QList(session->published)) {
        if (track.info.type != type)
            continue;
        Response unpublished;
        unpublished.kind = Response::Kind::TrackUnpublished;
        unpublished.text = track.info.sid;
        send(*session, unpublished);
        unpublishTrack(*session, track.mid);
    }
}

void FakeLiveKitServer::sendStaleUpdate(const QString &to, const QString &about)
{
    Session *target = find(to);
    const Session *subject = find(about);
    if (!target || !subject)
        return;
    Response update;
    update.kind = Response::Kind::Update;
    ParticipantInfo stale = infoOf(*subject);
    stale.tracks.clear();
    stale.version = subject->version - 1;
    update.participants = {stale};
    send(*target, update);
}

QList<FakeLiveKitServer::ReceivedTrack>
FakeLiveKitServer::receivedFrom(const QString &identity) const
{
    QList<ReceivedTrack> tracks;
    if (const Session *session = find(identity))
        for (const Session::Published &track : session->published)
            tracks.append({track.info, m_forwarding->receivedOn(session->sid + u'/' + track.mid)});
    return tracks;
}

int FakeLiveKitServer::joinCount(const QString &identity) const
{
    return m_joins.value(identity);
}

bool FakeLiveKitServer::isJoined(const QString &identity) const
{
    return find(identity) != nullptr;
}

QString FakeLiveKitServer::sidOf(const QString &identity) const
{
    const Session *session = find(identity);
    return session ? session->sid : QString();
}

QList<Request> FakeLiveKitServer::requestsFrom(const QString &identity) const
{
    return m_requests.value(identity);
}

int FakeLiveKitServer::subscriberOffersTo(const QString &identity) const
{
    const Session *session = find(identity);
    return session && session->offerSent ? int(session->offerId) : 0;
}

QString FakeLiveKitServer::lastSubscriberOffer(const QString &identity) const
{
    const Session *session = find(identity);
    return session ? session->lastOffer : QString();
}

QStringList FakeLiveKitServer::openDataChannels(const QString &identity) const
{
    const Session *session = find(identity);
    return session ? session->openChannels : QStringList();
}

FakeLiveKitServer::Session *FakeLiveKitServer::find(const QString &identity) const
{
    for (Session *session : m_sessions)
        if (session->identity == identity && !session->leaving)
            return session;
    return nullptr;
}

void FakeLiveKitServer::onTcpConnection()
{
    while (QTcpSocket *socket = m_tcp.nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onHandshakeData(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

// Looks at the request without consuming it: an accepted /rtc upgrade goes on to the WebSocket
// server with its bytes intact.
void FakeLiveKitServer::onHandshakeData(QTcpSocket *socket)
{
    const QByteArray head = socket->peek(8192);
    const qsizetype end = head.indexOf("\r\n\r\n");
    if (end < 0)
        return;
    const QList<QByteArray> lines = head.left(end).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    const QUrl target(QString::fromUtf8(requestLine.value(1)));
    QString token = QUrlQuery(target).queryItemValue(QStringLiteral("access_token"));
    for (const QByteArray &line : lines) {
        const QByteArray trimmed = line.trimmed();
        if (trimmed.toLower().startsWith("authorization: bearer "))
            token = QString::fromUtf8(trimmed.mid(22));
    }
    const bool allowed = m_tokens.contains(token);
    const auto reply = [socket](const QByteArray &status, const QByteArray &body) {
        socket->readAll();
        socket->write("HTTP/1.1 " + status + "\r\nContent-Type: text/plain\r\nContent-Length: "
                      + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        socket->disconnectFromHost();
    };
    if (target.path() == u"/rtc/validate") {
        if (allowed)
            reply("200 OK", "success");
        else
            reply("401 Unauthorized", "invalid token");
        return;
    }
    // Like a service older than the single-connection mode: /rtc/v1 is not found, and the SDKs
    // that ask for it first fall back to /rtc.
    if (target.path() != u"/rtc") {
        reply("404 Not Found", "not found");
        return;
    }
    if (!allowed) {
        reply("401 Unauthorized", "invalid token");
        return;
    }
    disconnect(socket, nullptr, this, nullptr);
    disconnect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    m_ws.handleConnection(socket);
}

void FakeLiveKitServer::onWebSocket()
{
    while (QWebSocket *raw = m_ws.nextPendingConnection()) {
        auto *session = new Session;
        session->socket.reset(raw);
        // The header wins over the query parameter, as with the service.
        QString token = QUrlQuery(raw->requestUrl()).queryItemValue(QStringLiteral("access_token"));
        const QByteArray header = raw->request().rawHeader("Authorization");
        if (header.startsWith("Bearer "))
            token = QString::fromUtf8(header.mid(7));
        session->identity = m_tokens.value(token);
        const bool safari
            = QUrlQuery(raw->requestUrl()).queryItemValue(QStringLiteral("browser")) == u"safari";
        session->reuse = m_reuse == Reuse::Always || (m_reuse == Reuse::AsTheService && !safari);
        const bool canSubscribe = !m_publishOnly.contains(token);
        session->sid = QStringLiteral("PA_%1").arg(m_nextId++);
        m_sessions.append(session);
        ++m_joins[session->identity];
        connect(raw, &QWebSocket::binaryMessageReceived, this,
                [this, session](const QByteArray &frame) { onFrame(*session, frame); });
        connect(raw, &QWebSocket::disconnected, this, [this, session] {
            QMetaObject::invokeMethod(
                this, [this, session] { removeSession(session); }, Qt::QueuedConnection);
        });

        Response join;
        join.kind = Response::Kind::Join;
        join.join.roomSid = QStringLiteral("RM_1");
        join.join.roomName = QStringLiteral("room");
        join.join.participant = infoOf(*session);
        join.join.participant.state = ParticipantState::Joined;
        for (const Session *other : std::as_const(m_sessions))
            if (other != session && !other->leaving)
                join.join.otherParticipants.append(infoOf(*other));
        join.join.subscriberPrimary = canSubscribe;
        join.join.iceServers = m_iceServers;
        join.join.pingInterval = m_pingInterval;
        join.join.pingTimeout = m_pingTimeout;
        send(*session, join);
        broadcast(infoOf(*session), session);
        if (canSubscribe)
            startSubscriber(*session);
    }
}

void FakeLiveKitServer::startSubscriber(Session &session)
{
    session.subscriber = std::make_unique<PeerConnection>(
        QStringLiteral("double-subscriber-") + session.sid, m_ice);
    PeerConnection *subscriber = session.subscriber.get();
    loseIncoming(subscriber, m_packetLoss);
    connect(subscriber, &PeerConnection::localDescription, this,
            [this, &session](const QString &type, const QString &sdp) {
                if (type == u"offer")
                    sendSubscriberOffer(session, sdp);
            });
    connect(subscriber, &PeerConnection::iceCandidate, this,
            [this, &session](const QString &candidate) {
                const Response trickle = trickleOf(candidate, Target::Subscriber);
                if (!session.offerSent && !m_trickleBeforeOffer)
                    session.heldTrickles.append(trickle);
                else
                    send(session, trickle);
            });
    // A reused transceiver's new caps may reach webrtcbin only after the offer was asked for.
    connect(subscriber, &PeerConnection::negotiationFailed, subscriber, [subscriber] {
        QTimer::singleShot(100, subscriber, [subscriber] { subscriber->createOffer(); });
    });
    connect(subscriber, &PeerConnection::dataChannelOpened, this,
            [&session](const QString &label) { session.openChannels.append(label); });
    subscriber->createDataChannel(QStringLiteral("_reliable"), true, -1);
    subscriber->createDataChannel(QStringLiteral("_lossy"), false, 0);
    for (Session *other : std::as_const(m_sessions)) {
        if (other == &session || other->leaving)
            continue;
        for (const Session::Published &track : std::as_const(other->published))
            forward(session, other->sid, track.mid, other->sid, track.info);
    }
    subscriber->createOffer();
}

void FakeLiveKitServer::sendSubscriberOffer(Session &session, const QString &sdp)
{

    // Each forwarded m-line carries msid "<participant>|<track> <track>", as the service writes it;
    // webrtcbin only knows the stream half, so it is added here.
    Response offer;
    offer.kind = Response::Kind::Offer;
    offer.description.type = QStringLiteral("offer");
    offer.description.id = ++session.offerId;
    QStringList out;
    QString currentMid;
    QStringList lines = sdp.split(QStringLiteral("\r\n"));
    for (const QString &line : lines) {
        // Payloads offered first that are never sent, as the service offers the redundancy form
        // of Opus, and as a browser may publish a codec this client cannot decode.
        if (line.startsWith(u"m=audio ") || line.startsWith(u"m=video ")) {
            const bool audio = line.startsWith(u"m=audio ");
            QStringList fields = line.split(u' ');
            fields.insert(3, audio ? QStringLiteral("63") : QStringLiteral("98"));
            out.append(fields.join(u' '));
            out.append(audio ? QStringLiteral("a=rtpmap:63 red/48000/2")
                             : QStringLiteral("a=rtpmap:98 H265/90000"));
            if (audio)
                out.append(QStringLiteral("a=fmtp:63 111/111"));
            // The header extensions the service offers subscribers (it sends them only if the
            // answer accepts them).
            for (const QString &extension :
                 audio ? subscriberAudioExtensions : subscriberVideoExtensions)
                out.append(extension);
            continue;
        }
        out.append(line);
        if (!line.startsWith(u"a=mid:"))
            continue;
        currentMid = line.mid(6);
        for (const Session::Forward &forward : std::as_const(session.forwards)) {
            if (TrackMapping::midOfTrack(sdp, forward.transceiver) == currentMid) {
                out.append(QStringLiteral("a=msid:%1|%2 %2")
                               .arg(forward.participantSid, forward.trackSid));
                offer.description.midToTrackId.insert(currentMid, forward.trackSid);
            }
        }
    }
    session.inactiveMids.clear();
    for (const Session::Forward &slot : std::as_const(session.freed))
        session.inactiveMids.append(slot.mid);
    offer.description.sdp = rewriteDirections(
        out.join(QStringLiteral("\r\n")), [&session](const QString &mid, const QString &direction) {
            return session.inactiveMids.contains(mid) ? QStringLiteral("inactive") : direction;
        });
    if (m_unacceptableOffers)
        offer.description.sdp = unacceptableSdp;
    session.lastOffer = offer.description.sdp;
    const auto deliver = [this, &session, offer] {
        send(session, offer);
        session.offerSent = true;
        for (const Response &trickle : std::exchange(session.heldTrickles, {}))
            send(session, trickle);
    };
    if (m_trickleBeforeOffer && session.offerId == 1)
        QTimer::singleShot(300, session.subscriber.get(), deliver);
    else
        deliver();
}

void FakeLiveKitServer::onFrame(Session &session, const QByteArray &frame)
{
    const auto request = SignalCodec::decodeRequest(frame);
    if (!request)
        return;
    m_requests[session.identity].append(*request);
    switch (request->kind) {
    case Request::Kind::Ping:
        if (session.answerPings) {
            Response pong;
            pong.kind = Response::Kind::Pong;
            pong.pong = {request->ping.timestamp, QDateTime::currentMSecsSinceEpoch()};
            send(session, pong);
        }
        break;
    case Request::Kind::Leave:
        session.leaving = true;
        session.socket->close();
        break;
    case Request::Kind::AddTrack: {
        TrackInfo info;
        info.sid = QStringLiteral("TR_%1%2").arg(request->addTrack.type == TrackType::Video
                                                     ? QStringLiteral("VS")
                                                     : QStringLiteral("AM"),
                                                 QString::number(m_nextId++));
        info.type = request->addTrack.type;
        info.name = request->addTrack.name;
        info.width = request->addTrack.width;
        info.height = request->addTrack.height;
        info.source = request->addTrack.source;
        info.muted = request->addTrack.muted;
        session.pending.append({info, request->addTrack.cid, QString()});
        Response published;
        published.kind = Response::Kind::TrackPublished;
        published.trackPublished = {request->addTrack.cid, info};
        send(session, published);
        break;
    }
    case Request::Kind::Offer:
        onPublisherOffer(session, request->description);
        break;
    case Request::Kind::Answer:
        if (session.subscriber)
            session.subscriber->setRemoteDescription(
                QStringLiteral("answer"),
                rewriteDirections(request->description.sdp,
                                  [&session](const QString &mid, const QString &direction) {
                                      return session.inactiveMids.contains(mid)
                                          ? QStringLiteral("recvonly")
                                          : direction;
                                  }));
        break;
    case Request::Kind::Trickle: {
        const bool allowed = std::any_of(
            m_allowedCandidates.begin(), m_allowedCandidates.end(), [&](const QString &address) {
                return request->trickle.candidateInit.contains(u' ' + address + u' ');
            });
        if (!allowed)
            ++m_foreignCandidates;
        PeerConnection *target = request->trickle.target == Target::Subscriber
            ? session.subscriber.get()
            : session.publisher.get();
        // A blocked publisher connection never learns where the member is, so neither side's
        // checks get through.
        const bool blocked
            = request->trickle.target == Target::Publisher && session.publisherBlocked;
        if (target && !blocked)
            target->addIceCandidate(request->trickle.candidateInit);
        break;
    }
    case Request::Kind::Mute:
        for (Session::Published &track : session.published) {
            if (track.info.sid != request->mute.sid)
                continue;
            track.info.muted = request->mute.muted;
            ++session.version;
            broadcast(infoOf(session), &session);
        }
        break;
    }
}

void FakeLiveKitServer::onPublisherOffer(Session &session, const SessionDescription &offer)
{
    if (!session.publisher) {
        session.publisher = std::make_unique<PeerConnection>(
            QStringLiteral("double-publisher-") + session.sid, m_ice);
        PeerConnection *publisher = session.publisher.get();
        loseIncoming(publisher, m_packetLoss);
        session.publisherBlocked = m_blockedPublishers.remove(session.identity);
        // As the service does: lost video packets are asked for again and come back as RTX.
        QStringList receivable{QStringLiteral("OPUS"), QStringLiteral("VP8")};
        if (m_retransmission)
            receivable.append(QStringLiteral("RTX"));
        publisher->setReceivableEncodings(receivable);
        std::shared_ptr<Forwarding> forwarding = m_forwarding;
        const QString sid = session.sid;
        std::shared_ptr<ExtensionIds> extensionIds = session.extensionIds;
        publisher->setPadHandler([forwarding, sid, extensionIds](GstElement *pipeline, GstPad *pad,
                                                                 const QString &mid) {
            const QString key = sid + u'/' + mid;
            GstCaps *caps = gst_pad_get_current_caps(pad);
            if (!caps)
                caps = gst_pad_query_caps(pad, nullptr);
            const GstStructure *structure = gst_caps_get_structure(caps, 0);
            const QString encoding
                = QString::fromUtf8(gst_structure_get_string(structure, "encoding-name"));
            gst_caps_unref(caps);
            auto *arrival = new Arrival{forwarding, key, encoding == u"OPUS", extensionIds->mid,
                                        extensionIds->audioLevel};
            gst_pad_add_probe(
                pad,
                GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                Arrival::probe, arrival,
                [](gpointer data) { delete static_cast<Arrival *>(data); });
            GstElement *sink = gst_element_factory_make("fakesink", nullptr);
            g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
            gst_bin_add(GST_BIN(pipeline), sink);
            startWithPipeline(sink);
            GstPad *sinkPad = gst_element_get_static_pad(sink, "sink");
            gst_pad_link(pad, sinkPad);
            forwarding->arrived(key, encoding, sinkPad);
            gst_object_unref(sinkPad);
        });
        connect(publisher, &PeerConnection::localDescription, this,
                [this, &session](const QString &type, const QString &sdp) {
                    if (type != u"answer")
                        return;
                    Response answer;
                    answer.kind = Response::Kind::Answer;
                    answer.description.type = type;
                    answer.description.sdp = sdp;
                    if (session.refuseAnswer) {
                        // What the service's WebRTC stack does with an unbundled offer: every
                        // m-line refused.
                        static const QRegularExpression port(QStringLiteral("^(m=\\S+) \\d+"),
                                                             QRegularExpression::MultilineOption);
                        answer.description.sdp.replace(port, QStringLiteral("\\1 0"));
                    }
                    if (m_unacceptableAnswers)
                        answer.description.sdp = unacceptableSdp;
                    send(session, answer);
                });
        connect(publisher, &PeerConnection::iceCandidate, this,
                [this, &session](const QString &candidate) {
                    // A blocked connection's candidates name a port nobody listens on.
                    static const QRegularExpression port(
                        QStringLiteral("candidate:\\S+ \\d+ \\S+ \\d+ \\S+ (\\d+)"));
                    QString announced = candidate;
                    const QRegularExpressionMatch match = port.match(candidate);
                    if (session.publisherBlocked && match.hasMatch())
                        announced.replace(match.capturedStart(1), match.capturedLength(1),
                                          QStringLiteral("9"));
                    send(session, trickleOf(announced, Target::Publisher));
                });
    }
    static const QRegularExpression extmap(QStringLiteral("^a=extmap:(\\d+)\\S* (\\S+)"),
                                           QRegularExpression::MultilineOption);
    for (auto it = extmap.globalMatch(offer.sdp); it.hasNext();) {
        const auto match = it.next();
        if (match.captured(2) == u"urn:ietf:params:rtp-hdrext:sdes:mid")
            session.extensionIds->mid = match.captured(1).toInt();
        else if (match.captured(2) == u"urn:ietf:params:rtp-hdrext:ssrc-audio-level")
            session.extensionIds->audioLevel = match.captured(1).toInt();
    }
    const bool refused = m_refuseOffers || !offer.sdp.contains(u"a=group:BUNDLE");
    if (refused)
        ++m_rejectedOffers;
    session.refuseAnswer = refused;

    for (const Section &section : sectionsOf(offer.sdp)) {
        const bool sending = section.direction == u"sendonly" || section.direction == u"sendrecv";
        const auto known
            = std::find_if(session.published.begin(), session.published.end(),
                           [&](const auto &track) { return track.mid == section.mid; });
        if (known != session.published.end()) {
            if (!sending || refused)
                unpublishTrack(session, section.mid);
            continue;
        }
        if (!sending || refused || (section.kind != u"video" && section.kind != u"audio"))
            continue;
        // Matched by cid (the msid track id), else the first pending track of that kind.
        auto pending
            = std::find_if(session.pending.begin(), session.pending.end(),
                           [&](const auto &track) { return track.cid == section.trackId; });
        const TrackType kind = section.kind == u"audio" ? TrackType::Audio : TrackType::Video;
        if (pending == session.pending.end())
            pending = std::find_if(session.pending.begin(), session.pending.end(),
                                   [kind](const auto &track) { return track.info.type == kind; });
        if (pending == session.pending.end())
            continue;
        const TrackInfo info = pending->info;
        session.pending.erase(pending);
        publishTrack(session, info, section.mid);
    }
    session.publisher->setRemoteDescription(QStringLiteral("offer"), offer.sdp);
}

void FakeLiveKitServer::publishTrack(Session &from, const TrackInfo &track, const QString &mid)
{
    from.published.append({track, QString(), mid});
    ++from.version;
    broadcast(infoOf(from), &from);
    for (Session *other : std::as_const(m_sessions))
        if (other != &from && !other->leaving && other->subscriber)
            forward(*other, from.sid, mid, from.sid, track);
    if (m_echo) {
        ++from.echoVersion;
        Response update;
        update.kind = Response::Kind::Update;
        update.participants = {echoInfoOf(from)};
        send(from, update);
        TrackInfo echoed = track;
        echoed.sid = QStringLiteral("TR_E") + track.sid.mid(3);
        forward(from, from.sid, mid, echoSid, echoed);
    }
}

void FakeLiveKitServer::unpublishTrack(Session &from, const QString &mid)
{
    from.published.removeIf([&](const auto &track) { return track.mid == mid; });
    ++from.version;
    broadcast(infoOf(from), &from);
    stopForwarding(from.sid, mid);
    if (m_echo) {
        ++from.echoVersion;
        Response update;
        update.kind = Response::Kind::Update;
        update.participants = {echoInfoOf(from)};
        send(from, update);
    }
}

void FakeLiveKitServer::forward(Session &to, const QString &fromSid, const QString &fromMid,
                                const QString &participantSid, const TrackInfo &track)
{
    const QString trackSid = track.sid;
    const bool audio = track.type == TrackType::Audio;
    PeerConnection *subscriber = to.subscriber.get();
    GstElement *bin = gst_bin_new(nullptr);
    GstElement *appsrc = gst_element_factory_make("appsrc", nullptr);
    g_object_set(appsrc, "is-live", TRUE, "format", GST_FORMAT_TIME, "do-timestamp", TRUE, nullptr);
    const QString key = fromSid + u'/' + fromMid;
    // A subscriber's key frame request goes on to the publisher.
    GstPad *appsrcPad = gst_element_get_static_pad(appsrc, "src");
    gst_pad_add_probe(
        appsrcPad, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM,
        [](GstPad *, GstPadProbeInfo *info, gpointer data) {
            GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info);
            if (event && gst_event_has_name(event, "GstForceKeyUnit")) {
                auto *entry = static_cast<std::pair<std::shared_ptr<Forwarding>, QString> *>(data);
                entry->first->requestKeyFrame(entry->second);
            }
            return GST_PAD_PROBE_OK;
        },
        new std::pair<std::shared_ptr<Forwarding>, QString>(m_forwarding, key),
        [](gpointer data) {
            delete static_cast<std::pair<std::shared_ptr<Forwarding>, QString> *>(data);
        });
    gst_object_unref(appsrcPad);
    const guint ssrc = g_random_int();
    const QString caps = (audio ? opusRtp : vp8Rtp) + QStringLiteral(",ssrc=(uint)%1").arg(ssrc);
    GstCaps *sourceCaps = gst_caps_from_string(caps.toUtf8().constData());
    g_object_set(appsrc, "caps", sourceCaps, nullptr);
    gst_caps_unref(sourceCaps);
    gst_bin_add(GST_BIN(bin), appsrc);
    GstElement *last = appsrc;
    // The service paces what it forwards, as it must: a burst that a repaired gap lets go at
    // once overflows the subscriber's socket.
    if (!audio) {
        last = createRtpPacerElement(20'000'000);
        gst_bin_add(GST_BIN(bin), last);
        gst_element_link(appsrc, last);
    }
    GstPad *lastSrc = gst_element_get_static_pad(last, "src");
    gst_element_add_pad(bin, gst_ghost_pad_new("src", lastSrc));
    gst_object_unref(lastSrc);
    const QString streamId = participantSid + u'|' + trackSid;
    QString transceiver;
    const auto freed = std::find_if(to.freed.begin(), to.freed.end(),
                                    [audio](const auto &slot) { return slot.audio == audio; });
    if (to.reuse && freed != to.freed.end()) {
        transceiver = freed->transceiver;
        to.freed.erase(freed);
        gst_bin_add(GST_BIN(subscriber->pipeline()), bin);
        reuseTransceiver(subscriber, transceiver, bin, caps, streamId);
        startWithPipeline(bin);
    } else {
        transceiver = subscriber->addSendingTrack(bin, caps, streamId);
        subscriber->createOffer();
    }
    m_forwarding->add(key, {appsrc, ssrc, guint8(audio ? 111 : 96)});
    to.forwards.append({key, trackSid, participantSid, transceiver, appsrc, bin, audio, {}});
}

void FakeLiveKitServer::stopForwarding(const QString &fromSid, const QString &fromMid)
{
    const QString key = fromSid + u'/' + fromMid;
    m_forwarding->forget(key);
    for (Session *session : std::as_const(m_sessions)) {
        bool changed = false;
        for (const Session::Forward &forward : std::as_const(session->forwards)) {
            if (forward.key != key)
                continue;
            m_forwarding->remove(key, forward.appsrc);
            if (session->subscriber && session->reuse) {
                // webrtcbin cannot turn an inactive transceiver back on: this one keeps sending
                // (nothing) and is offered as inactive until the next track takes it.
                release(forward.source);
                Session::Forward slot = forward;
                slot.mid = TrackMapping::midOfTrack(session->subscriber->localSdp(),
                                                    forward.transceiver);
                session->freed.append(slot);
            } else if (session->subscriber) {
                session->subscriber->removeSendingTrack(forward.transceiver);
            }
            changed = true;
        }
        session->forwards.removeIf([&](const auto &forward) { return forward.key == key; });
        if (changed && session->subscriber && !session->leaving)
            session->subscriber->createOffer();
    }
}

void FakeLiveKitServer::broadcast(const ParticipantInfo &info, const Session *except)
{
    Response update;
    update.kind = Response::Kind::Update;
    update.participants = {info};
    for (Session *session : std::as_const(m_sessions))
        if (session != except && !session->leaving)
            send(*session, update);
}

ParticipantInfo FakeLiveKitServer::infoOf(const Session &session) const
{
    ParticipantInfo info;
    info.sid = session.sid;
    info.identity = session.identity;
    info.name = session.identity;
    info.state = session.leaving ? ParticipantState::Disconnected : ParticipantState::Active;
    info.version = session.version;
    for (const Session::Published &track : session.published)
        info.tracks.append(track.info);
    return info;
}

ParticipantInfo FakeLiveKitServer::echoInfoOf(const Session &session) const
{
    ParticipantInfo info;
    info.sid = echoSid;
    info.identity = QStringLiteral("echo");
    info.name = QStringLiteral("echo");
    info.state = ParticipantState::Active;
    info.version = session.echoVersion;
    for (const Session::Published &track : session.published) {
        TrackInfo echoed = track.info;
        echoed.sid = QStringLiteral("TR_E") + track.info.sid.mid(3);
        info.tracks.append(echoed);
    }
    return info;
}

void FakeLiveKitServer::send(Session &session, const Response &response)
{
    if (session.socket && session.socket->state() == QAbstractSocket::ConnectedState)
        session.socket->sendBinaryMessage(SignalCodec::encode(response));
}

void FakeLiveKitServer::removeSession(Session *session)
{
    if (!m_sessions.contains(session))
        return;
    session->leaving = true;
    disconnect(session->socket.get(), nullptr, this, nullptr);
    for (const Session::Published &track : std::as_const(session->published))
        stopForwarding(session->sid, track.mid);
    for (const Session::Forward &forward : std::as_const(session->forwards))
        m_forwarding->remove(forward.key, forward.appsrc);
    ++session->version;
    broadcast(infoOf(*session), session);
    m_sessions.removeAll(session);
    session->subscriber.reset();
    session->publisher.reset();
    session->socket->abort();
    session->socket.release()->deleteLater();
    delete session;
}

} // namespace quorl::test
