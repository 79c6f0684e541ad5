// Two members in one room of the LiveKit double, on a real X server: one shares a window of
// another program, the other sees it in the viewer window.

#include "media/roomsessionmedia.h"
#include "media/sharesourceloader.h"
#include "media/viewerwindow.h"

#include "platform/room/livekitroom.h"
#include "platform/room/videoview.h"
#include "platform/screen/x11screen.h"

#include "clockpattern.h"

#include "platform/room/remotevideotrack.h"

#include "support/benchfigure.h"
#include "support/cputime.h"
#include "support/fakelivekitserver.h"
#include "support/loopbackroom.h"
#include "support/printers.h"
#include "support/runtask.h"
#include "support/testwindow.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QScreen>

#include <algorithm>
#include <array>
#include <atomic>
#include <iostream>
#include <mutex>

#include <gtest/gtest.h>

using namespace quorl;
using namespace std::chrono_literals;

namespace {

// One participant in the room. Its constructor builds the session info, asks the RoomSessionMedia
// factory for a media object with the loopback room options, collects every reported error in
// errors, and joins at once. A test can reset media to drop this member while the other one stays.
struct Member
{
    // Both members join as soon as they are built, so two Members built one after the other are
    // joining together before inSession starts waiting. partner becomes info.other.firstName;
    // Bob's partner is Alice, and the first test expects Bob's viewer to be titled "Alice's
    // screen".
    Member(Screen &screen, const QUrl &service, const QString &token, const QString &partner)
    {
        info.sessionId = QStringLiteral("s-1");
        info.other.firstName = partner;
        info.livekit = SessionInfo::LiveKit{service.toString(), token, QStringLiteral("room-1")};
        media = RoomSessionMedia::factory(screen, {}, test::loopbackRoomOptions())(info,
                                                                                   *info.livekit);
        // The handler keeps this, so a Member must stay where it was built for as long as its
        // media can report errors.
        media->onError = [this](const QString &text) { errors << text; };
        media->join();
    }

    // Unchecked cast: it relies on the factory above having produced a RoomSessionMedia.
    RoomSessionMedia &session() { return static_cast<RoomSessionMedia &>(*media); }

    SessionInfo info;
    std::unique_ptr<SessionMedia> media;
    QStringList errors;
};

// The bar colours from left to right, in the same order as the --color argument given to the
// pattern windows; showsBars compares against them.
const std::array<QColor, 4> bars{QColor(0xff, 0, 0), QColor(0, 0xff, 0), QColor(0, 0, 0xff),
                                 QColor(0xff, 0xff, 0xff)};

// Whether the viewer shows the four bars of the 400 × 300 window, fitted into its 960 × 600
// content (800 × 600 from x = 80), within what the video codec changes.
bool showsBars(ViewerWindow &viewer)
{
    // Any other size means the viewer is not laid out yet, so this counts as not showing.
    const QImage shown = viewer.grab().toImage();
    if (shown.size() != QSize(960, 600))
        return false;
    // The 400 × 300 window is doubled to 800 × 600 and centred in 960, which leaves 80 pixels on
    // each side. Each bar is then 200 wide, so the centre of bar i is at 80 + 200 × i + 100 = 180
    // + 200 × i: 180, 380, 580, 780. The offsets take a second and third sample 40 pixels to each
    // side and 200 pixels up or down, at y = 100 and 500, so all three stay inside the bar.
    for (int i = 0; i < 4; ++i) {
        for (const QPoint &offset : {QPoint(0, 0), QPoint(-40, -200), QPoint(40, 200)}) {
            const QColor pixel = shown.pixelColor(QPoint(180 + 200 * i, 300) + offset);
            // A difference of 40 per channel leaves room for what encoding and decoding change.
            if (std::abs(pixel.red() - bars[i].red()) > 40
                || std::abs(pixel.green() - bars[i].green()) > 40
                || std::abs(pixel.blue() - bars[i].blue()) > 40)
                return false;
        }
    }
    // x = 40 lies in the 80-pixel margin left of the fitted picture and must be exactly black, so
    // a picture stretched to the full width fails.
    return shown.pixelColor(40, 300) == QColor(Qt::black);
}

// Keeps pictures of the window and of the whole screen for a person to look at, when asked to.
void keep(QWidget &window, const QString &name)
{
    // Without QUORL_PICTURES this does nothing, so ordinary runs save no files.
    const QString folder = qEnvironmentVariable("QUORL_PICTURES");
    if (folder.isEmpty())
        return;
    window.grab().save(QDir(folder).filePath(name + QStringLiteral(".png")));
    // What the X server shows, once the window has painted there.
    test::waitUntil([] { return false; }, 500ms);
    // Window id 0 makes QScreen grab the whole screen, not only this window.
    window.screen()->grabWindow(0).save(
        QDir(folder).filePath(name + QStringLiteral("-screen.png")));
}

// Runs the screen listing to completion and returns the entry with this id, or nullopt when the
// window is not listed. The minimised test relies on the nullopt case to see when the window
// leaves the list.
std::optional<ScreenWindow> listed(Screen &screen, quint32 id)
{
    for (const ScreenWindow &window : test::runTask(screen.shareableContent()).windows)
        if (window.id == id)
            return window;
    return std::nullopt;
}

// Whether both members are connected and the service receives both microphones, as in a session
// under way: a share started before that meets the race of a track added mid-negotiation.
bool inSession(const test::FakeLiveKitServer &server, Member &alice, Member &bob)
{
    // The second wait runs only if both members connected within 15 s. Up to 25 s can pass in all.
    return test::waitUntil([&] { return alice.media->connected() && bob.media->connected(); }, 15s)
        && test::waitUntil(
               [&] {
                   // Exactly one track each: the microphone, with nothing shared yet.
                   return server.receivedFrom(QStringLiteral("alice")).size() == 1
                       && server.receivedFrom(QStringLiteral("bob")).size() == 1;
               },
               10s);
}

} // namespace

