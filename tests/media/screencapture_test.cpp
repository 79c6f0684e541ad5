/*
 * These tests check ScreenCapture against a FakeScreen that records each capture stream it creates
 * and the calls made to it. A table checks outputDimensions on ordinary, odd, tiny and invalid
 * sizes. The other tests start a capture and push frames into the fake stream from separate
 * threads. They check that only complete, non-empty frames reach the sink, that the end of the
 * content is reported once, that a start error is rethrown with its text, and that the sink never
 * holds more than queueDepth frames at once.
 */
#include "media/screencapture.h"

#include "support/fakescreen.h"
#include "support/runtask.h"

#include <QApplication>
#include <QMutex>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>

using namespace quorl;

namespace {

// One table row: a name for the trace, the size given, and the output expected.
struct Dimensions
{
    const char *name;
    QSizeF size;
    QSize output;
};

} // namespace

TEST(ScreenCapture, OutputDimensionsCapTheLongestSideAndKeepEverySideEven)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    // Worked rows: 2560 × 1440 scales by 1920/2560 = 0.75 to 1920 × 1080. 3024 × 1964 gives a
    // height of 1246.98, which is rounded down to the even 1246. 2148 × 1000 lands the long side
    // just under 1920, at 1919, so it becomes 1918 and the short side becomes 892. Sides of 1 are
    // raised to 2, and negative, NaN or infinite sides become 2.
    const Dimensions table[] = {
        {"a 2560 × 1440 display", {2560, 1440}, {1920, 1080}},
        {"3024 × 1964", {3024, 1964}, {1920, 1246}},
        {"a tall window", {800, 3000}, {512, 1920}},
        {"exactly 1920 wide keeps its size", {1920, 1200}, {1920, 1200}},
        {"below the cap, odd height", {1728, 1117}, {1728, 1116}},
        {"a 1512 × 982 window", {1512, 982}, {1512, 982}},
        {"odd sides round down", {1001, 501}, {1000, 500}},
        {"the quotient falls just short", {2148, 1000}, {1918, 892}},
        {"the quotient falls just short, tall", {1000, 2148}, {892, 1918}},
        {"fractional points", {1000.9, 600.7}, {1000, 600}},
        {"1 × 1", {1, 1}, {2, 2}},
        {"3 × 3", {3, 3}, {2, 2}},
        {"empty", {0, 0}, {2, 2}},
        {"a huge display", {7680, 4320}, {1920, 1080}},
        {"negative", {-100, 50}, {2, 50}},
        {"not a number", {nan, 600}, {2, 600}},
        {"infinite", {infinity, 600}, {2, 600}},
    };
    for (const Dimensions &row : table) {
        // SCOPED_TRACE names the failing row in the test output.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ScreenCapture::outputDimensions(row.size), row.output);
    }
}

namespace {

ScreenWindow window()
{
    ScreenWindow window;
    // Id 7 and the 320 × 200 frame show up in the call that the fake records, "createCapture
    // window 7 320x200".
    window.id = 7;
    window.title = QStringLiteral("List");
    window.frame = QRectF(0, 0, 320, 200);
    return window;
}

QImage frame(QSize size = QSize(320, 200))
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    return image;
}

// Collects what the sink gets, from whichever thread.
struct Received
{
    QMutex mutex;
    QList<QImage> frames;
    QList<bool> onMainThread;

    // The lambda keeps this, so the Received must outlive the capture that calls it. Each frame is
    // stored along with whether the main thread delivered it.
    ScreenCapture::Sink sink()
    {
        return [this](const QImage &image) {
            const QMutexLocker lock(&mutex);
            frames << image;
            onMainThread << (QThread::currentThread() == qApp->thread());
        };
    }
    qsizetype count()
    {
        const QMutexLocker lock(&mutex);
        return frames.size();
    }
};

} // namespace

