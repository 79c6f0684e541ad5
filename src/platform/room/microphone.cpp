/*
 * Captures sound through a GStreamer pipeline that converts it to 48 kHz mono, gates it with a
 * valve for muting, measures its level, encodes it as Opus and packs it into RTP, ending in an
 * appsink. Each packet is copied into whatever appsrc createOutput last handed out, for a sending
 * pipeline to consume. A shared Relay bridges GStreamer's threads and the Qt object: it guards the
 * current output with a mutex and queues the first-sample and error events to the Microphone's
 * thread. start waits on a promise that settleStart resolves once: on the first packet, on a bus
 * error, or at the deadline.
 */
#include "microphone.h"

#include "rtpextensions.h"

#include "roomerror.h"

#include "api/log.h"

#include <QCoroFuture>
#include <QFuture>
#include <QMetaObject>
#include <QPointer>
#include <QPromise>
#include <QTimer>

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <mutex>

namespace quorl {

namespace {

// The payloader stamps this payload type and rtpCaps announces it; the two must agree.
constexpr int payloadType = 111;

} // namespace

// Owned jointly by the Microphone and by the RelayRef copies given to the appsink and the bus, so
// callbacks still running during destruction reach valid memory.
struct Microphone::Relay
{
    // Guards owner, output and heard against the streaming threads.
    std::mutex mutex;
    // Cleared by the destructor, after which post queues nothing.
    Microphone *owner = nullptr;
    GstElement *output = nullptr;
    // Set by the first packet; only that packet settles start.
    bool heard = false;

    // Runs fn on the owner's thread. The owner is checked under the lock so nothing is queued once
    // the destructor has cleared it, and target is the call's context, so Qt drops a call still
    // queued when the Microphone goes.
    template<typename Fn> void post(Fn fn)
    {
        std::lock_guard lock(mutex);
        if (!owner)
            return;
        Microphone *target = owner;
        QMetaObject::invokeMethod(
            target, [target, fn = std::move(fn)] { fn(*target); }, Qt::QueuedConnection);
    }

    // Holds its own reference to the appsrc so it stays valid while pushed to, whatever the
    // sending pipeline does with it; null only releases the old one.
    void setOutput(GstElement *appsrc)
    {
        std::lock_guard lock(mutex);
        if (output)
            gst_object_unref(output);
        output = appsrc ? GST_ELEMENT(gst_object_ref(appsrc)) : nullptr;
    }

    static GstFlowReturn onSample(GstAppSink *sink, gpointer data);
    static GstBusSyncReply onBusMessage(GstBus *, GstMessage *message, gpointer data);
};

namespace {

using RelayRef = std::shared_ptr<Microphone::Relay>;

// GStreamer calls this when it drops a callback's user data, releasing that holder's share of the
// Relay.
void deleteRelayRef(gpointer data)
{
    delete static_cast<RelayRef *>(data);
}

} // namespace

// Runs on the appsink's streaming thread for every packet.
GstFlowReturn Microphone::Relay::onSample(GstAppSink *sink, gpointer data)
{
    Relay &relay = **static_cast<RelayRef *>(data);
    GstSample *sample = gst_app_sink_pull_sample(sink);
    // A missing sample is passed over without stopping the pipeline.
    if (!sample)
        return GST_FLOW_OK;
    bool first = false;
    {
        std::lock_guard lock(relay.mutex);
        // exchange returns the old flag, so first is true for the first packet only.
        first = !std::exchange(relay.heard, true);
        if (relay.output) {
            // The sending pipeline runs on its own clock and stamps the packets itself.
            GstBuffer *copy = gst_buffer_copy(gst_sample_get_buffer(sample));
            GST_BUFFER_PTS(copy) = GST_CLOCK_TIME_NONE;
            GST_BUFFER_DTS(copy) = GST_CLOCK_TIME_NONE;
            // Pushed with the lock still held, so setOutput cannot release the appsrc during the
            // push; the push takes over the copy.
            gst_app_src_push_buffer(GST_APP_SRC(relay.output), copy);
        }
    }
    gst_sample_unref(sample);
    // Posted outside the lock; an empty message tells settleStart that starting succeeded.
    if (first)
        relay.post([](Microphone &microphone) { microphone.settleStart(QString()); });
    return GST_FLOW_OK;
}

// Runs synchronously on whichever thread posts each message.
GstBusSyncReply Microphone::Relay::onBusMessage(GstBus *, GstMessage *message, gpointer data)
{
    // Nobody reads the bus otherwise; what stayed there would pile up for the pipeline's life.
    // Dropping is ours to finish.
    if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_ERROR) {
        gst_message_unref(message);
        return GST_BUS_DROP;
    }
    GError *error = nullptr;
    gst_message_parse_error(message, &error, nullptr);
    // The text is copied before the GError is freed and then travels to the Qt thread by value.
    const QString text = QString::fromUtf8(error->message);
    g_error_free(error);
    (*static_cast<RelayRef *>(data))->post([text](Microphone &microphone) {
        microphone.onError(text);
    });
    gst_message_unref(message);
    return GST_BUS_DROP;
}