TEST(RoomSessionMediaOnX11, AMemberSharesAWindowAndThePartnerSeesItUntilItStops)
{
    test::FakeLiveKitServer server;
    ASSERT_TRUE(server.listen());
    server.addToken(QStringLiteral("token-a"), QStringLiteral("alice"));
    server.addToken(QStringLiteral("token-b"), QStringLiteral("bob"));
    X11Screen screen;
    // A separate program draws a 400 × 300 window at 600,300 in four vertical bars, in the colours
    // of bars.
    test::TestWindow pattern(
        {QStringLiteral("--class"), QStringLiteral("quorl-pattern,QuorlPattern"),
         QStringLiteral("--title"), QStringLiteral("Pattern"), QStringLiteral("--size"),
         QStringLiteral("400x300"), QStringLiteral("--at"), QStringLiteral("600,300"),
         QStringLiteral("--color"), QStringLiteral("ff0000,00ff00,0000ff,ffffff")});

    Member alice(screen, server.url(), QStringLiteral("token-a"), QStringLiteral("Bob"));
    Member bob(screen, server.url(), QStringLiteral("token-b"), QStringLiteral("Alice"));
    ASSERT_TRUE(inSession(server, alice, bob));

    // The window is taken from the screen's own listing, not built here, because owningApplication
    // must be filled for the name check below.
    const std::optional<ScreenWindow> window = listed(screen, pattern.id());
    ASSERT_TRUE(window);
    alice.session().share(*window);
    ASSERT_TRUE(test::waitUntil([&] { return alice.media->sharing(); }, 15s));
    // The name shown for a shared window is the owning application's name, " — ", then the window
    // title.
    EXPECT_EQ(alice.media->sharingName(), window->owningApplication->name + u" — Pattern"_qs);

    ASSERT_TRUE(test::waitUntil([&] { return bob.media->remoteSharing(); }, 15s));
    ViewerWindow *viewer = bob.session().viewer();
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(viewer->windowTitle(), u"Alice's screen");
    EXPECT_TRUE(viewer->isVisible());
    // Decoded frames can arrive later than remoteSharing, so this polls until the pixels match or
    // 10 s pass.
    EXPECT_TRUE(test::waitUntil([&] { return showsBars(*viewer); }, 10s));
    keep(*viewer, QStringLiteral("viewer-sharing"));

    // Stopping takes effect for the sharer at once; only the partner's side needs waiting for.
    alice.media->stopSharing();
    EXPECT_FALSE(alice.media->sharing());
    ASSERT_TRUE(test::waitUntil([&] { return !bob.media->remoteSharing(); }, 15s));
    // The viewer stays open after the share ends and swaps the video view for a placeholder.
    EXPECT_TRUE(viewer->isVisible());
    EXPECT_TRUE(viewer->placeholder()->isVisible());
    EXPECT_FALSE(viewer->videoView()->isVisible());
    keep(*viewer, QStringLiteral("viewer-stopped"));

    // Shared again, then the sharer leaves.
    alice.session().share(*window);
    ASSERT_TRUE(test::waitUntil([&] { return bob.media->remoteSharing(); }, 15s));
    // A second share reuses the same viewer window; no new one is created.
    EXPECT_EQ(bob.session().viewer(), viewer);
    EXPECT_TRUE(test::waitUntil([&] { return showsBars(*viewer); }, 10s));
    // After leave, resetting media destroys Alice's side completely. Bob must see the share end
    // and still be connected.
    alice.media->leave();
    alice.media.reset();
    EXPECT_TRUE(test::waitUntil([&] { return !bob.media->remoteSharing(); }, 15s));
    EXPECT_TRUE(bob.media->connected());

    bob.media->leave();
    // Leaving removes the viewer, so viewer() is null from then on.
    EXPECT_EQ(bob.session().viewer(), nullptr);
    EXPECT_TRUE(alice.errors.isEmpty()) << alice.errors.join(u"; ").toStdString();
    EXPECT_TRUE(bob.errors.isEmpty()) << bob.errors.join(u"; ").toStdString();
    EXPECT_EQ(server.foreignCandidates(), 0);
}

