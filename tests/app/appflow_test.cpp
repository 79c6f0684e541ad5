// The whole application in this process, built as the program builds it, under Xvfb + openbox +
// a tray host against the local service and its simulated partner, driven through its own
// widgets: a help session as the helper, with the partner's screen in the viewer and a window of
// another program shared back through the picker, then a help session as the seeker. A picture
// of the screen is saved at every step (in app_flow_screens beside the test program).
#include "local-service/testpattern.h"
#include "servicelog.h"
#include "storedsignin.h"

#include "api/tokenstore.h"
#include "media/roomsessionmedia.h"
#include "media/sharepickerwindow.h"
#include "media/sharesourceloader.h"
#include "media/viewerwindow.h"
#include "platform/room/videoview.h"
#include "state/appstate.h"
#include "support/fakesystemsound.h"
#include "support/runtask.h"
#include "support/testwindow.h"
#include "ui/appdelegate.h"
#include "ui/avatarwindow.h"
#include "ui/avatarwindowcontroller.h"
#include "ui/panelpopup.h"
#include "ui/panelview.h"
#include "ui/requestcardwindow.h"
#include "ui/requestcardwindowcontroller.h"
#include "widgets/elidedlabel.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QScreen>
#include <QSettings>
#include <QTest>

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <iostream>

using namespace quorl;
using namespace quorl::test;
using namespace std::chrono_literals;

namespace {

const QString helperTitle = QStringLiteral("Helper notes");
const QColor helperColour(0x20, 0xc0, 0x40);

bool near(const QColor &a, const QColor &b)
{
    return std::abs(a.red() - b.red()) < 48 && std::abs(a.green() - b.green()) < 48
        && std::abs(a.blue() - b.blue()) < 48;
}

// The partner's moving test pattern has these colours in its four quadrants.
bool showsThePartnersPattern(const QImage &frame)
{
    if (frame.isNull())
        return false;
    const int w = frame.width() / 2;
    const int h = frame.height() / 2;
    for (int i = 0; i < 4; ++i) {
        if (!near(frame.pixelColor((i % 2) * w + w / 2, (i / 2) * h + h / 2),
                  local::TestPattern::quadrants()[i]))
            return false;
    }
    return true;
}

// The helper window at work: two bars, its colour and the inverse, which swap all the time.
bool showsTheHelperWindow(const QImage &frame)
{
    if (frame.isNull())
        return false;
    const QColor inverse(helperColour.rgb() ^ 0xffffff);
    const QColor left = frame.pixelColor(frame.width() / 4, frame.height() / 2);
    const QColor right = frame.pixelColor(frame.width() * 3 / 4, frame.height() / 2);
    return (near(left, helperColour) && near(right, inverse))
        || (near(left, inverse) && near(right, helperColour));
}

class AppFlowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // As the program's entry prepares the application.
        QApplication::setOrganizationName(QStringLiteral("Quorl"));
        QApplication::setApplicationName(QStringLiteral("Quorl"));
        QApplication::setQuitOnLastWindowClosed(false);
        // No browser here: sign-in pages come back through the stand-in, as in the demo.
        qputenv("QUORL_URL_OPENER", "redirect");
        qputenv("QUORL_TOKEN_STORE", "file");
        TokenStore::resetMode();
        // Every test starts signed out; a sign-in of an earlier one would launch at once.
        TokenStore::set(QStringLiteral("access"), std::nullopt);
        TokenStore::set(QStringLiteral("refresh"), std::nullopt);

        QDir shots(QStringLiteral(QUORL_SCREENSHOTS));
        shots.removeRecursively();
        ASSERT_TRUE(shots.mkpath(QStringLiteral(".")));

