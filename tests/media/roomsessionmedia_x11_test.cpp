// Two members in one room of the LiveKit double, on a real X server: one shares a window of
// another program, the other sees it in the viewer window.

#include "media/roomsessionmedia.h"
#include "media/viewerwindow.h"

#include "platform/room/livekitroom.h"
#include "platform/room/videoview.h"
#include "platform/screen/x11screen.h"

#include "clockpattern.h"

#include "platform/room/remotevideotrack.h"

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

#include <gtest/gtest.h>

using namespace quorl;
using namespace std::chrono_literals;

namespace {

struct Member
{
    Member(Screen &screen, const QUrl &service, const QString &token, const QString &partner)
    {
        info.sessionId = QStringLiteral("s-1");
        info.other.firstName = partner;
        info.livekit = SessionInfo::LiveKit{service.toString(), token, QStringLiteral("room-1")};
        media = RoomSessionMedia::factory(screen, {}, test::loopbackRoomOptions())(info,
                                                                                   *info.livekit);
        media->onError = [this](const QString &text) { errors << text; };
        media->join();
    }

    RoomSessionMedia &session() { return static_cast<RoomSessionMedia &>(*media); }

    SessionInfo info;
    std::unique_ptr<SessionMedia> media;
    QStringList errors;
};

const std::array<QColor, 4> bars{QColor(0xff, 0, 0), QColor(0, 0xff, 0), QColor(0, 0, 0xff),
                                 QColor(0xff, 0xff, 0xff)};

// Whether the viewer shows the four bars of the 400 × 300 window, fitted into its 960 × 600
// content (800 × 600 from x = 80), within what the video codec changes.
bool showsBars(ViewerWindow &viewer)
{
    const QImage shown = viewer.grab().toImage();
    if (shown.size() != QSize(960, 600))
        return false;
    for (int i = 0; i < 4; ++i) {
        for (const QPoint &offset : {QPoint(0, 0), QPoint(-40, -200), QPoint(40, 200)}) {
            const QColor pixel = shown.pixelColor(QPoint(180 + 200 * i, 300) + offset);
            if (std::abs(pixel.red() - bars[i].red()) > 40
                || std::abs(pixel.green() - bars[i].green()) > 40
                || std::abs(pixel.blue() - bars[i].blue()) > 40)
                return false;
        }
    }
    return shown.pixelColor(40, 300) == QColor(Qt::black);
}

// Keeps pictures of the window and of the whole screen for a person to look at, when asked to.
void keep(QWidget &window, const QString &name)
{
    const QString folder = qEnvironmentVariable("QUORL_PICTURES");
    if (folder.isEmpty())
        return;
    window.grab().save(QDir(folder).filePath(name + QStringLiteral(".png")));
    // What the X server shows, once the window has painted there.
    test::waitUntil([] { return false; }, 500ms);
    window.screen()->grabWindow(0).save(
        QDir(folder).filePath(name + QStringLiteral("-screen.png")));
}

std::optional<ScreenWindow> listed(Screen &screen, quint32 id)
{
    for (const ScreenWindow &window : test::runTask(screen.shareableContent()).windows)
        if (window.id == id)
            return window;
    return std::nullopt;
}

} // namespace

