// The avatar, its panel popup, the card and the tray entry as real windows under Xvfb, openbox
// and a tray host.
#include "media/viewerwindow.h"
#include "platform/desktop/floatingwindow.h"
#include "platform/room/track.h"
#include "state/appstatefixture.h"
#include "support/fakesystemsound.h"
#include "support/x11desktop.h"
#include "ui/avatarwindow.h"
#include "ui/avatarwindowcontroller.h"
#include "ui/panelpopup.h"
#include "ui/requestcardwindow.h"
#include "ui/requestcardwindowcontroller.h"
#include "ui/statusitemcontroller.h"

#include <QApplication>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSystemTrayIcon>
#include <QTest>
#include <QWindow>

#include <xcb/xcb.h>
#include <xcb/xcb_icccm.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace quorl::test {

using namespace std::chrono_literals;

namespace {

xcb_connection_t *connection()
{
    return qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
}

xcb_atom_t atom(const char *name)
{
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection(),
                              xcb_intern_atom(connection(), false, strlen(name), name), nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

QList<quint32> property(xcb_window_t id, const char *name, xcb_atom_t type)
{
    const std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(connection(),
                               xcb_get_property(connection(), false, id, atom(name), type, 0, 1024),
                               nullptr),
        &std::free);
    if (!reply || reply->format != 32)
        return {};
    const auto *values = static_cast<const quint32 *>(xcb_get_property_value(reply.get()));
    return QList<quint32>(values, values + xcb_get_property_value_length(reply.get()) / 4);
}

QList<quint32> property(QWidget *window, const char *name, xcb_atom_t type)
{
    return property(xcb_window_t(window->windowHandle()->winId()), name, type);
}

// The window the window manager made active.
QList<quint32> activeWindow()
{
    return property(xcb_setup_roots_iterator(xcb_get_setup(connection())).data->root,
                    "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW);
}

// Above other windows and on every desktop, as the window manager keeps it; out of the taskbar
// and window cycling (the avatar) or in them (the card).
bool floats(QWidget *window, bool inTaskbar = false)
{
    const QList<quint32> states = property(window, "_NET_WM_STATE", XCB_ATOM_ATOM);
    return states.contains(atom("_NET_WM_STATE_ABOVE"))
        && states.contains(atom("_NET_WM_STATE_SKIP_TASKBAR")) != inTaskbar
        && property(window, "_NET_WM_DESKTOP", XCB_ATOM_CARDINAL) == QList<quint32>{0xFFFFFFFF};
}

std::optional<bool> inputHint(QWidget *window)
{
    xcb_icccm_wm_hints_t hints{};
    if (!xcb_icccm_get_wm_hints_reply(
            connection(),
            xcb_icccm_get_wm_hints(connection(), xcb_window_t(window->windowHandle()->winId())),
            &hints, nullptr)
        || !(hints.flags & XCB_ICCCM_WM_HINT_INPUT))
        return std::nullopt;
    return hints.input != 0;
}

// A signed-in, available member with the avatar, its card and the tray entry on screen.
class AvatarX11Test : public AppStateTest
{
protected:
    void SetUp() override
    {
        AppStateTest::SetUp();
        service.respond("GET", "/v1/me", FakeReply::json(200, compact(profileJson(true))));
        service.respond("POST", "/v1/requests/r-1/accept",
                        FakeReply::json(200, compact(sessionJson("s-1", "helper"))));
    }

    // `managed`: the window manager takes the avatar, which it does unless a full-screen window
    // stands on top.
    void make(bool managed = true)
    {
        if (!state)
            makeState();
        avatar = std::make_unique<AvatarWindowController>(
            *state, *settings, PanelView::RecognizerFactory(), scheduler, sound);
        tray = std::make_unique<StatusItemController>(*state, *avatar);
        avatar->showAvatar();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window()));
        if (managed) {
            ASSERT_TRUE(waitUntil([&] { return floats(window()); }, 5s));
        }
    }

    AvatarWindow *window() const { return avatar->window(); }
    QWindow *handle() const { return window()->windowHandle(); }
    static QPoint centre() { return {28, 28}; }

    // Where the X server has the window now.
    QPoint serverPosition(QWidget *widget) const
    {
        const std::unique_ptr<xcb_translate_coordinates_reply_t, decltype(&std::free)> reply(
            xcb_translate_coordinates_reply(
                connection(),
                xcb_translate_coordinates(
                    connection(), xcb_window_t(widget->windowHandle()->winId()),
                    xcb_setup_roots_iterator(xcb_get_setup(connection())).data->root, 0, 0),
                nullptr),
            &std::free);
        return reply ? QPoint(reply->dst_x, reply->dst_y) : QPoint();
    }

    // An ordinary window with the keyboard focus, which the floating windows must leave to it.
    void activateOther()
    {
        other.resize(300, 200);
        other.show();
        other.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    }

