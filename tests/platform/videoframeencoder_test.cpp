#include "platform/room/videoframeencoder.h"

#include "support/benchfigure.h"
#include "support/memoryuse.h"
#include "support/runtask.h"
#include "support/ssim.h"
#include "support/stillpages.h"

#include <atomic>
#include <mutex>
#include <random>
#include <thread>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/rtp/rtp.h>
#include <gst/video/video.h>

#include <gtest/gtest.h>

using namespace quorl;
using namespace quorl::test;
using namespace std::chrono_literals;

namespace {

// The encoder at the head of a playing pipeline; `sink` is where its far end ends.
struct EncoderPipeline
{
    explicit EncoderPipeline(QSize size)
        : encoder(size, 15)
        , pipeline(gst_pipeline_new(nullptr))
    {
    }
    ~EncoderPipeline()
    {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
    }

    // Links the encoder to `downstream`, the last of which is the sink, and plays.
    void play(std::initializer_list<GstElement *> downstream)
    {
        GstElement *previous = encoder.bin();
        gst_bin_add(GST_BIN(pipeline), previous);
        for (GstElement *element : downstream) {
            gst_bin_add(GST_BIN(pipeline), element);
            gst_element_link(previous, element);
            previous = element;
        }
        sink = previous;
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
    }

    // What the connection does when the receiver sends a PLI or FIR.
    void requestKeyFrame()
    {
        gst_element_send_event(
            sink, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
    }

    VideoFrameEncoder encoder;
    GstElement *pipeline;
    GstElement *sink = nullptr;
};

// The encoder in a pipeline whose far end takes `consumerDelay` per packet (a slow network or a
// slow machine), counting what comes out.
struct Harness : EncoderPipeline
{
    Harness(QSize size, std::chrono::microseconds consumerDelay)
        : EncoderPipeline(size)
    {
        GstElement *slow = gst_element_factory_make("identity", nullptr);
        g_object_set(slow, "sleep-time", guint(consumerDelay.count()), nullptr);
        GstElement *depayloader = gst_element_factory_make("rtpvp8depay", nullptr);
        GstElement *counter = gst_element_factory_make("fakesink", nullptr);
        g_object_set(counter, "sync", FALSE, "signal-handoffs", TRUE, nullptr);
        g_signal_connect(counter, "handoff",
                         G_CALLBACK(+[](GstElement *, GstBuffer *buffer, GstPad *, gpointer data) {
                             auto *harness = static_cast<Harness *>(data);
                             ++harness->frames;
                             if (!GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT))
                                 ++harness->keyFrames;
                         }),
                         this);
        play({slow, depayloader, counter});
    }

    // Pushes a new frame (as a capturer would: fresh memory each time) every `interval`, early
    // and late by `jitter` in turn.
    // Returns the time from the first push to the last, which a busy machine may stretch.
    std::chrono::duration<double> pushFor(std::chrono::milliseconds duration,
                                          std::chrono::milliseconds interval, QSize size,
                                          std::chrono::milliseconds jitter = 0ms)
    {
        const auto start = std::chrono::steady_clock::now();
        for (int n = 0; n * interval < duration; ++n) {
            // On a fixed schedule, so a busy machine does not slow the source down.
            std::this_thread::sleep_until(start + n * interval + (n % 2 ? jitter : -jitter));
            QImage frame(size, QImage::Format_ARGB32);
            frame.fill(QColor(n % 256, 80, 160));
            encoder.push(frame);
        }
        return std::chrono::steady_clock::now() - start;
    }

    std::atomic_int frames = 0;
    std::atomic_int keyFrames = 0;
};

// The encoder's frames decoded again, as a receiver shows them.
struct Decoded : EncoderPipeline
{
    explicit Decoded(QSize size)
        : EncoderPipeline(size)
    {
        GstElement *depayloader = gst_element_factory_make("rtpvp8depay", nullptr);
        GstElement *decoder = gst_element_factory_make("vp8dec", nullptr);
        GstElement *convert = gst_element_factory_make("videoconvert", nullptr);
        GstElement *appsink = gst_element_factory_make("appsink", nullptr);
        GstCaps *caps = gst_caps_from_string("video/x-raw,format=BGRx");
        g_object_set(appsink, "sync", FALSE, "caps", caps, nullptr);
        gst_caps_unref(caps);
        play({depayloader, decoder, convert, appsink});
    }