TEST(RoomSessionMediaOnX11, AMemberSharesAWindowAndThePartnerSeesItUntilItStops)
{
    test::FakeLiveKitServer server;
    ASSERT_TRUE(server.listen());
    server.addToken(QStringLiteral("token-a"), QStringLiteral("alice"));
    server.addToken(QStringLiteral("token-b"), QStringLiteral("bob"));
    X11Screen screen;
    test::TestWindow pattern(
        {QStringLiteral("--class"), QStringLiteral("quorl-pattern,QuorlPattern"),
         QStringLiteral("--title"), QStringLiteral("Pattern"), QStringLiteral("--size"),
         QStringLiteral("400x300"), QStringLiteral("--at"), QStringLiteral("600,300"),
         QStringLiteral("--color"), QStringLiteral("ff0000,00ff00,0000ff,ffffff")});

    Member alice(screen, server.url(), QStringLiteral("token-a"), QStringLiteral("Bob"));
    Member bob(screen, server.url(), QStringLiteral("token-b"), QStringLiteral("Alice"));
    ASSERT_TRUE(
        test::waitUntil([&] { return alice.media->connected() && bob.media->connected(); }, 15s));
    // Both microphones are on.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            return server.receivedFrom(QStringLiteral("alice")).size() == 1
                && server.receivedFrom(QStringLiteral("bob")).size() == 1;
        },
        10s));

    const std::optional<ScreenWindow> window = listed(screen, pattern.id());
    ASSERT_TRUE(window);
    alice.session().share(*window);
    ASSERT_TRUE(test::waitUntil([&] { return alice.media->sharing(); }, 15s));
    EXPECT_EQ(alice.media->sharingName(), window->owningApplication->name + u" — Pattern"_qs);

    ASSERT_TRUE(test::waitUntil([&] { return bob.media->remoteSharing(); }, 15s));
    ViewerWindow *viewer = bob.session().viewer();
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(viewer->windowTitle(), u"Alice's screen");
    EXPECT_TRUE(viewer->isVisible());
    EXPECT_TRUE(test::waitUntil([&] { return showsBars(*viewer); }, 10s));
    keep(*viewer, QStringLiteral("viewer-sharing"));

    alice.media->stopSharing();
    EXPECT_FALSE(alice.media->sharing());
    ASSERT_TRUE(test::waitUntil([&] { return !bob.media->remoteSharing(); }, 15s));
    EXPECT_TRUE(viewer->isVisible());
    EXPECT_TRUE(viewer->placeholder()->isVisible());
    EXPECT_FALSE(viewer->videoView()->isVisible());
    keep(*viewer, QStringLiteral("viewer-stopped"));

    // Shared again, then the sharer leaves.
    alice.session().share(*window);
    ASSERT_TRUE(test::waitUntil([&] { return bob.media->remoteSharing(); }, 15s));
    EXPECT_EQ(bob.session().viewer(), viewer);
    EXPECT_TRUE(test::waitUntil([&] { return showsBars(*viewer); }, 10s));
    alice.media->leave();
    alice.media.reset();
    EXPECT_TRUE(test::waitUntil([&] { return !bob.media->remoteSharing(); }, 15s));
    EXPECT_TRUE(bob.media->connected());

    bob.media->leave();
    EXPECT_EQ(bob.session().viewer(), nullptr);
    EXPECT_TRUE(alice.errors.isEmpty()) << alice.errors.join(u"; ").toStdString();
    EXPECT_TRUE(bob.errors.isEmpty()) << bob.errors.join(u"; ").toStdString();
    EXPECT_EQ(server.foreignCandidates(), 0);
}

namespace {

// The share of one core this process used while the event loop ran for `duration`.
double cpuOver(std::chrono::milliseconds duration)
{
    const auto before = test::processCpuTime();
    QElapsedTimer wall;
    wall.start();
    test::waitUntil([] { return false; }, duration);
    return double((test::processCpuTime() - before).count()) / double(wall.nsecsElapsed() / 1000);
}

int videoFramesFrom(const test::FakeLiveKitServer &server, const QString &identity)
{
    int frames = 0;
    for (const auto &track : server.receivedFrom(identity))
        if (track.info.type == signal::TrackType::Video)
            frames += track.received.buffers;
    return frames;
}

} // namespace

