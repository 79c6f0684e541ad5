#include "platform/room/remotemedia.h"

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
