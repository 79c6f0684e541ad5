#include "peerconnection.h"

#include "pipelinestate.h"

#include "api/log.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <QSet>

#include <gst/gst.h>
#include <gst/rtp/rtp.h>
#include <gst/sdp/sdp.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>
#include <nice/agent.h>

#include <sys/socket.h>

#include <mutex>

namespace quorl {

// Shared between the connection (main thread) and webrtcbin's callbacks (GStreamer threads). Once
// the connection is gone, posting does nothing.
struct PeerConnection::Relay
{
    std::mutex mutex;
    PeerConnection *owner = nullptr;
    PadHandler padHandler;
    // The payload types the remote descriptions give to video, for the streaming threads.
    QSet<int> videoPayloadTypes;

    static void onIceCandidate(GstElement *, guint mlineIndex, gchar *candidate, gpointer data);
    static void onStateNotify(GObject *webrtc, GParamSpec *, gpointer data);
    static void onPadAdded(GstElement *webrtc, GstPad *pad, gpointer data);
    static void onDataChannel(GstElement *, GObject *channel, gpointer data);
    static void onChannelOpen(GObject *channel, gpointer data);
    static void onRemoteSet(GstPromise *promise, gpointer data);
    static void onOfferCreated(GstPromise *promise, gpointer data);
    static void onAnswerCreated(GstPromise *promise, gpointer data);
    static void onCreated(GstPromise *promise, gpointer data, const char *kind);
    static GstBusSyncReply onBusMessage(GstBus *, GstMessage *message, gpointer data);

    template<typename Fn> void post(Fn fn)
    {
        std::lock_guard lock(mutex);
        if (!owner)
            return;
        PeerConnection *target = owner;
        QMetaObject::invokeMethod(
            target, [target, fn = std::move(fn)] { fn(*target); }, Qt::QueuedConnection);
    }
};

namespace {

using RelayRef = std::shared_ptr<PeerConnection::Relay>;

RelayRef &relayOf(gpointer data)
{
    return *static_cast<RelayRef *>(data);
}

gpointer newRelayRef(const RelayRef &relay)
{
    return new RelayRef(relay);
}

void deleteRelayRef(gpointer data)
{
    delete static_cast<RelayRef *>(data);
}

void deleteRelayRefClosure(gpointer data, GClosure *)
{
    deleteRelayRef(data);
}

QString sdpText(GstWebRTCSessionDescription *description)
{
    gchar *text = gst_sdp_message_as_text(description->sdp);
    QString sdp = QString::fromUtf8(text);
    g_free(text);
    return sdp;
}

// The mids of the m-lines in order, from SDP text.
QStringList midsOf(const QString &sdp)
{
    QStringList mids;
    int index = -1;
    for (const QString &line : sdp.split(u'\n')) {
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith(u"m=")) {
            ++index;
            mids.append(QString::number(index));
        } else if (index >= 0 && trimmed.startsWith(u"a=mid:")) {
            mids[index] = trimmed.mid(6);
        }
    }
    return mids;
}

QString errorOf(GstPromise *promise)
{
    if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED)
        return QStringLiteral("no reply");
    const GstStructure *reply = gst_promise_get_reply(promise);
    if (!reply || !gst_structure_has_field(reply, "error"))
        return QString();
    GError *error = nullptr;
    gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr);
    QString text = error ? QString::fromUtf8(error->message) : QStringLiteral("error");
    if (error)
        g_error_free(error);
    return text;
}

void linkToFakeSink(GstElement *pipeline, GstPad *pad)
{
    GstElement *sink = gst_element_factory_make("fakesink", nullptr);
    g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
    gst_bin_add(GST_BIN(pipeline), sink);
    startWithPipeline(sink);
    GstPad *sinkPad = gst_element_get_static_pad(sink, "sink");
    gst_pad_link(pad, sinkPad);
    gst_object_unref(sinkPad);
}

