#include "platform/screen/x11capturestream.h"
#include "platform/screen/x11connection.h"
#include "platform/screen/x11screen.h"

#include "support/benchfigure.h"
#include "support/printers.h"
#include "support/runtask.h"
#include "support/testwindow.h"

#include <QWidget>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include <sys/resource.h>

#include <xcb/composite.h>

#include <gtest/gtest.h>

using namespace quorl;
using namespace quorl::test;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// What reached the sink, from the capture thread.
class Frames
{
public:
    CaptureSink sink()
    {
        return [this](const QImage &frame, FrameStatus status) {
            std::lock_guard lock(m_mutex);
            m_log.push_back({Clock::now(), status});
            if (status == FrameStatus::Complete)
                m_last = frame;
            m_size = frame.size();
            m_format = frame.format();
        };
    }

    QImage last() const
    {
        std::lock_guard lock(m_mutex);
        return m_last;
    }
    QSize size() const
    {
        std::lock_guard lock(m_mutex);
        return m_size;
    }
    QImage::Format format() const
    {
        std::lock_guard lock(m_mutex);
        return m_format;
    }
    int count(std::optional<FrameStatus> status = std::nullopt,
              Clock::time_point since = Clock::time_point()) const
    {
        std::lock_guard lock(m_mutex);
        return int(std::count_if(m_log.begin(), m_log.end(), [&](const auto &entry) {
            return entry.first >= since && (!status || entry.second == *status);
        }));
    }
    // Waits (running the event loop, so our own windows paint) for a complete frame that passes.
    template<typename Check> bool waitFor(Check check, std::chrono::milliseconds deadline = 5s)
    {
        return waitUntil(
            [&] {
                const QImage frame = last();
                return !frame.isNull() && check(frame);
            },
            deadline);
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::pair<Clock::time_point, FrameStatus>> m_log;
    QImage m_last;
    QSize m_size;
    QImage::Format m_format = QImage::Format_Invalid;
};

bool near(QRgb a, QRgb b, int tolerance = 12)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance
        && std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

ScreenWindow windowOf(const TestWindow &window)
{
    ScreenWindow content;
    content.id = window.id();
    return content;
}

// Runs the event loop for a while (our own windows keep painting).
void pause(std::chrono::milliseconds time)
{
    waitUntil([] { return false; }, time);
}

class X11CaptureStreamTest : public ::testing::Test
{
protected:
    ShareableContent list() { return runTask(screen.shareableContent()); }
    std::optional<ScreenWindow> listed(quint32 id)
    {
        std::optional<ScreenWindow> found;
        waitUntil([&] {
            for (const ScreenWindow &window : list().windows) {
                if (window.id == id)
                    found = window;
            }
            return found.has_value();
        });
        return found;
    }

