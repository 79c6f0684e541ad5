#include "platform/room/livekitroom.h"
#include "platform/room/videoview.h"
#include "platform/screen/x11capturestream.h"

#include "support/fakelivekitserver.h"
#include "support/runtask.h"
#include "support/testwindow.h"

#include <QElapsedTimer>

#include <iostream>

#include <gtest/gtest.h>

using namespace quorl;
using namespace quorl::test;
using namespace std::chrono_literals;

namespace {

LiveKitRoom::Options loopback()
{
    LiveKitRoom::Options options;
    options.localAddresses = {QStringLiteral("127.0.0.1")};
    return options;
}

std::shared_ptr<Track> partnersVideo(const LiveKitRoom &room)
{
    for (const auto &participant : room.remoteParticipants())
        for (const auto &publication : participant->videoPublications())
            if (publication->track() && publication->track()->canRenderVideo())
                return publication->track();
    return nullptr;
}

// Whether the picture shows the window's two halves, within what the video codec changes.
bool showsHalves(const QImage &shown)
{
    if (shown.isNull())
        return false;
    const QColor left = shown.pixelColor(shown.width() / 4, shown.height() / 2);
    const QColor right = shown.pixelColor(shown.width() * 3 / 4, shown.height() / 2);
    return left.red() > 200 && left.green() < 60 && left.blue() < 60 && right.blue() > 200
        && right.red() < 60 && right.green() < 60;
}

// A still window shared into a room: only the capture's once-a-second repeats flow, and they are
// what lets a partner who subscribes late see the picture long before the encoder's next key frame
// (30 frames, half a minute of still repeats).
TEST(X11ShareToRoomTest, APartnerWhoSubscribesDuringAStillShareSeesThePictureSoon)
{
    FakeLiveKitServer server;
    ASSERT_TRUE(server.listen());
    server.addToken(QStringLiteral("token-a"), QStringLiteral("alice"));
    server.addToken(QStringLiteral("token-b"), QStringLiteral("bob"));
    const QSize size(640, 360);
    TestWindow window({"--size", "640x360", "--color", "ff0000,0000ff"});

    LiveKitRoom alice(loopback());
    runTask(alice.connect(server.url(), QStringLiteral("token-a")));
    auto track = runTask(alice.createFrameVideoTrack(QStringLiteral("screen_share"),
                                                     TrackSource::ScreenShare, size,
                                                     X11CaptureStream::framesPerSecond));
    ScreenWindow content;
    content.id = window.id();
    // Only complete frames go on, as the capture's frame filter passes them.
    X11CaptureStream capture(content, size, [track](const QImage &frame, FrameStatus status) {
        if (status == FrameStatus::Complete)
            track->capturer().pushFrame(frame);
    });
    capture.start();
    runTask(alice.publish(track));
    waitUntil([] { return false; }, 4s);

    LiveKitRoom bob(loopback());
    runTask(bob.connect(server.url(), QStringLiteral("token-b")));
    ASSERT_TRUE(waitUntil([&] { return partnersVideo(bob) != nullptr; }, 10s));
    QElapsedTimer sinceSubscribed;
    sinceSubscribed.start();
    VideoView view;
    view.resize(640, 360);
    view.setTrack(partnersVideo(bob));
    view.show();
    // A bound a loaded machine keeps; the time itself is printed for a person to read.
    EXPECT_TRUE(waitUntil([&] { return showsHalves(view.frame()); }, 10s));
    std::cout << "the picture reached the late partner " << sinceSubscribed.elapsed()
              << " ms after the subscription\n";
    capture.stop();
    runTask(bob.disconnect());
    runTask(alice.disconnect());
}

} // namespace