// webrtcbin 1.22, answering a renegotiation, looks for a new transceiver's pad by the
// transceiver's position among all of them as if it were an m-line index, so it may ask an
// existing receiving pad of the other kind what it takes. The chain behind that pad refuses
// the other kind, which webrtcbin takes as a failed negotiation and rejects the new m-line. A
// question about the other kind gets an answer that says nothing, so the new transceiver's own
// codec preferences decide.
GstPadProbeReturn answerOtherKindsCaps(GstPad *, GstPadProbeInfo *info, gpointer media)
{
    GstQuery *query = GST_PAD_PROBE_INFO_QUERY(info);
    if (GST_QUERY_TYPE(query) != GST_QUERY_CAPS)
        return GST_PAD_PROBE_OK;
    GstCaps *filter = nullptr;
    gst_query_parse_caps(query, &filter);
    GstCaps *own = gst_caps_new_simple("application/x-rtp", "media", G_TYPE_STRING,
                                       static_cast<const char *>(media), nullptr);
    const bool otherKind = filter && !gst_caps_can_intersect(filter, own);
    gst_caps_unref(own);
    if (!otherKind)
        return GST_PAD_PROBE_OK;
    GstCaps *any = gst_caps_new_any();
    gst_query_set_caps_result(query, any);
    gst_caps_unref(any);
    return GST_PAD_PROBE_HANDLED;
}

// Sets the base time on an element and, for a bin, on everything inside it.
void setBaseTime(GstElement *element, GstClockTime baseTime)
{
    gst_element_set_base_time(element, baseTime);
    if (!GST_IS_BIN(element))
        return;
    GstIterator *it = gst_bin_iterate_recurse(GST_BIN(element));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        gst_element_set_base_time(GST_ELEMENT(g_value_get_object(&item)), baseTime);
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
}

// webrtcbin's default for every jitter buffer: how long a gap in the packets may wait for the
// missing ones.
constexpr guint voiceLatencyMs = 200;
// A video frame's packets come spread out (paced by the sender, a key frame of a page of text is
// hundreds of them) and a lost one comes back only after a round trip; a jitter buffer that waits
// less than that gives the late ones up as lost, and the frame with them. Packets in order pass
// at once, so only a frame with a gap waits longer; voice keeps the short wait.
constexpr guint videoLatencyMs = 1000;
// How long after it was made a sent packet can still be sent again: the two seconds a loss may
// take to show and be given up, with room to spare.
constexpr guint resendableMs = 3 * videoLatencyMs;

// Gives a jitter buffer the wait of its kind, which its first packet's payload type tells.
// (webrtcbin's own payload map is not asked: it takes webrtcbin's lock, and a streaming thread
// that waits for that lock can hold up the negotiation that holds it.)
GstPadProbeReturn setJitterBufferLatency(GstPad *pad, GstPadProbeInfo *info, gpointer data)
{
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    if (!gst_rtp_buffer_map(GST_PAD_PROBE_INFO_BUFFER(info), GST_MAP_READ, &rtp))
        return GST_PAD_PROBE_OK;
    const int payloadType = gst_rtp_buffer_get_payload_type(&rtp);
    gst_rtp_buffer_unmap(&rtp);
    bool video = false;
    {
        PeerConnection::Relay &relay = *relayOf(data);
        std::lock_guard lock(relay.mutex);
        video = relay.videoPayloadTypes.contains(payloadType);
    }
    GstElement *jitterBuffer = gst_pad_get_parent_element(pad);
    g_object_set(jitterBuffer, "latency", video ? videoLatencyMs : voiceLatencyMs, nullptr);
    // A new stream's packets would wait that whole second before the first went on: a share's
    // first picture, and all the frames behind it, came a second late and then at once.
    if (video)
        g_object_set(jitterBuffer, "faststart-min-packets", 1u, nullptr);
    gst_object_unref(jitterBuffer);
    return GST_PAD_PROBE_REMOVE;
}

