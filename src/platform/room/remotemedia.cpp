#include "remotemedia.h"

#include "freedmemory.h"
#include "pipelinestate.h"

#include "api/log.h"

#include <QMap>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <initializer_list>
#include <mutex>
#include <vector>

namespace quorl {

struct RemoteMedia::Shared
{
    SpeakerFactory speaker;
    std::mutex mutex;
    QMap<QString, std::shared_ptr<VideoFrameFeed>> videos;
};

namespace {

struct VideoDecoder
{
    const char *encoding;
    const char *depayloader;
    const char *decoder;
};

// What Debian's plugins decode of what browsers and SDKs send.
constexpr VideoDecoder videoDecoders[] = {
    {"VP8", "rtpvp8depay", "vp8dec"},
    {"VP9", "rtpvp9depay", "vp9dec"},
    {"H264", "rtph264depay", "openh264dec"},
};

// The elements one remote track's media goes through, held for as long as this lives.
struct Chain
{
    explicit Chain(const std::vector<GstElement *> &members)
    {
        for (GstElement *element : members)
            elements.push_back(GST_ELEMENT(gst_object_ref(element)));
    }
    ~Chain()
    {
        for (GstElement *element : elements)
            gst_object_unref(element);
    }
    Chain(const Chain &) = delete;
    Chain &operator=(const Chain &) = delete;

    std::vector<GstElement *> elements;
};

// Runs on a thread of GStreamer's own: a chain cannot stop itself from its streaming thread.
void removeChain(GstElement *pipeline, gpointer data)
{
    const Chain &chain = *static_cast<Chain *>(data);
    for (GstElement *element : chain.elements)
        gst_element_set_state(element, GST_STATE_NULL);
    for (GstElement *element : chain.elements)
        if (GST_ELEMENT_PARENT(element) == pipeline)
            gst_bin_remove(GST_BIN(pipeline), element);
}

// A track ends with the end of its stream (its m-line stopped sending); what decoded it goes
// then, not with the connection, or each ended share would keep its decoder and frames.
GstPadProbeReturn onChainEnd(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) != GST_EVENT_EOS)
        return GST_PAD_PROBE_OK;
    // The chain is alive here: its first element is handling the event.
    const auto &members = *static_cast<std::vector<GstElement *> *>(data);
    if (GstObject *pipeline = gst_object_get_parent(GST_OBJECT(members.front()))) {
        gst_element_call_async(GST_ELEMENT(pipeline), removeChain, new Chain(members),
                               [](gpointer chain) {
                                   delete static_cast<Chain *>(chain);
                                   FreedMemory::giveBack();
                               });
        gst_object_unref(pipeline);
    }
    return GST_PAD_PROBE_REMOVE;
}

// Adds the elements to `pipeline` in a chain fed by `pad`, which goes again when the stream
// ends; when one is missing, adds nothing and returns false.
bool attach(GstElement *pipeline, GstPad *pad, std::initializer_list<GstElement *> chain)
{
    bool complete = true;
    for (GstElement *element : chain)
        complete = complete && element;
    if (!complete) {
        for (GstElement *element : chain)
            if (element)
                gst_object_unref(gst_object_ref_sink(element));
        return false;
    }
    GstElement *previous = nullptr;
    for (GstElement *element : chain) {
        gst_bin_add(GST_BIN(pipeline), element);
        if (previous)
            gst_element_link(previous, element);
        previous = element;
    }
    for (auto it = std::rbegin(chain); it != std::rend(chain); ++it)
        startWithPipeline(*it);
    GstPad *sink = gst_element_get_static_pad(*chain.begin(), "sink");
    // Not holding the elements: the chain would otherwise keep itself alive.
    gst_pad_add_probe(sink, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, onChainEnd,
                      new std::vector<GstElement *>(chain),
                      [](gpointer data) { delete static_cast<std::vector<GstElement *> *>(data); });
    gst_pad_link(pad, sink);
    gst_object_unref(sink);
    return true;
}

GstElement *make(const char *factory)
{
    return gst_element_factory_make(factory, nullptr);
}

GstElement *discarding()
{
    GstElement *sink = make("fakesink");
    g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
    return sink;
}

