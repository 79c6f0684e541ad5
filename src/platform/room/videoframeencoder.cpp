#include "videoframeencoder.h"

#include "keyframerequests.h"
#include "rtpextensions.h"
#include "rtppacer.h"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <algorithm>
#include <mutex>

namespace quorl {

using namespace std::chrono_literals;

struct VideoFrameEncoder::Latest : std::enable_shared_from_this<VideoFrameEncoder::Latest>
{
    explicit Latest(GstElement *source, GstElement *encoder)
        : appsrc(GST_ELEMENT(gst_object_ref(source)))
        , encoderSrc(gst_element_get_static_pad(encoder, "src"))
    {
    }
    ~Latest()
    {
        gst_object_unref(encoderSrc);
        gst_object_unref(appsrc);
    }

    // Hands the frame to the encoder without copying it; the buffer keeps the image alive.
    void push(const QImage &image)
    {
        auto *held = new QImage(image);
        GstBuffer *buffer = gst_buffer_new_wrapped_full(
            GST_MEMORY_FLAG_READONLY, const_cast<uchar *>(held->constBits()),
            gsize(held->sizeInBytes()), 0, gsize(held->sizeInBytes()), held,
            [](gpointer data) { delete static_cast<QImage *>(data); });
        gst_app_src_push_buffer(GST_APP_SRC(appsrc), buffer);
    }

    // A lost packet shows only when a later one comes, and after the last frame of a change none
    // may come for a second (a still screen hands its picture again once a second): the receiver
    // would wait that long for the rest of the picture. So the frame is handed once more, a little
    // after a frame no other followed. Called with the mutex held.
    void pushThenRepeat(const QImage &image)
    {
        push(image);
        held = false;
        const quint64 generation = ++pushes;
        GstClock *clock = gst_system_clock_obtain();
        GstClockID repeat = gst_clock_new_single_shot_id(
            clock, gst_clock_get_time(clock) + GST_MSECOND * GstClockTime(repeatAfter.count()));
        gst_object_unref(clock);
        gst_clock_id_wait_async(
            repeat,
            [](GstClock *, GstClockTime, GstClockID, gpointer data) -> gboolean {
                const auto &[weak, generation] = *static_cast<Pending *>(data);
                if (const std::shared_ptr<Latest> latest = weak.lock()) {
                    std::lock_guard lock(latest->mutex);
                    if (latest->pushes != generation || latest->stopped)
                        return TRUE;
                    if (latest->held)
                        latest->pushThenRepeat(latest->frame);
                    else
                        latest->push(latest->frame);
                }
                return TRUE;
            },
            new Pending{weak_from_this(), generation},
            [](gpointer data) { delete static_cast<Pending *>(data); });
        gst_clock_id_unref(repeat);
    }

    static GstPadProbeReturn onUpstreamEvent(GstPad *, GstPadProbeInfo *info, gpointer data);

    static constexpr std::chrono::milliseconds repeatAfter{150};
    using Pending = std::pair<std::weak_ptr<Latest>, quint64>;

    GstElement *appsrc;
    GstPad *encoderSrc;
    KeyFrameRequests requests{300ms};
    std::mutex mutex;
    QImage frame;
    // Whether `frame` came over the track's rate and waits for the repeat to go.
    bool held = false;
    quint64 pushes = 0;
    bool stopped = false;
};

GstPadProbeReturn VideoFrameEncoder::Latest::onUpstreamEvent(GstPad *, GstPadProbeInfo *info,
                                                             gpointer data)
{
    GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info);
    if (!gst_video_event_is_force_key_unit(event))
        return GST_PAD_PROBE_OK;
    Latest &latest = **static_cast<std::shared_ptr<Latest> *>(data);
    if (!latest.requests.admit(KeyFrameRequests::Clock::now()))
        return GST_PAD_PROBE_DROP;
    // The encoder takes the request before the frame is pushed, so that very frame is the key
    // frame.
    gst_pad_send_event(latest.encoderSrc, gst_event_ref(event));
    std::lock_guard lock(latest.mutex);
    if (!latest.stopped && !latest.frame.isNull())
        latest.pushThenRepeat(latest.frame);
    return GST_PAD_PROBE_DROP;
}