    // The next decoded frame, or a null image after 5 s.
    QImage next()
    {
        GstSample *sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 5 * GST_SECOND);
        if (!sample)
            return {};
        GstVideoInfo info;
        gst_video_info_from_caps(&info, gst_sample_get_caps(sample));
        GstMapInfo map;
        GstBuffer *buffer = gst_sample_get_buffer(sample);
        gst_buffer_map(buffer, &map, GST_MAP_READ);
        const QImage frame
            = QImage(map.data, info.width, info.height, int(info.stride[0]), QImage::Format_RGB32)
                  .copy();
        gst_buffer_unmap(buffer, &map);
        gst_sample_unref(sample);
        return frame;
    }
};

} // namespace

TEST(VideoFrameEncoder, PassesFramesAtMostAtTheTracksRate)
{
    // The gate's timing is tested on a clock of its own (FrameRateGate); here, that the encoder
    // applies it. Two seconds of a source at 100 frames a second give at most 31 frames, or a few
    // more when a busy machine stretched the pushing, and the last one once more; it may lose some
    // in the queue, but not most.
    const QSize size(320, 180);
    Harness harness(size, 0us);
    const double seconds = harness.pushFor(2s, 10ms, size).count();
    std::this_thread::sleep_for(200ms);
    EXPECT_GE(harness.frames, 12);
    EXPECT_LE(harness.frames, int(seconds * 15) + 3) << "over " << seconds << " s";
}

TEST(VideoFrameEncoder, DoesNotQueueFramesItCannotKeepUpWith)
{
    const QSize size(1280, 720);
    // The far end takes 200 ms per packet: the encoder gets far fewer frames through than
    // arrive, even at the track's rate.
    Harness harness(size, 200ms);
    harness.pushFor(500ms, 10ms, size);
    const qint64 before = MemoryUse::liveHeapBytes();
    harness.pushFor(2s, 10ms, size);
    const qint64 grown = MemoryUse::liveHeapBytes() - before;
    // Queued without bound this would be some 20 frames of 3.7 MB.
    EXPECT_LT(grown, 20 * 1024 * 1024) << grown;
}

// A still screen brings no new frame for a second or more; a receiver that lost the picture gets
// its key frame at once all the same.
TEST(VideoFrameEncoder, AnswersAKeyFrameRequestAtOnceWithTheLastFrame)
{
    const QSize size(320, 180);
    Harness harness(size, 0us);
    QImage still(size, QImage::Format_ARGB32);
    still.fill(QColor(40, 90, 200));
    harness.encoder.push(still);
    // The frame, and the same frame handed again a little later.
    ASSERT_TRUE(waitUntil([&] { return harness.frames == 2; }, 5s));
    EXPECT_EQ(harness.keyFrames, 1);

    harness.requestKeyFrame();
    EXPECT_TRUE(waitUntil([&] { return harness.keyFrames == 2; }, 5s)) << harness.keyFrames;
}

// Not a check: numbers printed when QUORL_MEASURE is set. Each figure stands beside a reference
// measured in the same run.
TEST(VideoFrameEncoder, MeasuresMemoryWithASlowConsumer)
{
    if (qEnvironmentVariableIsEmpty("QUORL_MEASURE"))
        GTEST_SKIP() << "set QUORL_MEASURE=1 to measure";
    const QSize size(1920, 1080);
    const auto interval = 66ms;
    const auto duration = 10s;
    Harness harness(size, 200ms);
    harness.pushFor(1s, interval, size);
    const qint64 heapBefore = MemoryUse::liveHeapBytes();
    const qint64 residentBefore = MemoryUse::residentBytes();
    const int deliveredBefore = harness.frames;
    harness.pushFor(duration, interval, size);
    const qint64 heapAfter = MemoryUse::liveHeapBytes();
    const qint64 residentAfter = MemoryUse::residentBytes();
    const int pushed = int(duration / interval) + 1;
    const int dropped = pushed - (harness.frames - deliveredBefore);
    const double mebibyte = 1024.0 * 1024.0;
    const QString mb = QStringLiteral("MB");
    printFigure(u"encoder, 1080p15 for 10 s to a far end of 200 ms a packet: heap in use after"_qs,
                heapAfter / mebibyte, mb, u"heap in use before"_qs, heapBefore / mebibyte);
    printFigure(u"encoder, 1080p15 for 10 s to a far end of 200 ms a packet: resident after"_qs,
                residentAfter / mebibyte, mb, u"resident before"_qs, residentBefore / mebibyte);
    printFigure(u"encoder, 1080p15 for 10 s to a far end of 200 ms a packet: frames dropped"_qs,
                dropped, u"frames"_qs, u"frames pushed"_qs, pushed);
    printFigure(u"encoder, 1080p15 for 10 s to a far end of 200 ms a packet: the dropped frames, "
                u"had they been queued"_qs,
                dropped * double(size.width()) * size.height() * 4 / mebibyte, mb,
                u"heap in use after"_qs, heapAfter / mebibyte);
}

