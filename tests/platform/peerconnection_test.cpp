#include "platform/room/peerconnection.h"
#include "platform/room/trackmapping.h"
#include "platform/room/videoframeencoder.h"

#include "support/runtask.h"

#include <QTimer>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <random>
#include <set>

#include <gst/gst.h>
#include <gst/rtp/rtp.h>

#include <gtest/gtest.h>

using namespace quorl;
using namespace std::chrono_literals;

namespace {

PeerConnection::Options loopbackOnly()
{
    PeerConnection::Options options;
    options.localAddresses = {QStringLiteral("127.0.0.1")};
    return options;
}

// An offerer that sends video and a data channel, and an answerer, wired to each other the way
// signalling would. With `candidatesFirst` the offerer's candidates reach the answerer before
// the offer does.
struct Pair
{
    explicit Pair(bool candidatesFirst)
        : m_candidatesFirst(candidatesFirst)
    {
        QObject::connect(&offerer, &PeerConnection::localDescription, &answerer,
                         [this](const QString &type, const QString &sdp) {
                             offers.append(sdp);
                             if (!m_candidatesFirst)
                                 answerer.setRemoteDescription(type, sdp);
                             else
                                 m_heldOffer = sdp;
                         });
        QObject::connect(&answerer, &PeerConnection::localDescription, &offerer,
                         [this](const QString &type, const QString &sdp) {
                             answers.append(sdp);
                             offerer.setRemoteDescription(type, sdp);
                         });
        QObject::connect(&offerer, &PeerConnection::iceCandidate, &answerer,
                         [this](const QString &candidate) {
                             candidates.append(candidate);
                             answerer.addIceCandidate(candidate);
                         });
        QObject::connect(&answerer, &PeerConnection::iceCandidate, &offerer,
                         [this](const QString &candidate) {
                             candidates.append(candidate);
                             offerer.addIceCandidate(candidate);
                         });
        QObject::connect(&answerer, &PeerConnection::remoteTrackStarted, &answerer,
                         [this](const QString &mid, const QString &streamId) {
                             started.append(mid + u' ' + streamId);
                         });
        QObject::connect(&answerer, &PeerConnection::dataChannelReceived, &answerer,
                         [this](const QString &label) { channels.append(label); });
        QObject::connect(&frames, &QTimer::timeout, &frames, [this] {
            QImage frame(64, 48, QImage::Format_ARGB32);
            frame.fill(Qt::darkCyan);
            encoder.push(frame);
        });
    }

    void deliverHeldOffer()
    {
        m_candidatesFirst = false;
        if (!m_heldOffer.isEmpty())
            answerer.setRemoteDescription(QStringLiteral("offer"), std::exchange(m_heldOffer, {}));
    }

    PeerConnection offerer{QStringLiteral("offerer"), loopbackOnly()};
    PeerConnection answerer{QStringLiteral("answerer"), loopbackOnly()};
    VideoFrameEncoder encoder{QSize(64, 48), 15};
    QTimer frames;
    QStringList offers;
    QStringList answers;
    QStringList candidates;
    QStringList started;
    QStringList channels;

private:
    bool m_candidatesFirst;
    QString m_heldOffer;
};

} // namespace