        local::LocalService::Options options;
        options.statusDelay = 300ms;
        options.matchDelay = 2s;
        options.cardDelay = 1s;
        options.cardInterval = 120s;
        options.cardLifetime = 120s;
        options.partner.share = QSize(640, 360);
        service = std::make_unique<local::LocalService>(options);
        serviceLog.follow(*service);
        ASSERT_TRUE(service->listen());
        QSettings().setValue(QStringLiteral("serverURL"), service->baseUrl().toString());
    }

    void TearDown() override
    {
        if (!HasFailure())
            return;
        std::cerr << serviceLog;
        if (delegate)
            std::cerr << "the error line: "
                      << state().lastError().value_or(QStringLiteral("none")).toStdString() << '\n';
    }

    // Sessions talk with a test tone and play the partner into nothing.
    static LiveKitRoom::Options quietRoom()
    {
        LiveKitRoom::Options room;
        room.microphone = [] {
            return gst_parse_bin_from_description("audiotestsrc is-live=true wave=sine freq=660",
                                                  TRUE, nullptr);
        };
        room.speaker = [] { return gst_element_factory_make("fakesink", nullptr); };
        return room;
    }

    void shot(const QString &name)
    {
        QCoreApplication::processEvents();
        QTest::qWait(300);
        const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
        EXPECT_TRUE(screen.save(QDir(QStringLiteral(QUORL_SCREENSHOTS)).filePath(name + ".png")));
    }

    template<typename T = QAbstractButton> T *inPanel(const char *name)
    {
        return panel().findChild<T *>(QString::fromLatin1(name));
    }

    PanelView &panel() const { return *delegate->avatar()->panelPopup()->panel(); }
    AppState &state() const { return delegate->state(); }

    // Clicks a button of an open window, as the pointer would.
    static void click(QWidget *widget)
    {
        ASSERT_TRUE(widget);
        ASSERT_TRUE(waitUntil([&] { return widget->isVisible() && widget->isEnabled(); }));
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    }

    void openPanel()
    {
        if (!delegate->avatar()->isPanelShown())
            QTest::mouseClick(delegate->avatar()->window()->view(), Qt::LeftButton, {},
                              QPoint(28, 28));
        ASSERT_TRUE(waitUntil([&] { return delegate->avatar()->isPanelShown(); }));
    }

    RoomSessionMedia *media() const { return dynamic_cast<RoomSessionMedia *>(state().media()); }

    static SharePickerWindow *picker()
    {
        for (QWidget *window : QApplication::topLevelWidgets()) {
            if (auto *picker = qobject_cast<SharePickerWindow *>(window))
                return picker;
        }
        return nullptr;
    }

    std::unique_ptr<local::LocalService> service;
    FakeSystemSound sound;
    std::unique_ptr<AppDelegate> delegate;
    ServiceLog serviceLog;
};

TEST_F(AppFlowTest, WithoutAStoredSignInTheLaunchOpensNoChannel)
{
    delegate = std::make_unique<AppDelegate>(quietRoom(), sound);
    delegate->applicationDidFinishLaunching();
    ASSERT_TRUE(waitUntil([&] { return delegate->avatar()->window()->isVisible(); }));
    EXPECT_TRUE(delegate->statusItem());
    EXPECT_FALSE(serviceLog.waitFor("channel", 1s));
    EXPECT_EQ(state().connection(), Connection::Offline);
    EXPECT_FALSE(state().isSignedIn());
    // Nothing to close: the end does nothing.
    delegate->applicationWillTerminate();
    EXPECT_EQ(serviceLog.count("channel"), 0);
}

TEST_F(AppFlowTest, AStoredSignInLaunchesOnceAndTheEndClosesTheChannelOnce)
{
    storeSignIn(*service);
    delegate = std::make_unique<AppDelegate>(quietRoom(), sound);
    EXPECT_FALSE(serviceLog.waitFor("channel open", 500ms));
    delegate->applicationDidFinishLaunching();
    ASSERT_TRUE(waitUntil([&] { return state().connection() == Connection::Online; }));
    EXPECT_TRUE(state().isSignedIn());
    // Time for a second launch to show, if there were one.
    waitUntil([] { return false; }, 1s);
    EXPECT_EQ(serviceLog.count("channel open"), 1);
    // However many ways the application is told to quit.
    delegate->applicationWillTerminate();
    delegate->applicationWillTerminate();
    EXPECT_TRUE(serviceLog.waitFor("channel closed (1000)", 5s));
    EXPECT_EQ(serviceLog.count("channel closed"), 1);
    EXPECT_EQ(state().connection(), Connection::Offline);
}

