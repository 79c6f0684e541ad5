#include "platform/room/remotemedia.h"

#include "support/benchfigure.h"
#include "support/logcapture.h"
#include "support/memoryuse.h"
#include "support/runtask.h"

#include <atomic>

#include <gst/gst.h>

#include <gtest/gtest.h>

using namespace quorl;
using namespace std::chrono_literals;

namespace {

// Media as a subscriber connection hands it over: RTP on a pad, waiting to be linked.
struct Incoming
{
    const char *name;
    const char *source;
    const char *caps;
    bool video;
};

bool isGreen(const QColor &colour)
{
    return colour.red() < 60 && colour.green() > 100 && colour.blue() < 60;
}

} // namespace

TEST(RemoteMedia, DecodesWhatItSaysItPlays)
{
    const Incoming incoming[] = {
        {"VP8", "vp8enc deadline=1 ! rtpvp8pay",
         "application/x-rtp,media=video,encoding-name=VP8,clock-rate=90000,payload=96", true},
        {"VP9", "vp9enc deadline=1 ! rtpvp9pay",
         "application/x-rtp,media=video,encoding-name=VP9,clock-rate=90000,payload=98", true},
        {"Opus", "audioconvert ! opusenc ! rtpopuspay",
         "application/x-rtp,media=audio,encoding-name=OPUS,clock-rate=48000,payload=111", false},
    };
    // (Debian's H.264 encoder fails here, so that decoder goes untested.)
    for (const Incoming &media : incoming) {
        SCOPED_TRACE(media.name);
        EXPECT_TRUE(
            RemoteMedia::playableEncodings().contains(QString::fromUtf8(media.name).toUpper()));
        auto played = std::make_shared<std::atomic_int>(0);
        RemoteMedia remote([played] {
            GstElement *sink = gst_element_factory_make("fakesink", nullptr);
            g_object_set(sink, "sync", FALSE, "signal-handoffs", TRUE, nullptr);
            g_signal_connect(sink, "handoff",
                             G_CALLBACK(+[](GstElement *, GstBuffer *, GstPad *, gpointer data) {
                                 ++*static_cast<std::atomic_int *>(data);
                             }),
                             played.get());
            return sink;
        });
        const QByteArray description
            = QByteArray(media.video ? "videotestsrc is-live=true pattern=solid-color "
                                       "foreground-color=0xff00ff00 ! video/x-raw,width=160,"
                                       "height=120,framerate=15/1 ! videoconvert ! "
                                     : "audiotestsrc is-live=true ! ")
            + media.source + " ! capsfilter caps=\"" + media.caps + "\"";
        GError *error = nullptr;
        GstElement *source = gst_parse_bin_from_description(description.constData(), TRUE, &error);
        ASSERT_TRUE(source) << (error ? error->message : "");
        GstElement *pipeline = gst_pipeline_new(nullptr);
        gst_bin_add(GST_BIN(pipeline), source);
        GstPad *pad = gst_element_get_static_pad(source, "src");
        remote.padHandler()(pipeline, pad, QStringLiteral("3"));
        gst_object_unref(pad);
        gst_element_set_state(pipeline, GST_STATE_PLAYING);

        const auto frames = remote.takeVideo(QStringLiteral("3"));
        if (media.video) {
            ASSERT_TRUE(frames);
            EXPECT_TRUE(test::waitUntil(
                [&] {
                    const QImage frame = frames->latestFrame();
                    return frame.size() == QSize(160, 120) && isGreen(frame.pixelColor(80, 60));
                },
                5s));
            EXPECT_FALSE(remote.takeVideo(QStringLiteral("3")));
        } else {
            EXPECT_FALSE(frames);
            EXPECT_TRUE(test::waitUntil([&] { return *played > 5; }, 5s));
        }
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
    }
}

// A speaker waits for its first sound before it counts as playing, and the pipeline reports
// itself paused until then: a muted partner's microphone can hold it there for the whole
// session. A share that starts meanwhile is shown all the same.
TEST(RemoteMedia, AShareThatStartsWhileTheSpeakerWaitsForSoundIsShown)
{
    gst_init(nullptr, nullptr);
    RemoteMedia remote([] { return gst_element_factory_make("fakesink", nullptr); });
    GstElement *pipeline = gst_pipeline_new(nullptr);
    // A microphone that sends nothing.
    GstElement *silent = gst_parse_bin_from_description(
        "appsrc is-live=true ! capsfilter caps=\"application/x-rtp,media=audio,"
        "encoding-name=OPUS,clock-rate=48000,payload=111\"",
        TRUE, nullptr);
    // Playing before its sources came, as a subscriber connection's pipeline is.
    ASSERT_EQ(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_SUCCESS);
    gst_bin_add(GST_BIN(pipeline), silent);
    gst_element_set_state(silent, GST_STATE_PLAYING);
    GstPad *audio = gst_element_get_static_pad(silent, "src");
    remote.padHandler()(pipeline, audio, QStringLiteral("1"));
    gst_object_unref(audio);

    GError *error = nullptr;
    GstElement *share = gst_parse_bin_from_description(
        "videotestsrc is-live=true pattern=solid-color foreground-color=0xff00ff00 ! "
        "video/x-raw,width=160,height=120,framerate=15/1 ! vp8enc deadline=1 ! rtpvp8pay ! "
        "capsfilter caps=\"application/x-rtp,media=video,encoding-name=VP8,clock-rate=90000,"
        "payload=96\"",
        TRUE, &error);
    ASSERT_TRUE(share) << (error ? error->message : "");
    gst_bin_add(GST_BIN(pipeline), share);
    GstPad *video = gst_element_get_static_pad(share, "src");
    remote.padHandler()(pipeline, video, QStringLiteral("2"));
    gst_object_unref(video);
    gst_element_set_state(share, GST_STATE_PLAYING);

    const auto frames = remote.takeVideo(QStringLiteral("2"));
    ASSERT_TRUE(frames);
    EXPECT_TRUE(test::waitUntil(
        [&] {
            const QImage frame = frames->latestFrame();
            return frame.size() == QSize(160, 120) && isGreen(frame.pixelColor(80, 60));
        },
        10s));
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
}