TEST(PeerConnection, ConnectsOnLoopbackCarriesVideoAndAnswersAnInactiveTrack)
{
    for (const bool candidatesFirst : {false, true}) {
        SCOPED_TRACE(candidatesFirst ? "candidates before the offer" : "offer first");
        Pair pair(candidatesFirst);
        pair.offerer.createDataChannel(QStringLiteral("_reliable"), true, -1);
        const QString transceiver = pair.offerer.addSendingTrack(
            pair.encoder.bin(), pair.encoder.rtpCaps(), QStringLiteral("PA_1|TR_VS1"));
        pair.frames.start(66);
        pair.offerer.createOffer();
        if (candidatesFirst) {
            ASSERT_TRUE(test::waitUntil([&] { return !pair.candidates.isEmpty(); }, 5s));
            test::waitUntil([] { return false; }, 100ms);
            pair.deliverHeldOffer();
        }

        ASSERT_TRUE(test::waitUntil(
            [&] {
                return pair.offerer.state() == PeerConnection::State::Connected
                    && pair.answerer.state() == PeerConnection::State::Connected
                    && !pair.started.isEmpty() && !pair.channels.isEmpty();
            },
            10s));
        ASSERT_EQ(pair.offers.size(), 1);
        EXPECT_TRUE(pair.offers[0].contains(u"a=group:BUNDLE"));
        // The offer names the SSRC with stream and transceiver, which the service uses to match
        // the media to the announced track.
        EXPECT_TRUE(pair.offers[0].contains(QStringLiteral("msid:PA_1|TR_VS1 ") + transceiver));
        const QString mid = TrackMapping::midOfTrack(pair.offers[0], transceiver);
        ASSERT_FALSE(mid.isEmpty());
        EXPECT_EQ(pair.started, QStringList{mid + QStringLiteral(" PA_1|TR_VS1")});
        EXPECT_EQ(pair.channels, QStringList{QStringLiteral("_reliable")});
        for (const QString &candidate : std::as_const(pair.candidates))
            EXPECT_TRUE(candidate.contains(u" 127.0.0.1 ")) << candidate.toStdString();

        pair.offerer.removeSendingTrack(transceiver);
        // Nothing of the track stays in the pipeline.
        EXPECT_EQ(GST_ELEMENT_PARENT(pair.encoder.bin()), nullptr);
        EXPECT_EQ(GST_STATE(pair.encoder.bin()), GST_STATE_NULL);
        pair.offerer.createOffer();
        ASSERT_TRUE(test::waitUntil([&] { return pair.answers.size() == 2; }, 5s));
        EXPECT_EQ(TrackMapping::directionOf(pair.answers[0], mid), u"recvonly");
        EXPECT_EQ(TrackMapping::directionOf(pair.answers[1], mid), u"inactive");
    }
}

namespace {

struct FirstStamp
{
    std::atomic<GstClockTime> pts = GST_CLOCK_TIME_NONE;

    static GstPadProbeReturn onData(GstPad *, GstPadProbeInfo *info, gpointer data)
    {
        GstBuffer *buffer = GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST
            ? gst_buffer_list_get(GST_PAD_PROBE_INFO_BUFFER_LIST(info), 0)
            : GST_PAD_PROBE_INFO_BUFFER(info);
        static_cast<FirstStamp *>(data)->pts = GST_BUFFER_PTS(buffer);
        return GST_PAD_PROBE_REMOVE;
    }
};

struct EarlyFrame
{
    VideoFrameEncoder *encoder;
    QImage frame;
};

} // namespace

// Frames come from a thread of their own and may be pushed while the track's source joins the
// running pipeline. Such a frame is stamped with the pipeline's running time: one stamped with
// the clock's whole time (hours) would hold the track back in the connection for that long.
TEST(PeerConnection, AFramePushedAsItsSourceJoinsIsStampedWithThePipelinesTime)
{
    PeerConnection sender{QStringLiteral("sender"), loopbackOnly()};
    VideoFrameEncoder encoder{QSize(64, 48), 15};
    EarlyFrame early{&encoder, QImage(64, 48, QImage::Format_ARGB32)};
    early.frame.fill(Qt::darkCyan);
    // The moment the source is in the pipeline, before anything else happens to it.
    const gulong added = g_signal_connect(sender.pipeline(), "element-added",
                                          G_CALLBACK(+[](GstBin *, GstElement *, gpointer data) {
                                              auto *frame = static_cast<EarlyFrame *>(data);
                                              frame->encoder->push(frame->frame);
                                          }),
                                          &early);
    FirstStamp stamp;
    GstPad *src = gst_element_get_static_pad(encoder.bin(), "src");
    gst_pad_add_probe(src,
                      GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                      FirstStamp::onData, &stamp, nullptr);
    gst_object_unref(src);

    sender.addSendingTrack(encoder.bin(), encoder.rtpCaps(), QStringLiteral("PA_1|TR_VS1"));
    g_signal_handler_disconnect(sender.pipeline(), added);
    ASSERT_TRUE(test::waitUntil([&] { return stamp.pts != GST_CLOCK_TIME_NONE; }, 5s));
    GstClock *clock = gst_element_get_clock(sender.pipeline());
    ASSERT_TRUE(clock);
    const GstClockTime running
        = gst_clock_get_time(clock) - gst_element_get_base_time(sender.pipeline());
    gst_object_unref(clock);
    EXPECT_LE(stamp.pts, running) << "stamped " << stamp.pts << " ns, running " << running << " ns";
}