namespace {

struct Departures
{
    std::mutex mutex;
    // The first frame's packets: presentation time and size.
    std::vector<std::pair<GstClockTime, gsize>> packets;
    guint32 rtpTime = 0;

    static GstPadProbeReturn onPacket(GstPad *, GstPadProbeInfo *info, gpointer data)
    {
        auto *departures = static_cast<Departures *>(data);
        GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
        if (!gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp))
            return GST_PAD_PROBE_OK;
        const guint32 time = gst_rtp_buffer_get_timestamp(&rtp);
        gst_rtp_buffer_unmap(&rtp);
        std::lock_guard lock(departures->mutex);
        if (departures->packets.empty())
            departures->rtpTime = time;
        if (time == departures->rtpTime)
            departures->packets.emplace_back(GST_BUFFER_PTS(buffer), gst_buffer_get_size(buffer));
        return GST_PAD_PROBE_OK;
    }
};

} // namespace

// A detailed frame is hundreds of packets; sent at once they overflow the receiver's socket
// buffer. They leave at 20 Mbit/s at most: each later than the one before by the time its
// predecessor takes at that rate.
TEST(VideoFrameEncoder, SpreadsAFramesPacketsOverTime)
{
    const QSize size(640, 360);
    Harness harness(size, 0us);
    Departures departures;
    GstPad *src = gst_element_get_static_pad(harness.encoder.bin(), "src");
    gst_pad_add_probe(src, GST_PAD_PROBE_TYPE_BUFFER, Departures::onPacket, &departures, nullptr);
    gst_object_unref(src);
    QImage noise(size, QImage::Format_ARGB32);
    std::mt19937 random(7);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            noise.setPixel(x, y, random());
    harness.encoder.push(noise);
    ASSERT_TRUE(waitUntil([&] { return harness.frames.load() > 0; }, 10s));

    std::lock_guard lock(departures.mutex);
    ASSERT_GT(departures.packets.size(), 20u);
    for (std::size_t i = 1; i < departures.packets.size(); ++i) {
        const auto [time, bytes] = departures.packets[i - 1];
        EXPECT_GE(departures.packets[i].first, time + bytes * 8 * GST_SECOND / 20'000'000)
            << "packet " << i;
    }
}

// A page of text turned right after key frames (the share's first, and one a receiver asked for)
// reads at once: the rate control, short of bits after them, made its first frame a blur that took
// seconds to sharpen.
TEST(VideoFrameEncoder, APageTurnedRightAfterKeyFramesReadsAtOnce)
{
    const QSize size(1280, 720);
    Decoded decoded(size);
    decoded.encoder.push(textPage(size, 0));
    ASSERT_FALSE(decoded.next().isNull());
    decoded.requestKeyFrame();
    ASSERT_FALSE(decoded.next().isNull());
    std::this_thread::sleep_for(100ms);
    const QImage turned = textPage(size, 1);
    decoded.encoder.push(turned);
    QImage first;
    // Frames of the first page may still come (the encoder hands a frame again after a while).
    for (QImage frame = decoded.next(); !frame.isNull() && first.isNull(); frame = decoded.next())
        if (ssim(textPage(size, 0), frame) < 0.9)
            first = frame;
    ASSERT_FALSE(first.isNull());
    EXPECT_GE(ssim(turned, first), 0.95);
}

// A picture that comes sooner after the last one than the track's rate allows still goes, a little
// later: dropped, a change that no other followed stayed unsent until a still screen handed it
// again a second later.
TEST(VideoFrameEncoder, APictureOverTheRateGoesALittleLater)
{
    const QSize size(320, 180);
    Decoded decoded(size);
    const QColor before(40, 90, 200);
    const QColor after(220, 120, 30);
    for (const QColor &colour : {before, after}) {
        QImage picture(size, QImage::Format_ARGB32);
        picture.fill(colour);
        decoded.encoder.push(picture);
    }
    const auto shows = [](const QImage &frame, const QColor &colour) {
        const QColor shown = frame.pixelColor(frame.rect().center());
        return qAbs(shown.red() - colour.red()) < 24 && qAbs(shown.green() - colour.green()) < 24
            && qAbs(shown.blue() - colour.blue()) < 24;
    };
    QImage frame = decoded.next();
    while (!frame.isNull() && shows(frame, before))
        frame = decoded.next();
    ASSERT_FALSE(frame.isNull()) << "the second picture never came";
    EXPECT_TRUE(shows(frame, after));
}