void onElementAdded(GstBin *, GstBin *, GstElement *element, gpointer data)
{
    GstElementFactory *factory = gst_element_get_factory(element);
    if (!factory)
        return;
    if (g_strcmp0(GST_OBJECT_NAME(factory), "rtprtxsend") == 0) {
        // By default the sender keeps the last 100 packets for resending, fewer than one key
        // frame of a page of text. It keeps them by when they were made instead, as long as a
        // receiver may still ask: a loss shows only when the next packet comes, on a still screen
        // up to a second later, and the receiver then asks for up to a second more.
        g_object_set(element, "max-size-packets", 0u, "max-size-time", resendableMs, nullptr);
        return;
    }
    if (g_strcmp0(GST_OBJECT_NAME(factory), "rtpsession") == 0) {
        // The streams of a connection are announced in its descriptions: a new one needs no
        // probation. With it, the first packet resent on the retransmission stream was held until
        // a second came, which a single lost packet never asks for.
        g_object_set(element, "probation", 0u, nullptr);
        // Requests for lost packets go out in reports, which the default report bandwidth let go
        // about twice a second: a repair that needed a second request took half a second more.
        // At this bandwidth a request goes again within 50 to 100 ms; while nothing is lost the
        // reports stay as few as before (a receiver's some 0.3 kbit/s on a loopback test).
        g_object_set(element, "rtcp-fraction", 16000.0, nullptr);
        return;
    }
    if (g_strcmp0(GST_OBJECT_NAME(factory), "rtpjitterbuffer") != 0)
        return;
    // A packet counts as missing once a later one came, not when the jitter buffer guessed the
    // next one due: a still share sends a frame a second or less, and each frame's first packet
    // was asked for again, then given up as lost, forcing a key frame for nothing.
    g_object_set(element, "rtx-next-seqnum", FALSE, nullptr);
    // Asks again no sooner than 20 ms after the last request. The jitter buffer's own floor is
    // the packets' spacing, well under a millisecond for a paced frame on a fast link: a missing
    // packet was asked for hundreds of times, each answered, until the answers crowded the link.
    g_object_set(element, "rtx-min-retry-timeout", 20, nullptr);
    // Asks 20 ms after a loss shows rather than after the jitter buffer's own guess, half the time
    // between frames: a still share's frames come a second apart, so the end of a page lost before
    // a one-packet frame was asked for half a second late, too late for a second try.
    g_object_set(element, "rtx-delay", 20, nullptr);
    GstPad *sink = gst_element_get_static_pad(element, "sink");
    gst_pad_add_probe(sink, GST_PAD_PROBE_TYPE_BUFFER, setJitterBufferLatency,
                      newRelayRef(relayOf(data)), deleteRelayRef);
    gst_object_unref(sink);
}

// A socket's default receive queue holds fewer than a hundred packets, and a relay may send more
// than that at once (what waited behind a late packet, a key frame of a page of text): the rest
// were lost and had to be asked for again. The system caps what a program may ask for (the
// kernel's rmem_max); other WebRTC endpoints widen their sockets' queues the same way.
constexpr gint socketReceiveBufferBytes = 1 << 20;

// Widens the receive queues of a connected ICE component's sockets.
void onComponentStateChanged(NiceAgent *agent, guint stream, guint component, guint state, gpointer)
{
    if (state != NICE_COMPONENT_STATE_CONNECTED)
        return;
    GPtrArray *sockets = nice_agent_get_sockets(agent, stream, component);
    for (guint i = 0; sockets && i < sockets->len; ++i) {
        GError *error = nullptr;
        if (!g_socket_set_option(G_SOCKET(g_ptr_array_index(sockets, i)), SOL_SOCKET, SO_RCVBUF,
                                 socketReceiveBufferBytes, &error)) {
            qCInfo(Log::media) << "socket receive queue kept its size:" << error->message;
            g_error_free(error);
        }
    }
    if (sockets)
        g_ptr_array_unref(sockets);
}

// The payload types of the description's video m-lines.
QSet<int> videoPayloadTypesOf(const GstSDPMessage *sdp)
{
    QSet<int> types;
    for (guint index = 0; index < gst_sdp_message_medias_len(sdp); ++index) {
        const GstSDPMedia *media = gst_sdp_message_get_media(sdp, index);
        if (g_strcmp0(gst_sdp_media_get_media(media), "video") != 0)
            continue;
        for (guint i = 0; i < gst_sdp_media_formats_len(media); ++i)
            types.insert(atoi(gst_sdp_media_get_format(media, i)));
    }
    return types;
}

} // namespace

namespace {

struct RemoteStep
{
    RelayRef relay;
    QString type;
};

} // namespace

void PeerConnection::Relay::onIceCandidate(GstElement *, guint mlineIndex, gchar *candidate,
                                           gpointer data)
{
    relayOf(data)->post([mlineIndex, text = QString::fromUtf8(candidate)](PeerConnection &pc) {
        pc.onLocalCandidate(mlineIndex, text);
    });
}

void PeerConnection::Relay::onStateNotify(GObject *webrtc, GParamSpec *, gpointer data)
{
    GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
    g_object_get(webrtc, "connection-state", &state, nullptr);
    relayOf(data)->post([state](PeerConnection &pc) { pc.onStateChanged(int(state)); });
}