namespace {

bool madeBy(GstElement *element, const char *factory)
{
    GstElementFactory *found = gst_element_get_factory(element);
    return found && g_strcmp0(GST_OBJECT_NAME(found), factory) == 0;
}

void probePad(GstElement *element, const char *pad, GstPadProbeType type,
              GstPadProbeCallback callback, gpointer data)
{
    GstPad *found = gst_element_get_static_pad(element, pad);
    gst_pad_add_probe(found, type, callback, data, nullptr);
    gst_object_unref(found);
}

// Probes `pad` of every element made by `factory` that joins `pipeline` from now on; `data` must
// outlive the pipeline.
void probeEach(GstElement *pipeline, const char *factory, const char *pad, GstPadProbeType type,
               GstPadProbeCallback callback, gpointer data)
{
    struct Watch
    {
        const char *factory;
        const char *pad;
        GstPadProbeType type;
        GstPadProbeCallback callback;
        gpointer data;
    };
    g_signal_connect_data(
        pipeline, "deep-element-added",
        G_CALLBACK(+[](GstBin *, GstBin *, GstElement *element, gpointer data) {
            const auto &watch = *static_cast<Watch *>(data);
            if (madeBy(element, watch.factory))
                probePad(element, watch.pad, watch.type, watch.callback, watch.data);
        }),
        new Watch{factory, pad, type, callback, data},
        [](gpointer data, GClosure *) { delete static_cast<Watch *>(data); }, GConnectFlags(0));
}

// What the receiving side's jitter buffers did, summed.
struct JitterBufferCounts
{
    guint64 lost = 0;
    guint64 resent = 0;
};

JitterBufferCounts jitterBufferCounts(GstElement *pipeline)
{
    JitterBufferCounts counts;
    GstIterator *it = gst_bin_iterate_recurse(GST_BIN(pipeline));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        auto *element = GST_ELEMENT(g_value_get_object(&item));
        if (madeBy(element, "rtpjitterbuffer")) {
            GstStructure *stats = nullptr;
            g_object_get(element, "stats", &stats, nullptr);
            guint64 value = 0;
            if (gst_structure_get_uint64(stats, "num-lost", &value))
                counts.lost += value;
            if (gst_structure_get_uint64(stats, "rtx-success-count", &value))
                counts.resent += value;
            gst_structure_free(stats);
        }
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return counts;
}

// One packet lost on the way to the receiver: the twentieth, or the last of frame `endOfFrame`
// (counting from 0). Then everything on the way back to the sender (the requests to send it
// again) may be lost until `returnsLost` more packets have come, and the receiver may be limited
// to `requests` requests (-1: as many as it likes).
struct LossWindow
{
    static constexpr int lost = 20;
    int returnsLost = 0;
    int requests = -1;
    std::optional<int> endOfFrame;
    std::atomic_int seen = 0;
    int framesEnded = 0;

