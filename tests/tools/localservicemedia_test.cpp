#include "localservicefixture.h"

#include "local-service/testpattern.h"

#include "platform/room/livekitroom.h"
#include "platform/room/remotevideotrack.h"

#include <QTimer>

#include <gst/gst.h>

using namespace quorl;
using namespace quorl::test;

namespace {

// Whether the middle of each quadrant of `frame` has the partner's colour for it, within what
// the video codec changes.
bool showsThePartnersPattern(const QImage &frame)
{
    if (frame.isNull())
        return false;
    const int w = frame.width() / 2;
    const int h = frame.height() / 2;
    for (int i = 0; i < 4; ++i) {
        const QColor pixel = frame.pixelColor((i % 2) * w + w / 2, (i / 2) * h + h / 2);
        const QColor &want = local::TestPattern::quadrants()[i];
        if (std::abs(pixel.red() - want.red()) > 40 || std::abs(pixel.green() - want.green()) > 40
            || std::abs(pixel.blue() - want.blue()) > 40)
            return false;
    }
    return true;
}

// The newest frame of the partner's shared screen, if this room receives it.
QImage partnersScreen(const LiveKitRoom &room)
{
    for (const auto &participant : room.remoteParticipants()) {
        for (const auto &publication : participant->videoPublications()) {
            if (auto *video = dynamic_cast<RemoteVideoTrack *>(publication->track().get()))
                return video->frames().latestFrame();
        }
    }
    return {};
}

} // namespace

TEST_F(LocalServiceTest, ThePartnersVoiceAndScreenMeetTheMembersInTheSessionsRoom)
{
    LocalService::Options options = fastOptions();
    options.partnerJoins = true;
    serve(options);
    signIn();
    state->askForHelp("My screen share shows a black window", "human");
    ASSERT_TRUE(waitUntil([&] { return state->phase().asInSession() != nullptr; }));
    const SessionInfo::LiveKit credentials = *state->phase().asInSession()->info.livekit;

    // The member's side of the room, as the session media would join it: a tone for a
    // microphone, and a plain grey screen.
    LiveKitRoom::Options roomOptions;
    roomOptions.localAddresses = {QStringLiteral("127.0.0.1")};
    roomOptions.microphone = [] {
        return gst_parse_bin_from_description("audiotestsrc is-live=true wave=square", TRUE,
                                              nullptr);
    };
    roomOptions.speaker = [] { return gst_element_factory_make("fakesink", nullptr); };
    LiveKitRoom room(roomOptions);
    runTask(room.connect(QUrl(credentials.url), credentials.token));
    runTask(room.setMicrophoneEnabled(true));
    const auto screen = runTask(room.createFrameVideoTrack(
        QStringLiteral("screen_share"), TrackSource::ScreenShare, QSize(320, 180), 15));
    QImage grey(320, 180, QImage::Format_RGB32);
    grey.fill(QColor(128, 128, 128));
    QTimer pump;
    QObject::connect(&pump, &QTimer::timeout, [&] { screen->capturer().pushFrame(grey.copy()); });
    pump.start(66);
    runTask(room.publish(screen));

    EXPECT_TRUE(waitUntil([&] { return showsThePartnersPattern(partnersScreen(room)); }));
    local::SimulatedPartner *partner = service->partner();
    ASSERT_TRUE(partner);
    EXPECT_TRUE(waitUntil([&] { return partner->voicePacketsHeard() > 10; }));
    ASSERT_TRUE(waitUntil([&] { return partner->screenFramesSeen() > 3; }));
    EXPECT_EQ(partner->lastScreenFrame().size(), QSize(320, 180));
    EXPECT_NEAR(partner->lastScreenFrame().pixelColor(160, 90).red(), 128, 40);

    // Ending the session takes the partner out of the room.
    state->endSession();
    EXPECT_TRUE(waitUntil([&] { return room.remoteParticipants().isEmpty(); }));
    pump.stop();
    runTask(room.disconnect());
}
