#include "platform/room/rtppacer.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

using namespace quorl;

namespace {

constexpr std::uint64_t ms = 1'000'000;

} // namespace

// At 8 Mbit/s a packet of 1000 bytes takes 1 ms to leave.
TEST(RtpPacer, SpreadsAFramesPacketsAndLetsAPacketAfterAPauseGoAtOnce)
{
    struct Packet
    {
        std::uint64_t time;
        std::size_t bytes;
        std::uint64_t leaves;
    };
    const Packet packets[] = {
        // A frame of four packets, all stamped at 100 ms, leaves a packet a millisecond.
        {100 * ms, 1000, 100 * ms},
        {100 * ms, 1000, 101 * ms},
        {100 * ms, 1000, 102 * ms},
        {100 * ms, 500, 103 * ms},
        // The next frame's first packet comes while the last one still leaves.
        {103 * ms, 1000, 103 * ms + ms / 2},
        // After a pause, a packet leaves at its own time.
        {200 * ms, 1000, 200 * ms},
    };
    RtpPacer pacer(8'000'000);
    for (const Packet &packet : packets) {
        SCOPED_TRACE(packet.time);
        EXPECT_EQ(pacer.departure(packet.time, packet.bytes), packet.leaves);
    }
}

// Packets that waited before the pacer (for the encoder, or for the connection) carry a stamp
// from the past; they are spread from the moment they come, not sent at once as overdue.
TEST(RtpPacer, PacesPacketsThatComeLateFromWhenTheyCome)
{
    gst_init(nullptr, nullptr);
    GstElement *pipeline = gst_pipeline_new(nullptr);
    GstElement *source = gst_element_factory_make("appsrc", nullptr);
    g_object_set(source, "is-live", TRUE, "format", GST_FORMAT_TIME, nullptr);
    GstElement *pacer = createRtpPacerElement(8'000'000);
    GstElement *sink = gst_element_factory_make("appsink", nullptr);
    g_object_set(sink, "sync", FALSE, nullptr);
    gst_bin_add_many(GST_BIN(pipeline), source, pacer, sink, nullptr);
    ASSERT_TRUE(gst_element_link_many(source, pacer, sink, nullptr));
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const GstClockTime pushed = gst_element_get_current_running_time(pipeline);
    for (int i = 0; i < 3; ++i) {
        GstBuffer *packet = gst_buffer_new_allocate(nullptr, 1000, nullptr);
        GST_BUFFER_PTS(packet) = 0;
        gst_app_src_push_buffer(GST_APP_SRC(source), packet);
    }
    std::vector<GstClockTime> leaves;
    for (int i = 0; i < 3; ++i) {
        GstSample *sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 5 * GST_SECOND);
        ASSERT_TRUE(sample);
        leaves.push_back(GST_BUFFER_PTS(gst_sample_get_buffer(sample)));
        gst_sample_unref(sample);
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    // At least a millisecond apart: more if the packets came further apart (a loaded machine).
    EXPECT_GE(leaves[0], pushed);
    EXPECT_GE(leaves[1] - leaves[0], 1 * ms);
    EXPECT_GE(leaves[2] - leaves[1], 1 * ms);
}
