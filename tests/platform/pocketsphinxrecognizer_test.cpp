/*
 * Tests the PocketSphinx recognizer end to end: its availability and permission answers, dictation
 * of a recorded sentence, errors on silence and on failing sources, silence after stop() and reuse
 * after it, plus a measurement run that only happens when asked for. Heard records each handler
 * call with its time and thread under a mutex, so the test thread can poll it while the recognizer
 * calls from its own thread. Sources are factories of GStreamer elements put into Options::source.
 * LiveFeed pushes audio into an appsrc at the pace of speech and notes when each chunk went in,
 * which dictateLive uses to turn call times into latencies.
 */
#include "platform/speech/pocketsphinxdecoder.h"
#include "platform/speech/pocketsphinxrecognizer.h"

#include "support/benchfigure.h"
#include "support/printers.h"
#include "support/runtask.h"
#include "support/speechsample.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <time.h>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace quorl {
namespace {

using Clock = std::chrono::steady_clock;

// Every call of a dictation's handler, as it came.
class Heard
{
public:
    struct Call
    {
        std::optional<RecognitionResult> result;
        std::optional<QString> error;
        Clock::time_point at;
        // Compared with the thread that built this Heard, which in these tests is the test's own
        // thread.
        bool onMainThread = false;
    };

    // The lambda captures this, so the Heard must outlive every call the recognizer makes through
    // it; the lock lets the recognizer's thread append while the test thread reads.
    SpeechRecognizer::ResultHandler handler()
    {
        return [this](const std::optional<RecognitionResult> &result,
                      const std::optional<QString> &error) {
            std::lock_guard lock(m_mutex);
            m_calls.push_back(
                {result, error, Clock::now(), std::this_thread::get_id() == m_mainThread});
        };
    }

    // Returns a copy taken under the lock, so callers can iterate while more calls keep arriving.
    std::vector<Call> calls() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