TEST(RoomSessionMediaOnX11, ClosingTheSharedWindowEndsTheShareForBoth)
{
    test::FakeLiveKitServer server;
    ASSERT_TRUE(server.listen());
    server.addToken(QStringLiteral("token-a"), QStringLiteral("alice"));
    server.addToken(QStringLiteral("token-b"), QStringLiteral("bob"));
    X11Screen screen;
    // No class or position this time; only the title, size and bar colours matter here.
    test::TestWindow pattern({QStringLiteral("--title"), QStringLiteral("Pattern"),
                              QStringLiteral("--size"), QStringLiteral("400x300"),
                              QStringLiteral("--color"),
                              QStringLiteral("ff0000,00ff00,0000ff,ffffff")});

    Member alice(screen, server.url(), QStringLiteral("token-a"), QStringLiteral("Bob"));
    Member bob(screen, server.url(), QStringLiteral("token-b"), QStringLiteral("Alice"));
    ASSERT_TRUE(inSession(server, alice, bob));
    const std::optional<ScreenWindow> window = listed(screen, pattern.id());
    ASSERT_TRUE(window);
    alice.session().share(*window);
    ASSERT_TRUE(test::waitUntil([&] { return bob.media->remoteSharing(); }, 15s));
    EXPECT_TRUE(test::waitUntil([&] { return showsBars(*bob.session().viewer()); }, 10s));

    // The pattern program destroys its own window, so the sharer learns of it from the screen, not
    // from a call of its own.
    pattern.send(QStringLiteral("destroy"));
    ASSERT_TRUE(test::waitUntil([&] { return !alice.media->sharing(); }, 10s));
    EXPECT_EQ(alice.media->sharingName(), std::nullopt);
    EXPECT_EQ(alice.errors, QStringList{u"Sharing stopped: the shared window was closed."_qs});
    EXPECT_TRUE(test::waitUntil([&] { return !bob.media->remoteSharing(); }, 15s));
    EXPECT_TRUE(bob.session().viewer()->placeholder()->isVisible());
    EXPECT_TRUE(bob.errors.isEmpty()) << bob.errors.join(u"; ").toStdString();

    alice.media->leave();
    bob.media->leave();
}

