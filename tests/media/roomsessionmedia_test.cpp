#include "media/roomsessionmedia.h"
#include "media/sharesource.h"
#include "media/sharesourceloader.h"
#include "media/viewerwindow.h"

#include "platform/room/videoview.h"

#include "support/fakeroom.h"
#include "support/fakescreen.h"
#include "support/logcapture.h"
#include "support/printers.h"
#include "support/runtask.h"

#include <QCoreApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QThreadPool>

#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

using namespace quorl;
using namespace std::chrono_literals;
using Capture = test::FakeScreen::Capture;
using RemoteKind = test::FakeRoom::RemoteKind;

namespace {

const QString connectCall = QStringLiteral("connect wss://media.test token-1");
const QString windowTrack = QStringLiteral("track screen_share 1512x982 15");
const QString displayTrack = QStringLiteral("track screen_share 1920x1080 15");
const QString publishCall = QStringLiteral("publish screen_share");

SessionInfo session()
{
    SessionInfo info;
    info.sessionId = QStringLiteral("s-1");
    info.role = QStringLiteral("seeker");
    info.other.firstName = QStringLiteral("Ada");
    info.livekit = SessionInfo::LiveKit{QStringLiteral("wss://media.test"),
                                        QStringLiteral("token-1"), QStringLiteral("room-1")};
    return info;
}

const ScreenApplication notes{4242, QStringLiteral("notes"), QStringLiteral("Notes")};

ScreenWindow notesWindow()
{
    ScreenWindow window;
    window.id = 7;
    window.title = QStringLiteral("List");
    window.frame = QRectF(40, 30, 1512, 982);
    window.owningApplication = notes;
    return window;
}

ScreenWindow terminalWindow()
{
    ScreenWindow window;
    window.id = 9;
    window.title = QStringLiteral("bash");
    window.frame = QRectF(0, 0, 800, 600);
    window.owningApplication
        = ScreenApplication{77, QStringLiteral("xterm"), QStringLiteral("XTerm")};
    return window;
}

ScreenDisplay wideDisplay()
{
    ScreenDisplay display;
    display.id = 1;
    display.width = 2560;
    display.height = 1440;
    return display;
}

QImage frame(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkYellow);
    return image;
}

// Lets the waiting coroutines and queued steps run.
void turn()
{
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
}

// Writes down what the media asks of it; the test picks through `onPick`.
class FakePicker : public SharePicker
{
public:
    FakePicker(OnPick onPick, QStringList &events)
        : onPick(std::move(onPick))
        , m_events(events)
    {
    }
    void open() override { m_events << QStringLiteral("open"); }
    void dismiss() override { m_events << QStringLiteral("dismiss"); }

    OnPick onPick;

private:
    QStringList &m_events;
};

class RoomSessionMediaTest : public ::testing::Test
{
protected:
    RoomSessionMediaTest()
    {
        screen.setContent({{notesWindow(), terminalWindow()}, {wideDisplay()}, {notes}});
        media->onError = [this](const QString &text) {
            errors << text;
            // Reported before its log line is written.
            const QString detail = text.section(QStringLiteral(": "), 1);
            for (const auto &line : logs.lines())
                EXPECT_FALSE(line.text.endsWith(detail)) << line.text.toStdString();
        };
    }

    ~RoomSessionMediaTest() override
    {
        // A media dropped while sharing stops its capture off the main thread; that must end
        // while the application still exists.
        media.reset();
        QThreadPool::globalInstance()->waitForDone();
    }

    std::unique_ptr<RoomSessionMedia> make()
    {
        return std::make_unique<RoomSessionMedia>(
            info, *info.livekit, room, screen, [this](SharePicker::OnPick onPick) {
                ++pickersMade;
                auto made = std::make_unique<FakePicker>(std::move(onPick), pickerEvents);
                picker = made.get();
                return made;
            });
    }

    void complete(const QString &call)
    {
        ASSERT_TRUE(room->complete(call))
            << call.toStdString()
            << " is not pending: " << room->pending().join(u", ").toStdString();
        turn();
    }
    void fail(const QString &call, const QString &description)
    {
        ASSERT_TRUE(room->fail(call, description))
            << call.toStdString()
            << " is not pending: " << room->pending().join(u", ").toStdString();
        turn();
    }
    // Waits until the room is asked for `call` (a start waits for the capture on another thread).
    void awaitCall(const QString &call)
    {
        ASSERT_TRUE(test::waitUntil([&] { return room->pending().contains(call); }, 5s))
            << "pending: " << room->pending().join(u", ").toStdString();
    }

    // The first pending call that begins with `prefix`, or an empty text.
    QString pendingCall(const QString &prefix) const
    {
        for (const QString &call : room->pending())
            if (call.startsWith(prefix))
                return call;
        return {};
    }

    void join()
    {
        media->join();
        complete(connectCall);
        complete(QStringLiteral("mic on"));
    }

    // Shares the Notes window all the way to the published track.
    void shareNotes()
    {
        media->share(notesWindow());
        complete(windowTrack);
        awaitCall(publishCall);
        complete(publishCall);
        ASSERT_TRUE(media->sharing());
    }

    QStringList capturesIn(Capture::State state) const
    {
        QStringList found;
        for (const auto &capture : screen.captures())
            if (capture->state() == state)
                found << test::FakeScreen::describe(capture->content());
        return found;
    }

    QStringList logLines(const char *prefix) const
    {
        QStringList found;
        for (const auto &line : logs.lines())
            if (line.category == u"com.quorl.app.media"
                && line.text.startsWith(QString::fromUtf8(prefix)))
                found << line.text;
        return found;
    }