    X11Screen screen{1.0};
    Frames frames;
};

TEST_F(X11CaptureStreamTest, AWindowComesAtTheOutputSizeInItsOwnColours)
{
    for (QSize output : {QSize(400, 300), QSize(200, 150), QSize(640, 480)}) {
        SCOPED_TRACE(output.width());
        Frames frames;
        TestWindow window({"--size", "400x300", "--color", "ff0000,0000ff"});
        auto capture = screen.createCapture(windowOf(window), output, frames.sink());
        capture->start();
        ASSERT_TRUE(frames.waitFor([&](const QImage &frame) { return frame.size() == output; }));
        const QImage frame = frames.last();
        EXPECT_TRUE(frame.format() == QImage::Format_RGB32
                    || frame.format() == QImage::Format_ARGB32);
        EXPECT_TRUE(near(frame.pixel(output.width() / 4, output.height() / 2), qRgb(255, 0, 0)));
        EXPECT_TRUE(
            near(frame.pixel(output.width() * 3 / 4, output.height() / 2), qRgb(0, 0, 255)));
        EXPECT_EQ(qAlpha(frame.pixel(1, 1)), 255);
        // The pixels lie in memory as blue, green, red, alpha.
        const uchar *bytes = frame.constScanLine(output.height() / 2);
        EXPECT_EQ(bytes[0], 0);
        EXPECT_EQ(bytes[2], 255);
        EXPECT_EQ(bytes[3], 255);
        capture->stop();
    }
}

TEST_F(X11CaptureStreamTest, AStillWindowGivesIdleFramesAndARepeatAboutOnceASecond)
{
    TestWindow window({"--color", "336699"});
    X11CaptureStream capture(windowOf(window), QSize(400, 300), frames.sink());
    capture.start();
    ASSERT_TRUE(frames.waitFor([](const QImage &) { return true; }));
    pause(500ms);
    const Clock::time_point still = Clock::now();
    pause(3s);
    const int complete = frames.count(FrameStatus::Complete, still);
    EXPECT_GE(complete, 1) << "a still picture is handed again";
    EXPECT_LE(complete, 4);
    EXPECT_GT(frames.count(FrameStatus::Idle, still), complete);

    window.send("color 00ff00");
    EXPECT_TRUE(frames.waitFor(
        [](const QImage &frame) { return near(frame.pixel(200, 150), qRgb(0, 255, 0)); }, 2s));
    capture.stop();
}

TEST_F(X11CaptureStreamTest, NeverMoreThanFifteenFramesASecond)
{
    TestWindow window({"--color", "ff0000,00ff00"});
    window.send("animate on");
    X11CaptureStream capture(windowOf(window), QSize(400, 300), frames.sink());
    capture.start();
    ASSERT_TRUE(frames.waitFor([](const QImage &) { return true; }));
    const Clock::time_point since = Clock::now();
    pause(2s);
    const int all = frames.count(std::nullopt, since);
    EXPECT_LE(all, 2 * X11CaptureStream::framesPerSecond + 2);
    EXPECT_GT(frames.count(FrameStatus::Complete, since), 0);
    capture.stop();
}

TEST_F(X11CaptureStreamTest, AResizedWindowKeepsTheOutputSizeLetterboxed)
{
    TestWindow window({"--size", "400x300", "--color", "ffff00"});
    X11CaptureStream capture(windowOf(window), QSize(400, 300), frames.sink());
    capture.start();
    ASSERT_TRUE(frames.waitFor(
        [](const QImage &frame) { return near(frame.pixel(200, 10), qRgb(255, 255, 0)); }));
    window.send("resize 400 150");
    EXPECT_TRUE(frames.waitFor([](const QImage &frame) {
        return frame.size() == QSize(400, 300) && near(frame.pixel(200, 10), qRgb(0, 0, 0))
            && near(frame.pixel(200, 150), qRgb(255, 255, 0))
            && near(frame.pixel(200, 290), qRgb(0, 0, 0));
    }));
    capture.stop();
}

TEST_F(X11CaptureStreamTest, FramesPauseWhileTheWindowIsUnmappedAndEndWhenItIsDestroyed)
{
    TestWindow window;
    X11CaptureStream capture(windowOf(window), QSize(400, 300), frames.sink());
    capture.start();
    ASSERT_TRUE(frames.waitFor([](const QImage &) { return true; }));

    window.send("unmap");
    pause(300ms);
    Clock::time_point since = Clock::now();
    pause(500ms);
    EXPECT_EQ(frames.count(std::nullopt, since), 0);
    window.send("map");
    EXPECT_TRUE(waitUntil([&] { return frames.count(std::nullopt, since) > 0; }, 3s));
    EXPECT_EQ(frames.count(FrameStatus::Ended), 0);

    window.send("destroy");
    ASSERT_TRUE(waitUntil([&] { return frames.count(FrameStatus::Ended) == 1; }, 3s));
    since = Clock::now();
    pause(500ms);
    EXPECT_EQ(frames.count(std::nullopt, since), 0);
    EXPECT_EQ(frames.count(FrameStatus::Ended), 1);
    capture.stop();
}

TEST_F(X11CaptureStreamTest, NoFrameReachesTheSinkAfterStopReturns)
{
    TestWindow window({"--color", "ff0000,00ff00"});
    window.send("animate on");
    std::atomic<bool> stopped = false;
    std::atomic<int> late = 0;
    std::atomic<int> delivered = 0;
    X11CaptureStream capture(windowOf(window), QSize(400, 300), [&](const QImage &, FrameStatus) {
        // A slow receiver widens the window in which stop() may race it.
        std::this_thread::sleep_for(20ms);
        if (stopped)
            ++late;
        ++delivered;
    });
    capture.start();
    ASSERT_TRUE(waitUntil([&] { return delivered > 3; }));
    capture.stop();
    stopped = true;
    pause(300ms);
    EXPECT_EQ(late, 0);
    capture.stop();
}

TEST_F(X11CaptureStreamTest, StartExplainsWhatIsWrong)
{
    TestWindow destroyed;
    destroyed.send("destroy");
    TestWindow minimised({"--iconic"});
    ScreenDisplay unknown;
    unknown.id = 0x7ffff;
    struct Case
    {
        CaptureContent content;
        const char *text;
    };
    const Case cases[] = {
        {windowOf(destroyed), "the window is gone"},
        {windowOf(minimised), "the window is not on screen (minimised or on another desktop)"},
        {DisplayCaptureContent{unknown, {}}, "the display is gone"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        X11CaptureStream capture(c.content, QSize(200, 100), frames.sink());
        try {
            capture.start();
            ADD_FAILURE() << "started";
        } catch (const std::runtime_error &error) {
            EXPECT_STREQ(error.what(), c.text);
        }
        capture.stop();
    }
    EXPECT_EQ(frames.count(), 0);
}

TEST_F(X11CaptureStreamTest, TheDisplayLeavesOutExcludedApplicationsAndOurOwnWindows)
{
    TestWindow pattern({"--class", "pattern,Pattern", "--size", "900x500", "--at", "100,100",
                        "--color", "00c000"});
    TestWindow secret(
        {"--class", "secret,Secret", "--size", "200x150", "--at", "200,200", "--color", "ff0000"});
    QWidget own;
    own.setWindowTitle("Own");
    own.setStyleSheet("background: #ff00ff");
    own.setGeometry(600, 200, 200, 150);
    own.show();
    const ScreenWindow secretWindow = *listed(secret.id());
    const ScreenWindow ownWindow = *listed(quint32(own.winId()));
    const ShareableContent content = list();

    X11CaptureStream capture(DisplayCaptureContent{content.displays[0], {"Secret"}},
                             QSize(1920, 1080), frames.sink());
    capture.start();
    const QPoint inSecret = secretWindow.frame.center().toPoint();
    const QPoint inOwn = ownWindow.frame.center().toPoint();
    EXPECT_TRUE(frames.waitFor([&](const QImage &frame) {
        return near(frame.pixel(inSecret), qRgb(0, 0xc0, 0))
            && near(frame.pixel(inOwn), qRgb(0, 0xc0, 0));
    })) << "secret shows "
        << std::hex << frames.last().pixel(inSecret) << ", ours shows "
        << frames.last().pixel(inOwn);

    // The pattern changing under the left-out window shows there too.
    pattern.send("color 0000c0");
    EXPECT_TRUE(frames.waitFor(
        [&](const QImage &frame) { return near(frame.pixel(inSecret), qRgb(0, 0, 0xc0)); }));
    capture.stop();
}

TEST_F(X11CaptureStreamTest, AShapedWindowShowsNothingOfALeftOutWindowOutsideItsShape)
{
    // An L-shaped window under a left-out one that covers the L's missing corner: what the screen
    // showed there when the L was given storage is the left-out window.
    TestWindow pattern({"--class", "pattern,Pattern", "--size", "900x500", "--at", "100,100",
                        "--color", "00c000"});
    TestWindow shaped({"--class", "shaped,Shaped", "--size", "300x300", "--at", "300,200",
                       "--color", "0000c0", "--shape", "l"});
    TestWindow secret(
        {"--class", "secret,Secret", "--size", "200x150", "--at", "480,220", "--color", "ff0000"});
    const QRectF shapedFrame = listed(shaped.id())->frame;
    const QRectF secretFrame = listed(secret.id())->frame;
    const QSizeF half = shapedFrame.size() / 2;
    const QRectF missingCorner(shapedFrame.topLeft() + QPointF(half.width(), 0), half);
    const QRectF bottomHalf(shapedFrame.topLeft() + QPointF(0, half.height()),
                            QSizeF(shapedFrame.width(), half.height()));
    const QPoint inCorner = (missingCorner & secretFrame).center().toPoint();
    const QPoint inShape = (bottomHalf & secretFrame).center().toPoint();
    const DisplayCaptureContent display{list().displays[0], {"Secret"}};
    const auto hasRed = [](const QImage &frame) {
        for (int y = 0; y < frame.height(); ++y) {
            for (int x = 0; x < frame.width(); ++x) {
                if (near(frame.pixel(x, y), qRgb(0xff, 0, 0)))
                    return true;
            }
        }
        return false;
    };
    const auto right = [&](const QImage &frame) {
        return near(frame.pixel(inCorner), qRgb(0, 0xc0, 0))
            && near(frame.pixel(inShape), qRgb(0, 0, 0xc0)) && !hasRed(frame);
    };

    X11CaptureStream capture(display, QSize(1920, 1080), frames.sink());
    capture.start();
    EXPECT_TRUE(frames.waitFor(right))
        << "the missing corner shows " << std::hex << frames.last().pixel(inCorner)
        << ", the L shows " << frames.last().pixel(inShape);
    capture.stop();
}

TEST_F(X11CaptureStreamTest, AWindowThatHasNotPaintedSinceItGotStorageShowsNothingOfALeftOutOne)
{
    // Given storage of its own, a window holds what the screen showed, the left-out window over
    // it too, until its program paints there; this one does not paint when exposed.
    TestWindow still({"--class", "still,Still", "--size", "900x500", "--at", "100,100", "--color",
                      "00c000", "--no-background", "--paint-once"});
    TestWindow secret(
        {"--class", "secret,Secret", "--size", "200x150", "--at", "200,200", "--color", "ff0000"});
    const QPoint inSecret = listed(secret.id())->frame.center().toPoint();
    std::atomic<int> complete = 0;
    std::atomic<bool> leaked = false;
    std::mutex lastMutex;
    QImage last;
    X11CaptureStream capture(DisplayCaptureContent{list().displays[0], {"Secret"}},
                             QSize(1920, 1080), [&](const QImage &frame, FrameStatus status) {
                                 if (status != FrameStatus::Complete)
                                     return;
                                 for (int y = 0; y < frame.height() && !leaked; ++y) {
                                     for (int x = 0; x < frame.width(); ++x) {
                                         if (near(frame.pixel(x, y), qRgb(0xff, 0, 0))) {
                                             leaked = true;
                                             break;
                                         }
                                     }
                                 }
                                 std::lock_guard lock(lastMutex);
                                 last = frame.copy();
                                 ++complete;
                             });
    capture.start();
    // A few frames in which the window beneath has not painted again.
    ASSERT_TRUE(waitUntil([&] { return complete >= 3; }));
    const auto shows = [&](QPoint at, QRgb colour) {
        return waitUntil([&] {
            std::lock_guard lock(lastMutex);
            return !last.isNull() && near(last.pixel(at), colour);
        });
    };
    still.send("color 00c000");
    EXPECT_TRUE(shows(inSecret, qRgb(0, 0xc0, 0)));

    // Resized, it gets new storage again and does not paint.
    const QRectF before = listed(still.id())->frame;
    still.send("resize 800 450");
    EXPECT_TRUE(shows((before.topRight() + QPointF(-50, 250)).toPoint(), qRgb(0, 0, 0)));
    const int resized = complete;
    ASSERT_TRUE(waitUntil([&] { return complete >= resized + 3; }));
    still.send("color 0000c0");
    EXPECT_TRUE(shows(inSecret, qRgb(0, 0, 0xc0)));
    capture.stop();
    EXPECT_FALSE(leaked);
}

// Whether the X server keeps storage of its own for the window (someone redirected it).
bool hasStorage(X11Connection &x, xcb_window_t window)
{
    const xcb_pixmap_t pixmap = xcb_generate_id(x.get());
    if (x.errorOf(xcb_composite_name_window_pixmap_checked(x.get(), window, pixmap)) != 0)
        return false;
    xcb_free_pixmap(x.get(), pixmap);
    xcb_flush(x.get());
    return true;
}

// The child of the root that holds the window: the window manager's frame.
xcb_window_t topLevelOf(X11Connection &x, xcb_window_t window)
{
    for (;;) {
        auto tree = x.reply(xcb_query_tree_reply, xcb_query_tree(x.get(), window), "the tree");
        if (tree->parent == x.root() || tree->parent == XCB_NONE)
            return window;
        window = tree->parent;
    }
}

TEST_F(X11CaptureStreamTest, AWindowTooLargeForTheServerIsListedButNeverRedirectedNorShared)
{
    // Past four screens' width, which the server holds safely as long as nobody redirects it;
    // a left-out window over it makes a display's picture read what lies beneath.
    TestWindow giant({"--class", "giant,Giant", "--title", "Giant", "--size", "8000x300", "--at",
                      "0,200", "--color", "00c000"});
    TestWindow secret(
        {"--class", "secret,Secret", "--size", "200x150", "--at", "300,250", "--color", "ff0000"});
    const std::optional<ScreenWindow> window = listed(giant.id());
    ASSERT_TRUE(window);
    EXPECT_EQ(window->frame.size(), QSizeF(8000, 300));
    X11Connection x;
    const xcb_window_t frame = topLevelOf(x, giant.id());
    const std::string tooLarge = "the window is too large to share (8000 × 300 pixels)";

    // No thumbnail, and no share.
    try {
        runTask(screen.screenshot(*window, QSize(320, 12)));
        ADD_FAILURE() << "a thumbnail was taken";
    } catch (const std::runtime_error &error) {
        EXPECT_EQ(error.what(), tooLarge);
    }
    X11CaptureStream refused(*window, QSize(1920, 72), frames.sink());
    try {
        refused.start();
        ADD_FAILURE() << "the share started";
    } catch (const std::runtime_error &error) {
        EXPECT_EQ(error.what(), tooLarge);
    }
    refused.stop();

    // The display around it is shared, the giant left to the screen.
    const DisplayCaptureContent display{list().displays[0], {"Secret"}};
    runTask(screen.screenshot(display, QSize(320, 180)));
    EXPECT_FALSE(hasStorage(x, frame));
    X11CaptureStream capture(display, QSize(1920, 1080), frames.sink());
    capture.start();
    ASSERT_TRUE(frames.waitFor([](const QImage &) { return true; }));
    EXPECT_FALSE(hasStorage(x, frame));
    EXPECT_FALSE(hasStorage(x, giant.id()));
    capture.stop();

    // A shared window that grows too large gives its storage up, and shares again once it fits.
    TestWindow growing({"--size", "400x300", "--color", "c0c000"});
    Frames grown;
    X11CaptureStream growingCapture(windowOf(growing), QSize(400, 300), grown.sink());
    growingCapture.start();
    ASSERT_TRUE(grown.waitFor([](const QImage &) { return true; }));
    ASSERT_TRUE(hasStorage(x, growing.id()));
    growing.send("resize 8000 300");
    EXPECT_TRUE(waitUntil([&] { return !hasStorage(x, growing.id()); }));
    growing.send("resize 400 300");
    EXPECT_TRUE(waitUntil([&] { return hasStorage(x, growing.id()); }));
    growing.send("color 00c0c0");
    EXPECT_TRUE(grown.waitFor(
        [](const QImage &frame) { return near(frame.pixel(200, 150), qRgb(0, 0xc0, 0xc0)); }));
    growingCapture.stop();

    // Gone from the screen before the next test, which the window manager may hand its frame.
    giant.send("destroy");
    EXPECT_TRUE(waitUntil([&] {
        auto attributes = x.tryReply(xcb_get_window_attributes_reply,
                                     xcb_get_window_attributes(x.get(), frame));
        return !attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE;
    }));
}

TEST_F(X11CaptureStreamTest, AWindowAlreadyInStorageShowsItsOwnPixelsUnderALeftOutOne)
{
    // As under a compositor: the window got its storage before the left-out one covered it, and
    // does not paint again.
    TestWindow still({"--class", "still,Still", "--size", "900x500", "--at", "100,100", "--color",
                      "00c000", "--no-background", "--paint-once"});
    X11Connection x;
    // The window manager may hand it a frame it used before, and size that frame afterwards.
    const QRectF client = listed(still.id())->frame;
    xcb_window_t frame = XCB_NONE;
    ASSERT_TRUE(waitUntil([&] {
        frame = topLevelOf(x, still.id());
        auto geometry = x.reply(xcb_get_geometry_reply, xcb_get_geometry(x.get(), frame), "size");
        const QRectF around(geometry->x, geometry->y, geometry->width, geometry->height);
        return around.contains(client) && around.width() < client.width() + 100;
    }));
    x.check(xcb_composite_redirect_window_checked(x.get(), frame, XCB_COMPOSITE_REDIRECT_AUTOMATIC),
            "redirecting");
    TestWindow secret(
        {"--class", "secret,Secret", "--size", "200x150", "--at", "200,200", "--color", "ff0000"});
    const QPoint inSecret = listed(secret.id())->frame.center().toPoint();

    X11CaptureStream capture(DisplayCaptureContent{list().displays[0], {"Secret"}},
                             QSize(1920, 1080), frames.sink());
    capture.start();
    EXPECT_TRUE(frames.waitFor([&](const QImage &frame) {
        return near(frame.pixel(inSecret), qRgb(0, 0xc0, 0));
    })) << "the left-out window's place shows "
        << std::hex << frames.last().pixel(inSecret);
    capture.stop();
}

TEST_F(X11CaptureStreamTest, ThePointerIsDrawnIn)
{
    TestWindow window({"--size", "400x300", "--at", "100,100", "--color", "204060"});
    X11CaptureStream capture(windowOf(window), QSize(400, 300), frames.sink());
    capture.start();
    X11Connection x;
    auto pointerShows = [](const QImage &frame, QPoint at) {
        for (int y = at.y(); y < at.y() + 10; ++y) {
            for (int x = at.x(); x < at.x() + 10; ++x) {
                if (!near(frame.pixel(x, y), qRgb(0x20, 0x40, 0x60)))
                    return true;
            }
        }
        return false;
    };
    xcb_warp_pointer(x.get(), XCB_NONE, window.id(), 0, 0, 0, 0, 200, 150);
    xcb_flush(x.get());
    EXPECT_TRUE(frames.waitFor([&](const QImage &frame) {
        return pointerShows(frame, {200, 150});
    }));
    xcb_warp_pointer(x.get(), XCB_NONE, window.id(), 0, 0, 0, 0, 50, 50);
    xcb_flush(x.get());
    EXPECT_TRUE(frames.waitFor([&](const QImage &frame) {
        return pointerShows(frame, {50, 50}) && !pointerShows(frame, {200, 150});
    })) << "the pointer moved and left nothing behind";
    capture.stop();
}

} // namespace

namespace {

std::chrono::microseconds cpuTime()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// Milliseconds per run of `work`, over `runs` runs.
template<typename Work> double perRun(int runs, Work work)
{
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < runs; ++i)
        work();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / runs;
}

// The share of one core this process used while `time` passed, and the complete frames the
// capture handed over meanwhile.
std::pair<double, int> observe(const Frames &frames, std::chrono::milliseconds time)
{
    const auto cpuBefore = cpuTime();
    const Clock::time_point start = Clock::now();
    pause(time);
    const double wall = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    return {double((cpuTime() - cpuBefore).count()) / wall,
            frames.count(FrameStatus::Complete, start)};
}

} // namespace