void PeerConnection::Relay::onPadAdded(GstElement *webrtc, GstPad *pad, gpointer data)
{
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
        return;
    RelayRef relay = relayOf(data);
    GstElement *pipeline = GST_ELEMENT(gst_element_get_parent(webrtc));
    // Retransmissions the other side sends although we did not ask for them come out as a pad
    // of their own; they are no track.
    GstCaps *caps = gst_pad_get_current_caps(pad);
    if (!caps)
        caps = gst_pad_query_caps(pad, nullptr);
    const GstStructure *format
        = gst_caps_get_size(caps) > 0 ? gst_caps_get_structure(caps, 0) : nullptr;
    const bool repair
        = format && g_strcmp0(gst_structure_get_string(format, "encoding-name"), "RTX") == 0;
    if (const char *media = format ? gst_structure_get_string(format, "media") : nullptr)
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_QUERY_DOWNSTREAM, answerOtherKindsCaps,
                          g_strdup(media), g_free);
    gst_caps_unref(caps);
    if (repair) {
        linkToFakeSink(pipeline, pad);
        gst_object_unref(pipeline);
        return;
    }
    GstWebRTCRTPTransceiver *transceiver = nullptr;
    g_object_get(pad, "transceiver", &transceiver, nullptr);
    gchar *mid = nullptr;
    if (transceiver) {
        g_object_get(transceiver, "mid", &mid, nullptr);
        gst_object_unref(transceiver);
    }
    gchar *msid = nullptr;
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(pad), "msid"))
        g_object_get(pad, "msid", &msid, nullptr);
    const QString midText = QString::fromUtf8(mid);
    const QString streamId = QString::fromUtf8(msid);
    g_free(mid);
    g_free(msid);

    PadHandler handler;
    {
        std::lock_guard lock(relay->mutex);
        handler = relay->padHandler;
    }
    if (handler)
        handler(pipeline, pad, midText);
    else
        linkToFakeSink(pipeline, pad);
    gst_object_unref(pipeline);
    relay->post([midText, streamId](PeerConnection &pc) {
        Q_EMIT pc.remoteTrackStarted(midText, streamId);
    });
}

void PeerConnection::Relay::onDataChannel(GstElement *, GObject *channel, gpointer data)
{
    gchar *label = nullptr;
    g_object_get(channel, "label", &label, nullptr);
    relayOf(data)->post([text = QString::fromUtf8(label)](PeerConnection &pc) {
        Q_EMIT pc.dataChannelReceived(text);
    });
    g_free(label);
}

void PeerConnection::Relay::onChannelOpen(GObject *channel, gpointer data)
{
    gchar *label = nullptr;
    g_object_get(channel, "label", &label, nullptr);
    relayOf(data)->post([text = QString::fromUtf8(label)](PeerConnection &pc) {
        Q_EMIT pc.dataChannelOpened(text);
    });
    g_free(label);
}

void PeerConnection::Relay::onRemoteSet(GstPromise *promise, gpointer data)
{
    auto *step = static_cast<RemoteStep *>(data);
    const QString error = errorOf(promise);
    gst_promise_unref(promise);
    step->relay->post(
        [type = step->type, error](PeerConnection &pc) { pc.onRemoteApplied(type, error); });
}

namespace {

// Takes the created description out of the reply, makes it the local one and returns its text.
QString applyCreated(GstPromise *promise, const char *field, GstElement *webrtc)
{
    if (!errorOf(promise).isEmpty())
        return QString();
    GstWebRTCSessionDescription *description = nullptr;
    gst_structure_get(gst_promise_get_reply(promise), field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION,
                      &description, nullptr);
    if (!description)
        return QString();
    g_signal_emit_by_name(webrtc, "set-local-description", description, nullptr);
    const QString sdp = sdpText(description);
    gst_webrtc_session_description_free(description);
    return sdp;
}

} // namespace

void PeerConnection::Relay::onOfferCreated(GstPromise *promise, gpointer data)
{
    onCreated(promise, data, "offer");
}

void PeerConnection::Relay::onAnswerCreated(GstPromise *promise, gpointer data)
{
    onCreated(promise, data, "answer");
}

void PeerConnection::Relay::onCreated(GstPromise *promise, gpointer data, const char *kind)
{
    RelayRef relay = relayOf(data);
    GstElement *webrtc = nullptr;
    {
        std::lock_guard lock(relay->mutex);
        if (relay->owner)
            webrtc = GST_ELEMENT(gst_object_ref(relay->owner->m_webrtc));
    }
    if (webrtc) {
        const QString sdp = applyCreated(promise, kind, webrtc);
        gst_object_unref(webrtc);
        const QString type = QString::fromLatin1(kind);
        relay->post([type, sdp](PeerConnection &pc) { pc.onLocalCreated(type, sdp); });
    }
    gst_promise_unref(promise);
}

