#include "support/fakescreen.h"

#include "support/runtask.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace quorl;
using namespace quorl::test;
using namespace std::chrono_literals;

namespace {

const ScreenWindow window{7, QStringLiteral("notes"), QRectF(0, 0, 800, 600), 0, std::nullopt};

} // namespace

TEST(FakeScreen, ListingsAnswerLaterWithTheContentOrTheErrorSetWhenTheyAreReleased)
{
    FakeScreen screen;
    ShareableContent content;
    content.windows = {window};
    screen.setContent(content);
    EXPECT_EQ(runTask(screen.shareableContent()).windows, content.windows);

    screen.setListingsHeld(true);
    QCoro::Task<ShareableContent> held = screen.shareableContent();
    EXPECT_EQ(screen.listingsInFlight(), 1);
    screen.setListingError(QStringLiteral("no display"));
    screen.releaseListings();
    EXPECT_THROW(runTask(std::move(held)), std::runtime_error);
    EXPECT_EQ(screen.listingCount(), 2);
    EXPECT_EQ(screen.listingsInFlight(), 0);
    EXPECT_EQ(screen.calls(), (QStringList{"shareableContent", "shareableContent"}));
}

TEST(FakeScreen, HeldScreenshotsAnswerInTheOrderTheTestChooses)
{
    FakeScreen screen;
    screen.setScreenshotsHeld(true);
    QCoro::Task<QImage> first = screen.screenshot(window, {320, 240});
    QCoro::Task<QImage> second
        = screen.screenshot(DisplayCaptureContent{{1, 1920, 1080, {}}, {"Slack"}}, {320, 180});
    EXPECT_EQ(screen.screenshotsInFlight(), 2);
    ASSERT_EQ(screen.pendingScreenshots().size(), 2);

    screen.failScreenshot(1, QStringLiteral("gone"));
    EXPECT_THROW(runTask(std::move(second)), std::runtime_error);
    EXPECT_EQ(screen.pendingScreenshots().size(), 1);
    screen.completeScreenshot(0);
    EXPECT_EQ(runTask(std::move(first)), FakeScreen::picture(window, {320, 240}));
    EXPECT_EQ(screen.maxScreenshotsInFlight(), 2);
    EXPECT_EQ(screen.screenshotsInFlight(), 0);
    EXPECT_EQ(
        screen.calls(),
        (QStringList{"screenshot window 7 320x240", "screenshot display 1 without Slack 320x180"}));
}

TEST(FakeScreen, CapturesPassFramesOnlyWhileRunning)
{
    FakeScreen screen;
    std::atomic<int> frames = 0;
    std::unique_ptr<CaptureStream> stream
        = screen.createCapture(window, {1280, 720}, [&](const QImage &, FrameStatus) { ++frames; });
    const std::shared_ptr<FakeScreen::Capture> capture = screen.captures().value(0);
    ASSERT_TRUE(capture);
    EXPECT_FALSE(capture->push(QImage(1280, 720, QImage::Format_RGB32)));

    // A held start blocks its thread until the hold ends.
    screen.setCaptureStartsHeld(true);
    std::atomic<bool> returned = false;
    std::thread starting([&] {
        stream->start();
        returned = true;
    });
    EXPECT_TRUE(
        waitUntil([&] { return capture->state() == FakeScreen::Capture::State::Starting; }));
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(returned);
    screen.setCaptureStartsHeld(false);
    starting.join();
    EXPECT_EQ(capture->state(), FakeScreen::Capture::State::Running);
    EXPECT_FALSE(capture->startedOnMainThread());

    EXPECT_TRUE(capture->push(QImage(1280, 720, QImage::Format_RGB32), FrameStatus::Idle));
    stream->stop();
    EXPECT_TRUE(capture->stoppedOnMainThread());
    EXPECT_FALSE(capture->push(QImage(1280, 720, QImage::Format_RGB32)));
    EXPECT_EQ(frames, 1);
    EXPECT_EQ(capture->framesDelivered(), 1);
    stream.reset();
    EXPECT_TRUE(capture->released());

    screen.setCaptureStartError(QStringLiteral("window gone"));
    std::unique_ptr<CaptureStream> failing
        = screen.createCapture(window, {640, 360}, [](const QImage &, FrameStatus) {});
    EXPECT_THROW(failing->start(), std::runtime_error);
    EXPECT_EQ(screen.captures().value(1)->state(), FakeScreen::Capture::State::Failed);
    EXPECT_EQ(screen.calls(),
              (QStringList{"createCapture window 7 1280x720", "createCapture window 7 640x360"}));
}