// Not a check: the figure is printed when QUORL_MEASURE is set, beside a reference measured in
// the same run.
TEST_F(X11CaptureStreamTest, MeasuresTheLeftOutWindowsPixelsThatReachTheShare)
{
    if (qEnvironmentVariableIsEmpty("QUORL_MEASURE"))
        GTEST_SKIP() << "set QUORL_MEASURE=1 to measure";
    // A shaped window and one that does not paint again when exposed, both partly under a
    // left-out window.
    TestWindow still({"--class", "still,Still", "--size", "900x500", "--at", "100,100", "--color",
                      "00c000", "--no-background", "--paint-once"});
    TestWindow shaped({"--class", "shaped,Shaped", "--size", "300x300", "--at", "500,200",
                       "--color", "0000c0", "--shape", "l"});
    TestWindow secret(
        {"--class", "secret,Secret", "--size", "300x200", "--at", "600,220", "--color", "ff0000"});
    listed(secret.id());
    const ShareableContent content = list();
    const auto red = [](const QImage &frame) {
        int count = 0;
        for (int y = 0; y < frame.height(); ++y) {
            for (int x = 0; x < frame.width(); ++x)
                count += near(frame.pixel(x, y), qRgb(0xff, 0, 0)) ? 1 : 0;
        }
        return count;
    };
    const int onScreen = red(runTask(
        screen.screenshot(DisplayCaptureContent{content.displays[0], {}}, QSize(1920, 1080))));

    std::mutex mutex;
    int worst = 0;
    int complete = 0;
    X11CaptureStream capture(DisplayCaptureContent{content.displays[0], {"Secret"}},
                             QSize(1920, 1080), [&](const QImage &frame, FrameStatus status) {
                                 if (status != FrameStatus::Complete)
                                     return;
                                 const int count = red(frame);
                                 std::lock_guard lock(mutex);
                                 worst = std::max(worst, count);
                                 ++complete;
                             });
    capture.start();
    waitUntil([&] {
        std::lock_guard lock(mutex);
        return complete >= 10;
    });
    capture.stop();
    printFigure(QStringLiteral("capture: a left-out window's pixels in the worst shared frame"),
                worst, QStringLiteral("px"), QStringLiteral("its pixels on screen"), onScreen,
                QStringLiteral("0"));
}