GstBusSyncReply PeerConnection::Relay::onBusMessage(GstBus *, GstMessage *message, gpointer data)
{
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        GError *error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        const QString text = QString::fromUtf8(error->message);
        const QString source = QString::fromUtf8(GST_OBJECT_NAME(GST_MESSAGE_SRC(message)));
        g_error_free(error);
        relayOf(data)->post([text, source](PeerConnection &pc) {
            qCInfo(Log::media) << "media error in" << pc.m_name << source << text;
        });
    }
    // Nobody reads the bus otherwise: a message left there would stay for the pipeline's life,
    // and with it the element that sent it (a stopped track's encoder, say). Dropping is ours to
    // finish.
    gst_message_unref(message);
    return GST_BUS_DROP;
}

PeerConnection::PeerConnection(const QString &name, const Options &options, QObject *parent)
    : QObject(parent)
    , m_name(name)
    , m_relay(std::make_shared<Relay>())
{
    gst_init(nullptr, nullptr);
    m_relay->owner = this;
    m_pipeline = gst_pipeline_new(name.toUtf8().constData());
    m_webrtc = gst_element_factory_make("webrtcbin", nullptr);
    g_signal_connect_data(m_pipeline, "deep-element-added", G_CALLBACK(onElementAdded),
                          newRelayRef(m_relay), deleteRelayRefClosure, GConnectFlags(0));
    gst_bin_add(GST_BIN(m_pipeline), m_webrtc);
    // Without bundling the service rejects every m-line of our offers.
    g_object_set(m_webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
    if (!options.stunServer.isEmpty())
        g_object_set(m_webrtc, "stun-server", options.stunServer.toUtf8().constData(), nullptr);
    for (const QString &turn : options.turnServers) {
        gboolean added = FALSE;
        g_signal_emit_by_name(m_webrtc, "add-turn-server", turn.toUtf8().constData(), &added);
    }
    if (options.forceRelay)
        g_object_set(m_webrtc, "ice-transport-policy", GST_WEBRTC_ICE_TRANSPORT_POLICY_RELAY,
                     nullptr);
    GstWebRTCICE *ice = nullptr;
    g_object_get(m_webrtc, "ice-agent", &ice, nullptr);
    // No UPnP port mappings: libnice would announce itself by multicast on every interface and
    // ask the router for ports, which a WebRTC client never needs (the service's TURN servers
    // reach members behind NAT).
    GObject *agent = nullptr;
    g_object_get(ice, "agent", &agent, nullptr);
    if (agent) {
        g_object_set(agent, "upnp", FALSE, nullptr);
        g_signal_connect(agent, "component-state-changed", G_CALLBACK(onComponentStateChanged),
                         nullptr);
        g_object_unref(agent);
    }
    if (!options.localAddresses.isEmpty()) {
        // libnice gathers on every interface unless given addresses; it never gathers loopback.
        for (const QString &address : options.localAddresses) {
            gboolean added = FALSE;
            g_signal_emit_by_name(ice, "add-local-ip-address", address.toUtf8().constData(),
                                  &added);
        }
        g_object_set(ice, "ice-tcp", FALSE, nullptr);
    }
    gst_object_unref(ice);

    g_signal_connect_data(m_webrtc, "on-ice-candidate", G_CALLBACK(Relay::onIceCandidate),
                          newRelayRef(m_relay), deleteRelayRefClosure, GConnectFlags(0));
    g_signal_connect_data(m_webrtc, "notify::connection-state", G_CALLBACK(Relay::onStateNotify),
                          newRelayRef(m_relay), deleteRelayRefClosure, GConnectFlags(0));
    g_signal_connect_data(m_webrtc, "pad-added", G_CALLBACK(Relay::onPadAdded),
                          newRelayRef(m_relay), deleteRelayRefClosure, GConnectFlags(0));
    g_signal_connect_data(m_webrtc, "on-data-channel", G_CALLBACK(Relay::onDataChannel),
                          newRelayRef(m_relay), deleteRelayRefClosure, GConnectFlags(0));
    GstBus *bus = gst_pipeline_get_bus(GST_PIPELINE(m_pipeline));
    gst_bus_set_sync_handler(bus, Relay::onBusMessage, newRelayRef(m_relay), deleteRelayRef);
    gst_object_unref(bus);
    gst_element_set_state(m_pipeline, GST_STATE_PLAYING);
}

PeerConnection::~PeerConnection()
{
    {
        std::lock_guard lock(m_relay->mutex);
        m_relay->owner = nullptr;
        m_relay->padHandler = nullptr;
    }
    gst_element_set_state(m_pipeline, GST_STATE_NULL);
    for (void *channel : m_dataChannels)
        g_object_unref(channel);
    gst_object_unref(m_pipeline);
}

void PeerConnection::setPadHandler(PadHandler handler)
{
    std::lock_guard lock(m_relay->mutex);
    m_relay->padHandler = std::move(handler);
}

void PeerConnection::setReceivableEncodings(const QStringList &encodings)
{
    m_receivable = encodings;
}

void PeerConnection::addReceivers()
{
    if (m_receivable.isEmpty())
        return;
    GstSDPMessage *offer = nullptr;
    gst_sdp_message_new_from_text(m_remoteSdp.toUtf8().constData(), &offer);
    if (!offer)
        return;
    QList<guint> associated;
    GArray *transceivers = nullptr;
    g_signal_emit_by_name(m_webrtc, "get-transceivers", &transceivers);
    for (guint i = 0; transceivers && i < transceivers->len; ++i) {
        guint index = G_MAXUINT;
        g_object_get(g_array_index(transceivers, GstWebRTCRTPTransceiver *, i), "mlineindex",
                     &index, nullptr);
        associated.append(index);
    }
    if (transceivers)
        g_array_unref(transceivers);

    // webrtcbin answers a new m-line with every payload offered unless a receiving transceiver
    // with narrower codec preferences waits for it; its caps must be built as webrtcbin builds
    // the offer's for the two to intersect.
    for (guint index = 0; index < gst_sdp_message_medias_len(offer); ++index) {
        const GstSDPMedia *media = gst_sdp_message_get_media(offer, index);
        const QString kind = QString::fromUtf8(gst_sdp_media_get_media(media));
        if (associated.contains(index) || (kind != u"audio" && kind != u"video"))
            continue;
        GstCaps *preferences = gst_caps_new_empty();
        for (guint i = 0; i < gst_sdp_media_formats_len(media); ++i) {
            GstCaps *format = gst_sdp_media_get_caps_from_media(
                media, atoi(gst_sdp_media_get_format(media, i)));
            if (!format)
                continue;
            GstStructure *structure = gst_caps_get_structure(format, 0);
            gst_structure_set_name(structure, "application/x-rtp");
            const QString encoding
                = QString::fromUtf8(gst_structure_get_string(structure, "encoding-name")).toUpper();
            if (m_receivable.contains(encoding))
                gst_caps_append_structure(preferences, gst_structure_copy(structure));
            gst_caps_unref(format);
        }
        if (gst_caps_is_empty(preferences)) {
            gst_caps_unref(preferences);
            continue;
        }
        GstWebRTCRTPTransceiver *transceiver = nullptr;
        g_signal_emit_by_name(m_webrtc, "add-transceiver",
                              GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, preferences,
                              &transceiver);
        gst_caps_unref(preferences);
        if (transceiver) {
            // Ask for lost packets again rather than wait for the next key frame.
            if (g_object_class_find_property(G_OBJECT_GET_CLASS(transceiver), "do-nack"))
                g_object_set(transceiver, "do-nack", TRUE, nullptr);
            gst_object_unref(transceiver);
        }
    }
    gst_sdp_message_free(offer);
}

void PeerConnection::createOffer()
{
    if (m_step != Step::Idle) {
        m_offerWanted = true;
        return;
    }
    startOffer();
}

void PeerConnection::startOffer()
{
    m_offerWanted = false;
    m_step = Step::Offering;
    GstPromise *promise = gst_promise_new_with_change_func(Relay::onOfferCreated,
                                                           newRelayRef(m_relay), deleteRelayRef);
    g_signal_emit_by_name(m_webrtc, "create-offer", nullptr, promise);
}

void PeerConnection::setRemoteDescription(const QString &type, const QString &sdp)
{
    if (type == u"offer" && m_step != Step::Idle) {
        m_queuedRemote.append({type, sdp});
        return;
    }
    if (type == u"answer" && m_step != Step::Offering) {
        qCInfo(Log::media) << "unexpected answer on" << m_name;
        return;
    }
    if (type == u"offer")
        m_step = Step::Answering;
    applyRemote(type, sdp);
}

void PeerConnection::applyRemote(const QString &type, const QString &sdp)
{
    GstSDPMessage *message = nullptr;
    gst_sdp_message_new_from_text(sdp.toUtf8().constData(), &message);
    if (!message) {
        Q_EMIT negotiationFailed(QStringLiteral("unreadable session description"));
        finishStep();
        return;
    }
    m_remoteSdp = sdp;
    {
        std::lock_guard lock(m_relay->mutex);
        m_relay->videoPayloadTypes.unite(videoPayloadTypesOf(message));
    }
    GstWebRTCSessionDescription *description = gst_webrtc_session_description_new(
        type == u"offer" ? GST_WEBRTC_SDP_TYPE_OFFER : GST_WEBRTC_SDP_TYPE_ANSWER, message);
    GstPromise *promise = gst_promise_new_with_change_func(
        Relay::onRemoteSet, new RemoteStep{m_relay, type},
        [](gpointer step) { delete static_cast<RemoteStep *>(step); });
    g_signal_emit_by_name(m_webrtc, "set-remote-description", description, promise);
    gst_webrtc_session_description_free(description);
}

void PeerConnection::onRemoteApplied(const QString &type, const QString &error)
{
    if (!error.isEmpty()) {
        Q_EMIT negotiationFailed(QStringLiteral("the ") + type + QStringLiteral(" was refused (")
                                 + error + u')');
        finishStep();
        return;
    }
    if (!m_remoteSet) {
        m_remoteSet = true;
        const QStringList queued = std::exchange(m_queuedCandidates, {});
        for (const QString &candidate : queued)
            addIceCandidate(candidate);
    }
    if (type == u"offer") {
        addReceivers();
        GstPromise *promise = gst_promise_new_with_change_func(
            Relay::onAnswerCreated, newRelayRef(m_relay), deleteRelayRef);
        g_signal_emit_by_name(m_webrtc, "create-answer", nullptr, promise);
        return;
    }
    Q_EMIT negotiated();
    finishStep();
}

void PeerConnection::onLocalCreated(const QString &type, const QString &sdp)
{
    if (sdp.isEmpty()) {
        Q_EMIT negotiationFailed(QStringLiteral("could not create the ") + type);
        finishStep();
        return;
    }
    m_localSdp = sdp;
    Q_EMIT localDescription(type, sdp);
    // An offer's step ends with the remote answer; an answer's step ends here.
    if (type == u"answer")
        finishStep();
}

void PeerConnection::finishStep()
{
    m_step = Step::Idle;
    if (!m_queuedRemote.isEmpty()) {
        const auto [type, sdp] = m_queuedRemote.takeFirst();
        setRemoteDescription(type, sdp);
    } else if (m_offerWanted) {
        startOffer();
    }
}

void PeerConnection::addIceCandidate(const QString &candidateInit)
{
    if (!m_remoteSet) {
        m_queuedCandidates.append(candidateInit);
        return;
    }
    const QJsonObject json = QJsonDocument::fromJson(candidateInit.toUtf8()).object();
    const QString candidate = json.value(u"candidate").toString();
    if (candidate.isEmpty())
        return;
    int index = json.value(u"sdpMLineIndex").toInt(-1);
    if (index < 0)
        index = int(midsOf(m_remoteSdp).indexOf(json.value(u"sdpMid").toString()));
    if (index < 0)
        index = 0;
    g_signal_emit_by_name(m_webrtc, "add-ice-candidate", guint(index),
                          candidate.toUtf8().constData());
}

void PeerConnection::onLocalCandidate(unsigned mlineIndex, const QString &candidate)
{
    const QStringList mids = midsOf(m_localSdp);
    QJsonObject json{{QStringLiteral("candidate"), candidate},
                     {QStringLiteral("sdpMLineIndex"), int(mlineIndex)}};
    if (int(mlineIndex) < mids.size())
        json.insert(QStringLiteral("sdpMid"), mids[int(mlineIndex)]);
    Q_EMIT iceCandidate(QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Compact)));
}

