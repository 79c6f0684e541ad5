#include "pocketsphinxrecognizer.h"

#include "pocketsphinxdecoder.h"

#include "api/log.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThreadPool>

#include <gst/app/gstappsink.h>
#include <gst/base/gstadapter.h>
#include <gst/gst.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <span>
#include <vector>

namespace quorl {

namespace {

constexpr gsize blockBytes = PocketSphinxRecognizer::blockFrames * sizeof(int16_t);
// Audio waits here while the model loads or a block is decoded, so a live device never overruns.
constexpr guint64 backlog = 10 * GST_SECOND;

const char *const decoderCaps = "audio/x-raw,format=S16LE,layout=interleaved,rate=16000,channels=1";

template<typename Fn> void onMainThread(Fn fn)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
}

} // namespace

// The model of one recogniser, loaded once on the thread pool and shared by its dictations.
struct PocketSphinxRecognizer::Model
{
    explicit Model(QString directory)
        : directory(std::move(directory))
    {
    }

    const QString directory;
    std::mutex mutex;
    std::condition_variable settled;
    bool loading = false;
    std::unique_ptr<PocketSphinxDecoder> decoder;
    QString loadError;

    static void load(const std::shared_ptr<Model> &model)
    {
        {
            std::lock_guard lock(model->mutex);
            if (model->loading || model->decoder)
                return;
            model->loading = true;
            model->loadError.clear();
        }
        QThreadPool::globalInstance()->start([model] {
            std::unique_ptr<PocketSphinxDecoder> decoder;
            QString error;
            try {
                decoder = std::make_unique<PocketSphinxDecoder>(model->directory);
            } catch (const std::exception &e) {
                error = QString::fromUtf8(e.what());
            }
            std::lock_guard lock(model->mutex);
            model->decoder = std::move(decoder);
            model->loadError = error;
            model->loading = false;
            model->settled.notify_all();
        });
    }
};

// One running dictation. The decoding state belongs to the streaming thread, the decoder is
// used under the model's mutex, and the handler and the reports are guarded by `mutex`.
struct PocketSphinxRecognizer::Dictation
{
    Dictation(std::shared_ptr<Model> model, ResultHandler handler)
        : model(std::move(model))
        , handler(std::move(handler))
    {
    }
    ~Dictation() { g_object_unref(adapter); }

    // Streaming thread.
    const std::shared_ptr<Model> model;
    GstAdapter *adapter = gst_adapter_new();
    std::array<int16_t, blockFrames> block{};
    bool started = false;
    bool speaking = false;
    QString hypothesis;
    qint64 frames = 0;

    // Set by stop(); a wait for the model ends at once, a backlog is dropped.
    std::atomic<bool> cancelled = false;

    std::mutex mutex;
    ResultHandler handler;
    // Reports made before start() returned wait here, so a start that fails reports nothing.
    bool armed = false;
    std::vector<std::pair<std::optional<RecognitionResult>, std::optional<QString>>> early;
    bool done = false;

    void arm()
    {
        std::lock_guard lock(mutex);
        armed = true;
        for (const auto &[result, error] : std::exchange(early, {}))
            deliver(result, error);
    }

    void disarm()
    {
        std::lock_guard lock(mutex);
        handler = nullptr;
    }

    void cancel()
    {
        cancelled = true;
        // Taking the lock orders the flag before the wake-up of a thread waiting for the model.
        {
            std::lock_guard lock(model->mutex);
        }
        model->settled.notify_all();
    }

    void report(const std::optional<RecognitionResult> &result, const std::optional<QString> &error)
    {
        std::lock_guard lock(mutex);
        if (done || !handler)
            return;
        done = error || (result && result->isFinal);
        if (armed)
            deliver(result, error);
        else
            early.emplace_back(result, error);
    }

    // Under `mutex`.
    void deliver(const std::optional<RecognitionResult> &result,
                 const std::optional<QString> &error)
    {
        if (error)
            qCInfo(Log::media) << "dictation error:" << *error;
        handler(result, error);
    }

    bool isDone()
    {
        std::lock_guard lock(mutex);
        return done;
    }

