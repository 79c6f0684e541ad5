#include "platform/speech/pocketsphinxrecognizer.h"

#include "support/printers.h"
#include "support/runtask.h"
#include "support/speechsample.h"

#include <QTemporaryDir>
#include <QTemporaryFile>

#include <mutex>
#include <thread>
#include <vector>

#include <gst/gst.h>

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
        bool onMainThread = false;
    };

    SpeechRecognizer::ResultHandler handler()
    {
        return [this](const std::optional<RecognitionResult> &result,
                      const std::optional<QString> &error) {
            std::lock_guard lock(m_mutex);
            m_calls.push_back(
                {result, error, Clock::now(), std::this_thread::get_id() == m_mainThread});
        };
    }

    std::vector<Call> calls() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

    // A final result or an error came.
    bool ended() const
    {
        std::lock_guard lock(m_mutex);
        return !m_calls.empty()
            && (m_calls.back().error || (m_calls.back().result && m_calls.back().result->isFinal));
    }

private:
    const std::thread::id m_mainThread = std::this_thread::get_id();
    mutable std::mutex m_mutex;
    std::vector<Call> m_calls;
};

using Source = std::function<GstElement *()>;

PocketSphinxRecognizer::Options playing(Source source)
{
    PocketSphinxRecognizer::Options options;
    options.source = std::move(source);
    return options;
}

GstElement *parse(const QString &description)
{
    gst_init(nullptr, nullptr);
    return gst_parse_bin_from_description(description.toUtf8().constData(), TRUE, nullptr);
}

void settle()
{
    test::waitUntil([] { return false; }, 200ms);
}

std::chrono::microseconds durationOf(size_t frames)
{
    return std::chrono::microseconds(qint64(frames) * 1'000'000 / 16'000);
}

int wordCount(const QString &text)
{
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
    const auto recordingLength = durationOf(test::speechsample::samples().size());
    const struct
    {
        const char *name;
        Source source;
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
        settle();

        const std::vector<Heard::Call> calls = heard.calls();
        QStringList texts;
        for (const Heard::Call &call : calls) {
            EXPECT_FALSE(call.onMainThread);
            EXPECT_FALSE(call.error) << call.error->toStdString();
            if (call.result)
                texts << call.result->transcription;
        }
        SCOPED_TRACE(texts.join(" | ").toStdString());
        ASSERT_GE(calls.size(), 3u);
        ASSERT_TRUE(calls.back().result);
        const RecognitionResult &last = *calls.back().result;
        EXPECT_TRUE(last.isFinal);
        EXPECT_GE(wordCount(last.transcription), 2);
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
            EXPECT_LT(last.audioTime, recordingLength + 1500ms);
        } else {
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
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_FALSE(calls[0].result);
    EXPECT_TRUE(calls[0].error);
}

TEST(PocketSphinxRecognizerTest, ReportsASourceThatFails)
{
    QTemporaryFile noise;
    ASSERT_TRUE(noise.open());
    noise.write(QByteArray(64 * 1024, 'x'));
    noise.flush();
    const QString noisePath = noise.fileName();
    const struct
    {
        const char *name;
        Source source;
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
    Heard loading;
    Heard interrupted;
    Heard again;
    PocketSphinxRecognizer recognizer(playing(test::speechsample::recordingInRealTime));

    // Stopped while the model is still loading.
    ASSERT_TRUE(recognizer.start(true, loading.handler()));
    recognizer.stop();

    ASSERT_TRUE(recognizer.start(true, interrupted.handler()));
    ASSERT_TRUE(test::waitUntil([&] { return !interrupted.calls().empty(); }, 30s));
    recognizer.stop();
    const size_t heardBeforeStop = interrupted.calls().size();
    settle();
    EXPECT_EQ(interrupted.calls().size(), heardBeforeStop);
    EXPECT_FALSE(interrupted.ended());

    ASSERT_TRUE(recognizer.start(true, again.handler()));
    ASSERT_TRUE(test::waitUntil([&] { return again.ended(); }, 30s));
    ASSERT_TRUE(again.calls().back().result);
    EXPECT_TRUE(again.calls().back().result->isFinal);

    settle();
    EXPECT_TRUE(loading.calls().empty());
}

} // namespace
} // namespace quorl