void PeerConnection::onStateChanged(int state)
{
    State next = m_state;
    switch (GstWebRTCPeerConnectionState(state)) {
    case GST_WEBRTC_PEER_CONNECTION_STATE_NEW:
        next = State::New;
        break;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING:
        next = State::Connecting;
        break;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED:
        next = State::Connected;
        break;
    case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED:
        next = State::Disconnected;
        break;
    case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED:
        next = State::Failed;
        break;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED:
        next = State::Closed;
        break;
    }
    if (next == m_state)
        return;
    m_state = next;
    Q_EMIT stateChanged(next);
}

void PeerConnection::createDataChannel(const QString &label, bool ordered, int maxRetransmits)
{
    GstStructure *options
        = gst_structure_new("options", "ordered", G_TYPE_BOOLEAN, ordered, nullptr);
    if (maxRetransmits >= 0)
        gst_structure_set(options, "max-retransmits", G_TYPE_INT, maxRetransmits, nullptr);
    GObject *channel = nullptr;
    g_signal_emit_by_name(m_webrtc, "create-data-channel", label.toUtf8().constData(), options,
                          &channel);
    gst_structure_free(options);
    if (!channel)
        return;
    m_dataChannels.append(channel);
    g_signal_connect_data(channel, "on-open", G_CALLBACK(Relay::onChannelOpen),
                          newRelayRef(m_relay), deleteRelayRefClosure, GConnectFlags(0));
}