TEST(RoomSessionMediaOnX11, AWindowTooLargeForTheServerIsListedWithoutAThumbnailAndNotShared)
{
    test::FakeLiveKitServer server;
    ASSERT_TRUE(server.listen());
    server.addToken(QStringLiteral("token-a"), QStringLiteral("alice"));
    X11Screen screen;
    // Past four screens' width; the server holds it safely as long as nobody redirects it.
    test::TestWindow giant({QStringLiteral("--title"), QStringLiteral("Giant"),
                            QStringLiteral("--size"), QStringLiteral("8000x300")});
    test::TestWindow ordinary({QStringLiteral("--title"), QStringLiteral("Ordinary")});

    // Sources come from the loader, and a window's id there is "w" followed by its X id, as the
    // lookup below spells out.
    ShareSourceLoader loader(screen);
    test::runTask(loader.reload());
    // Returns an iterator into the loader's list, so each use is compared with end() before it is
    // dereferenced.
    const auto source = [&](quint32 id) {
        return std::find_if(
            loader.sources().begin(), loader.sources().end(),
            [&](const ShareSource &s) { return s.id == u'w' + QString::number(id); });
    };
    ASSERT_NE(source(giant.id()), loader.sources().end());
    ASSERT_NE(source(ordinary.id()), loader.sources().end());
    // The giant is still listed, only without a thumbnail, while the ordinary window has one.
    EXPECT_FALSE(source(giant.id())->thumbnail.has_value());
    EXPECT_TRUE(source(ordinary.id())->thumbnail.has_value());

    Member alice(screen, server.url(), QStringLiteral("token-a"), QStringLiteral("Bob"));
    ASSERT_TRUE(test::waitUntil([&] { return alice.media->connected(); }, 15s));
    // The share is attempted anyway; it must fail with an error that gives the size instead of
    // starting.
    alice.session().share(*source(giant.id()));
    // Waits for the first error, then requires that it be the only one.
    ASSERT_TRUE(test::waitUntil([&] { return !alice.errors.isEmpty(); }, 15s));
    EXPECT_EQ(
        alice.errors,
        QStringList{u"Share failed: the window is too large to share (8000 × 300 pixels)"_qs});
    EXPECT_FALSE(alice.media->sharing());
    alice.media->leave();
}

TEST(RoomSessionMediaOnX11, APickedWindowMinimisedSinceIsReportedAsNotOnScreen)
{
    test::FakeLiveKitServer server;
    ASSERT_TRUE(server.listen());
    server.addToken(QStringLiteral("token-a"), QStringLiteral("alice"));
    X11Screen screen;
    test::TestWindow window({QStringLiteral("--title"), QStringLiteral("Minimised")});
    // The window is picked while it is visible; it is minimised only afterwards, so the share
    // below gets a stale entry.
    const std::optional<ScreenWindow> picked = listed(screen, window.id());
    ASSERT_TRUE(picked);
    window.send(QStringLiteral("minimize"));
    // Minimising takes the window out of the listing; this waits up to 5 s for that.
    ASSERT_TRUE(test::waitUntil([&] { return !listed(screen, window.id()); }, 5s));

    Member alice(screen, server.url(), QStringLiteral("token-a"), QStringLiteral("Bob"));
    ASSERT_TRUE(test::waitUntil([&] { return alice.media->connected(); }, 15s));
    alice.session().share(*picked);
    ASSERT_TRUE(test::waitUntil([&] { return !alice.errors.isEmpty(); }, 15s));
    EXPECT_EQ(alice.errors,
              QStringList{u"Share failed: the window is not on screen (minimised or "
                          u"on another desktop)"_qs});
    EXPECT_FALSE(alice.media->sharing());
    alice.media->leave();
}

