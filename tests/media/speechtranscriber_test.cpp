#include "media/speechtranscriber.h"

#include "platform/speech/pocketsphinxrecognizer.h"
#include "support/fakespeechrecognizer.h"
#include "support/printers.h"
#include "support/runtask.h"
#include "support/speechsample.h"

#include <QStringList>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace quorl {
namespace {

using test::FakeSpeechRecognizer;
using test::finalResult;
using test::partialResult;
using Authorization = SpeechRecognizer::Authorization;

class SpeechTranscriberTest : public ::testing::Test
{
protected:
    void SetUp() override { make(std::make_unique<FakeSpeechRecognizer>(control)); }

    void make(std::unique_ptr<SpeechRecognizer> recognizer)
    {
        events.clear();
        transcriber = std::make_unique<SpeechTranscriber>(std::move(recognizer));
        transcriber->onText = [this](const QString &text) { events << "text:" + text; };
        QObject::connect(
            transcriber.get(), &SpeechTranscriber::isRecordingChanged,
            [this](bool recording) { events << (recording ? "recording" : "stopped"); });
    }

    void startRecording()
    {
        transcriber->toggle();
        ASSERT_TRUE(test::waitUntil([this] { return transcriber->isRecording(); }));
    }

    // Lets every answer and result that is on its way arrive.
    static void settle()
    {
        test::waitUntil([] { return false; }, 100ms);
    }