QString PeerConnection::addSendingTrack(GstElement *source, const QString &caps,
                                        const QString &streamId)
{
    GstPad *sink = gst_element_request_pad_simple(m_webrtc, "sink_%u");
    GstWebRTCRTPTransceiver *transceiver = nullptr;
    g_object_get(sink, "transceiver", &transceiver, nullptr);
    GstCaps *preferences = gst_caps_from_string(caps.toUtf8().constData());
    g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY,
                 "codec-preferences", preferences, nullptr);
    // Lost video packets are sent again when the other side asks (RTX), rather than leaving the
    // picture broken until the next key frame. Audio repairs itself with Opus' in-band FEC.
    const GstStructure *kind = gst_caps_get_structure(preferences, 0);
    if (g_strcmp0(gst_structure_get_string(kind, "media"), "video") == 0)
        g_object_set(transceiver, "do-nack", TRUE, nullptr);
    gst_caps_unref(preferences);
    if (!streamId.isEmpty())
        g_object_set(sink, "msid", streamId.toUtf8().constData(), nullptr);
    const QString name = QString::fromUtf8(GST_OBJECT_NAME(transceiver));
    gst_object_unref(transceiver);
    // A source that stamps what it is given as it is pushed (appsrc's do-timestamp) reads its
    // clock and base time then. Joining the pipeline hands it the clock at once but the base time
    // only with its first state change, and a buffer pushed in between is stamped with the
    // clock's whole time, hours ahead: webrtcbin holds it, and the whole track behind it, until
    // then. So the base time comes first.
    setBaseTime(source, gst_element_get_base_time(m_pipeline));
    gst_bin_add(GST_BIN(m_pipeline), source);
    GstPad *src = gst_element_get_static_pad(source, "src");
    gst_pad_link(src, sink);
    gst_object_unref(src);
    gst_object_unref(sink);
    startWithPipeline(source);
    return name;
}