namespace {

// The share of one core this process used while the event loop ran for `duration`.
double cpuOver(std::chrono::milliseconds duration)
{
    const auto before = test::processCpuTime();
    QElapsedTimer wall;
    wall.start();
    // The predicate is always false, so this just runs the event loop for the whole duration.
    test::waitUntil([] { return false; }, duration);
    // CPU time is divided by the wall time in microseconds: for example 2,500,000 of CPU time over
    // a 5 s wait (5,000,000 µs) gives 0.5, half a core.
    return double((test::processCpuTime() - before).count()) / double(wall.nsecsElapsed() / 1000);
}

// Adds up the buffers of the identity's video tracks only, leaving out the microphone. The total
// grows over the run, so callers subtract an earlier reading to get a rate.
int videoFramesFrom(const test::FakeLiveKitServer &server, const QString &identity)
{
    int frames = 0;
    for (const auto &track : server.receivedFrom(identity))
        if (track.info.type == signal::TrackType::Video)
            frames += track.received.buffers;
    return frames;
}

// Ages of the clock in milliseconds, and how many pictures showed none.
struct ClockAges
{
    void read(const QImage &picture)
    {
        // A picture counts as unreadable when no stamp can be read from it, or when
        // ClockPattern::age gives no age for that stamp.
        const std::optional<qint64> stamp = test::ClockPattern::read(picture);
        const std::optional<qint64> age = stamp ? test::ClockPattern::age(*stamp) : std::nullopt;
        if (age)
            ages << *age;
        else
            ++unreadable;
    }
    // Sorts ages in place, so it is not const, and takes the element at floor(p × count), clamped
    // to the last. With 20 ages, 0.5 picks index 10, 0.9 picks 18, and 1.0 picks 20, which is
    // clamped to 19, the maximum. Callers first check that ages is not empty.
    double percentile(double p)
    {
        std::sort(ages.begin(), ages.end());
        return double(ages.at(std::min(qsizetype(p * ages.size()), ages.size() - 1)));
    }
    // Unreadable pictures as a share of all pictures read: for example 3 unreadable and 57 ages
    // give 100 × 3 / 60 = 5%.
    double unreadablePercent() const { return 100.0 * unreadable / (ages.size() + unreadable); }

    QList<qint64> ages;
    int unreadable = 0;
};

// The X server's screen, reading the clock in each changed frame its captures hand over: what the
// share had to send, and how old it was when it left the capture.
class MeasuredScreen : public Screen
{
public:
    // Wraps another screen and forwards every call to it. Only createCapture adds something: it
    // reads the clock in each complete frame before the capture passes it on.
    explicit MeasuredScreen(Screen &screen)
        : m_screen(screen)
    {
    }

    // Returns a copy taken under the lock, because the capture's sink can still be adding ages on
    // another thread.
    ClockAges captured() const
    {
        std::lock_guard lock(m_mutex);
        return m_captured;
    }
    int capturedFrames() const
    {
        std::lock_guard lock(m_mutex);
        // Counts readable and unreadable complete frames alike.
        return int(m_captured.ages.size()) + m_captured.unreadable;
    }

    QCoro::Task<ShareableContent> shareableContent() override
    {
        return m_screen.shareableContent();
    }
    QImage applicationIcon(const ScreenApplication &application) override
    {
        return m_screen.applicationIcon(application);
    }
    QCoro::Task<QImage> screenshot(CaptureContent content, QSize size) override
    {
        return m_screen.screenshot(std::move(content), size);
    }
    std::unique_ptr<CaptureStream> createCapture(const CaptureContent &content, QSize outputSize,
                                                 CaptureSink sink) override
    {
        return m_screen.createCapture(
            content, outputSize,
            [this, sink = std::move(sink)](const QImage &frame, FrameStatus status) {
                // Only complete frames are read and counted; every frame, whatever its status,
                // still goes on to the sink unchanged.
                if (status == FrameStatus::Complete) {
                    std::lock_guard lock(m_mutex);
                    // Reading happens before the sink is called, so the time spent reading delays
                    // the frame on its way to the encoder.
                    m_captured.read(frame);
                }
                sink(frame, status);
            });
    }
    bool hasRecordingPermission() override { return m_screen.hasRecordingPermission(); }
    void requestRecordingPermission() override { m_screen.requestRecordingPermission(); }

private:
    Screen &m_screen;
    mutable std::mutex m_mutex;
    ClockAges m_captured;
};

} // namespace