    std::chrono::microseconds audioTime() const
    {
        return std::chrono::microseconds(frames * 1'000'000 / PocketSphinxDecoder::sampleRate);
    }

    // Decodes whatever whole blocks have arrived; at the end of the audio, the rest as well.
    void decode(bool endOfAudio)
    {
        std::unique_lock lock(model->mutex);
        model->settled.wait(lock,
                            [this] { return cancelled || model->decoder || !model->loading; });
        if (cancelled)
            return;
        if (!model->decoder) {
            const QString error = model->loadError;
            lock.unlock();
            report(std::nullopt, error);
            return;
        }
        PocketSphinxDecoder &decoder = *model->decoder;
        try {
            if (!std::exchange(started, true))
                decoder.startUtterance();
            while (!cancelled && !isDone()) {
                const gsize available = gst_adapter_available(adapter);
                const gsize bytes = endOfAudio ? std::min(available, blockBytes) & ~gsize(1)
                                               : (available >= blockBytes ? blockBytes : 0);
                if (bytes == 0)
                    break;
                gst_adapter_copy(adapter, block.data(), 0, bytes);
                gst_adapter_flush(adapter, bytes);
                decodeBlock(decoder, std::span<const int16_t>(block.data(), bytes / 2));
            }
            if (endOfAudio && !cancelled && !isDone())
                finish(decoder);
        } catch (const std::exception &e) {
            report(std::nullopt, QString::fromUtf8(e.what()));
        }
    }

    void decodeBlock(PocketSphinxDecoder &decoder, std::span<const int16_t> samples)
    {
        decoder.process(samples);
        frames += qint64(samples.size());
        const bool inSpeech = decoder.inSpeech();
        // A pause after speech ends the utterance, and with it the dictation.
        if (speaking && !inSpeech) {
            finish(decoder);
            return;
        }
        speaking = inSpeech;
        const QString text = decoder.hypothesis();
        if (!text.isEmpty() && text != hypothesis) {
            hypothesis = text;
            report(RecognitionResult{text, false, audioTime()}, std::nullopt);
        }
    }

    void finish(PocketSphinxDecoder &decoder)
    {
        const QString text = decoder.endUtterance();
        if (text.isEmpty())
            report(std::nullopt, QStringLiteral("no speech was recognised"));
        else
            report(RecognitionResult{text, true, audioTime()}, std::nullopt);
    }

    static GstFlowReturn onSample(GstAppSink *sink, gpointer data);
    static void onEndOfStream(GstAppSink *sink, gpointer data);
    static GstBusSyncReply onBusMessage(GstBus *, GstMessage *message, gpointer data);
};

namespace {

using DictationRef = std::shared_ptr<PocketSphinxRecognizer::Dictation>;

void deleteDictationRef(gpointer data)
{
    delete static_cast<DictationRef *>(data);
}

} // namespace