Microphone::Microphone(const SourceFactory &source, QObject *parent)
    : QObject(parent)
    , m_relay(std::make_shared<Relay>())
    , m_ssrc(g_random_int())
{
    // Safe to call more than once; GStreamer must be initialised before any element is made.
    gst_init(nullptr, nullptr);
    m_relay->owner = this;
    m_pipeline = gst_pipeline_new("microphone");
    GstElement *input
        = source ? source() : gst_element_factory_make("autoaudiosrc", "microphone-source");
    GstElement *convert = gst_element_factory_make("audioconvert", nullptr);
    GstElement *resample = gst_element_factory_make("audioresample", nullptr);
    GstElement *filter = gst_element_factory_make("capsfilter", nullptr);
    m_valve = gst_element_factory_make("valve", nullptr);
    // Kept for start's deadline check of whether the source reached playing.
    m_source = input;
    // Measures each buffer's loudness for the audio-level header extension.
    GstElement *level = gst_element_factory_make("level", nullptr);
    GstElement *encoder = gst_element_factory_make("opusenc", nullptr);
    GstElement *payloader = gst_element_factory_make("rtpopuspay", nullptr);
    GstElement *sink = gst_element_factory_make("appsink", nullptr);
    // If any element is missing, all that were made are released (ref_sink takes over the floating
    // reference first) and start will throw m_unavailable.
    if (!input || !convert || !resample || !filter || !m_valve || !level || !encoder || !payloader
        || !sink) {
        for (GstElement *element :
             {input, convert, resample, filter, m_valve, level, encoder, payloader, sink})
            if (element)
                gst_object_unref(gst_object_ref_sink(element));
        // Cleared so setMuted and start do not touch released elements.
        m_valve = nullptr;
        m_source = nullptr;
        m_unavailable = QStringLiteral("The microphone is not available.");
        return;
    }
    // One voice channel is what a call needs; the encoder works at 48 kHz.
    GstCaps *caps = gst_caps_from_string("audio/x-raw,rate=48000,channels=1");
    g_object_set(filter, "caps", caps, nullptr);
    gst_caps_unref(caps);
    gst_util_set_object_arg(G_OBJECT(encoder), "audio-type", "voice");
    // 32 kbit/s with in-band forward error correction, so a lost packet can be partly recovered
    // from the next one.
    g_object_set(encoder, "bitrate", 32000, "inband-fec", TRUE, nullptr);
    // The SSRC is fixed so rtpCaps can announce the same one.
    g_object_set(payloader, "pt", payloadType, "ssrc", m_ssrc, nullptr);
    // Loudness goes onto each buffer as metadata instead of as bus messages.
    g_object_set(level, "audio-level-meta", TRUE, "post-messages", FALSE, nullptr);
    m_midExtension = RtpExtensions::addToAudio(payloader);
    // No clock waiting; if callbacks fall behind, at most 50 packets queue and older ones are
    // dropped.
    g_object_set(sink, "sync", FALSE, "max-buffers", 50u, "drop", TRUE, nullptr);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = Relay::onSample;
    // Each registration gets its own RelayRef, freed through deleteRelayRef.
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, new RelayRef(m_relay),
                               deleteRelayRef);
    gst_bin_add_many(GST_BIN(m_pipeline), input, convert, resample, filter, m_valve, level, encoder,
                     payloader, sink, nullptr);
    gst_element_link_many(input, convert, resample, filter, m_valve, level, encoder, payloader,
                          sink, nullptr);
    GstBus *bus = gst_pipeline_get_bus(GST_PIPELINE(m_pipeline));
    gst_bus_set_sync_handler(bus, Relay::onBusMessage, new RelayRef(m_relay), deleteRelayRef);
    gst_object_unref(bus);
}

// Clearing the owner first stops callbacks from posting; the pending start then fails with a
// message, and only after that does the pipeline stop and the output go.
Microphone::~Microphone()
{
    {
        std::lock_guard lock(m_relay->mutex);
        m_relay->owner = nullptr;
    }
    settleStart(QStringLiteral("The microphone was switched off."));
    gst_element_set_state(m_pipeline, GST_STATE_NULL);
    gst_object_unref(m_pipeline);
    m_relay->setOutput(nullptr);
}