    // Watches the sender's and the receiver's pipelines.
    void watch(GstElement *sender, GstElement *receiver)
    {
        probeEach(sender, "nicesrc", "src", GST_PAD_PROBE_TYPE_BUFFER, dropReturns, this);
        g_signal_connect(receiver, "deep-element-added", G_CALLBACK(onReceiverElement), this);
    }

private:
    static void onReceiverElement(GstBin *, GstBin *, GstElement *element, gpointer data)
    {
        if (!madeBy(element, "rtpjitterbuffer"))
            return;
        g_object_set(element, "rtx-max-retries", static_cast<LossWindow *>(data)->requests,
                     nullptr);
        probePad(element, "sink", GST_PAD_PROBE_TYPE_BUFFER, dropOne, data);
    }

    // Drops the packet a jitter buffer receives once (its retransmission passes).
    static GstPadProbeReturn dropOne(GstPad *, GstPadProbeInfo *info, gpointer data)
    {
        auto &window = *static_cast<LossWindow *>(data);
        GstBuffer *packet = GST_PAD_PROBE_INFO_BUFFER(info);
        if (GST_BUFFER_FLAG_IS_SET(packet, GstBufferFlags(GST_RTP_BUFFER_FLAG_RETRANSMISSION)))
            return GST_PAD_PROBE_OK;
        if (!window.endOfFrame)
            return ++window.seen == lost ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
        GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
        if (window.seen > 0 || !gst_rtp_buffer_map(packet, GST_MAP_READ, &rtp))
            return GST_PAD_PROBE_OK;
        const bool last = gst_rtp_buffer_get_marker(&rtp);
        gst_rtp_buffer_unmap(&rtp);
        if (!last || window.framesEnded++ < *window.endOfFrame)
            return GST_PAD_PROBE_OK;
        window.seen = lost;
        return GST_PAD_PROBE_DROP;
    }

    static GstPadProbeReturn dropReturns(GstPad *, GstPadProbeInfo *, gpointer data)
    {
        const auto &window = *static_cast<LossWindow *>(data);
        const int seen = window.seen;
        return seen >= lost && seen < lost + window.returnsLost ? GST_PAD_PROBE_DROP
                                                                : GST_PAD_PROBE_OK;
    }
};

using Clock = std::chrono::steady_clock;

// Picks the last packet of a frame that reaches the receiver's jitter buffer once the stream has
// run for `runFirst` (so the jitter buffer knows its pace), to be dropped; resent packets pass.
struct FrameEndDrop
{
    std::chrono::milliseconds runFirst{0};
    std::optional<Clock::time_point> first;
    std::optional<guint16> dropped;

    // Whether to drop `packet`, which came at `now`.
    bool drops(GstBuffer *packet, Clock::time_point now)
    {
        if (GST_BUFFER_FLAG_IS_SET(packet, GstBufferFlags(GST_RTP_BUFFER_FLAG_RETRANSMISSION)))
            return false;
        if (!first)
            first = now;
        GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
        if (dropped || now - *first < runFirst || !gst_rtp_buffer_map(packet, GST_MAP_READ, &rtp))
            return false;
        if (gst_rtp_buffer_get_marker(&rtp))
            dropped = gst_rtp_buffer_get_seq(&rtp);
        gst_rtp_buffer_unmap(&rtp);
        return dropped.has_value();
    }
};

// Drops the last packet of a frame once the stream has run for a while, and notes how long after
// the loss showed (the next packet came) the jitter buffer first asked for it.
struct RequestDelay
{
    std::mutex mutex;
    FrameEndDrop drop;
    std::optional<Clock::time_point> shown;
    std::optional<Clock::duration> delay;

    void watch(GstElement *receiver)
    {
        probeEach(receiver, "rtpjitterbuffer", "sink",
                  GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_UPSTREAM),
                  onSink, this);
    }