// Not a check: numbers for tuning, printed when QUORL_MEASURE is set.
TEST(RoomSessionMediaOnX11, MeasuresAFullHdDisplayShare)
{
    if (qEnvironmentVariableIsEmpty("QUORL_MEASURE"))
        GTEST_SKIP() << "set QUORL_MEASURE=1 to measure";
    test::FakeLiveKitServer server;
    ASSERT_TRUE(server.listen());
    server.addToken(QStringLiteral("token-a"), QStringLiteral("alice"));
    server.addToken(QStringLiteral("token-b"), QStringLiteral("bob"));
    X11Screen screen;

    // Another program keeps drawing the clock over the whole display.
    QProcess clock;
    clock.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    clock.start(QStringLiteral(QUORL_CLOCK_WINDOW), {});
    ASSERT_TRUE(clock.waitForReadyRead(10000));
    ASSERT_EQ(clock.readLine().trimmed(), "ready");

    // Reference: how old the clock is in a plain screenshot of the display.
    const QList<ScreenDisplay> displays = test::runTask(screen.shareableContent()).displays;
    ASSERT_FALSE(displays.isEmpty());
    QList<qint64> screenshotAges;
    for (int i = 0; i < 20; ++i) {
        const QImage shot = test::runTask(
            screen.screenshot(DisplayCaptureContent{displays.first(), {}}, QSize(1920, 1080)));
        if (const auto stamp = test::ClockPattern::read(shot))
            screenshotAges << test::ClockPattern::age(*stamp);
    }
    std::sort(screenshotAges.begin(), screenshotAges.end());

    Member alice(screen, server.url(), QStringLiteral("token-a"), QStringLiteral("Bob"));
    ASSERT_TRUE(test::waitUntil([&] { return alice.media->connected(); }, 15s));
    cpuOver(2s);
    const double idle = cpuOver(5s);

    alice.session().share(displays.first());
    ASSERT_TRUE(test::waitUntil([&] { return alice.media->sharing(); }, 15s));
    cpuOver(2s);
    const int sentBefore = videoFramesFrom(server, QStringLiteral("alice"));
    QElapsedTimer sending;
    sending.start();
    const double sharing = cpuOver(10s);
    const double sentRate = (videoFramesFrom(server, QStringLiteral("alice")) - sentBefore)
        / (sending.elapsed() / 1000.0);

    Member bob(screen, server.url(), QStringLiteral("token-b"), QStringLiteral("Alice"));
    ASSERT_TRUE(test::waitUntil(
        [&] {
            return bob.session().viewer() && !bob.session().viewer()->videoView()->frame().isNull();
        },
        15s));
    VideoView *view = bob.session().viewer()->videoView();
    const auto track = std::dynamic_pointer_cast<RemoteVideoTrack>(view->track());
    ASSERT_TRUE(track);
    std::atomic_int received = 0;
    track->frames().addSink(&received, [&received](const QImage &) { ++received; });
    QList<qint64> ages;
    int unreadable = 0;
    QObject::connect(view, &VideoView::frameChanged, view, [&] {
        if (const auto stamp = test::ClockPattern::read(view->frame()))
            ages << test::ClockPattern::age(*stamp);
        else
            ++unreadable;
    });
    const int forwardedBefore = videoFramesFrom(server, QStringLiteral("alice"));
    received = 0;
    QElapsedTimer watching;
    watching.start();
    const double both = cpuOver(20s);
    const double seconds = watching.elapsed() / 1000.0;
    track->frames().removeSink(&received);
    const double receivedRate = received / seconds;
    const double forwardedRate
        = (videoFramesFrom(server, QStringLiteral("alice")) - forwardedBefore) / seconds;

    std::sort(ages.begin(), ages.end());
    const auto percentile = [&](double p) {
        return ages.isEmpty() ? -1 : ages.at(std::min(qsizetype(p * ages.size()), ages.size() - 1));
    };
    std::cout << "display share 1920x1080 at 15 fps, both members and the double in this process\n"
              << "cpu (share of one core): in the room, not sharing " << idle
              << "; sharing (capture, scale, encode, the double receiving) " << sharing
              << "; sharing while the partner decodes and shows it " << both << "\n"
              << "frames a second over " << seconds << " s: sent to the double " << sentRate
              << " (before the partner joined), " << forwardedRate
              << " (while watched), received and decoded by the partner " << receivedRate << "\n"
              << "clock drawn to shown by the partner, ms: median " << percentile(0.5) << ", 90% "
              << percentile(0.9) << ", max " << percentile(1.0) << " over " << ages.size()
              << " shown frames (" << unreadable << " unreadable); in a plain screenshot: median "
              << screenshotAges.value(screenshotAges.size() / 2, -1) << " over "
              << screenshotAges.size() << " screenshots\n";

    alice.media->leave();
    bob.media->leave();
    clock.closeWriteChannel();
    clock.waitForFinished(5000);
}