struct MappedFrame
{
    GstVideoFrame frame;
};

// The sample's picture as an image over the same memory; the image keeps the buffer.
QImage imageOf(GstSample *sample)
{
    GstVideoInfo info;
    if (!gst_video_info_from_caps(&info, gst_sample_get_caps(sample)))
        return QImage();
    auto *mapped = new MappedFrame;
    if (!gst_video_frame_map(&mapped->frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ)) {
        delete mapped;
        return QImage();
    }
    return QImage(
        static_cast<const uchar *>(GST_VIDEO_FRAME_PLANE_DATA(&mapped->frame, 0)),
        GST_VIDEO_FRAME_WIDTH(&mapped->frame), GST_VIDEO_FRAME_HEIGHT(&mapped->frame),
        GST_VIDEO_FRAME_PLANE_STRIDE(&mapped->frame, 0), QImage::Format_RGB32,
        [](void *data) {
            auto *mapped = static_cast<MappedFrame *>(data);
            gst_video_frame_unmap(&mapped->frame);
            delete mapped;
        },
        mapped);
}

GstFlowReturn onVideoSample(GstAppSink *sink, gpointer data)
{
    GstSample *sample = gst_app_sink_pull_sample(sink);
    if (!sample)
        return GST_FLOW_OK;
    const QImage frame = imageOf(sample);
    gst_sample_unref(sample);
    if (!frame.isNull())
        (*static_cast<std::shared_ptr<VideoFrameFeed> *>(data))->deliver(frame);
    return GST_FLOW_OK;
}

GstElement *frameSink(const std::shared_ptr<VideoFrameFeed> &feed)
{
    GstElement *sink = make("appsink");
    // BGRx is QImage's RGB32 in memory. Frames are shown as they come, the newest only.
    GstCaps *caps = gst_caps_from_string("video/x-raw,format=BGRx");
    g_object_set(sink, "caps", caps, "sync", FALSE, "async", FALSE, "max-buffers", 1u, "drop", TRUE,
                 nullptr);
    gst_caps_unref(caps);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = onVideoSample;
    gst_app_sink_set_callbacks(
        GST_APP_SINK(sink), &callbacks, new std::shared_ptr<VideoFrameFeed>(feed),
        [](gpointer data) { delete static_cast<std::shared_ptr<VideoFrameFeed> *>(data); });
    return sink;
}

bool attachAudio(GstElement *pipeline, GstPad *pad, GstElement *speaker)
{
    GstElement *decoder = make("opusdec");
    if (decoder)
        g_object_set(decoder, "use-inband-fec", TRUE, "plc", TRUE, nullptr);
    return attach(pipeline, pad,
                  {make("rtpopusdepay"), decoder, make("queue"), make("audioconvert"),
                   make("audioresample"), speaker});
}

// The largest picture decoded: a 4K display. A partner's larger share (9999 × 9999, say) would
// take the decoder gigabytes of frames; its frames are dropped before they reach it.
constexpr qint64 largestPicture = qint64(3840) * 2160;

// Drops a VP8 stream's frames from a key frame over the largest picture on, up to a key frame
// within it, and says so once. The size is in the key frame's header, read before decoding.
struct SizeBound
{
    bool dropping = false;
    bool told = false;

    static GstPadProbeReturn onFrame(GstPad *, GstPadProbeInfo *info, gpointer data)
    {
        auto &bound = *static_cast<SizeBound *>(data);
        GstMapInfo map;
        GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
            return GST_PAD_PROBE_OK;
        // A key frame: bit 0 clear, then the start code 9d 01 2a and 14-bit width and height.
        const uint8_t *bytes = map.data;
        const bool key = map.size >= 10 && (bytes[0] & 1) == 0 && bytes[3] == 0x9d
            && bytes[4] == 0x01 && bytes[5] == 0x2a;
        if (key) {
            const int width = (bytes[6] | bytes[7] << 8) & 0x3fff;
            const int height = (bytes[8] | bytes[9] << 8) & 0x3fff;
            bound.dropping = qint64(width) * height > largestPicture;
            if (bound.dropping && !std::exchange(bound.told, true))
                qCInfo(Log::media) << "remote video of" << width << "x" << height
                                   << "not shown: larger than a 4K display";
        }
        gst_buffer_unmap(buffer, &map);
        return bound.dropping ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
    }
};