    std::shared_ptr<FakeSpeechRecognizer::Control> control
        = std::make_shared<FakeSpeechRecognizer::Control>();
    std::unique_ptr<SpeechTranscriber> transcriber;
    QStringList events;
};

TEST_F(SpeechTranscriberTest, TogglingWhileRecordingStopsAtOnceAndKeepsTheText)
{
    for (const QStringList &heard : {QStringList(), QStringList{"hello", "hello world"}}) {
        SCOPED_TRACE(heard.join(", ").toStdString());
        make(std::make_unique<FakeSpeechRecognizer>(control));
        startRecording();
        QStringList expected{"recording"};
        for (const QString &text : heard) {
            control->deliver(partialResult(text));
            expected << "text:" + text;
        }
        ASSERT_TRUE(test::waitUntil([&] { return events == expected; }));

        const int stopsBefore = control->stops;
        transcriber->toggle();
        EXPECT_FALSE(transcriber->isRecording());
        EXPECT_FALSE(control->running);
        EXPECT_EQ(control->stops, stopsBefore + 1);
        settle();
        EXPECT_EQ(events, expected << "stopped");
    }
}

TEST_F(SpeechTranscriberTest, StartsWithOnDeviceRecognitionWheneverTheRecognizerSupportsIt)
{
    for (const bool onDevice : {true, false}) {
        SCOPED_TRACE(onDevice);
        control->onDevice = onDevice;
        make(std::make_unique<FakeSpeechRecognizer>(control));
        startRecording();
        EXPECT_EQ(control->onDeviceOnly, onDevice);
    }
}

struct Delivery
{
    std::optional<RecognitionResult> result;
    std::optional<QString> error;
};

// Whole transcriptions reach onText in order; a final result or an error ends the dictation
// after any result that came with it.
TEST_F(SpeechTranscriberTest, EndsByItselfAtAFinalResultOrAnError)
{
    const struct
    {
        const char *name;
        QList<Delivery> deliveries;
        QStringList expected;
    } cases[] = {
        {"a final result",
         {{partialResult("hello"), {}},
          {partialResult("hello world"), {}},
          {finalResult("hello world"), {}}},
         {"recording", "text:hello", "text:hello world", "text:hello world", "stopped"}},
        {"an error with a result",
         {{partialResult("hello"), {}}, {partialResult("hello there"), "connection lost"}},
         {"recording", "text:hello", "text:hello there", "stopped"}},
        {"an error alone",
         {{partialResult("hello"), {}}, {{}, "no speech"}},
         {"recording", "text:hello", "stopped"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        make(std::make_unique<FakeSpeechRecognizer>(control));
        startRecording();
        const int stopsBefore = control->stops;
        for (const Delivery &delivery : c.deliveries)
            control->deliver(delivery.result, delivery.error);
        ASSERT_TRUE(test::waitUntil([&] { return !transcriber->isRecording(); }));
        settle();
        EXPECT_EQ(events, c.expected);
        EXPECT_FALSE(control->running);
        EXPECT_EQ(control->stops, stopsBefore + 1);
    }
}

// The end that the member's own stop causes arrives after it: its text still counts, and its
// stop finds nothing to do.
TEST_F(SpeechTranscriberTest, AResultOnItsWayWhenStoppedStillArrives)
{
    startRecording();
    control->deliver(partialResult("hello"), "cancelled");
    transcriber->toggle();
    settle();
    EXPECT_EQ(events, (QStringList{"recording", "stopped", "text:hello"}));
    EXPECT_EQ(control->stops, 1);
}

TEST_F(SpeechTranscriberTest, DoesNotStartWhenSomethingIsMissingOrRefused)
{
    using Control = FakeSpeechRecognizer::Control;
    const struct
    {
        const char *name;
        std::function<void(Control &)> arrange;
        int microphoneRequests;
        int starts;
    } cases[] = {
        {"speech recognition denied", [](Control &c) { c.authorization = Authorization::Denied; },
         0, 0},
        {"speech recognition restricted",
         [](Control &c) { c.authorization = Authorization::Restricted; }, 0, 0},
        {"speech recognition not determined",
         [](Control &c) { c.authorization = Authorization::NotDetermined; }, 0, 0},
        {"microphone refused", [](Control &c) { c.microphoneGranted = false; }, 1, 0},
        {"recogniser unavailable", [](Control &c) { c.available = false; }, 1, 0},
        {"audio failing to start", [](Control &c) { c.startFails = true; }, 1, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        control = std::make_shared<Control>();
        c.arrange(*control);
        make(std::make_unique<FakeSpeechRecognizer>(control));
        transcriber->toggle();
        settle();
        EXPECT_EQ(control->authorizationRequests, 1);
        EXPECT_EQ(control->microphoneRequests, c.microphoneRequests);
        EXPECT_EQ(control->starts, c.starts);
        EXPECT_FALSE(transcriber->isRecording());
        EXPECT_FALSE(control->running);
        EXPECT_TRUE(events.isEmpty()) << events.join(", ").toStdString();
    }
}

TEST_F(SpeechTranscriberTest, WithoutARecognizerNothingHappens)
{
    make(nullptr);
    transcriber->toggle();
    settle();
    EXPECT_FALSE(transcriber->isRecording());
    EXPECT_TRUE(events.isEmpty());
}

TEST_F(SpeechTranscriberTest, ASecondToggleWhileThePermissionsArePendingStartsOneDictation)
{
    control->holdAnswers = true;
    transcriber->toggle();
    transcriber->toggle();
    EXPECT_EQ(control->authorizationRequests, 2);
    EXPECT_FALSE(transcriber->isRecording());

    control->holdAnswers = false;
    control->releaseAnswers();
    ASSERT_TRUE(test::waitUntil([this] { return control->microphoneRequests == 2; }));
    settle();
    EXPECT_TRUE(transcriber->isRecording());
    EXPECT_EQ(control->starts, 1);
    EXPECT_EQ(events, QStringList{"recording"});
}

TEST_F(SpeechTranscriberTest, DestroyingARecordingTranscriberStopsTheAudio)
{
    startRecording();
    // Already handed to the main thread, but not yet delivered.
    control->deliver(partialResult("hello"));
    transcriber.reset();
    EXPECT_FALSE(control->running);
    EXPECT_EQ(control->stops, 1);
    settle();
    EXPECT_EQ(events, QStringList{"recording"});
}

TEST_F(SpeechTranscriberTest, PermissionAnswersAfterTheTranscriberWentAwayStartNothing)
{
    control->holdAnswers = true;
    transcriber->toggle();
    transcriber.reset();
    control->holdAnswers = false;
    control->releaseAnswers();
    settle();
    EXPECT_EQ(control->microphoneRequests, 0);
    EXPECT_EQ(control->starts, 0);
}

int wordCount(const QString &text)
{
    return int(text.split(u' ', Qt::SkipEmptyParts).size());
}

// The sentence is played as if spoken, then silence: the texts grow while it is heard, and the
// pause after it ends the dictation with a final result.
TEST_F(SpeechTranscriberTest, DictatesARecordedSentenceWithTheRealRecognizer)
{
    PocketSphinxRecognizer::Options options;
    options.source = [] { return test::speechsample::recordingThenSilence(1500ms); };
    make(std::make_unique<PocketSphinxRecognizer>(options));
    QStringList texts;
    transcriber->onText = [&texts](const QString &text) { texts << text; };
    startRecording();
    ASSERT_TRUE(test::waitUntil([this] { return !transcriber->isRecording(); }, 30s));
    settle();

    EXPECT_EQ(events, (QStringList{"recording", "stopped"}));
    ASSERT_GE(texts.size(), 2) << texts.join(" | ").toStdString();
    EXPECT_FALSE(texts.last().isEmpty());
    EXPECT_GE(wordCount(texts.last()), wordCount(texts.first())) << texts.join(" | ").toStdString();
    EXPECT_GE(wordCount(texts.last()), 2) << texts.join(" | ").toStdString();
}

} // namespace
} // namespace quorl