    // A final result or an error came.
    bool ended() const
    {
        std::lock_guard lock(m_mutex);
        // Only the last call counts: partial, partial, final gives true; a lone partial gives
        // false.
        return !m_calls.empty()
            && (m_calls.back().error || (m_calls.back().result && m_calls.back().result->isFinal));
    }

private:
    const std::thread::id m_mainThread = std::this_thread::get_id();
    mutable std::mutex m_mutex;
    std::vector<Call> m_calls;
};

using Source = std::function<GstElement *()>;

// Only the source is set; every other option keeps its default.
PocketSphinxRecognizer::Options playing(Source source)
{
    PocketSphinxRecognizer::Options options;
    options.source = std::move(source);
    return options;
}

GstElement *parse(const QString &description)
{
    // GStreamer is initialised first because a test may build elements before any recognizer
    // exists. TRUE ghosts the unlinked pads so the bin links like one element, and parse errors
    // are not collected.
    gst_init(nullptr, nullptr);
    return gst_parse_bin_from_description(description.toUtf8().constData(), TRUE, nullptr);
}

void settle()
{
    // A condition that never holds makes this a fixed 200 ms wait, giving the recognizer's thread
    // time to make any late call before calls are counted.
    test::waitUntil([] { return false; }, 200ms);
}

std::chrono::microseconds durationOf(size_t frames)
{
    // At 16 kHz mono, 2048 frames give 2048 * 1'000'000 / 16'000 = 128'000 µs; multiplying before
    // dividing keeps the precision, and qint64 keeps the product from overflowing.
    return std::chrono::microseconds(qint64(frames) * 1'000'000 / 16'000);
}

int wordCount(const QString &text)
{
    // Empty parts are skipped, so "a  b" counts as 2.
    return int(text.split(u' ', Qt::SkipEmptyParts).size());
}

TEST(PocketSphinxRecognizerTest, IsAvailableWithTheModelAndAlwaysOnThisMachine)
{
    PocketSphinxRecognizer packaged;
    EXPECT_TRUE(packaged.isAvailable());
    EXPECT_TRUE(packaged.supportsOnDeviceRecognition());

    QTemporaryDir empty;
    PocketSphinxRecognizer::Options options;
    options.modelDirectory = empty.path();
    // With a model directory holding nothing, the recognizer must report itself unavailable while
    // still claiming on-device recognition.
    PocketSphinxRecognizer withoutModel(options);
    EXPECT_FALSE(withoutModel.isAvailable());
    EXPECT_TRUE(withoutModel.supportsOnDeviceRecognition());
}

TEST(PocketSphinxRecognizerTest, GrantsBothPermissionsLaterOnTheMainThread)
{
    PocketSphinxRecognizer recognizer;
    const auto mainThread = std::this_thread::get_id();
    std::optional<SpeechRecognizer::Authorization> status;
    std::optional<bool> granted;
    recognizer.requestAuthorization([&](SpeechRecognizer::Authorization answer) {
        EXPECT_EQ(std::this_thread::get_id(), mainThread);
        status = answer;
    });
    recognizer.requestMicrophoneAccess([&](bool answer) {
        EXPECT_EQ(std::this_thread::get_id(), mainThread);
        granted = answer;
    });
    // Both answers must still be empty here, so an answer given inside the request call fails the
    // test.
    EXPECT_FALSE(status);
    EXPECT_FALSE(granted);
    ASSERT_TRUE(test::waitUntil([&] { return status && granted; }));
    EXPECT_EQ(*status, SpeechRecognizer::Authorization::Authorized);
    EXPECT_TRUE(*granted);
}

// The words themselves depend on the model; the pattern does not: growing whole transcriptions
// from the recogniser's own thread, then one final result that ends the dictation.
TEST(PocketSphinxRecognizerTest, DictatesARecordedSentence)
{
    // The sample's length in audio time, which the final result's audioTime is checked against.
    const auto recordingLength = durationOf(test::speechsample::samples().size());
    const struct
    {
        const char *name;
        Source source;
        // Whether detected silence should end the dictation before the audio ends, rather than the
        // end of the stream.
        bool pauseEnds;
    } cases[] = {
        {"a pause after the speech",
         [] { return test::speechsample::recordingThenSilence(1500ms); }, true},
        {"the audio ending with the speech", [] { return test::speechsample::recording(); }, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Heard heard;
        PocketSphinxRecognizer recognizer(playing(c.source));
        ASSERT_TRUE(recognizer.start(true, heard.handler()));
        ASSERT_TRUE(test::waitUntil([&] { return heard.ended(); }, 30s));
        // Waiting after the end lets a call that came after the final result show up and fail the
        // checks below.
        settle();

        const std::vector<Heard::Call> calls = heard.calls();
        QStringList texts;
        for (const Heard::Call &call : calls) {
            EXPECT_FALSE(call.onMainThread);
            // The message is built only when the check fails, that is when error holds a value.
            EXPECT_FALSE(call.error) << call.error->toStdString();
            if (call.result)
                texts << call.result->transcription;
        }
        SCOPED_TRACE(texts.join(" | ").toStdString());
        // At least two partial results, then the final one.
        ASSERT_GE(calls.size(), 3u);
        ASSERT_TRUE(calls.back().result);
        const RecognitionResult &last = *calls.back().result;
        EXPECT_TRUE(last.isFinal);
        EXPECT_GE(wordCount(last.transcription), 2);
        // Every call but the last must be a non-empty partial result whose audioTime is strictly
        // later than the next call's predecessor, and no partial may repeat the transcription just
        // before it.
        for (size_t i = 0; i + 1 < calls.size(); ++i) {
            ASSERT_TRUE(calls[i].result);
            EXPECT_FALSE(calls[i].result->isFinal);
            EXPECT_FALSE(calls[i].result->transcription.isEmpty());
            EXPECT_LT(calls[i].result->audioTime, calls[i + 1].result->audioTime);
            if (i > 0) {
                EXPECT_NE(calls[i].result->transcription, calls[i - 1].result->transcription);
            }
        }
        EXPECT_GE(wordCount(last.transcription), wordCount(texts.first()));
        if (c.pauseEnds) {
            // A pause ends the dictation before the trailing 1500 ms of silence has all been
            // heard.
            EXPECT_LT(last.audioTime, recordingLength + 1500ms);
        } else {
            // Without a pause the final result comes from the end of the stream, so it covers
            // exactly the whole recording.
            EXPECT_EQ(last.audioTime, recordingLength);
        }
    }
}

TEST(PocketSphinxRecognizerTest, ReportsAnErrorWhenNothingIsSaid)
{
    Heard heard;
    PocketSphinxRecognizer recognizer(playing([] { return test::speechsample::silence(1s); }));
    ASSERT_TRUE(recognizer.start(true, heard.handler()));
    ASSERT_TRUE(test::waitUntil([&] { return heard.ended(); }, 30s));
    settle();
    const auto calls = heard.calls();
    // One second of silence yields a single call that carries an error and no result.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_FALSE(calls[0].result);
    EXPECT_TRUE(calls[0].error);
}

TEST(PocketSphinxRecognizerTest, ReportsASourceThatFails)
{
    QTemporaryFile noise;
    ASSERT_TRUE(noise.open());
    // 64 KiB of 'x' bytes, which wavparse cannot read as sound.
    noise.write(QByteArray(64 * 1024, 'x'));
    noise.flush();
    const QString noisePath = noise.fileName();
    const struct
    {
        const char *name;
        Source source;
        // Whether start() should accept the source; a source refused at start must lead to no call
        // at all.
        bool starts;
    } cases[] = {
        {"no element", [] { return nullptr; }, false},
        {"a file that is not there",
         [] {
             return parse(QStringLiteral("filesrc location=/nonexistent/sample.wav ! wavparse"));
         },
         false},
        // Fails only once it runs, as a microphone may.
        {"a file that is not sound",
         [noisePath] {
             return parse(QStringLiteral("filesrc location=\"%1\" ! wavparse").arg(noisePath));
         },
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Heard heard;
        PocketSphinxRecognizer recognizer(playing(c.source));
        EXPECT_EQ(recognizer.start(true, heard.handler()), c.starts);
        if (c.starts) {
            ASSERT_TRUE(test::waitUntil([&] { return heard.ended(); }, 30s));
        }
        // The wait also runs for refused sources, so a late call from them would still be caught.
        settle();
        const auto calls = heard.calls();
        if (!c.starts) {
            EXPECT_TRUE(calls.empty());
            continue;
        }
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_FALSE(calls[0].result);
        EXPECT_TRUE(calls[0].error);
    }
}

TEST(PocketSphinxRecognizerTest, IsSilentOnceStoppedAndDictatesAgain)
{
    // One Heard per dictation keeps each dictation's calls apart.
    Heard loading;
    Heard interrupted;
    Heard again;
    PocketSphinxRecognizer recognizer(playing(test::speechsample::recordingInRealTime));

    // Stopped while the model is still loading.
    ASSERT_TRUE(recognizer.start(true, loading.handler()));
    // Stopping right after start hits the model load; loading is only checked at the very end, so
    // a late call from this dictation has every chance to appear.
    recognizer.stop();

    ASSERT_TRUE(recognizer.start(true, interrupted.handler()));
    ASSERT_TRUE(test::waitUntil([&] { return !interrupted.calls().empty(); }, 30s));
    recognizer.stop();
    // The count at stop must not grow during the wait, and no final result may come, since
    // stopping ends the dictation without one.
    const size_t heardBeforeStop = interrupted.calls().size();
    settle();
    EXPECT_EQ(interrupted.calls().size(), heardBeforeStop);
    EXPECT_FALSE(interrupted.ended());

    // The same recognizer must still run a full dictation to a final result after two stops.
    ASSERT_TRUE(recognizer.start(true, again.handler()));
    ASSERT_TRUE(test::waitUntil([&] { return again.ended(); }, 30s));
    ASSERT_TRUE(again.calls().back().result);
    EXPECT_TRUE(again.calls().back().result->isFinal);

    settle();
    EXPECT_TRUE(loading.calls().empty());
}

// Plays audio into an appsrc at the pace of speech, in chunks of 128 frames (8 ms), as a
// microphone would deliver it; remembers when each chunk went in.
class LiveFeed
{
public:
    // 128 frames at 16 kHz are 8 ms of audio.
    static constexpr size_t chunkFrames = 128;

    // One time slot per chunk, rounded up: 1000 frames give (1000 + 127) / 128 = 8 chunks, the
    // last holding 104 frames.
    explicit LiveFeed(std::vector<int16_t> audio)
        : m_audio(std::move(audio))
        , m_pushedAt((m_audio.size() + chunkFrames - 1) / chunkFrames)
    {
    }

    ~LiveFeed()
    {
        // The feeding thread is joined before the extra reference is dropped, so it never pushes
        // into a released element.
        if (m_thread.joinable())
            m_thread.join();
        if (m_source)
            gst_object_unref(m_source);
    }

    // The source element, made once.
    GstElement *source()
    {
        gst_init(nullptr, nullptr);
        // An extra reference is taken so the element stays alive for this feed after the pipeline
        // holding it lets go; the destructor drops it. Live mode with timestamping makes the
        // appsrc stamp buffers on arrival, as a capture device would.
        m_source = GST_ELEMENT(gst_object_ref(gst_element_factory_make("appsrc", nullptr)));
        GstCaps *caps = gst_caps_from_string(
            "audio/x-raw,format=S16LE,layout=interleaved,rate=16000,channels=1");
        g_object_set(m_source, "caps", caps, "is-live", TRUE, "format", GST_FORMAT_TIME,
                     "do-timestamp", TRUE, nullptr);
        gst_caps_unref(caps);
        return m_source;
    }

    void play()
    {
        // The thread captures this; the destructor or waitUntilPlayed joins it.
        m_thread = std::thread([this] {
            const Clock::time_point start = Clock::now();
            for (size_t chunk = 0; chunk < m_pushedAt.size(); ++chunk) {
                const size_t from = chunk * chunkFrames;
                // The last chunk may be shorter than chunkFrames.
                const size_t frames = std::min(chunkFrames, m_audio.size() - from);
                // Sleeping until an absolute time measured from start keeps errors from adding up:
                // chunk 0 goes in at 8 ms, chunk 1 at 16 ms, so each chunk arrives once its audio
                // would have been spoken.
                std::this_thread::sleep_until(start + durationOf((chunk + 1) * chunkFrames));
                // Two bytes per 16-bit sample; the data is copied into a new buffer, which the
                // push takes over.
                GstBuffer *buffer = gst_buffer_new_memdup(m_audio.data() + from, frames * 2);
                m_pushedAt[chunk] = Clock::now();
                gst_app_src_push_buffer(GST_APP_SRC(m_source), buffer);
            }
            // End of stream after the last chunk, so the recognizer sees the audio end.
            gst_app_src_end_of_stream(GST_APP_SRC(m_source));
        });
    }

    void waitUntilPlayed()
    {
        if (m_thread.joinable())
            m_thread.join();
    }

    // When the audio up to this position had all gone in; only once played.
    Clock::time_point heardUntil(std::chrono::microseconds audioTime) const
    {
        // Converts audio time to frames, rounds up to chunks and clamps to the recorded range: 128
        // ms gives 2048 frames, 16 chunks, so m_pushedAt[15]; zero maps to the first chunk and
        // anything past the end to the last.
        const size_t frames = size_t(audioTime.count() * 16'000 / 1'000'000);
        const size_t chunk
            = std::clamp<size_t>((frames + chunkFrames - 1) / chunkFrames, 1, m_pushedAt.size());
        return m_pushedAt[chunk - 1];
    }

private:
    const std::vector<int16_t> m_audio;
    std::vector<Clock::time_point> m_pushedAt;
    GstElement *m_source = nullptr;
    std::thread m_thread;
};

std::chrono::nanoseconds cpuTime()
{
    timespec now{};
    // CPU time of the whole process, so the recognizer's and GStreamer's threads are counted too.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

double ms(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    // For an even count this takes the upper middle: {1, 2, 3, 4} gives 3; no values give NaN.
    return values.empty() ? std::nan("") : values[values.size() / 2];
}

double longest(const std::vector<double> &values)
{
    return values.empty() ? std::nan("") : *std::max_element(values.begin(), values.end());
}

// One dictation of the audio at the pace of speech.
struct LiveRun
{
    std::vector<Heard::Call> calls;
    // Process CPU time over wall time from start to the end of the dictation; 1.0 is one full
    // core.
    double cpuShare = 0;
    double firstResultMs = 0;
    // For each partial result, the time from the push of the chunk that completed its audioTime to
    // the call.
    std::vector<double> partialLatencies;
    // Not a number until a final result comes.
    double finalLatency = std::nan("");
};

LiveRun dictateLive(PocketSphinxRecognizer &recognizer, LiveFeed &feed, Heard &heard,
                    std::chrono::microseconds speechEnd)
{
    LiveRun run;
    const auto cpuBefore = cpuTime();
    const Clock::time_point started = Clock::now();
    EXPECT_TRUE(recognizer.start(true, heard.handler()));
    feed.play();
    EXPECT_TRUE(test::waitUntil([&] { return heard.ended(); }, 30s));
    const Clock::time_point ended = Clock::now();
    // Measured up to the final result or error, before stopping and before the feed finishes its
    // trailing silence.
    run.cpuShare = double((cpuTime() - cpuBefore).count()) / double((ended - started).count());
    recognizer.stop();
    // The feed may still be pushing silence after the dictation ended, and heardUntil needs every
    // push time.
    feed.waitUntilPlayed();
    run.calls = heard.calls();
    // With no calls the run keeps zero figures and a NaN final latency.
    if (run.calls.empty())
        return run;
    run.firstResultMs = ms(run.calls.front().at - started);
    for (const Heard::Call &call : run.calls) {
        if (!call.result)
            continue;
        if (call.result->isFinal)
            run.finalLatency = ms(call.at - feed.heardUntil(speechEnd));
        else
            run.partialLatencies.push_back(ms(call.at - feed.heardUntil(call.result->audioTime)));
    }
    return run;
}

// Not a check: numbers for tuning, printed when QUORL_MEASURE is set. Each figure stands beside
// a reference measured in the same run.
TEST(PocketSphinxRecognizerTest, MeasuresDictation)
{
    if (qEnvironmentVariableIsEmpty("QUORL_MEASURE"))
        GTEST_SKIP() << "set QUORL_MEASURE=1 to measure";
    constexpr size_t rate = 16'000;
    const std::vector<int16_t> recording = test::speechsample::samples();
    // Half a second of silence, the sentence, a second and a half of silence.
    std::vector<int16_t> audio(rate / 2, 0);
    audio.insert(audio.end(), recording.begin(), recording.end());
    audio.resize(audio.size() + rate * 3 / 2, 0);
    int peak = 0;
    for (int16_t sample : recording)
        peak = std::max(peak, std::abs(int(sample)));
    size_t lastLoud = 0;
    for (size_t i = 0; i < recording.size(); ++i)
        if (std::abs(int(recording[i])) > peak / 20)
            lastLoud = i;
    // The + 1 steps past that sample, and rate / 2 adds the leading silence.
    const auto speechEnd = durationOf(rate / 2 + lastLoud + 1);

    // Model load, beside reading its files.
    const QString model = PocketSphinxDecoder::packagedModel();
    QElapsedTimer timer;
    timer.start();
    qint64 modelBytes = 0;
    // Reading every model file gives a reference for how much of a load is plain file access.
    for (QDirIterator it(model, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly))
            modelBytes += file.readAll().size();
    }
    const double readMs = timer.nsecsElapsed() / 1e6;
    std::vector<double> loads;
    std::unique_ptr<PocketSphinxDecoder> decoder;
    // Three loads for a median; the last decoder is kept for the block timings.
    for (int i = 0; i < 3; ++i) {
        timer.restart();
        decoder = std::make_unique<PocketSphinxDecoder>(model);
        loads.push_back(timer.nsecsElapsed() / 1e6);
    }

    // The decoder alone, as fast as it goes: the work per block, and how much silence it waits
    // for before it calls the speech over.
    std::vector<double> blockWork;
    std::optional<std::chrono::microseconds> pauseHeardAt;
    decoder->startUtterance();
    bool speaking = false;
    // Only whole blocks are fed, and the loop stops at the first pause, so the work of the
    // trailing silence is left out.
    for (size_t at = 0; at + PocketSphinxRecognizer::blockFrames <= audio.size() && !pauseHeardAt;
         at += PocketSphinxRecognizer::blockFrames) {
        timer.restart();
        decoder->process(
            std::span<const int16_t>(audio.data() + at, PocketSphinxRecognizer::blockFrames));
        const bool inSpeech = decoder->inSpeech();
        // The hypothesis is fetched and thrown away so the timed work per block includes it.
        decoder->hypothesis();
        blockWork.push_back(timer.nsecsElapsed() / 1e6);
        // A pause is the first block out of speech after one in speech, dated at the end of that
        // block.
        if (speaking && !inSpeech)
            pauseHeardAt = durationOf(at + PocketSphinxRecognizer::blockFrames);
        speaking = inSpeech;
    }
    decoder->endUtterance();

    // The recogniser at the pace of speech: the first dictation loads the model.
    LiveFeed firstFeed(audio);
    Heard firstHeard;
    LiveFeed secondFeed(audio);
    Heard secondHeard;
    PocketSphinxRecognizer recognizer(playing([&firstFeed, &secondFeed, first = true]() mutable {
        // std::exchange hands back the old flag and clears it, so the first call yields the first
        // feed's source and every later call the second's.
        return std::exchange(first, false) ? firstFeed.source() : secondFeed.source();
    }));
    // The first dictation pays for loading the model; the second runs with it loaded.
    const LiveRun firstRun = dictateLive(recognizer, firstFeed, firstHeard, speechEnd);
    const LiveRun run = dictateLive(recognizer, secondFeed, secondHeard, speechEnd);

    // The same audio through the same conversion with nothing listening.
    LiveFeed bareFeed(audio);
    GstElement *bare = gst_pipeline_new(nullptr);
    GstElement *convert = parse(QStringLiteral(
        "audioconvert ! audioresample ! capsfilter "
        "caps=\"audio/x-raw,format=S16LE,layout=interleaved,rate=16000,channels=1\" ! "
        "queue ! fakesink sync=false"));
    GstElement *bareSource = bareFeed.source();
    gst_bin_add_many(GST_BIN(bare), bareSource, convert, nullptr);
    // The appsrc links to the ghost sink pad that parse gave the conversion bin.
    gst_element_link(bareSource, convert);
    const auto cpuBefore = cpuTime();
    const Clock::time_point bareStarted = Clock::now();
    gst_element_set_state(bare, GST_STATE_PLAYING);
    bareFeed.play();
    // The feed is joined before measuring, so the share covers the full length of the audio.
    bareFeed.waitUntilPlayed();
    const double bareShare
        = double((cpuTime() - cpuBefore).count()) / double((Clock::now() - bareStarted).count());
    gst_element_set_state(bare, GST_STATE_NULL);
    gst_object_unref(bare);

    // How long stopping holds the main thread, right after start.
    std::vector<double> stopsWhileLoading;
    for (int i = 0; i < 3; ++i) {
        PocketSphinxRecognizer fresh(playing(test::speechsample::recordingInRealTime));
        Heard ignored;
        fresh.start(true, ignored.handler());
        timer.restart();
        // Timed right after start, while the model is still loading.
        fresh.stop();
        stopsWhileLoading.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::vector<double> stopsWhileDecoding;
    for (int i = 0; i < 3; ++i) {
        Heard ignored;
        PocketSphinxRecognizer warm(playing(test::speechsample::recording));
        warm.start(true, ignored.handler());
        test::waitUntil([&] { return ignored.ended(); }, 30s);
        // The first dictation ran to its end so the model is loaded; this second one is stopped
        // straight away.
        warm.start(true, ignored.handler());
        timer.restart();
        warm.stop();
        stopsWhileDecoding.push_back(timer.nsecsElapsed() / 1e6);
    }

    QStringList texts;
    for (const Heard::Call &call : run.calls)
        if (call.result)
            texts << call.result->transcription;
    std::cout << "dictation heard: " << texts.join(" | ").toStdString() << "\n";
    // These checks only flag figures that would mean nothing.
    EXPECT_FALSE(firstRun.calls.empty() || run.calls.empty()) << "a dictation heard nothing";
    EXPECT_TRUE(pauseHeardAt) << "the decoder never called the speech over";

    using test::printFigure;
    const QString millis = QStringLiteral("ms");
    printFigure(u"dictation: model load, median of 3"_qs, median(loads), millis,
                QStringLiteral("reading its %1 KiB of files").arg(modelBytes / 1024), readMs);
    // Printed only when both runs heard something, since firstResultMs stays 0 otherwise.
    if (!firstRun.calls.empty() && !run.calls.empty())
        printFigure(
            u"dictation: first partial result after start (speech 500 ms in), model loading"_qs,
            firstRun.firstResultMs, millis, u"the same with the model loaded"_qs,
            run.firstResultMs);
    printFigure(u"dictation: end of a 2048-frame block to its partial result, median"_qs,
                median(run.partialLatencies), millis, u"decoding a block alone, median"_qs,
                median(blockWork));
    printFigure(u"dictation: end of a 2048-frame block to its partial result, max"_qs,
                longest(run.partialLatencies), millis, u"decoding a block alone, max"_qs,
                longest(blockWork));
    // Beside the final latency stands the silence, in audio time after speechEnd, that the decoder
    // needed before it called a pause.
    if (pauseHeardAt)
        printFigure(u"dictation: end of speech to the final result"_qs, run.finalLatency, millis,
                    u"silence the decoder waits for before calling a pause (audio)"_qs,
                    ms(*pauseHeardAt - speechEnd));
    // Shares are scaled to percent of one core.
    printFigure(u"dictation: cpu while dictating"_qs, run.cpuShare * 100, u"% of a core"_qs,
                u"the same audio converted with nothing listening"_qs, bareShare * 100);
    printFigure(u"dictation: stop() on the main thread while the model loads, median"_qs,
                median(stopsWhileLoading), millis, u"stop() with it loaded, median"_qs,
                median(stopsWhileDecoding));
    printFigure(u"dictation: stop() on the main thread while the model loads, max"_qs,
                longest(stopsWhileLoading), millis, u"stop() with it loaded, max"_qs,
                longest(stopsWhileDecoding));
}

} // namespace
} // namespace quorl