GstFlowReturn PocketSphinxRecognizer::Dictation::onSample(GstAppSink *sink, gpointer data)
{
    Dictation &dictation = **static_cast<DictationRef *>(data);
    GstSample *sample = gst_app_sink_pull_sample(sink);
    if (!sample)
        return GST_FLOW_OK;
    if (!dictation.isDone()) {
        gst_adapter_push(dictation.adapter, gst_buffer_ref(gst_sample_get_buffer(sample)));
        dictation.decode(false);
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

void PocketSphinxRecognizer::Dictation::onEndOfStream(GstAppSink *, gpointer data)
{
    Dictation &dictation = **static_cast<DictationRef *>(data);
    if (!dictation.isDone())
        dictation.decode(true);
}

GstBusSyncReply PocketSphinxRecognizer::Dictation::onBusMessage(GstBus *, GstMessage *message,
                                                                gpointer data)
{
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        GError *error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        const QString text = QString::fromUtf8(error->message);
        g_error_free(error);
        (*static_cast<DictationRef *>(data))->report(std::nullopt, text);
    }
    // Nobody reads the bus otherwise.
    return GST_BUS_DROP;
}

PocketSphinxRecognizer::PocketSphinxRecognizer()
    : PocketSphinxRecognizer(Options())
{
}

PocketSphinxRecognizer::PocketSphinxRecognizer(Options options)
    : m_options(std::move(options))
{
    if (m_options.modelDirectory.isEmpty())
        m_options.modelDirectory = PocketSphinxDecoder::packagedModel();
    m_model = std::make_shared<Model>(m_options.modelDirectory);
    gst_init(nullptr, nullptr);
}

PocketSphinxRecognizer::~PocketSphinxRecognizer()
{
    stop();
}

void PocketSphinxRecognizer::requestAuthorization(std::function<void(Authorization status)> answer)
{
    onMainThread([answer = std::move(answer)] { answer(Authorization::Authorized); });
}

void PocketSphinxRecognizer::requestMicrophoneAccess(std::function<void(bool granted)> answer)
{
    onMainThread([answer = std::move(answer)] { answer(true); });
}

bool PocketSphinxRecognizer::isAvailable() const
{
    if (!PocketSphinxDecoder::hasModel(m_options.modelDirectory))
        return false;
    std::vector<const char *> elements{"audioconvert", "audioresample", "capsfilter", "queue",
                                       "appsink"};
    if (!m_options.source)
        elements.push_back("autoaudiosrc");
    for (const char *name : elements) {
        GstElementFactory *factory = gst_element_factory_find(name);
        if (!factory)
            return false;
        gst_object_unref(factory);
    }
    return true;
}

bool PocketSphinxRecognizer::start(bool, ResultHandler handler)
{
    // Everything runs on this machine, so the on-device requirement always holds.
    stop();
    GstElement *source = m_options.source
        ? m_options.source()
        : gst_element_factory_make("autoaudiosrc", "dictation-source");
    GstElement *convert = gst_element_factory_make("audioconvert", nullptr);
    GstElement *resample = gst_element_factory_make("audioresample", nullptr);
    GstElement *filter = gst_element_factory_make("capsfilter", nullptr);
    GstElement *queue = gst_element_factory_make("queue", nullptr);
    GstElement *sink = gst_element_factory_make("appsink", nullptr);
    const std::array elements{source, convert, resample, filter, queue, sink};
    if (std::ranges::find(elements, nullptr) != elements.end()) {
        for (GstElement *element : elements)
            if (element)
                gst_object_unref(gst_object_ref_sink(element));
        return false;
    }
    GstCaps *caps = gst_caps_from_string(decoderCaps);
    g_object_set(filter, "caps", caps, nullptr);
    gst_caps_unref(caps);
    g_object_set(queue, "max-size-buffers", 0u, "max-size-bytes", 0u, "max-size-time", backlog,
                 nullptr);
    g_object_set(sink, "sync", FALSE, nullptr);

    GstElement *pipeline = gst_pipeline_new("dictation");
    gst_bin_add_many(GST_BIN(pipeline), source, convert, resample, filter, queue, sink, nullptr);
    if (!gst_element_link_many(source, convert, resample, filter, queue, sink, nullptr)) {
        gst_object_unref(pipeline);
        return false;
    }
    auto dictation = std::make_shared<Dictation>(m_model, std::move(handler));
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = Dictation::onSample;
    callbacks.eos = Dictation::onEndOfStream;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, new DictationRef(dictation),
                               deleteDictationRef);
    GstBus *bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline));
    gst_bus_set_sync_handler(bus, Dictation::onBusMessage, new DictationRef(dictation),
                             deleteDictationRef);
    gst_object_unref(bus);

    Model::load(m_model);
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        dictation->disarm();
        dictation->cancel();
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
        return false;
    }
    dictation->arm();
    m_pipeline = pipeline;
    m_dictation = std::move(dictation);
    return true;
}

void PocketSphinxRecognizer::stop()
{
    if (!m_pipeline)
        return;
    m_dictation->disarm();
    m_dictation->cancel();
    // Joins the streaming threads: at most the block being decoded delays it.
    gst_element_set_state(m_pipeline, GST_STATE_NULL);
    gst_object_unref(std::exchange(m_pipeline, nullptr));
    m_dictation.reset();
}

} // namespace quorl