TEST_F(AppFlowTest, HelpAndBeHelpedThroughTheInterface)
{
    delegate = std::make_unique<AppDelegate>(quietRoom(), sound);
    delegate->applicationDidFinishLaunching();
    ASSERT_TRUE(waitUntil([&] { return delegate->avatar()->window()->isVisible(); }));
    ASSERT_FALSE(state().isSignedIn());

    SCOPED_TRACE("sign in");
    openPanel();
    ASSERT_EQ(panel().branch(), PanelView::Branch::SignedOut);
    shot("01-signed-out");
    click(inPanel("signIn"));
    ASSERT_TRUE(waitUntil([&] { return state().connection() == Connection::Online; }));
    ASSERT_TRUE(waitUntil([&] { return panel().branch() == PanelView::Branch::Idle; }));
    shot("02-signed-in");

    SCOPED_TRACE("go available: a card beside the avatar, with its sound");
    click(inPanel("available"));
    ASSERT_TRUE(serviceLog.waitFor("member available"));
    RequestCardWindow *card = delegate->avatar()->cardController()->window();
    ASSERT_TRUE(waitUntil([&] { return card->isVisible(); }));
    EXPECT_EQ(sound.played, QStringList{"Glass"});
    // Qt learns where the window manager put the card in steps (the frame's inside first): wait
    // for its answer, which must be beside the avatar.
    const QRect avatar = delegate->avatar()->window()->frameGeometry();
    EXPECT_TRUE(waitUntil([&] {
        return card->geometry().right() + 1 + RequestCardWindowController::gap == avatar.left()
            && card->geometry().top() == avatar.top();
    })) << card->geometry().x()
        << "," << card->geometry().y() << " beside " << avatar.x() << "," << avatar.y();
    shot("03-card");

    SCOPED_TRACE("accept: the session with connected media and the partner's screen");
    click(card->findChild<QAbstractButton *>("accept"));
    ASSERT_TRUE(waitUntil([&] { return state().phase().asInSession() != nullptr; }));
    ASSERT_TRUE(waitUntil([&] { return media() && media()->connected(); }, 30s));
    ASSERT_TRUE(waitUntil([&] { return delegate->avatar()->isPanelShown(); }));
    EXPECT_EQ(panel().branch(), PanelView::Branch::InSession);
    ASSERT_TRUE(waitUntil(
        [&] {
            return media()->viewer() && media()->viewer()->isVisible()
                && showsThePartnersPattern(media()->viewer()->videoView()->frame());
        },
        30s));
    EXPECT_TRUE(media()->remoteSharing());
    // The viewer came up with the focus and left the panel open.
    EXPECT_TRUE(delegate->avatar()->isPanelShown());
    shot("04-session-with-the-partners-screen");

    SCOPED_TRACE("share a window of another program through the picker");
    TestWindow helper({"--class", "helper-notes,HelperNotes", "--title", helperTitle, "--size",
                       "480x320", "--at", "120,420", "--color", helperColour.name().mid(1)});
    // A program at work paints all the time.
    helper.send("animate on");
    openPanel();
    click(inPanel("share"));
    ASSERT_TRUE(waitUntil([&] { return picker() && picker()->isVisible(); }));
    auto *grid = picker()->findChild<QListView *>("grid");
    ASSERT_TRUE(grid);
    QTest::keyClicks(picker()->findChild<QLineEdit *>("search"), helperTitle);
    ASSERT_TRUE(waitUntil([&] { return grid->isVisible() && grid->model()->rowCount() == 1; }));
    shot("05-picker");
    const QRect cardRect = grid->visualRect(grid->model()->index(0, 0));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cardRect.center());
    click(picker()->findChild<QAbstractButton *>("share"));
    ASSERT_TRUE(waitUntil([&] { return media()->sharing(); }));
    EXPECT_EQ(media()->sharingName(), "HelperNotes — " + helperTitle);
    EXPECT_FALSE(picker()->isVisible());
    // The share reaches the partner: its newest frame shows the window.
    EXPECT_TRUE(waitUntil([&] {
        return showsTheHelperWindow(service->partner() ? service->partner()->lastScreenFrame()
                                                       : QImage());
    }));
    openPanel();
    EXPECT_EQ(inPanel<ElidedLabel>("sharingName")->text(), "Sharing: HelperNotes — " + helperTitle);
    shot("06-sharing");

    SCOPED_TRACE("end and rate");
    click(inPanel("endSession"));
    ASSERT_TRUE(waitUntil([&] { return panel().branch() == PanelView::Branch::Ended; }));
    EXPECT_FALSE(state().media());
    const QString helperSession = state().phase().asEnded()->ended.sessionId;
    shot("07-ended");
    click(inPanel("thumbsUp"));
    ASSERT_TRUE(waitUntil([&] { return panel().branch() == PanelView::Branch::Idle; }));
    ASSERT_TRUE(waitUntil([&] { return service->ratingOf(helperSession).has_value(); }));
    EXPECT_EQ(service->ratingOf(helperSession)->thumbs, "up");
    shot("08-back-to-idle");

    SCOPED_TRACE("ask for help as the seeker");
    click(inPanel("available"));
    ASSERT_TRUE(serviceLog.waitFor("member not available"));
    QTest::keyClicks(inPanel<QPlainTextEdit>("askText"), "My screen share shows a black window");
    click(inPanel("findHelp"));
    ASSERT_TRUE(waitUntil([&] { return panel().branch() == PanelView::Branch::Searching; }));
    shot("09-searching");
    ASSERT_TRUE(waitUntil([&] { return state().phase().asInSession() != nullptr; }));
    EXPECT_EQ(state().phase().asInSession()->info.role, "seeker");
    ASSERT_TRUE(waitUntil([&] { return media() && media()->connected(); }, 30s));
    ASSERT_TRUE(waitUntil([&] { return delegate->avatar()->isPanelShown(); }));
    shot("10-seeker-session");

    SCOPED_TRACE("quit during the session: the channel closes normally and the room is left");
    SessionMedia *running = state().media();
    delegate->applicationWillTerminate();
    EXPECT_FALSE(running->connected());
    EXPECT_TRUE(serviceLog.waitFor("channel closed (1000)", 5s));
}

} // namespace