// Not a check: numbers for tuning, printed when QUORL_MEASURE is set. Each figure stands beside
// a reference measured in the same run.
TEST(RoomSessionMediaOnX11, MeasuresAFullHdDisplayShare)
{
    using test::printFigure;
    // Skipped unless QUORL_MEASURE is set, so ordinary runs print nothing and take no time.
    if (qEnvironmentVariableIsEmpty("QUORL_MEASURE"))
        GTEST_SKIP() << "set QUORL_MEASURE=1 to measure";
    test::FakeLiveKitServer server;
    ASSERT_TRUE(server.listen());
    server.addToken(QStringLiteral("token-a"), QStringLiteral("alice"));
    server.addToken(QStringLiteral("token-b"), QStringLiteral("bob"));
    X11Screen x11;
    // The members get the wrapper, so the share's capture passes through it and the capture's
    // frames are read.
    MeasuredScreen screen(x11);

    // Another program keeps drawing the clock over the whole display.
    QProcess clock;
    clock.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Waits up to 10 s for the clock program to print "ready" before anything is measured.
    clock.start(QStringLiteral(QUORL_CLOCK_WINDOW), {});
    ASSERT_TRUE(clock.waitForReadyRead(10000));
    ASSERT_EQ(clock.readLine().trimmed(), "ready");

    // Reference: how old the clock is in a plain screenshot of the display.
    const QList<ScreenDisplay> displays = test::runTask(screen.shareableContent()).displays;
    ASSERT_FALSE(displays.isEmpty());
    ClockAges screenshots;
    // Twenty plain screenshots of the first display at 1920 × 1080 give the reference ages for the
    // same clock.
    for (int i = 0; i < 20; ++i)
        screenshots.read(test::runTask(
            screen.screenshot(DisplayCaptureContent{displays.first(), {}}, QSize(1920, 1080))));
    ASSERT_FALSE(screenshots.ages.isEmpty()) << "no screenshot showed the clock";

    // The first second of each pair of waits is thrown away to let things settle; only the second
    // reading is kept.
    cpuOver(1s);
    const double bare = cpuOver(5s);
    Member alice(screen, server.url(), QStringLiteral("token-a"), QStringLiteral("Bob"));
    ASSERT_TRUE(test::waitUntil([&] { return alice.media->connected(); }, 15s));
    cpuOver(2s);
    const double idle = cpuOver(5s);

    alice.session().share(displays.first());
    ASSERT_TRUE(test::waitUntil([&] { return alice.media->sharing(); }, 15s));
    cpuOver(2s);
    // The sent and captured counts are read before and after one timed 10 s wait, and each
    // difference is divided by the seconds actually elapsed.
    const int sentBefore = videoFramesFrom(server, QStringLiteral("alice"));
    const int capturedBeforeSending = screen.capturedFrames();
    QElapsedTimer sending;
    sending.start();
    const double sharing = cpuOver(10s);
    const double sendingSeconds = sending.elapsed() / 1000.0;
    const double sentRate
        = (videoFramesFrom(server, QStringLiteral("alice")) - sentBefore) / sendingSeconds;
    const double capturedWhileSending
        = (screen.capturedFrames() - capturedBeforeSending) / sendingSeconds;

    // Bob joins only after the unwatched figures are taken, so those figures are for a share with
    // nobody watching.
    Member bob(screen, server.url(), QStringLiteral("token-b"), QStringLiteral("Alice"));
    // Waits until Bob has a viewer and it shows a frame, so the remote track exists and is
    // decoding.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            return bob.session().viewer() && !bob.session().viewer()->videoView()->frame().isNull();
        },
        15s));
    VideoView *view = bob.session().viewer()->videoView();
    // The view's track is expected to be a remote video track; the frame counting below needs that
    // type.
    const auto track = std::dynamic_pointer_cast<RemoteVideoTrack>(view->track());
    ASSERT_TRUE(track);
    std::atomic_int received = 0;
    track->frames().addSink(&received, [&received](const QImage &) { ++received; });
    ClockAges shown;
    // Each frame the view changes to is read for its clock, on the view's thread.
    QObject::connect(view, &VideoView::frameChanged, view, [&] { shown.read(view->frame()); });
    const int forwardedBefore = videoFramesFrom(server, QStringLiteral("alice"));
    const int capturedBeforeWatching = screen.capturedFrames();
    // Frames counted between adding the sink and this line are discarded, so the count covers only
    // the timed 20 s.
    received = 0;
    QElapsedTimer watching;
    watching.start();
    const double both = cpuOver(20s);
    const double seconds = watching.elapsed() / 1000.0;
    track->frames().removeSink(&received);
    const double receivedRate = received / seconds;
    const double forwardedRate
        = (videoFramesFrom(server, QStringLiteral("alice")) - forwardedBefore) / seconds;
    const double capturedWhileWatched
        = (screen.capturedFrames() - capturedBeforeWatching) / seconds;
    ASSERT_FALSE(shown.ages.isEmpty()) << "no shown frame showed the clock";
    ClockAges captured = screen.captured();
    ASSERT_FALSE(captured.ages.isEmpty()) << "no captured frame showed the clock";

    // Each figure is printed beside a reference from the same run, such as the rate the capture
    // produced or the ages in plain screenshots.
    std::cout << "display share 1920x1080 at 15 fps, both members and the double in this process\n";
    printFigure(u"display share: cpu in the room, not sharing"_qs, idle * 100, u"% of a core"_qs,
                u"this process before joining"_qs, bare * 100);
    printFigure(u"display share: cpu sharing (capture, scale, encode, the double receiving)"_qs,
                sharing * 100, u"% of a core"_qs, u"in the room, not sharing"_qs, idle * 100);
    printFigure(u"display share: cpu sharing while the partner decodes and shows it"_qs, both * 100,
                u"% of a core"_qs, u"sharing, nobody watching"_qs, sharing * 100);
    printFigure(u"display share: frames sent to the double, nobody watching"_qs, sentRate,
                u"frames/s"_qs, u"changed frames the capture produced"_qs, capturedWhileSending,
                u"15 frames/s"_qs);
    printFigure(u"display share: frames sent to the double while watched"_qs, forwardedRate,
                u"frames/s"_qs, u"changed frames the capture produced"_qs, capturedWhileWatched,
                u"15 frames/s"_qs);
    printFigure(u"display share: frames received and decoded by the partner"_qs, receivedRate,
                u"frames/s"_qs, u"frames sent to the double meanwhile"_qs, forwardedRate);
    printFigure(u"display share: clock drawn to shown by the partner, median"_qs,
                shown.percentile(0.5), u"ms"_qs, u"clock in a plain screenshot, median"_qs,
                screenshots.percentile(0.5));
    printFigure(u"display share: clock drawn to shown by the partner, 90%"_qs,
                shown.percentile(0.9), u"ms"_qs, u"clock in a plain screenshot, 90%"_qs,
                screenshots.percentile(0.9));
    printFigure(u"display share: clock drawn to shown by the partner, max"_qs,
                shown.percentile(1.0), u"ms"_qs, u"clock in a plain screenshot, max"_qs,
                screenshots.percentile(1.0));
    printFigure(u"display share: clock drawn to captured, median"_qs, captured.percentile(0.5),
                u"ms"_qs, u"clock in a plain screenshot, median"_qs, screenshots.percentile(0.5));
    printFigure(u"display share: clock drawn to captured, max"_qs, captured.percentile(1.0),
                u"ms"_qs, u"clock in a plain screenshot, max"_qs, screenshots.percentile(1.0));
    // A picture torn between two drawings of the clock, or blurred beyond reading, is not counted
    // above; how often that happens, at each end of the share.
    printFigure(u"display share: captured frames whose clock could not be read"_qs,
                captured.unreadablePercent(), u"%"_qs, u"plain screenshots"_qs,
                screenshots.unreadablePercent());
    printFigure(u"display share: shown frames whose clock could not be read"_qs,
                shown.unreadablePercent(), u"%"_qs, u"captured frames"_qs,
                captured.unreadablePercent());

    alice.media->leave();
    bob.media->leave();
    // Closes the clock program's input and gives it up to 5 s to exit.
    clock.closeWriteChannel();
    clock.waitForFinished(5000);
}