    FakeSystemSound sound;
    std::unique_ptr<AvatarWindowController> avatar;
    std::unique_ptr<StatusItemController> tray;
    QWidget other;
};

} // namespace

TEST_F(AvatarX11Test, TheAvatarFloatsRoundInTheTopRightCornerWithoutTakingTheFocus)
{
    activateOther();
    make();
    EXPECT_EQ(inputHint(window()), false);
    EXPECT_EQ(window()->size(), QSize(56, 56));
    const QRect area = window()->screen()->availableGeometry();
    EXPECT_EQ(serverPosition(window()), QPoint(area.right() + 1 - 72, area.top() + 16));
    // No compositing manager here: the window is cut to the circle.
    ASSERT_FALSE(FloatingWindow::compositorRunning());
    EXPECT_FALSE(window()->mask().contains(QPoint(0, 0)));
    EXPECT_TRUE(window()->mask().contains(centre()));
    QTest::qWait(100);
    EXPECT_TRUE(other.isActiveWindow());
}

TEST_F(AvatarX11Test, ADragMovesTheAvatarAndItsPlaceIsKept)
{
    make();
    // A real pointer through XTEST: the X server, not the test, says where it is and which
    // window it is over, however late Qt learns where its windows are.
    X11Desktop desktop;
    const QPoint start = serverPosition(window());
    const QPoint pressed = start + centre();
    desktop.moveTo(pressed);
    desktop.press();
    for (int step = 1; step <= 10; ++step) {
        const QPoint offset(-30 * step, 25 * step);
        desktop.moveTo(pressed + offset);
        // The window follows the pointer; the next step comes once it has.
        ASSERT_TRUE(waitUntil([&] { return serverPosition(window()) == start + offset; }, 10s))
            << "step " << step << ": at " << serverPosition(window()).x() << ","
            << serverPosition(window()).y();
    }
    desktop.release();

    const QPoint moved = start + QPoint(-300, 250);
    ASSERT_TRUE(waitUntil([&] { return settings->contains("avatarOrigin"); }, 10s));
    EXPECT_EQ(settings->value("avatarOrigin").toString(),
              AvatarWindowController::originText(moved));
    EXPECT_TRUE(waitUntil(
        [&] { return serverPosition(window()) == moved && window()->pos() == moved; }, 10s))
        << serverPosition(window()).x() << "," << serverPosition(window()).y();
    EXPECT_FALSE(avatar->isPanelShown());
}

TEST_F(AvatarX11Test, TheAvatarsClickOpensThePanelBelowAndItsNextClickOnlyClosesIt)
{
    launchSignedIn();
    make();
    QTest::mouseClick(handle(), Qt::LeftButton, {}, centre());
    PanelPopup *popup = avatar->panelPopup();
    ASSERT_TRUE(waitUntil([&] { return popup->isVisible(); }, 5s));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(popup));
    const QRect avatarFrame = window()->geometry();
    EXPECT_TRUE(waitUntil(
        [&] {
            return serverPosition(popup)
                == PanelPopup::placement(avatarFrame, popup->size(),
                                         window()->screen()->availableGeometry());
        },
        5s));
    EXPECT_EQ(popup->y(), avatarFrame.bottom() + 1 + PanelPopup::gap);
    EXPECT_EQ(popup->width(), 340);

    // The ask form takes the typing.
    auto *askText = qobject_cast<QPlainTextEdit *>(QApplication::focusWidget());
    ASSERT_NE(askText, nullptr);
    for (const char key : {'h', 'e', 'l', 'p'})
        QTest::keyClick(popup->windowHandle(), key);
    EXPECT_EQ(askText->toPlainText(), "help");

    // A click on the avatar closes the popup and does not open it again.
    QTest::mouseClick(handle(), Qt::LeftButton, {}, centre());
    QTest::qWait(200);
    EXPECT_FALSE(popup->isVisible());

    QTest::mouseClick(handle(), Qt::LeftButton, {}, centre());
    EXPECT_TRUE(waitUntil([&] { return popup->isVisible(); }, 5s));

    // A click anywhere else closes it too.
    other.setGeometry(100, 400, 300, 200);
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    QTest::mouseClick(popup->windowHandle(), Qt::LeftButton, {},
                      popup->mapFromGlobal(QPoint(150, 450)));
    EXPECT_TRUE(waitUntil([&] { return !popup->isVisible(); }, 5s));
}