    std::optional<Clock::duration> measured()
    {
        std::lock_guard lock(mutex);
        return delay;
    }

private:
    static GstPadProbeReturn onSink(GstPad *, GstPadProbeInfo *info, gpointer data)
    {
        auto &watch = *static_cast<RequestDelay *>(data);
        const Clock::time_point now = Clock::now();
        std::lock_guard lock(watch.mutex);
        if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_EVENT_UPSTREAM) {
            const GstStructure *request = gst_event_get_structure(GST_PAD_PROBE_INFO_EVENT(info));
            guint seqnum = 0;
            if (watch.shown && !watch.delay && request
                && gst_structure_has_name(request, "GstRTPRetransmissionRequest")
                && gst_structure_get_uint(request, "seqnum", &seqnum)
                && seqnum == *watch.drop.dropped)
                watch.delay = now - *watch.shown;
            return GST_PAD_PROBE_OK;
        }
        GstBuffer *packet = GST_PAD_PROBE_INFO_BUFFER(info);
        if (watch.drop.dropped) {
            if (!watch.shown
                && !GST_BUFFER_FLAG_IS_SET(packet,
                                           GstBufferFlags(GST_RTP_BUFFER_FLAG_RETRANSMISSION)))
                watch.shown = now;
            return GST_PAD_PROBE_OK;
        }
        return watch.drop.drops(packet, now) ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
    }
};

// A picture no encoder can make small: a frame of it is many packets.
QImage noise(QSize size, unsigned seed)
{
    QImage image(size, QImage::Format_ARGB32);
    std::minstd_rand random(seed);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = 0xff000000u | (random() & 0xffffffu);
    }
    return image;
}

// Two noise pictures in turn from the pair's offerer, one every `interval`, to an answerer that
// takes resent packets; the offer goes out at once.
struct NoiseStream
{
    NoiseStream(Pair &pair, QSize size, std::chrono::milliseconds interval, unsigned seed)
        : encoder(size, 15)
        , pictures{noise(size, seed), noise(size, seed + 1)}
    {
        pair.answerer.setReceivableEncodings({QStringLiteral("VP8"), QStringLiteral("RTX")});
        pair.offerer.addSendingTrack(encoder.bin(), encoder.rtpCaps(),
                                     QStringLiteral("PA_1|TR_VS1"));
        QObject::connect(&frames, &QTimer::timeout, &frames,
                         [this] { encoder.push(pictures[shown++ % 2]); });
        frames.start(interval);
        pair.offerer.createOffer();
    }

    VideoFrameEncoder encoder;
    const QImage pictures[2];
    int shown = 0;
    QTimer frames;
};

} // namespace

