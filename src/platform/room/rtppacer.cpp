#include "rtppacer.h"

#include <gst/gst.h>

#include <algorithm>

namespace quorl {

RtpPacer::RtpPacer(std::uint64_t bitsPerSecond)
    : m_bitsPerSecond(std::max<std::uint64_t>(bitsPerSecond, 1))
{
}

std::uint64_t RtpPacer::departure(std::uint64_t time, std::size_t bytes)
{
    const std::uint64_t leaves = std::max(time, m_free);
    m_free = leaves + std::uint64_t(bytes) * 8 * GST_SECOND / m_bitsPerSecond;
    return leaves;
}

namespace {

struct PacerElement
{
    GstElement *element;
    RtpPacer pacer;
};

// A packet leaves no earlier than it reaches the pacer: one that waited for the encoder or for
// the connection would otherwise leave at once with all the others that waited.
GstPadProbeReturn restamp(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    auto &paced = *static_cast<PacerElement *>(data);
    GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (!GST_BUFFER_PTS_IS_VALID(buffer))
        return GST_PAD_PROBE_OK;
    GstClockTime time = GST_BUFFER_PTS(buffer);
    const GstClockTime now = gst_element_get_current_running_time(paced.element);
    if (GST_CLOCK_TIME_IS_VALID(now))
        time = std::max(time, now);
    buffer = gst_buffer_make_writable(buffer);
    GST_BUFFER_PTS(buffer) = paced.pacer.departure(time, gst_buffer_get_size(buffer));
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    return GST_PAD_PROBE_OK;
}

} // namespace

GstElement *createRtpPacerElement(std::uint64_t bitsPerSecond)
{
    // identity takes lists a packet at a time, so each packet gets a time of its own.
    GstElement *identity = gst_element_factory_make("identity", nullptr);
    g_object_set(identity, "silent", TRUE, nullptr);
    GstPad *src = gst_element_get_static_pad(identity, "src");
    gst_pad_add_probe(src, GST_PAD_PROBE_TYPE_BUFFER, restamp,
                      new PacerElement{identity, RtpPacer(bitsPerSecond)},
                      [](gpointer data) { delete static_cast<PacerElement *>(data); });
    gst_object_unref(src);
    return identity;
}

} // namespace quorl