// Throws at once if construction failed. Each call installs a fresh promise that settleStart
// fulfils.
QCoro::Task<> Microphone::start(std::chrono::milliseconds deadline)
{
    if (!m_unavailable.isEmpty())
        throw RoomError(m_unavailable);
    auto promise = std::make_shared<QPromise<QString>>();
    promise->start();
    QFuture<QString> result = promise->future();
    m_settle = [promise](const QString &error) {
        promise->addResult(error);
        promise->finish();
    };
    // A source that opened and runs without an error has started, even if its first audio has
    // not come yet: a sound server's test tone, for one, hands its audio over in blocks of two
    // seconds. (The pipeline itself only gets to playing with the first audio.)
    QTimer::singleShot(deadline, this, [this] {
        GstState state = GST_STATE_VOID_PENDING;
        // A timeout of zero reads the current state without waiting.
        gst_element_get_state(m_source, &state, nullptr, 0);
        settleStart(state == GST_STATE_PLAYING ? QString()
                                               : QStringLiteral("The microphone did not start."));
    });
    // A device that cannot open reports it on the bus, now or once it runs.
    gst_element_set_state(m_pipeline, GST_STATE_PLAYING);
    // Suspends until the first packet, a bus error or the deadline settles the promise; empty
    // means started.
    const QString error = co_await result;
    if (!error.isEmpty())
        throw RoomError(error);
}

// Only the first call after start acts: m_settle is emptied before it is invoked, so later calls
// return at once.
void Microphone::settleStart(const QString &error)
{
    if (!m_settle)
        return;
    m_started = error.isEmpty();
    std::exchange(m_settle, {})(error);
}

// Errors are always logged, but fail start only while it has not succeeded; with no start pending,
// settleStart ignores them.
void Microphone::onError(const QString &message)
{
    qCInfo(Log::media) << "microphone error:" << message;
    if (!m_started)
        settleStart(QStringLiteral("The microphone could not start: ") + message);
}

// Returns a bin whose ghost src pad the sending pipeline links to; it replaces any earlier output,
// so packets then go only here.
GstElement *Microphone::createOutput()
{
    GstElement *bin = gst_bin_new(nullptr);
    GstElement *appsrc = gst_element_factory_make("appsrc", nullptr);
    // The appsrc announces exactly the caps the payloader produces, SSRC and extensions included.
    GstCaps *caps = gst_caps_from_string(rtpCaps().toUtf8().constData());
    // About a second of packets (32 kbit/s and headers) waits for the connection at most; older
    // ones are dropped.
    g_object_set(appsrc, "caps", caps, "is-live", TRUE, "format", GST_FORMAT_TIME, "do-timestamp",
                 TRUE, "max-bytes", guint64(5'000), nullptr);
    // When max-bytes is reached the oldest packets are dropped instead of blocking the streaming
    // thread.
    gst_util_set_object_arg(G_OBJECT(appsrc), "leaky-type", "downstream");
    gst_caps_unref(caps);
    gst_bin_add(GST_BIN(bin), appsrc);
    GstPad *src = gst_element_get_static_pad(appsrc, "src");
    gst_element_add_pad(bin, gst_ghost_pad_new("src", src));
    gst_object_unref(src);
    m_relay->setOutput(appsrc);
    return bin;
}

// Packets are discarded until createOutput is called again.
void Microphone::detachOutput()
{
    m_relay->setOutput(nullptr);
}

// For example payload=111 and ssrc=(uint) set to m_ssrc, followed by the extension fields; Opus in
// RTP always names two channels, even for this mono stream.
QString Microphone::rtpCaps() const
{
    return QStringLiteral("application/x-rtp,media=audio,encoding-name=OPUS,clock-rate=48000,"
                          "encoding-params=(string)2,payload=%1,ssrc=(uint)%2")
               .arg(payloadType)
               .arg(m_ssrc)
        + RtpExtensions::audioCapsFields();
}

// Later packets carry this mid in their header extension.
void Microphone::setMid(const QString &mid)
{
    RtpExtensions::setMid(m_midExtension, mid);
}

// The flag is kept even without a pipeline; the valve discards buffers before level and encoder,
// so nothing reaches the output while muted.
void Microphone::setMuted(bool muted)
{
    m_muted = muted;
    if (m_valve)
        g_object_set(m_valve, "drop", gboolean(muted), nullptr);
}

} // namespace quorl