// A packet lost in a key frame is asked for again and comes back in time:
// - when the request reaches the sender only after the rest of a large frame has gone (the
//   sender still has the packet);
// - when the receiver asks only once (the first packet resent is not held back until another);
// - when it ends the only frame there is (no later packet shows it missing until the sender
//   hands the frame again);
// - when it ends the frame handed again and the next frame comes over a second later (a still
//   screen's next frame shows the loss that late, and the receiver then asks for a second more).
TEST(PeerConnection, ALostPacketOfAKeyFrameComesBack)
{
    struct Case
    {
        const char *name;
        QSize size;
        int returnsLost;
        int requests;
        std::optional<int> endOfFrame;
        std::chrono::milliseconds interval;
        bool once;
    };
    const Case cases[] = {
        {"asked for after the frame has gone", QSize(1280, 720), 150, -1, {}, 1000ms, false},
        {"asked for once", QSize(640, 360), 0, 1, {}, 1000ms, false},
        {"the end of the only frame", QSize(640, 360), 0, -1, 0, 1000ms, true},
        {"the end of a frame whose loss shows a second later", QSize(640, 360), 0, -1, 1, 1200ms,
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Made before the connections, gone after them: their probes point at it.
        LossWindow window;
        window.returnsLost = c.returnsLost;
        window.requests = c.requests;
        window.endOfFrame = c.endOfFrame;
        Pair pair(false);
        pair.answerer.setReceivableEncodings({QStringLiteral("VP8"), QStringLiteral("RTX")});
        window.watch(pair.offerer.pipeline(), pair.answerer.pipeline());
        VideoFrameEncoder encoder{c.size, 15};
        pair.offerer.addSendingTrack(encoder.bin(), encoder.rtpCaps(),
                                     QStringLiteral("PA_1|TR_VS1"));
        // A key frame of many packets.
        const QImage picture = noise(c.size, 3);
        QTimer frames;
        QObject::connect(&frames, &QTimer::timeout, &frames, [&] {
            encoder.push(picture);
            if (c.once)
                frames.stop();
        });
        frames.start(c.interval);
        pair.offerer.createOffer();
        ASSERT_TRUE(test::waitUntil(
            [&] {
                const JitterBufferCounts counts = jitterBufferCounts(pair.answerer.pipeline());
                return counts.resent > 0 || counts.lost > 0;
            },
            20s));
        const JitterBufferCounts counts = jitterBufferCounts(pair.answerer.pipeline());
        EXPECT_EQ(counts.lost, 0u);
        EXPECT_EQ(counts.resent, 1u);
    }
}

// The last packet of a frame, in a stream that brings a frame a second or less, is asked for as
// soon as its loss shows: the jitter buffer's own wait before asking was half the time between
// frames, unless more packets followed at once, which a one-packet frame after it never brings.
TEST(PeerConnection, ALossInASparseStreamIsAskedForAtOnce)
{
    RequestDelay watch;
    watch.drop.runFirst = 5s;
    Pair pair(false);
    watch.watch(pair.answerer.pipeline());
    NoiseStream stream(pair, QSize(1280, 720), 1000ms, 7);
    ASSERT_TRUE(test::waitUntil([&] { return watch.measured().has_value(); }, 30s));
    const auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(*watch.measured());
    EXPECT_LT(delay, 200ms);
}

namespace {

// When the first packet reached the receiver's jitter buffer, and when the first left it.
struct FirstPassage
{
    std::mutex mutex;
    std::optional<Clock::time_point> in;
    std::optional<Clock::time_point> out;

    void watch(GstElement *receiver)
    {
        for (const char *pad : {"sink", "src"})
            probeEach(receiver, "rtpjitterbuffer", pad, GST_PAD_PROBE_TYPE_BUFFER, onBuffer, this);
    }

    std::optional<Clock::duration> held()
    {
        std::lock_guard lock(mutex);
        if (!in || !out)
            return std::nullopt;
        return *out - *in;
    }

private:
    static GstPadProbeReturn onBuffer(GstPad *pad, GstPadProbeInfo *, gpointer data)
    {
        auto &watch = *static_cast<FirstPassage *>(data);
        std::lock_guard lock(watch.mutex);
        auto &first = GST_PAD_DIRECTION(pad) == GST_PAD_SINK ? watch.in : watch.out;
        if (!first)
            first = Clock::now();
        return GST_PAD_PROBE_REMOVE;
    }
};

} // namespace

// A share's first picture shows as soon as it came: the jitter buffer held a new stream's first
// packets for its whole wait (a second for video) before it let any through.
TEST(PeerConnection, TheFirstPacketsOfAVideoStreamPassAtOnce)
{
    FirstPassage watch;
    Pair pair(false);
    watch.watch(pair.answerer.pipeline());
    pair.offerer.addSendingTrack(pair.encoder.bin(), pair.encoder.rtpCaps(),
                                 QStringLiteral("PA_1|TR_VS1"));
    pair.frames.start(66);
    pair.offerer.createOffer();
    ASSERT_TRUE(test::waitUntil([&] { return watch.held().has_value(); }, 10s));
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(*watch.held()), 500ms);
}