bool attachVideo(GstElement *pipeline, GstPad *pad, const VideoDecoder &codec,
                 const std::shared_ptr<VideoFrameFeed> &feed)
{
    GstElement *depayloader = make(codec.depayloader);
    // After a loss, wait for and ask for a key frame rather than decode into a smeared picture.
    if (depayloader
        && g_object_class_find_property(G_OBJECT_GET_CLASS(depayloader), "request-keyframe"))
        g_object_set(depayloader, "request-keyframe", TRUE, "wait-for-keyframe", TRUE, nullptr);
    GstElement *decoder = make(codec.decoder);
    if (decoder
        && g_object_class_find_property(G_OBJECT_GET_CLASS(decoder), "discard-corrupted-frames"))
        g_object_set(decoder, "discard-corrupted-frames", TRUE, nullptr);
    if (decoder && g_strcmp0(codec.encoding, "VP8") == 0) {
        GstPad *sink = gst_element_get_static_pad(decoder, "sink");
        gst_pad_add_probe(sink, GST_PAD_PROBE_TYPE_BUFFER, SizeBound::onFrame, new SizeBound,
                          [](gpointer bound) { delete static_cast<SizeBound *>(bound); });
        gst_object_unref(sink);
    }
    return attach(pipeline, pad, {depayloader, decoder, make("videoconvert"), frameSink(feed)});
}

} // namespace

RemoteMedia::RemoteMedia(SpeakerFactory speaker)
    : m_shared(std::make_shared<Shared>())
{
    m_shared->speaker = std::move(speaker);
}

QStringList RemoteMedia::playableEncodings()
{
    gst_init(nullptr, nullptr);
    const auto installed = [](const char *factory) {
        GstElementFactory *found = gst_element_factory_find(factory);
        if (found)
            gst_object_unref(found);
        return found != nullptr;
    };
    QStringList encodings;
    if (installed("rtpopusdepay") && installed("opusdec"))
        encodings.append(QStringLiteral("OPUS"));
    for (const VideoDecoder &codec : videoDecoders)
        if (installed(codec.depayloader) && installed(codec.decoder))
            encodings.append(QString::fromUtf8(codec.encoding));
    return encodings;
}

PeerConnection::PadHandler RemoteMedia::padHandler() const
{
    return [shared = m_shared](GstElement *pipeline, GstPad *pad, const QString &mid) {
        GstCaps *caps = gst_pad_get_current_caps(pad);
        if (!caps)
            caps = gst_pad_query_caps(pad, nullptr);
        QString media;
        QByteArray encoding;
        if (const GstStructure *structure
            = gst_caps_get_size(caps) > 0 ? gst_caps_get_structure(caps, 0) : nullptr) {
            media = QString::fromUtf8(gst_structure_get_string(structure, "media"));
            encoding = QByteArray(gst_structure_get_string(structure, "encoding-name")).toUpper();
        }
        gst_caps_unref(caps);

        bool attached = false;
        if (media == u"audio" && encoding == "OPUS") {
            GstElement *speaker = shared->speaker ? shared->speaker() : make("autoaudiosink");
            attached = attachAudio(pipeline, pad, speaker);
        } else if (media == u"video") {
            for (const VideoDecoder &codec : videoDecoders) {
                if (encoding != codec.encoding)
                    continue;
                auto feed = std::make_shared<VideoFrameFeed>();
                attached = attachVideo(pipeline, pad, codec, feed);
                if (attached) {
                    std::lock_guard lock(shared->mutex);
                    shared->videos.insert(mid, feed);
                }
            }
        }
        if (!attached) {
            qCInfo(Log::media) << "remote media not decoded:" << media << encoding;
            attach(pipeline, pad, {discarding()});
        }
    };
}

std::shared_ptr<VideoFrameFeed> RemoteMedia::takeVideo(const QString &mid)
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->videos.take(mid);
}

} // namespace quorl