// Not a check: numbers for tuning, printed when QUORL_MEASURE is set. Each figure stands beside
// a reference measured in the same run.
TEST_F(X11CaptureStreamTest, MeasuresTheCostOfCapturing)
{
    if (qEnvironmentVariableIsEmpty("QUORL_MEASURE"))
        GTEST_SKIP() << "set QUORL_MEASURE=1 to measure";
    constexpr int runs = 40;
    const QRect full(0, 0, 1920, 1080);
    const QString ms = QStringLiteral("ms");
    const QString core = QStringLiteral("% of a core");
    const QString fps = QStringLiteral("frames/s");
    X11Connection x;
    TestWindow moving({"--class", "moving,Moving", "--size", "1280x720", "--at", "100,100",
                       "--color", "ff0000,00ff00,0000ff,ffffff"});

    QImage from(full.size(), QImage::Format_RGB32);
    QImage to(full.size(), QImage::Format_RGB32);
    from.fill(Qt::gray);
    const double copy = perRun(runs, [&] {
        for (int y = 0; y < from.height(); ++y)
            std::memcpy(to.scanLine(y), from.constScanLine(y), size_t(from.bytesPerLine()));
    });
    // What one thread grabbing and copying the display back to back manages: the ceiling a
    // capture's frame rate stands under on this machine.
    double grabsPerSecond = 0;
    for (auto method : {X11ImageGrabber::Method::SharedMemory, X11ImageGrabber::Method::GetImage}) {
        X11ImageGrabber grabber(x, method);
        const QString name = method == X11ImageGrabber::Method::SharedMemory
            ? QStringLiteral("XShm")
            : QStringLiteral("GetImage");
        const double same = perRun(runs, [&] {
            const QImage picture = grabber.grab(x.root(), full, x.screen()->root_depth);
            for (int y = 0; y < picture.height(); ++y)
                X11ImageGrabber::copyOpaque(
                    reinterpret_cast<uint32_t *>(to.scanLine(y)),
                    reinterpret_cast<const uint32_t *>(picture.constScanLine(y)), picture.width());
        });
        if (method == X11ImageGrabber::Method::SharedMemory)
            grabsPerSecond = 1000 / same;
        QImage small;
        const double scaled = perRun(runs, [&] {
            small = grabber.grab(x.root(), full, x.screen()->root_depth)
                        .scaled(1280, 720, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        });
        printFigure(u"capture: "_qs + name + u" grab of 1920x1080 and copy to 1920x1080"_qs, same,
                    ms, u"copying one 1920x1080 frame in memory"_qs, copy);
        printFigure(u"capture: "_qs + name + u" grab of 1920x1080 and scale to 1280x720"_qs, scaled,
                    ms, u"the grab and a plain copy"_qs, same);
    }

    const ShareableContent content = list();
    const auto [idle, none] = observe(frames, 5s);
    moving.send("animate on");
    double displayShare = 0;
    {
        X11CaptureStream capture(DisplayCaptureContent{content.displays[0], {}}, full.size(),
                                 frames.sink());
        capture.start();
        pause(1s);
        const auto [share, count] = observe(frames, 5s);
        displayShare = share;
        printFigure(u"capture: cpu of a 1920x1080 display capture"_qs, share * 100, core,
                    u"this process idle"_qs, idle * 100);
        printFigure(u"capture: changed frames of a 1920x1080 display capture"_qs, count / 5.0, fps,
                    u"one thread's back-to-back XShm grabs of the display"_qs, grabsPerSecond,
                    u"15 frames/s"_qs);
    }
    {
        X11CaptureStream capture(windowOf(moving), QSize(1280, 720), frames.sink());
        capture.start();
        pause(1s);
        const auto [share, count] = observe(frames, 5s);
        printFigure(u"capture: cpu of a 1280x720 window capture"_qs, share * 100, core,
                    u"this process idle"_qs, idle * 100);
        printFigure(u"capture: changed frames of a 1280x720 window capture"_qs, count / 5.0, fps,
                    u"one thread's back-to-back XShm grabs of the display"_qs, grabsPerSecond,
                    u"15 frames/s"_qs);
    }
    {
        TestWindow first({"--class", "hidden,Hidden", "--size", "300x200", "--at", "300,300",
                          "--color", "ff00ff"});
        TestWindow second({"--class", "hidden,Hidden", "--size", "300x200", "--at", "800,400",
                           "--color", "ff00ff"});
        X11CaptureStream capture(DisplayCaptureContent{content.displays[0], {"Hidden"}},
                                 full.size(), frames.sink());
        capture.start();
        pause(1s);
        const auto [share, count] = observe(frames, 5s);
        printFigure(u"capture: cpu of the display capture leaving two windows out"_qs, share * 100,
                    core, u"the display capture leaving nothing out"_qs, displayShare * 100);
        printFigure(u"capture: changed frames of the display capture leaving two windows out"_qs,
                    count / 5.0, fps, u"one thread's back-to-back XShm grabs of the display"_qs,
                    grabsPerSecond, u"15 frames/s"_qs);
    }
    moving.send("animate off");

    // A picker's thumbnail refresh: 13 overlapping windows and the display, 6 at a time.
    std::vector<std::unique_ptr<TestWindow>> windows;
    for (int i = 0; i < 13; ++i)
        windows.push_back(std::make_unique<TestWindow>(QStringList{
            "--size", "640x400", "--at", QStringLiteral("%1,%2").arg(60 * i).arg(40 * i), "--color",
            QStringLiteral("%1").arg(0x101010 * (i + 1), 6, 16, QChar('0'))}));
    QList<CaptureContent> sources;
    for (const auto &window : windows)
        sources.append(windowOf(*window));
    sources.append(DisplayCaptureContent{content.displays[0], {}});
    auto refresh = [&](qsizetype count) {
        const Clock::time_point start = Clock::now();
        std::vector<QCoro::Task<QImage>> pending;
        for (qsizetype i = 0; i < count; ++i)
            pending.push_back(screen.screenshot(sources[i], QSize(320, 200)));
        for (auto &task : pending)
            runTask(std::move(task));
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    };
    const double one = refresh(1);
    const auto cpuBefore = cpuTime();
    const double all = refresh(sources.size());
    const double allCpu = std::chrono::duration<double, std::milli>(cpuTime() - cpuBefore).count();
    printFigure(u"capture: thumbnails of all 14 sources"_qs, all, ms,
                u"the thumbnail of one covered window"_qs, one);
    printFigure(u"capture: cpu time of the thumbnails of all 14 sources"_qs, allCpu, ms,
                u"their wall time"_qs, all);
}