// A partner's share larger than a 4K display would take the decoder gigabytes: it is not decoded,
// and the log says so once.
TEST(RemoteMedia, LeavesAPictureLargerThanA4kDisplayUndecoded)
{
    struct Share
    {
        const char *name;
        int width;
        int height;
        bool shown;
    };
    const Share shares[] = {
        {"a 4K display", 3840, 2160, true},
        {"larger than that", 4000, 2400, false},
    };
    gst_init(nullptr, nullptr);
    for (const Share &share : shares) {
        SCOPED_TRACE(share.name);
        test::LogCapture log;
        RemoteMedia remote({});
        const QByteArray description
            = QStringLiteral(
                  "videotestsrc is-live=true pattern=solid-color "
                  "foreground-color=0xff00ff00 ! video/x-raw,width=%1,height=%2,"
                  "framerate=5/1 ! videoconvert ! vp8enc deadline=1 cpu-used=16 ! rtpvp8pay ! "
                  "capsfilter caps=\"application/x-rtp,media=video,encoding-name=VP8,"
                  "clock-rate=90000,payload=96\"")
                  .arg(share.width)
                  .arg(share.height)
                  .toUtf8();
        GError *error = nullptr;
        GstElement *source = gst_parse_bin_from_description(description.constData(), TRUE, &error);
        ASSERT_TRUE(source) << (error ? error->message : "");
        GstElement *pipeline = gst_pipeline_new(nullptr);
        gst_bin_add(GST_BIN(pipeline), source);
        GstPad *pad = gst_element_get_static_pad(source, "src");
        remote.padHandler()(pipeline, pad, QStringLiteral("1"));
        std::atomic_int packets = 0;
        gst_pad_add_probe(
            pad, GST_PAD_PROBE_TYPE_BUFFER,
            [](GstPad *, GstPadProbeInfo *, gpointer count) {
                ++*static_cast<std::atomic_int *>(count);
                return GST_PAD_PROBE_OK;
            },
            &packets, nullptr);
        gst_object_unref(pad);
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
        const auto frames = remote.takeVideo(QStringLiteral("1"));
        ASSERT_TRUE(frames);
        const auto told = [&] {
            int lines = 0;
            for (const auto &line : log.lines())
                lines += line.text.contains(u"not shown: larger than a 4K display");
            return lines;
        };
        if (share.shown) {
            EXPECT_TRUE(test::waitUntil(
                [&] { return frames->latestFrame().size() == QSize(3840, 2160); }, 20s));
            EXPECT_EQ(told(), 0);
        } else {
            ASSERT_TRUE(test::waitUntil([&] { return told() > 0; }, 20s));
            // More frames come, and the decoder sees none of them.
            const int before = packets;
            EXPECT_TRUE(test::waitUntil([&] { return packets > before + 10; }, 20s));
            EXPECT_TRUE(frames->latestFrame().isNull());
            EXPECT_EQ(told(), 1);
        }
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
    }
}

// Not a check: the memory a partner's 5K share costs this side, printed when QUORL_MEASURE is
// set. The reference is the same stream made and dropped without anything receiving it.
TEST(RemoteMedia, MeasuresMemoryOfAShareLargerThanA4kDisplay)
{
    if (qEnvironmentVariableIsEmpty("QUORL_MEASURE"))
        GTEST_SKIP() << "set QUORL_MEASURE=1 to measure";
    gst_init(nullptr, nullptr);
    const auto heapGrowth = [](bool received) {
        RemoteMedia remote({});
        GstElement *source = gst_parse_bin_from_description(
            "videotestsrc is-live=true pattern=ball ! video/x-raw,width=5120,height=2880,"
            "framerate=2/1 ! videoconvert ! vp8enc deadline=1 ! rtpvp8pay ! "
            "capsfilter caps=\"application/x-rtp,media=video,encoding-name=VP8,"
            "clock-rate=90000,payload=96\"",
            TRUE, nullptr);
        GstElement *pipeline = gst_pipeline_new(nullptr);
        gst_bin_add(GST_BIN(pipeline), source);
        GstPad *pad = gst_element_get_static_pad(source, "src");
        if (received) {
            remote.padHandler()(pipeline, pad, QStringLiteral("1"));
        } else {
            GstElement *sink = gst_element_factory_make("fakesink", nullptr);
            gst_bin_add(GST_BIN(pipeline), sink);
            GstPad *sinkPad = gst_element_get_static_pad(sink, "sink");
            gst_pad_link(pad, sinkPad);
            gst_object_unref(sinkPad);
        }
        gst_object_unref(pad);
        const qint64 before = test::MemoryUse::liveHeapBytes();
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
        test::waitUntil([] { return false; }, 5s);
        const qint64 grown = test::MemoryUse::liveHeapBytes() - before;
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
        return grown / (1024.0 * 1024.0);
    };
    const double sent = heapGrowth(false);
    const double received = heapGrowth(true);
    test::printFigure(QStringLiteral("heap in use while a 5120x2880 share arrives for 5 s"),
                      received, QStringLiteral("MB"),
                      QStringLiteral("the same stream made and dropped, nobody receiving"), sent,
                      QStringLiteral("no more than the reference and a few MB"));
}