namespace {

// The sender does not answer the first request for one lost packet (the last of a frame, once the
// stream has run a while), as if the request was lost on the way, and notes how long the receiver
// took to ask again.
struct UnansweredRequest
{
    std::mutex mutex;
    FrameEndDrop drop{2s, {}, {}};
    std::optional<Clock::time_point> ignored;
    std::optional<Clock::duration> askedAgain;

    void watch(GstElement *sender, GstElement *receiver)
    {
        probeEach(sender, "rtprtxsend", "src", GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, onRequest, this);
        probeEach(receiver, "rtpjitterbuffer", "sink", GST_PAD_PROBE_TYPE_BUFFER, onPacket, this);
    }

    std::optional<Clock::duration> measured()
    {
        std::lock_guard lock(mutex);
        return askedAgain;
    }

private:
    static GstPadProbeReturn onRequest(GstPad *, GstPadProbeInfo *info, gpointer data)
    {
        auto &watch = *static_cast<UnansweredRequest *>(data);
        const GstStructure *request = gst_event_get_structure(GST_PAD_PROBE_INFO_EVENT(info));
        guint seqnum = 0;
        if (!request || !gst_structure_has_name(request, "GstRTPRetransmissionRequest")
            || !gst_structure_get_uint(request, "seqnum", &seqnum))
            return GST_PAD_PROBE_OK;
        std::lock_guard lock(watch.mutex);
        if (!watch.drop.dropped || seqnum != *watch.drop.dropped || watch.askedAgain)
            return GST_PAD_PROBE_OK;
        if (!watch.ignored) {
            watch.ignored = Clock::now();
            return GST_PAD_PROBE_DROP;
        }
        watch.askedAgain = Clock::now() - *watch.ignored;
        return GST_PAD_PROBE_OK;
    }

    static GstPadProbeReturn onPacket(GstPad *, GstPadProbeInfo *info, gpointer data)
    {
        auto &watch = *static_cast<UnansweredRequest *>(data);
        const Clock::time_point now = Clock::now();
        std::lock_guard lock(watch.mutex);
        return watch.drop.drops(GST_PAD_PROBE_INFO_BUFFER(info), now) ? GST_PAD_PROBE_DROP
                                                                      : GST_PAD_PROBE_OK;
    }
};

} // namespace

// A request for a lost packet that went unanswered (lost on the way there or back) is made again
// soon: requests go out with the receiver's reports, and at the default report bandwidth those
// came about twice a second, so a repair that needed a second try took half a second more.
TEST(PeerConnection, AnUnansweredRequestIsMadeAgainSoon)
{
    std::vector<std::chrono::milliseconds> delays;
    for (int attempt = 0; attempt < 3; ++attempt) {
        UnansweredRequest watch;
        Pair pair(false);
        watch.watch(pair.offerer.pipeline(), pair.answerer.pipeline());
        NoiseStream stream(pair, QSize(640, 360), 200ms, 5);
        ASSERT_TRUE(test::waitUntil([&] { return watch.measured().has_value(); }, 20s));
        delays.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(*watch.measured()));
    }
    // Reports go at random times around their interval; the quickest of three tells the interval.
    EXPECT_LT(*std::min_element(delays.begin(), delays.end()), 150ms);
}

namespace {

// Once the stream has run a while, holds the sender's video packets until `size` of them wait,
// then sends them all at once, as a relay does with what waited behind a late packet; notes which
// of them reached the receiver's jitter buffer as sent, and which in any way (resent too).
struct HeldBurst
{
    static constexpr int size = 150;
    std::mutex mutex;
    std::optional<Clock::time_point> first;
    std::vector<GstBuffer *> held;
    std::set<guint16> sent;
    std::set<guint16> arrivedAsSent;
    std::set<guint16> arrived;

    void watch(GstElement *sender, GstElement *receiver)
    {
        probeEach(sender, "nicesink", "sink", GST_PAD_PROBE_TYPE_BUFFER, onSent, this);
        probeEach(receiver, "rtpjitterbuffer", "sink", GST_PAD_PROBE_TYPE_BUFFER, onArrived, this);
    }