namespace {

// webrtcbin's sink pad that feeds the transceiver of that name, if any.
GstPad *sendingPad(GstElement *webrtc, const QString &transceiverName)
{
    GstPad *found = nullptr;
    GstIterator *it = gst_element_iterate_sink_pads(webrtc);
    GValue item = G_VALUE_INIT;
    while (!found && gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        auto *pad = GST_PAD(g_value_get_object(&item));
        GstWebRTCRTPTransceiver *transceiver = nullptr;
        g_object_get(pad, "transceiver", &transceiver, nullptr);
        if (transceiver && QString::fromUtf8(GST_OBJECT_NAME(transceiver)) == transceiverName)
            found = GST_PAD(gst_object_ref(pad));
        if (transceiver)
            gst_object_unref(transceiver);
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return found;
}

} // namespace

void PeerConnection::removeSendingTrack(const QString &transceiverName)
{
    GstPad *sink = sendingPad(m_webrtc, transceiverName);
    if (!sink)
        return;
    GstWebRTCRTPTransceiver *transceiver = nullptr;
    g_object_get(sink, "transceiver", &transceiver, nullptr);
    g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_INACTIVE, nullptr);
    gst_object_unref(transceiver);
    GstPad *src = gst_pad_get_peer(sink);
    GstElement *source = src ? gst_pad_get_parent_element(src) : nullptr;
    // Whatever the source still pushes is dropped rather than failing its streaming thread once
    // the pad is gone.
    if (src)
        gst_pad_add_probe(
            src, GST_PAD_PROBE_TYPE_DATA_DOWNSTREAM,
            [](GstPad *, GstPadProbeInfo *, gpointer) { return GST_PAD_PROBE_DROP; }, nullptr,
            nullptr);
    // A pad whose transceiver was never negotiated holds the source's streaming thread; flushing
    // it lets that thread go, so the source can stop.
    gst_pad_set_active(sink, FALSE);
    gst_element_release_request_pad(m_webrtc, sink);
    gst_object_unref(sink);
    if (src)
        gst_object_unref(src);
    if (!source)
        return;
    gst_element_set_state(source, GST_STATE_NULL);
    if (GST_ELEMENT_PARENT(source) == m_pipeline)
        gst_bin_remove(GST_BIN(m_pipeline), source);
    gst_object_unref(source);
}

} // namespace quorl
