#include "platform/room/videoframeencoder.h"

#include <QFile>

#include <atomic>
#include <thread>

#include <gst/gst.h>

#include <gtest/gtest.h>

using namespace quorl;
using namespace std::chrono_literals;

namespace {

// Resident memory of this process.
qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    return statm.readAll().split(' ').value(1).toLongLong() * 4096;
}

// The encoder in a pipeline whose far end takes `consumerDelay` per packet (a slow network or a
// slow machine), counting what comes out.
struct Harness
{
    Harness(QSize size, std::chrono::microseconds consumerDelay)
        : encoder(size, 15)
    {
        pipeline = gst_pipeline_new(nullptr);
        GstElement *slow = gst_element_factory_make("identity", nullptr);
        g_object_set(slow, "sleep-time", guint(consumerDelay.count()), nullptr);
        GstElement *depayloader = gst_element_factory_make("rtpvp8depay", nullptr);
        GstElement *sink = gst_element_factory_make("fakesink", nullptr);
        g_object_set(sink, "sync", FALSE, "signal-handoffs", TRUE, nullptr);
        g_signal_connect(sink, "handoff",
                         G_CALLBACK(+[](GstElement *, GstBuffer *, GstPad *, gpointer data) {
                             ++*static_cast<std::atomic_int *>(data);
                         }),
                         &frames);
        gst_bin_add_many(GST_BIN(pipeline), encoder.bin(), slow, depayloader, sink, nullptr);
        gst_element_link_many(encoder.bin(), slow, depayloader, sink, nullptr);
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
    }
    ~Harness()
    {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
    }

    // Pushes a new frame (as a capturer would: fresh memory each time) every `interval`, early
    // and late by `jitter` in turn.
    void pushFor(std::chrono::milliseconds duration, std::chrono::milliseconds interval, QSize size,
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
    }

    VideoFrameEncoder encoder;
    GstElement *pipeline = nullptr;
    std::atomic_int frames = 0;
};

} // namespace

TEST(VideoFrameEncoder, EncodesAtTheTracksRate)
{
    struct Source
    {
        const char *name;
        std::chrono::milliseconds interval;
        std::chrono::milliseconds jitter;
        int least;
        int most;
    };
    // Two seconds of frames at 15 a second are 30.
    const Source sources[] = {
        {"a source at about 100 frames a second", 10ms, 0ms, 24, 32},
        // The scheduling jitter of a real capture loop costs no frames (a strict gate would pass
        // only half of them); the slack is for a loaded test machine that pushes late.
        {"a source at the track's rate", 66ms, 12ms, 27, 31},
    };
    const QSize size(320, 180);
    for (const Source &source : sources) {
        SCOPED_TRACE(source.name);
        Harness harness(size, 0us);
        harness.pushFor(2s, source.interval, size, source.jitter);
        std::this_thread::sleep_for(200ms);
        EXPECT_GE(harness.frames, source.least);
        EXPECT_LE(harness.frames, source.most);
    }
}

TEST(VideoFrameEncoder, DoesNotQueueFramesItCannotKeepUpWith)
{
    const QSize size(1280, 720);
    // The far end takes 200 ms per packet: the encoder gets far fewer frames through than
    // arrive, even at the track's rate.
    Harness harness(size, 200ms);
    harness.pushFor(500ms, 10ms, size);
    const qint64 before = residentBytes();
    harness.pushFor(2s, 10ms, size);
    const qint64 grown = residentBytes() - before;
    // Queued without bound this would be some 20 frames of 3.7 MB.
    EXPECT_LT(grown, 20 * 1024 * 1024) << grown;
}