TEST_F(AvatarX11Test, TheCardShowsBesideTheAvatarWithoutTheFocusAndTakesItWhenClicked)
{
    launchSignedIn();
    activateOther();
    make();

    deliver(cardJson("r-1"), "request.card");
    RequestCardWindow *card = avatar->cardController()->window();
    ASSERT_TRUE(waitUntil([&] { return card->isVisible(); }, 5s));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(card));
    EXPECT_EQ(sound.played, QStringList{"Glass"});
    EXPECT_TRUE(waitUntil([&] { return floats(card, true); }, 5s));
    EXPECT_NE(inputHint(card), false);
    EXPECT_TRUE(waitUntil(
        [&] { return serverPosition(card) == QPoint(window()->x() - 8 - 340, window()->y()); },
        5s));
    QTest::qWait(100);
    EXPECT_TRUE(other.isActiveWindow());

    // Clicked, it takes the keyboard, and Return accepts.
    QTest::mouseClick(card->windowHandle(), Qt::LeftButton, {}, QPoint(170, 8));
    card->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(card));
    QTest::keyClick(card->windowHandle(), Qt::Key_Return);
    EXPECT_TRUE(waitUntil([&] { return state->phase().asInSession() != nullptr; }));
    EXPECT_TRUE(waitUntil([&] { return !card->isVisible(); }, 5s));
}

TEST_F(AvatarX11Test, TheTrayHostShowsTheIcon)
{
    ASSERT_TRUE(waitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 5s));
    LogCapture log;
    make();
    EXPECT_TRUE(waitUntil([&] { return !tray->trayIcon()->geometry().isEmpty(); }, 5s));
    for (const LogCapture::Line &line : log.lines())
        EXPECT_FALSE(line.text.contains("no system tray"));
}

TEST_F(AvatarX11Test, TheAvatarAndTheCardStayInSightOverAFocusedFullScreenWindow)
{
    const QRgb red = 0xFF0000;
    QPalette filled = other.palette();
    filled.setColor(QPalette::Window, QColor(red));
    other.setPalette(filled);
    other.setAutoFillBackground(true);
    other.showFullScreen();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    launchSignedIn();
    make(false);
    deliver(cardJson("r-1"), "request.card");
    RequestCardWindow *card = avatar->cardController()->window();
    ASSERT_TRUE(waitUntil([&] { return card->isVisible(); }, 5s));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(card));

    const QPoint avatarCentre = window()->geometry().center();
    const QPoint cardCentre = card->geometry().center();
    X11Desktop desktop;
    EXPECT_TRUE(waitUntil(
        [&] { return desktop.shownAt(avatarCentre) != red && desktop.shownAt(cardCentre) != red; },
        5s));
    EXPECT_TRUE(other.isActiveWindow());

    // Real clicks reach the avatar: it opens the panel.
    desktop.click(avatarCentre);
    EXPECT_TRUE(waitUntil([&] { return avatar->isPanelShown(); }, 5s));
}

TEST_F(AvatarX11Test, ThePanelLeavesTheCardInSight)
{
    launchSignedIn();
    make();
    RequestCardWindow *card = avatar->cardController()->window();
    PanelPopup *popup = avatar->panelPopup();
    const auto apart = [&] {
        return !QRect(serverPosition(popup), popup->size())
                    .intersects(QRect(serverPosition(card), card->size()));
    };

    deliver(cardJson("r-1"), "request.card");
    ASSERT_TRUE(waitUntil([&] { return card->isVisible(); }, 5s));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(card));
    QTest::mouseClick(handle(), Qt::LeftButton, {}, centre());
    ASSERT_TRUE(waitUntil([&] { return popup->isVisible(); }, 5s));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(popup));
    EXPECT_TRUE(waitUntil(apart, 5s));

    // Without the card the panel goes back under the avatar; a card that comes while it is open
    // moves it aside again.
    deliver({{"request_id", "r-1"}, {"reason", "taken"}}, "request.card.dismiss");
    const int underAvatar = window()->geometry().bottom() + 1 + PanelPopup::gap;
    EXPECT_TRUE(waitUntil([&] { return serverPosition(popup).y() == underAvatar; }, 5s));
    deliver(cardJson("r-2"), "request.card");
    ASSERT_TRUE(waitUntil([&] { return card->isVisible(); }, 5s));
    EXPECT_TRUE(popup->isVisible());
    EXPECT_TRUE(waitUntil(apart, 5s));
}

TEST_F(AvatarX11Test, TheViewerComingUpLeavesThePanelOpenUntilTheMemberClicksInIt)
{
    launchSignedIn();
    make();
    QTest::mouseClick(handle(), Qt::LeftButton, {}, centre());
    PanelPopup *popup = avatar->panelPopup();
    ASSERT_TRUE(waitUntil([&] { return popup->isVisible(); }, 5s));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(popup));

    ViewerWindow viewer(QStringLiteral("Ann's screen"));
    viewer.showTrack(std::make_shared<Track>(TrackKind::Video, TrackSource::ScreenShare, true));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&viewer));
    // The window manager has made it the active window.
    ASSERT_TRUE(
        waitUntil([&] { return activeWindow() == QList<quint32>{quint32(viewer.winId())}; }, 5s));
    EXPECT_TRUE(popup->isVisible());

    X11Desktop desktop;
    desktop.click(viewer.geometry().center());
    EXPECT_TRUE(waitUntil([&] { return !popup->isVisible(); }, 5s));
}

} // namespace quorl::test