    test::LogCapture logs;
    SessionInfo info = session();
    std::shared_ptr<test::FakeRoom> room = std::make_shared<test::FakeRoom>();
    test::FakeScreen screen;
    QStringList pickerEvents;
    FakePicker *picker = nullptr;
    int pickersMade = 0;
    std::unique_ptr<RoomSessionMedia> media = make();
    QStringList errors;
};

} // namespace

// Joining

TEST_F(RoomSessionMediaTest, JoinsWithTheSessionsCredentialsThenTurnsTheMicrophoneOn)
{
    QSignalSpy connected(media.get(), &SessionMedia::connectedChanged);
    media->join();
    EXPECT_EQ(room->calls(), QStringList{connectCall});
    EXPECT_FALSE(media->connected());

    complete(connectCall);
    EXPECT_TRUE(media->connected());
    EXPECT_EQ(connected.count(), 1);
    EXPECT_EQ(logLines("media connected"), QStringList{u"media connected to room-1"_qs});
    EXPECT_EQ(room->pending(), QStringList{u"mic on"_qs});

    complete(QStringLiteral("mic on"));
    EXPECT_FALSE(media->micMuted());
    EXPECT_FALSE(media->remoteSharing());
    EXPECT_EQ(media->viewer(), nullptr);
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(RoomSessionMediaTest, AConnectThatFailsReportsItAndTurnsNothingOn)
{
    media->join();
    fail(connectCall, QStringLiteral("The media server refused the token."));
    EXPECT_EQ(errors, QStringList{u"Media failed: The media server refused the token."_qs});
    EXPECT_EQ(logLines("media connect failed"),
              QStringList{u"media connect failed: The media server refused the token."_qs});
    EXPECT_FALSE(media->connected());
    EXPECT_EQ(room->calls(), QStringList{connectCall});
}

TEST_F(RoomSessionMediaTest, ARoomReachedWithoutEncryptionMustBeOnThisMachine)
{
    const struct
    {
        const char *url;
        bool contacted;
    } cases[] = {
        {"ws://media.test:7880", false},
        {"http://media.test:7880", false},
        {"ws://192.0.2.10:7880", false},
        {"ws://127.0.0.1.media.test", false},
        {"ftp://media.test", false},
        {"media.test:7880", false},
        {"wss:///rtc", false},
        {"wss://media.test", true},
        {"https://media.test/base", true},
        {"ws://127.0.0.1:7880", true},
        {"ws://localhost:7880", true},
        {"http://[::1]:7880", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        info.livekit->url = QString::fromUtf8(c.url);
        room = std::make_shared<test::FakeRoom>();
        media = make();
        errors.clear();
        const qsizetype logged = logLines("media connect failed").size();
        media->onError = [this](const QString &text) { errors << text; };

        media->join();
        turn();
        if (c.contacted) {
            ASSERT_EQ(room->calls().size(), 1);
            EXPECT_TRUE(room->calls()[0].startsWith(u"connect "));
            EXPECT_TRUE(errors.isEmpty());
            // Ended, so no join is left waiting on a room that goes.
            fail(room->calls()[0], QStringLiteral("refused"));
        } else {
            // Nothing at all goes to the room: no connection, so no token.
            EXPECT_TRUE(room->calls().isEmpty());
            EXPECT_EQ(errors,
                      QStringList{u"Media failed: The media server's address is not secure."_qs});
            EXPECT_EQ(
                logLines("media connect failed").mid(logged),
                QStringList{u"media connect failed: The media server's address is not secure."_qs});
            EXPECT_FALSE(media->connected());
        }
    }
}

TEST_F(RoomSessionMediaTest, AMicrophoneThatFailsLeavesTheRoomConnectedAndShowsNoVideo)
{
    room->addRemoteTrack(QStringLiteral("ada"), QStringLiteral("screen_share"));
    media->join();
    complete(connectCall);
    fail(QStringLiteral("mic on"), QStringLiteral("The microphone is not available."));
    EXPECT_EQ(errors, QStringList{u"Media failed: The microphone is not available."_qs});
    EXPECT_EQ(logLines("media connect failed"),
              QStringList{u"media connect failed: The microphone is not available."_qs});
    EXPECT_TRUE(media->connected());
    EXPECT_FALSE(media->micMuted());
    EXPECT_FALSE(media->remoteSharing());
    EXPECT_EQ(media->viewer(), nullptr);
}

TEST_F(RoomSessionMediaTest, ShowsWhatThePartnerAlreadySharesOnceTheMicrophoneIsOn)
{
    room->addRemoteTrack(QStringLiteral("ada"), QStringLiteral("microphone"), RemoteKind::Audio);
    room->addRemoteTrack(QStringLiteral("ada"), QStringLiteral("camera"),
                         RemoteKind::UnrenderableVideo);
    const auto first = room->addRemoteTrack(QStringLiteral("ada"), QStringLiteral("screen_share"));
    const auto second = room->addRemoteTrack(QStringLiteral("bob"), QStringLiteral("screen_share"));
    media->join();
    complete(connectCall);
    EXPECT_EQ(media->viewer(), nullptr);

    complete(QStringLiteral("mic on"));
    ViewerWindow *viewer = media->viewer();
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(viewer->windowTitle(), u"Ada's screen");
    EXPECT_TRUE(viewer->isVisible());
    EXPECT_FALSE(viewer->placeholder()->isVisible());
    // Every match is shown in turn in the one window; the last one stays.
    EXPECT_EQ(viewer->videoView()->track(), second->track());
    EXPECT_TRUE(media->remoteSharing());
}

TEST_F(RoomSessionMediaTest, OnlyRenderableVideoOpensTheViewer)
{
    struct Row
    {
        const char *name;
        RemoteKind kind;
        bool withTrack;
    };
    const Row rows[] = {
        {"audio", RemoteKind::Audio, true},
        {"video this client cannot render", RemoteKind::UnrenderableVideo, true},
        {"video without its track", RemoteKind::Video, false},
    };
    join();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const auto publication
            = room->subscribe(QStringLiteral("ada"), QStringLiteral("x"), row.kind);
        // Gone again before the step that shows it runs.
        if (!row.withTrack)
            publication->setTrack(nullptr);
        turn();
        EXPECT_EQ(media->viewer(), nullptr);
        EXPECT_FALSE(media->remoteSharing());
    }
}

// The partner's screen

TEST_F(RoomSessionMediaTest, ASubscribedScreenOpensTheViewerAsAStepOfItsOwn)
{
    join();
    QSignalSpy remote(media.get(), &SessionMedia::remoteSharingChanged);
    const auto shared = room->subscribe(QStringLiteral("ada"), QStringLiteral("screen_share"));
    // Not inside the room's call: after it returned.
    EXPECT_EQ(media->viewer(), nullptr);
    EXPECT_EQ(remote.count(), 0);
    turn();
    ASSERT_NE(media->viewer(), nullptr);
    EXPECT_EQ(media->viewer()->videoView()->track(), shared->track());
    EXPECT_TRUE(media->viewer()->isVisible());
    EXPECT_TRUE(media->remoteSharing());
    EXPECT_EQ(remote.count(), 1);
}

TEST_F(RoomSessionMediaTest, ASecondScreenReplacesThePictureAndEitherLeavingShowsThePlaceholder)
{
    join();
    const auto first = room->subscribe(QStringLiteral("ada"), QStringLiteral("screen_share"));
    turn();
    ViewerWindow *viewer = media->viewer();
    const auto second = room->subscribe(QStringLiteral("ada"), QStringLiteral("screen_share_2"));
    turn();
    EXPECT_EQ(media->viewer(), viewer);
    EXPECT_EQ(viewer->videoView()->track(), second->track());

    // Any video going clears the viewer, even the one not shown; audio changes nothing.
    const auto voice
        = room->subscribe(QStringLiteral("ada"), QStringLiteral("microphone"), RemoteKind::Audio);
    turn();
    room->unsubscribe(voice);
    turn();
    EXPECT_TRUE(media->remoteSharing());
    EXPECT_TRUE(viewer->videoView()->isVisible());

    room->unsubscribe(first);
    turn();
    EXPECT_FALSE(media->remoteSharing());
    EXPECT_EQ(viewer->videoView()->track(), nullptr);
    EXPECT_TRUE(viewer->placeholder()->isVisible());
    EXPECT_TRUE(viewer->isVisible());
}

TEST_F(RoomSessionMediaTest, AViewerClosedByHandComesBackWithTheNextScreen)
{
    join();
    room->subscribe(QStringLiteral("ada"), QStringLiteral("screen_share"));
    turn();
    ViewerWindow *viewer = media->viewer();
    viewer->close();
    EXPECT_FALSE(viewer->isVisible());
    EXPECT_TRUE(media->remoteSharing());

    const auto again = room->subscribe(QStringLiteral("ada"), QStringLiteral("screen_share"));
    turn();
    EXPECT_EQ(media->viewer(), viewer);
    EXPECT_TRUE(viewer->isVisible());
    EXPECT_EQ(viewer->videoView()->track(), again->track());
    EXPECT_EQ(viewer->windowTitle(), u"Ada's screen");
}

TEST_F(RoomSessionMediaTest, TheConnectionStateSetsConnectedAndADisconnectEndsThePartnersScreen)
{
    struct Row
    {
        const char *name;
        ConnectionState state;
        bool connected;
        bool remoteSharing;
    };
    const Row rows[] = {
        {"reconnecting", ConnectionState::Reconnecting, false, true},
        {"connected", ConnectionState::Connected, true, true},
        {"connecting", ConnectionState::Connecting, false, true},
        {"disconnecting", ConnectionState::Disconnecting, false, true},
        {"disconnected", ConnectionState::Disconnected, false, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        room = std::make_shared<test::FakeRoom>();
        media = make();
        join();
        room->subscribe(QStringLiteral("ada"), QStringLiteral("screen_share"));
        turn();
        room->reportState(row.state);
        turn();
        EXPECT_EQ(media->connected(), row.connected);
        EXPECT_EQ(media->remoteSharing(), row.remoteSharing);
        // The viewer stays as it is.
        ASSERT_NE(media->viewer(), nullptr);
        EXPECT_TRUE(media->viewer()->videoView()->track() != nullptr);
    }
}

// After a new join the room has published the share again, or dropped it when the service would
// not take it back: a dropped share ends with an error line.
TEST_F(RoomSessionMediaTest, AShareTheRoomDidNotPublishAgainAfterANewJoinEndsWithAnErrorLine)
{
    for (const bool dropped : {false, true}) {
        SCOPED_TRACE(dropped ? "dropped" : "published again");
        room = std::make_shared<test::FakeRoom>();
        media = make();
        errors.clear();
        media->onError = [this](const QString &text) { errors << text; };
        join();
        shareNotes();
        room->completeAutomatically(QStringLiteral("unpublish"));
        room->reportState(ConnectionState::Reconnecting);
        turn();
        if (dropped)
            room->localParticipant()->removePublication(
                room->localParticipant()->videoPublications().value(0)->sid());
        room->reportState(ConnectionState::Connected);
        turn();
        EXPECT_EQ(errors, dropped ? QStringList{u"Share failed: The share did not go out again "
                                                u"after the connection came back."_qs}
                                  : QStringList{});
        EXPECT_EQ(media->sharing(), !dropped);
        EXPECT_TRUE(media->connected());
    }
}

// The microphone

TEST_F(RoomSessionMediaTest, TheMicrophoneSwitchSetsMutedOnlyWhenItWorked)
{
    join();
    QSignalSpy muted(media.get(), &SessionMedia::micMutedChanged);
    media->setMicrophone(false);
    EXPECT_FALSE(media->micMuted());
    complete(QStringLiteral("mic off"));
    EXPECT_TRUE(media->micMuted());

    media->setMicrophone(true);
    fail(QStringLiteral("mic on"), QStringLiteral("The microphone is still starting."));
    EXPECT_EQ(errors, QStringList{u"Mic: The microphone is still starting."_qs});
    EXPECT_TRUE(media->micMuted());
    EXPECT_EQ(muted.count(), 1);
    for (const auto &line : logs.lines())
        EXPECT_FALSE(line.text.contains(u"still starting")) << line.text.toStdString();

    // Two switches at once: the last to finish wins.
    media->setMicrophone(true);
    media->setMicrophone(false);
    complete(QStringLiteral("mic off"));
    complete(QStringLiteral("mic on"));
    EXPECT_FALSE(media->micMuted());
}

// Leaving

TEST_F(RoomSessionMediaTest, LeavingWithNothingOpenStillDisconnects)
{
    join();
    QSignalSpy connected(media.get(), &SessionMedia::connectedChanged);
    QSignalSpy sharing(media.get(), &SessionMedia::sharingChanged);
    media->leave();
    EXPECT_FALSE(media->connected());
    EXPECT_EQ(connected.count(), 1);
    EXPECT_EQ(sharing.count(), 0);
    EXPECT_EQ(room->pending(), QStringList{u"disconnect"_qs});
    complete(QStringLiteral("disconnect"));
}

TEST_F(RoomSessionMediaTest, LeavingClosesTheViewerHidesThePickerAndKeepsTheOtherFlags)
{
    join();
    media->setMicrophone(false);
    complete(QStringLiteral("mic off"));
    room->subscribe(QStringLiteral("ada"), QStringLiteral("screen_share"));
    turn();
    QPointer<ViewerWindow> viewer = media->viewer();
    media->openSharePicker();

    media->leave();
    EXPECT_TRUE(viewer.isNull());
    EXPECT_EQ(media->viewer(), nullptr);
    EXPECT_EQ(pickerEvents, (QStringList{u"open"_qs, u"dismiss"_qs}));
    EXPECT_FALSE(media->connected());
    EXPECT_TRUE(media->micMuted());
    EXPECT_TRUE(media->remoteSharing());
    EXPECT_TRUE(room->pending().contains(u"disconnect"_qs));
}

// Work that arrives after leave()

TEST_F(RoomSessionMediaTest, AJoinThatConnectsAfterLeavingDisconnectsAndTurnsNothingOn)
{
    media->join();
    media->leave();
    complete(QStringLiteral("disconnect"));
    complete(connectCall);
    EXPECT_EQ(room->pending(), QStringList{u"disconnect"_qs});
    EXPECT_FALSE(media->connected());
    EXPECT_FALSE(room->calls().contains(u"mic on"_qs));
}

TEST_F(RoomSessionMediaTest, AJoinStillConnectingWhenTheMediaIsDroppedDisconnectsTheRoom)
{
    media->join();
    media->leave();
    media.reset();
    complete(connectCall);
    EXPECT_EQ(room->pending(), (QStringList{u"disconnect"_qs, u"disconnect"_qs}));
}

TEST_F(RoomSessionMediaTest, FailuresAfterLeavingAreLoggedButNotReported)
{
    media->join();
    media->setMicrophone(false);
    media->leave();
    fail(connectCall, QStringLiteral("The media connection was closed."));
    fail(QStringLiteral("mic off"), QStringLiteral("The room is not connected."));
    EXPECT_TRUE(errors.isEmpty());
    EXPECT_EQ(logLines("media connect failed"),
              QStringList{u"media connect failed: The media connection was closed."_qs});
    EXPECT_FALSE(media->micMuted());
}

TEST_F(RoomSessionMediaTest, RoomCallsAfterLeavingChangeNothing)
{
    join();
    media->leave();
    QSignalSpy remote(media.get(), &SessionMedia::remoteSharingChanged);
    QSignalSpy connected(media.get(), &SessionMedia::connectedChanged);
    // A subscription already on its way when leave() ran, and later calls.
    room->subscribe(QStringLiteral("ada"), QStringLiteral("screen_share"));
    room->reportState(ConnectionState::Connected);
    room->reportState(ConnectionState::Disconnected);
    turn();
    EXPECT_EQ(media->viewer(), nullptr);
    EXPECT_EQ(remote.count(), 0);
    EXPECT_EQ(connected.count(), 0);
    EXPECT_FALSE(media->connected());
}

// Sharing

TEST_F(RoomSessionMediaTest, SharesAWindowAsTheScreenShareTrackAtItsOutputSize)
{
    join();
    QSignalSpy sharing(media.get(), &SessionMedia::sharingChanged);
    media->share(notesWindow());
    EXPECT_EQ(room->pending(), QStringList{windowTrack});
    complete(windowTrack);
    awaitCall(publishCall);
    // The window was looked up again right before its capture started, off the main thread.
    EXPECT_EQ(screen.calls(),
              (QStringList{u"shareableContent"_qs, u"createCapture window 7 1512x982"_qs}));
    ASSERT_EQ(capturesIn(Capture::State::Running), QStringList{u"window 7"_qs});
    EXPECT_FALSE(screen.captures().first()->startedOnMainThread());
    EXPECT_FALSE(media->sharing());

    complete(publishCall);
    EXPECT_TRUE(media->sharing());
    EXPECT_EQ(media->sharingName(), u"Notes — List"_qs);
    EXPECT_EQ(sharing.count(), 1);
    EXPECT_EQ(logLines("sharing"), QStringList{u"sharing Notes — List at 1512x982"_qs});
    EXPECT_EQ(room->localParticipant()->publications().size(), 1);
    EXPECT_EQ(room->localParticipant()->publications().first()->source(), TrackSource::ScreenShare);

    // Complete frames go into the published track; idle ones do not.
    const auto capture = screen.captures().first();
    capture->push(frame(QSize(1512, 982)));
    capture->push(frame(QSize(1512, 982)), FrameStatus::Idle);
    capture->push(frame(QSize(1512, 982)));
    EXPECT_EQ(room->framesPublished(QStringLiteral("screen_share")), 2);
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(RoomSessionMediaTest, NamesWhatIsShared)
{
    ScreenWindow untitled = notesWindow();
    untitled.title = std::nullopt;
    ScreenWindow ownerless = notesWindow();
    ownerless.owningApplication = std::nullopt;
    EXPECT_EQ(RoomSessionMedia::shareName(notesWindow()), u"Notes — List");
    EXPECT_EQ(RoomSessionMedia::shareName(untitled), u"Notes — ");
    EXPECT_EQ(RoomSessionMedia::shareName(ownerless), u"App — List");
    ScreenDisplay second = wideDisplay();
    second.id = 479;
    EXPECT_EQ(RoomSessionMedia::shareName(wideDisplay(), {wideDisplay()}), u"Display 1");
    // By its place among the displays, as the picker calls it; not by the server's id.
    EXPECT_EQ(RoomSessionMedia::shareName(second, {wideDisplay(), second}), u"Display 2");
    EXPECT_EQ(RoomSessionMedia::shareName(wideDisplay(), {second, wideDisplay()}), u"Display 2");
}

TEST_F(RoomSessionMediaTest, ADisplayIsSharedUnderTheNameThePickerGaveIt)
{
    ScreenDisplay first = wideDisplay();
    first.id = 478;
    ScreenDisplay second = wideDisplay();
    second.id = 479;
    screen.setContent({{notesWindow()}, {first, second}, {notes}});
    ShareSourceLoader loader(screen);
    test::runTask(loader.reload());
    const auto picked
        = std::find_if(loader.sources().begin(), loader.sources().end(),
                       [](const ShareSource &source) { return source.id == u"d479"; });
    ASSERT_NE(picked, loader.sources().end());
    EXPECT_EQ(picked->appName, u"Display 2");

    join();
    media->share(*picked);
    turn();
    complete(displayTrack);
    awaitCall(publishCall);
    complete(publishCall);
    EXPECT_EQ(media->sharingName(), picked->appName);
}

TEST_F(RoomSessionMediaTest, SharesADisplayWithPrivateApplicationsLeftOut)
{
    join();
    media->share(wideDisplay());
    EXPECT_TRUE(room->pending().isEmpty());
    turn();
    complete(displayTrack);
    awaitCall(publishCall);
    complete(publishCall);
    EXPECT_EQ(media->sharingName(), u"Display 1"_qs);
    EXPECT_EQ(logLines("sharing"), QStringList{u"sharing Display 1 at 1920x1080"_qs});

    ASSERT_EQ(screen.captures().size(), 1);
    const auto *content = std::get_if<DisplayCaptureContent>(&screen.captures().first()->content());
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(content->display, wideDisplay());
    EXPECT_EQ(screen.captures().first()->outputSize(), QSize(1920, 1080));
    // Listed applications are left out whether or not they run now: one that opens a window
    // during the share is matched then.
    EXPECT_EQ(content->excludedIdentities, RoomSessionMedia::excludedIdentities());
    for (const char *identity :
         {"com.1password.1password", "com.bitwarden.desktop", "com.apple.keychainaccess",
          "com.apple.MobileSMS", "com.apple.mail", "1Password", "Bitwarden", "KeePassXC",
          "Seahorse", "Thunderbird", "Evolution", "Geary", "kmail", "Signal", "TelegramDesktop"})
        EXPECT_TRUE(content->excludedIdentities.contains(QString::fromUtf8(identity))) << identity;
}

TEST_F(RoomSessionMediaTest, ADisplayWhoseContentCannotBeListedLeavesTheRunningShareAlone)
{
    join();
    shareNotes();
    screen.setListingError(QStringLiteral("the display server went away"));
    media->share(wideDisplay());
    turn();
    EXPECT_TRUE(media->sharing());
    EXPECT_EQ(media->sharingName(), u"Notes — List"_qs);
    EXPECT_EQ(capturesIn(Capture::State::Running), QStringList{u"window 7"_qs});
    EXPECT_TRUE(room->pending().isEmpty());
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(RoomSessionMediaTest, ANewWindowReplacesTheShareClearingTheStateAtOnce)
{
    join();
    shareNotes();
    const QString oldSid = room->localParticipant()->publications().first()->sid();
    QSignalSpy sharing(media.get(), &SessionMedia::sharingChanged);
    QSignalSpy name(media.get(), &SessionMedia::sharingNameChanged);

    media->share(terminalWindow());
    EXPECT_FALSE(media->sharing());
    EXPECT_EQ(media->sharingName(), std::nullopt);
    EXPECT_EQ(sharing.count(), 1);
    EXPECT_EQ(name.count(), 1);
    // The old capture stops before its track is unpublished.
    const QString unpublish = QStringLiteral("unpublish ") + oldSid;
    awaitCall(unpublish);
    EXPECT_EQ(capturesIn(Capture::State::Stopped), QStringList{u"window 7"_qs});
    complete(unpublish);

    complete(QStringLiteral("track screen_share 800x600 15"));
    awaitCall(publishCall);
    complete(publishCall);
    EXPECT_TRUE(media->sharing());
    EXPECT_EQ(media->sharingName(), u"XTerm — bash"_qs);
    EXPECT_EQ(capturesIn(Capture::State::Running), QStringList{u"window 9"_qs});
}

TEST_F(RoomSessionMediaTest, ADisplayReplacesTheShareOnlyOnceItsContentIsKnown)
{
    join();
    shareNotes();
    screen.setListingsHeld(true);
    media->share(wideDisplay());
    turn();
    EXPECT_TRUE(media->sharing());
    EXPECT_EQ(capturesIn(Capture::State::Running), QStringList{u"window 7"_qs});

    screen.releaseListings();
    turn();
    EXPECT_FALSE(media->sharing());
    complete(displayTrack);
    awaitCall(publishCall);
    complete(publishCall);
    EXPECT_EQ(media->sharingName(), u"Display 1"_qs);
    EXPECT_EQ(capturesIn(Capture::State::Running).size(), 1);
}

TEST_F(RoomSessionMediaTest, StoppingSharingEndsTheCaptureThenThePublication)
{
    join();
    QSignalSpy sharing(media.get(), &SessionMedia::sharingChanged);
    media->stopSharing();
    EXPECT_EQ(sharing.count(), 0);
    turn();
    EXPECT_EQ(room->calls().size(), 2);

    shareNotes();
    const QString sid = room->localParticipant()->publications().first()->sid();
    media->stopSharing();
    EXPECT_FALSE(media->sharing());
    EXPECT_EQ(media->sharingName(), std::nullopt);
    const QString unpublish = QStringLiteral("unpublish ") + sid;
    awaitCall(unpublish);
    EXPECT_EQ(capturesIn(Capture::State::Stopped), QStringList{u"window 7"_qs});
    // A failed unpublication is ignored.
    fail(unpublish, QStringLiteral("The media server did not answer."));
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(RoomSessionMediaTest, AClosedWindowEndsItsShareAsIfTheMemberHadStoppedIt)
{
    const QString closed = QStringLiteral("Sharing stopped: the shared window was closed.");
    // While sharing, and while the start still waits for the publication.
    for (const bool published : {true, false}) {
        SCOPED_TRACE(published ? "sharing" : "starting");
        room = std::make_shared<test::FakeRoom>();
        media = make();
        media->onError = [this](const QString &text) { errors << text; };
        errors.clear();
        join();
        media->share(notesWindow());
        complete(windowTrack);
        awaitCall(publishCall);
        if (published)
            complete(publishCall);
        EXPECT_EQ(media->sharing(), published);
        const auto capture = screen.captures().last();

        // The capture thread hears of it.
        std::thread([capture] { capture->push(QImage(), FrameStatus::Ended); }).join();
        ASSERT_TRUE(test::waitUntil([&] { return !errors.isEmpty(); }, 5s));
        EXPECT_EQ(errors, QStringList{closed});
        EXPECT_FALSE(media->sharing());
        EXPECT_EQ(media->sharingName(), std::nullopt);
        if (!published)
            complete(publishCall);
        const QString sid = room->localParticipant()->publications().first()->sid();
        awaitCall(QStringLiteral("unpublish ") + sid);
        EXPECT_EQ(capture->state(), Capture::State::Stopped);
        EXPECT_TRUE(
            logLines("share ended").contains(u"share ended: the shared window was closed"_qs));
        // The stop ends, so nothing of it is left waiting.
        complete(QStringLiteral("unpublish ") + sid);
    }
}

TEST_F(RoomSessionMediaTest, AWindowClosedAsItsShareStartsEndsItOnceStarted)
{
    join();
    screen.setCaptureStartsHeld(true);
    media->share(notesWindow());
    complete(windowTrack);
    ASSERT_TRUE(test::waitUntil(
        [&] {
            return !screen.captures().isEmpty()
                && screen.captures().last()->state() == Capture::State::Starting;
        },
        5s));
    const auto capture = screen.captures().last();
    // Ended on the capture thread before the share holds the capture.
    std::thread ender([&] {
        while (!capture->push(QImage(), FrameStatus::Ended))
            std::this_thread::yield();
    });
    screen.setCaptureStartsHeld(false);
    ender.join();
    // Whichever comes first, the capture is stored and its track published.
    awaitCall(publishCall);
    complete(publishCall);
    ASSERT_TRUE(test::waitUntil([&] { return !errors.isEmpty(); }, 5s));
    EXPECT_EQ(errors, QStringList{u"Sharing stopped: the shared window was closed."_qs});
    EXPECT_FALSE(media->sharing());
    EXPECT_TRUE(test::waitUntil([&] { return capture->state() == Capture::State::Stopped; }, 5s));
}

TEST_F(RoomSessionMediaTest, FailuresOfAStartAreReportedAndLeaveNothingRunning)
{
    struct Row
    {
        const char *name;
        std::function<void(test::FakeScreen &)> arrange;
        // Settles what the start waits for, in order; a failing step names its description.
        QList<std::pair<QString, std::optional<QString>>> steps;
        QString error;
        // What the screen was asked for, in order.
        QStringList screenCalls;
    };
    ScreenWindow moved = notesWindow();
    moved.owningApplication->processId = 5151;
    const Row rows[] = {
        {"the track cannot be made",
         {},
         {{windowTrack, u"The video track has no picture size."_qs}},
         u"Share failed: The video track has no picture size."_qs,
         {}},
        {"the window is gone",
         [](test::FakeScreen &screen) {
             screen.setContent({{terminalWindow()}, {wideDisplay()}, {}});
             screen.setCaptureStartError(QStringLiteral("the window is gone"));
         },
         {{windowTrack, std::nullopt}},
         u"Share failed: the window is gone"_qs,
         {u"shareableContent"_qs, u"createCapture window 7 1512x982"_qs}},
        {"the window was minimised",
         [](test::FakeScreen &screen) {
             screen.setContent({{terminalWindow()}, {wideDisplay()}, {}});
             screen.setCaptureStartError(
                 QStringLiteral("the window is not on screen (minimised or on another desktop)"));
         },
         {{windowTrack, std::nullopt}},
         u"Share failed: the window is not on screen (minimised or on another desktop)"_qs,
         {u"shareableContent"_qs, u"createCapture window 7 1512x982"_qs}},
        {"the window id now belongs to another program",
         [moved](test::FakeScreen &screen) {
             screen.setContent({{moved}, {wideDisplay()}, {}});
         },
         {{windowTrack, std::nullopt}},
         u"Share failed: the window is gone"_qs,
         {u"shareableContent"_qs}},
        {"the window cannot be listed again",
         [](test::FakeScreen &screen) {
             screen.setListingError(QStringLiteral("the display server went away"));
         },
         {{windowTrack, std::nullopt}},
         u"Share failed: the display server went away"_qs,
         {u"shareableContent"_qs}},
        {"the capture does not start",
         [](test::FakeScreen &screen) {
             screen.setCaptureStartError(QStringLiteral("Composite is missing"));
         },
         {{windowTrack, std::nullopt}},
         u"Share failed: Composite is missing"_qs,
         {u"shareableContent"_qs, u"createCapture window 7 1512x982"_qs}},
        {"the publication fails",
         {},
         {{windowTrack, std::nullopt}, {publishCall, u"The media server refused the track."_qs}},
         u"Share failed: The media server refused the track."_qs,
         {u"shareableContent"_qs, u"createCapture window 7 1512x982"_qs}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        room = std::make_shared<test::FakeRoom>();
        screen.setContent({{notesWindow(), terminalWindow()}, {wideDisplay()}, {notes}});
        screen.setListingError(std::nullopt);
        screen.setCaptureStartError(std::nullopt);
        screen.clearCalls();
        media = make();
        media->onError = [this](const QString &text) { errors << text; };
        errors.clear();
        join();
        if (row.arrange)
            row.arrange(screen);
        const qsizetype capturesBefore = screen.captures().size();

        media->share(notesWindow());
        for (const auto &[call, failure] : row.steps) {
            awaitCall(call);
            if (failure)
                fail(call, *failure);
            else
                complete(call);
        }
        ASSERT_TRUE(test::waitUntil([&] { return !errors.isEmpty(); }, 5s));
        EXPECT_EQ(errors, QStringList{row.error});
        EXPECT_TRUE(test::waitUntil(
            [&] {
                return logLines("share failed")
                    .contains(QStringLiteral("share failed: ") + row.error.section(u": "_qs, 1));
            },
            5s));
        EXPECT_EQ(screen.calls(), row.screenCalls);
        EXPECT_FALSE(media->sharing());
        // Only a start that got as far as publishing asked for it.
        EXPECT_EQ(room->calls().contains(publishCall), row.steps.last().first == publishCall);
        for (qsizetype i = capturesBefore; i < screen.captures().size(); ++i) {
            const auto capture = screen.captures().at(i);
            EXPECT_TRUE(
                test::waitUntil([&] { return capture->state() != Capture::State::Running; }, 5s));
        }
        EXPECT_TRUE(room->localParticipant()->publications().isEmpty());
    }
}

// Overlapping starts

TEST_F(RoomSessionMediaTest, TwoQuickPicksEndWithOneCaptureAndOnePublication)
{
    join();
    media->share(notesWindow());
    media->share(terminalWindow());
    const QString terminalTrack = QStringLiteral("track screen_share 800x600 15");
    // The room answers the second first.
    complete(terminalTrack);
    awaitCall(publishCall);
    complete(windowTrack);
    complete(publishCall);
    turn();

    EXPECT_TRUE(media->sharing());
    EXPECT_EQ(media->sharingName(), u"XTerm — bash"_qs);
    EXPECT_EQ(capturesIn(Capture::State::Running), QStringList{u"window 9"_qs});
    EXPECT_EQ(screen.captures().size(), 1);
    EXPECT_EQ(room->localParticipant()->publications().size(), 1);
    EXPECT_EQ(room->calls().count(publishCall), 1);
    EXPECT_TRUE(room->pending().isEmpty());
}

TEST_F(RoomSessionMediaTest, APickWhileTheFirstIsPublishingTakesThatPublicationBack)
{
    join();
    media->share(notesWindow());
    complete(windowTrack);
    awaitCall(publishCall);
    media->share(terminalWindow());
    // The first capture was already stored: the pick stops it at once.
    ASSERT_TRUE(test::waitUntil(
        [&] { return capturesIn(Capture::State::Stopped) == QStringList{u"window 7"_qs}; }, 5s));

    complete(publishCall);
    ASSERT_TRUE(test::waitUntil([&] { return !pendingCall(u"unpublish"_qs).isEmpty(); }, 5s));
    complete(pendingCall(u"unpublish"_qs));
    EXPECT_FALSE(media->sharing());

    complete(QStringLiteral("track screen_share 800x600 15"));
    awaitCall(publishCall);
    complete(publishCall);
    EXPECT_EQ(media->sharingName(), u"XTerm — bash"_qs);
    EXPECT_EQ(capturesIn(Capture::State::Running), QStringList{u"window 9"_qs});
    EXPECT_EQ(room->localParticipant()->publications().size(), 1);
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(RoomSessionMediaTest, ADisplayPickedDuringAWindowStartWinsOnceItsContentIsKnown)
{
    join();
    media->share(notesWindow());
    complete(windowTrack);
    awaitCall(publishCall);
    screen.setListingsHeld(true);
    media->share(wideDisplay());

    // The window's start ends outdated: its capture and publication go again.
    complete(publishCall);
    ASSERT_TRUE(test::waitUntil([&] { return !pendingCall(u"unpublish"_qs).isEmpty(); }, 5s));
    complete(pendingCall(u"unpublish"_qs));
    EXPECT_TRUE(test::waitUntil(
        [&] { return capturesIn(Capture::State::Stopped) == QStringList{u"window 7"_qs}; }, 5s));
    EXPECT_FALSE(media->sharing());

    screen.releaseListings();
    turn();
    complete(displayTrack);
    awaitCall(publishCall);
    complete(publishCall);
    EXPECT_EQ(media->sharingName(), u"Display 1"_qs);
    EXPECT_EQ(capturesIn(Capture::State::Running).size(), 1);
    EXPECT_EQ(room->localParticipant()->publications().size(), 1);
}

TEST_F(RoomSessionMediaTest, AWindowPickedWhileADisplayIsLookedUpWins)
{
    join();
    screen.setListingsHeld(true);
    media->share(wideDisplay());
    media->share(notesWindow());
    complete(windowTrack);
    screen.releaseListings();
    turn();
    awaitCall(publishCall);
    complete(publishCall);
    turn();
    EXPECT_EQ(media->sharingName(), u"Notes — List"_qs);
    EXPECT_EQ(screen.captures().size(), 1);
    EXPECT_FALSE(room->calls().contains(displayTrack));
}

TEST_F(RoomSessionMediaTest, NothingIsPublishedOnceLeftOrStopped)
{
    struct Row
    {
        const char *name;
        // Where the start waits when the member leaves or stops.
        QString waitingFor;
        bool captureHeld;
        bool stopInsteadOfLeave;
        bool dropTheMedia;
    };
    const Row rows[] = {
        {"leave while the track is made", windowTrack, false, false, false},
        {"leave while the capture starts", {}, true, false, false},
        {"leave while publishing", publishCall, false, false, false},
        {"leave and drop the media while publishing", publishCall, false, false, true},
        {"stop while the track is made", windowTrack, false, true, false},
        {"stop while publishing", publishCall, false, true, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        room = std::make_shared<test::FakeRoom>();
        room->completeAutomatically(QStringLiteral("disconnect"));
        media = make();
        const qsizetype capturesBefore = screen.captures().size();
        join();
        screen.setCaptureStartsHeld(row.captureHeld);

        media->share(notesWindow());
        if (row.waitingFor != windowTrack)
            complete(windowTrack);
        if (row.captureHeld)
            ASSERT_TRUE(test::waitUntil(
                [&] {
                    return screen.captures().size() > capturesBefore
                        && screen.captures().last()->state() == Capture::State::Starting;
                },
                5s));
        else
            awaitCall(row.waitingFor);

        if (row.stopInsteadOfLeave)
            media->stopSharing();
        else
            media->leave();
        if (row.dropTheMedia)
            media.reset();
        screen.setCaptureStartsHeld(false);
        if (!row.waitingFor.isEmpty())
            complete(row.waitingFor);
        // What went out comes back.
        if (row.waitingFor == publishCall) {
            ASSERT_TRUE(
                test::waitUntil([&] { return !pendingCall(u"unpublish"_qs).isEmpty(); }, 5s));
            complete(pendingCall(u"unpublish"_qs));
        }
        turn();

        EXPECT_TRUE(room->localParticipant()->publications().isEmpty());
        for (qsizetype i = capturesBefore; i < screen.captures().size(); ++i)
            EXPECT_TRUE(test::waitUntil(
                [&] { return screen.captures().at(i)->state() == Capture::State::Stopped; }, 5s));
        if (media) {
            EXPECT_FALSE(media->sharing());
        }
        EXPECT_TRUE(room->pending().isEmpty()) << room->pending().join(u", ").toStdString();
        EXPECT_TRUE(errors.isEmpty());
    }
}

// The picker

TEST_F(RoomSessionMediaTest, ThePickerIsMadeOnceShownAtEveryOpeningAndSharesWhatIsPicked)
{
    join();
    media->openSharePicker();
    media->openSharePicker();
    EXPECT_EQ(pickersMade, 1);
    EXPECT_EQ(pickerEvents, (QStringList{u"open"_qs, u"open"_qs}));

    picker->onPick(ShareSource{u"w7"_qs, notesWindow(), u"Notes"_qs, u"List"_qs, {}, {}, {}});
    EXPECT_EQ(room->pending(), QStringList{windowTrack});
    complete(windowTrack);
    awaitCall(publishCall);
    complete(publishCall);
    EXPECT_EQ(media->sharingName(), u"Notes — List"_qs);

    picker->onPick(
        ShareSource{u"d1"_qs, wideDisplay(), u"Display 1"_qs, u"2560 × 1440"_qs, {}, {}, {}});
    turn();
    EXPECT_TRUE(room->pending().contains(displayTrack));
}

TEST_F(RoomSessionMediaTest, APickArrivingAfterTheMediaWentChangesNothing)
{
    join();
    media->openSharePicker();
    const SharePicker::OnPick onPick = picker->onPick;
    media->leave();
    onPick(ShareSource{u"w7"_qs, notesWindow(), u"Notes"_qs, u"List"_qs, {}, {}, {}});
    media.reset();
    onPick(ShareSource{u"w7"_qs, notesWindow(), u"Notes"_qs, u"List"_qs, {}, {}, {}});
    turn();
    EXPECT_FALSE(room->calls().contains(windowTrack));
}

TEST_F(RoomSessionMediaTest, WithoutAPickerOpeningItDoesNothing)
{
    RoomSessionMedia bare(info, *info.livekit, room, screen, {});
    bare.openSharePicker();
    EXPECT_TRUE(room->calls().isEmpty());
}