VideoFrameEncoder::VideoFrameEncoder(QSize size, int fps)
    : m_size(size)
    , m_fps(fps > 0 ? fps : 15)
    , m_gate(m_fps)
    , m_ssrc(g_random_int())
{
    gst_init(nullptr, nullptr);
    m_bin = GST_ELEMENT(gst_object_ref_sink(gst_bin_new(nullptr)));
    m_appsrc = gst_element_factory_make("appsrc", nullptr);
    GstCaps *caps = gst_caps_new_simple(
        "video/x-raw", "format", G_TYPE_STRING, "BGRA", "width", G_TYPE_INT, size.width(), "height",
        G_TYPE_INT, size.height(), "framerate", GST_TYPE_FRACTION, m_fps, 1, nullptr);
    g_object_set(m_appsrc, "caps", caps, "is-live", TRUE, "format", GST_FORMAT_TIME, "do-timestamp",
                 TRUE, "max-bytes", guint64(size.width()) * size.height() * 4 * 2, nullptr);
    gst_util_set_object_arg(G_OBJECT(m_appsrc), "leaky-type", "downstream");
    gst_caps_unref(caps);
    GstElement *convert = gst_element_factory_make("videoconvert", nullptr);
    GstElement *encoder = gst_element_factory_make("vp8enc", nullptr);
    // Real time at the fastest setting (one 1080p frame costs ~17 ms of one core; more threads
    // only cost more in all), and a key frame every two seconds so a late subscriber sees a
    // picture soon.
    g_object_set(encoder, "deadline", gint64(1), "cpu-used", 16, "threads", 1, "keyframe-max-dist",
                 m_fps * 2, "lag-in-frames", 0, nullptr);
    // About what browsers spend on a shared screen: 2.5 Mbit/s for 1080p at 15 frames a second.
    const double bits = double(size.width()) * size.height() * m_fps * 0.08;
    g_object_set(encoder, "target-bitrate", int(std::clamp(bits, 150'000.0, 3'000'000.0)), nullptr);
    gst_util_set_object_arg(G_OBJECT(encoder), "end-usage", "cbr");
    // Text must stay readable: a page turned right after a key frame found the rate control short
    // of bits, and its coarsest quantizer made the page a blur for seconds. This floor lets such a
    // frame overshoot; busy content (a video in the window) runs up to about 1.8 times the rate.
    g_object_set(encoder, "max-quantizer", 50, nullptr);
    GstElement *payloader = gst_element_factory_make("rtpvp8pay", nullptr);
    g_object_set(payloader, "pt", 96, "ssrc", m_ssrc, "mtu", 1200, nullptr);
    // The service rewrites VP8 descriptors and expects picture ids as browsers send them.
    gst_util_set_object_arg(G_OBJECT(payloader), "picture-id-mode", "15-bit");
    m_midExtension = RtpExtensions::addToVideo(payloader);
    m_latest = std::make_shared<Latest>(m_appsrc, encoder);
    GstPad *payloaderSrc = gst_element_get_static_pad(payloader, "src");
    gst_pad_add_probe(payloaderSrc, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, Latest::onUpstreamEvent,
                      new std::shared_ptr<Latest>(m_latest),
                      [](gpointer data) { delete static_cast<std::shared_ptr<Latest> *>(data); });
    gst_object_unref(payloaderSrc);
    // A frame's packets leave at 20 Mbit/s at most rather than all at once: a page of text is a
    // few hundred of them.
    GstElement *pacer = createRtpPacerElement(20'000'000);
    gst_bin_add_many(GST_BIN(m_bin), m_appsrc, convert, encoder, payloader, pacer, nullptr);
    gst_element_link_many(m_appsrc, convert, encoder, payloader, pacer, nullptr);
    GstPad *src = gst_element_get_static_pad(pacer, "src");
    gst_element_add_pad(m_bin, gst_ghost_pad_new("src", src));
    gst_object_unref(src);
}

VideoFrameEncoder::~VideoFrameEncoder()
{
    gst_object_unref(m_bin);
}

QString VideoFrameEncoder::rtpCaps() const
{
    return QStringLiteral("application/x-rtp,media=video,encoding-name=VP8,clock-rate=90000,"
                          "payload=96,ssrc=(uint)%1")
               .arg(m_ssrc)
        + RtpExtensions::videoCapsFields();
}

void VideoFrameEncoder::setMid(const QString &mid)
{
    RtpExtensions::setMid(m_midExtension, mid);
}

void VideoFrameEncoder::push(const QImage &frame)
{
    if (frame.size() != m_size)
        return;
    const bool admitted = m_gate.admit(FrameRateGate::Clock::now());
    // These three are BGRA (or BGRx) in memory already, and the alpha byte is not encoded; rows
    // must be packed as the caps say.
    const bool bgra = frame.format() == QImage::Format_ARGB32
        || frame.format() == QImage::Format_RGB32
        || frame.format() == QImage::Format_ARGB32_Premultiplied;
    const bool packed = frame.bytesPerLine() == qsizetype(frame.width()) * 4;
    const QImage image = bgra && packed ? frame
        : bgra                          ? frame.copy()
                                        : frame.convertToFormat(QImage::Format_ARGB32);
    std::lock_guard lock(m_latest->mutex);
    if (m_latest->stopped)
        return;
    m_latest->frame = image;
    // A frame over the rate waits for the repeat of the last one, due within 150 ms: dropped, a
    // change that no other followed stayed unsent until a still screen handed it again a second
    // later.
    if (admitted)
        m_latest->pushThenRepeat(image);
    else
        m_latest->held = true;
}

void VideoFrameEncoder::stop()
{
    std::lock_guard lock(m_latest->mutex);
    m_latest->stopped = true;
    m_latest->frame = QImage();
}

} // namespace quorl