    // How many of the burst arrived as sent, once every one of them arrived.
    std::optional<int> arrivedWhole()
    {
        std::lock_guard lock(mutex);
        if (sent.empty()
            || !std::includes(arrived.begin(), arrived.end(), sent.begin(), sent.end()))
            return std::nullopt;
        return int(std::count_if(sent.begin(), sent.end(),
                                 [this](guint16 seq) { return arrivedAsSent.contains(seq); }));
    }

private:
    // The packet's sequence number if it is video RTP (its header is clear under SRTP).
    static std::optional<guint16> videoSeq(GstBuffer *packet)
    {
        guint8 header[4];
        if (gst_buffer_extract(packet, 0, header, sizeof header) != sizeof header
            || header[0] >> 6 != 2 || (header[1] & 0x7f) != 96)
            return std::nullopt;
        return guint16(header[2] << 8 | header[3]);
    }

    static GstPadProbeReturn onSent(GstPad *pad, GstPadProbeInfo *info, gpointer data)
    {
        auto &burst = *static_cast<HeldBurst *>(data);
        GstBuffer *packet = GST_PAD_PROBE_INFO_BUFFER(info);
        const std::optional<guint16> seq = videoSeq(packet);
        GstBufferList *release = nullptr;
        {
            std::lock_guard lock(burst.mutex);
            if (!seq || !burst.sent.empty())
                return GST_PAD_PROBE_OK;
            if (!burst.first)
                burst.first = Clock::now();
            if (Clock::now() - *burst.first < 1s)
                return GST_PAD_PROBE_OK;
            burst.held.push_back(gst_buffer_ref(packet));
            if (burst.held.size() < size)
                return GST_PAD_PROBE_DROP;
            release = gst_buffer_list_new_sized(size);
            for (GstBuffer *waiting : std::exchange(burst.held, {})) {
                burst.sent.insert(*videoSeq(waiting));
                gst_buffer_list_add(release, waiting);
            }
        }
        gst_pad_chain_list(pad, release);
        return GST_PAD_PROBE_DROP;
    }

    static GstPadProbeReturn onArrived(GstPad *, GstPadProbeInfo *info, gpointer data)
    {
        auto &burst = *static_cast<HeldBurst *>(data);
        GstBuffer *packet = GST_PAD_PROBE_INFO_BUFFER(info);
        GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
        if (!gst_rtp_buffer_map(packet, GST_MAP_READ, &rtp))
            return GST_PAD_PROBE_OK;
        const guint16 seq = gst_rtp_buffer_get_seq(&rtp);
        gst_rtp_buffer_unmap(&rtp);
        std::lock_guard lock(burst.mutex);
        burst.arrived.insert(seq);
        if (!GST_BUFFER_FLAG_IS_SET(packet, GstBufferFlags(GST_RTP_BUFFER_FLAG_RETRANSMISSION)))
            burst.arrivedAsSent.insert(seq);
        return GST_PAD_PROBE_OK;
    }
};

} // namespace

// Packets that come in a burst all reach the receiver: a relay sends what waited behind a late
// packet at once, and the socket's default receive queue held fewer than a hundred of them; the
// rest were lost, asked for and resent, and a page shown after one such burst came a second late.
TEST(PeerConnection, ABurstOfPacketsIsTakenWhole)
{
    HeldBurst burst;
    Pair pair(false);
    burst.watch(pair.offerer.pipeline(), pair.answerer.pipeline());
    NoiseStream stream(pair, QSize(1280, 720), 500ms, 9);
    ASSERT_TRUE(test::waitUntil([&] { return burst.arrivedWhole().has_value(); }, 20s));
    EXPECT_EQ(*burst.arrivedWhole(), HeldBurst::size);
}