TEST(ScreenCapture, StartsAndStopsOffTheMainThreadAndPassesOnlyCompleteFrames)
{
    test::FakeScreen screen;
    Received received;
    // Building the capture creates the stream right away but leaves it in Created; only start()
    // runs it.
    ScreenCapture capture(screen, window(), QSize(320, 200), received.sink());
    ASSERT_EQ(screen.captures().size(), 1);
    const auto stream = screen.captures().first();
    EXPECT_EQ(stream->outputSize(), QSize(320, 200));
    EXPECT_EQ(screen.calls(), QStringList{u"createCapture window 7 320x200"_qs});
    EXPECT_EQ(stream->state(), test::FakeScreen::Capture::State::Created);

    test::runTask(capture.start());
    EXPECT_EQ(stream->state(), test::FakeScreen::Capture::State::Running);
    EXPECT_FALSE(stream->startedOnMainThread());

    struct Push
    {
        const char *name;
        QImage image;
        FrameStatus status;
        bool passes;
    };
    // Only a Complete frame with a picture passes. An Idle frame, or a Complete one with a null
    // image, does not reach the sink.
    const Push pushes[] = {
        {"complete", frame(), FrameStatus::Complete, true},
        {"idle", frame(), FrameStatus::Idle, false},
        {"no picture", QImage(), FrameStatus::Complete, false},
        {"complete again", frame(), FrameStatus::Complete, true},
    };
    for (const Push &push : pushes) {
        SCOPED_TRACE(push.name);
        const qsizetype before = received.count();
        // The fake pushes on the calling thread; the real stream's capture thread does the same.
        std::thread([&] { stream->push(push.image, push.status); }).join();
        EXPECT_EQ(received.count(), before + (push.passes ? 1 : 0));
    }
    // The sink ran on each pushing thread, never on the main one.
    EXPECT_FALSE(received.onMainThread.contains(true));
    // Passed on without a copy.
    EXPECT_EQ(received.frames.first().constBits(), pushes[0].image.constBits());

    test::runTask(capture.stop());
    EXPECT_EQ(stream->state(), test::FakeScreen::Capture::State::Stopped);
    EXPECT_FALSE(stream->stoppedOnMainThread());
    // A push after stop is refused, and the sink still holds only the two frames that passed.
    EXPECT_FALSE(stream->push(frame()));
    EXPECT_EQ(received.count(), 2);
}

TEST(ScreenCapture, TheEndOfTheContentIsHeardOnceAndIsNoFrame)
{
    test::FakeScreen screen;
    Received received;
    std::atomic_int ended = 0;
    ScreenCapture capture(screen, window(), QSize(320, 200), received.sink(), [&] { ++ended; });
    test::runTask(capture.start());
    const auto stream = screen.captures().first();
    std::thread([&] { stream->push(frame()); }).join();
    EXPECT_FALSE(capture.hasEnded());

    for (int i = 0; i < 2; ++i)
        std::thread([&] { stream->push(QImage(), FrameStatus::Ended); }).join();
    EXPECT_TRUE(capture.hasEnded());
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(received.count(), 1);
    test::runTask(capture.stop());
}

TEST(ScreenCapture, AStartTheScreenRefusesFailsWithItsText)
{
    test::FakeScreen screen;
    screen.setCaptureStartError(QStringLiteral("the window is not mapped"));
    Received received;
    ScreenCapture capture(screen, window(), QSize(320, 200), received.sink());
    // The start failure comes back as a std::runtime_error carrying the screen's text, and the
    // stream is left Failed.
    try {
        test::runTask(capture.start());
        ADD_FAILURE() << "the start did not fail";
    } catch (const std::runtime_error &error) {
        EXPECT_STREQ(error.what(), "the window is not mapped");
    }
    EXPECT_EQ(screen.captures().first()->state(), test::FakeScreen::Capture::State::Failed);
    // Stopping what never ran is harmless.
    test::runTask(capture.stop());
}

TEST(ScreenCapture, KeepsAtMostFiveFramesInFlightToTheEncoder)
{
    test::FakeScreen screen;
    Received received;
    ScreenCapture capture(screen, window(), QSize(320, 200), received.sink());
    test::runTask(capture.start());
    const auto stream = screen.captures().first();

    // The sink holds on to what it got, as an encoder behind does.
    for (int i = 0; i < ScreenCapture::queueDepth + 2; ++i)
        stream->push(frame());
    EXPECT_EQ(received.count(), ScreenCapture::queueDepth);

    // One let go makes room for one more.
    received.frames.removeFirst();
    stream->push(frame());
    stream->push(frame());
    EXPECT_EQ(received.count(), ScreenCapture::queueDepth);
    received.frames.clear();
    stream->push(frame());
    EXPECT_EQ(received.count(), 1);
    test::runTask(capture.stop());
}
