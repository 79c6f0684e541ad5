// The avatar, its panel popup, the card and the tray entry as real windows under Xvfb, openbox
// and a tray host.
#include "media/sharepickercontent.h"
#include "media/sharepickerview.h"
#include "media/sharepickerwindow.h"
#include "media/sharesourceloader.h"
#include "media/viewerwindow.h"
#include "platform/desktop/floatingwindow.h"
#include "platform/room/track.h"
#include "state/appstatefixture.h"
#include "support/fakescreen.h"
#include "support/fakesystemsound.h"
#include "support/testwindow.h"
#include "support/x11desktop.h"
#include "ui/avatarwindow.h"
#include "ui/avatarwindowcontroller.h"
#include "ui/panelpopup.h"
#include "ui/panelview.h"
#include "ui/requestcardwindow.h"
#include "ui/requestcardwindowcontroller.h"
#include "ui/statusitemcontroller.h"

#include <QAbstractButton>
#include <QApplication>
#include <QListView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSystemTrayIcon>
#include <QTest>
#include <QUrlQuery>
#include <QWindow>

#include <X11/keysym.h>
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

bool isFullScreen(QWidget *window)
{
    return property(window, "_NET_WM_STATE", XCB_ATOM_ATOM)
        .contains(atom("_NET_WM_STATE_FULLSCREEN"));
}

// Counts the presses a window receives.
class PressCount : public QObject
{
public:
    explicit PressCount(QWindow *window) { window->installEventFilter(this); }
    int presses = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonPress)
            ++presses;
        return false;
    }
};

QAbstractButton *cardButton(RequestCardWindow *card, const QString &text)
{
    for (QAbstractButton *button : card->findChildren<QAbstractButton *>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

// The member's desktop font at this size for as long as it lives.
class DesktopFont
{
public:
    explicit DesktopFont(qreal points)
        : m_before(QApplication::font())
    {
        QFont font = m_before;
        font.setPointSizeF(points);
        QApplication::setFont(font);
    }
    ~DesktopFont() { QApplication::setFont(m_before); }

private:
    QFont m_before;
};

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

    // The member clicks the avatar: the panel opens and is on screen.
    void openPanelByClick()
    {
        X11Desktop desktop;
        desktop.click(serverPosition(window()) + centre());
        ASSERT_TRUE(waitUntil([&] { return avatar->isPanelShown(); }, 5s));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(avatar->panelPopup()));
    }

    // A card offered to the member, on screen beside the avatar.
    RequestCardWindow *showCard()
    {
        deliver(cardJson("r-1"), "request.card");
        RequestCardWindow *card = avatar->cardController()->window();
        EXPECT_TRUE(waitUntil([&] { return card->isVisible(); }, 5s));
        EXPECT_TRUE(QTest::qWaitForWindowExposed(card));
        return card;
    }

    // Where the X server has the window now, with its size.
    QRect serverFrame(QWidget *widget) const { return {serverPosition(widget), widget->size()}; }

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

    // Once the window manager made it active, the ask form takes the typing.
    ASSERT_TRUE(waitUntil([&] { return popup->isActiveWindow(); }, 5s));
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
    X11Desktop().click(QPoint(150, 450));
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

// The member asked for help, closed the panel and types in another window; the session starts
// and the panel opens by itself. Every key, Tab, space and Return included, stays where the
// member types.
TEST_F(AvatarX11Test, KeysTypedElsewhereStayThereWhenTheSessionOpensThePanel)
{
    launchSignedIn();
    QPlainTextEdit typing;
    typing.resize(400, 200);
    typing.show();
    typing.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&typing));
    make();

    deliver(sessionJson("s-1"), "session.started");
    PanelPopup *popup = avatar->panelPopup();
    ASSERT_TRUE(waitUntil([&] { return popup->isVisible(); }, 5s));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(popup));

    X11Desktop desktop;
    for (const quint32 key : {XK_Tab, XK_Tab, XK_space, XK_Return, XK_h, XK_i, XK_Tab, XK_space})
        desktop.pressKey(key);
    EXPECT_TRUE(waitUntil([&] { return typing.toPlainText() == "\t\t \nhi\t "; }, 5s))
        << typing.toPlainText().toStdString();
    EXPECT_TRUE(typing.isActiveWindow());
    EXPECT_TRUE(popup->isVisible());
    EXPECT_NE(state->phase().asInSession(), nullptr);
    EXPECT_TRUE(service.requestsTo("POST", "/v1/sessions/s-1/end").isEmpty());

    // Clicked into, the panel has the keyboard.
    desktop.click(serverPosition(popup) + QPoint(popup->width() / 2, 4));
    EXPECT_TRUE(waitUntil([&] { return popup->isActiveWindow(); }, 5s));
}

TEST_F(AvatarX11Test, ThePanelOpenedByTheMemberTakesTheTypingAndEscapeClosesIt)
{
    launchSignedIn();
    activateOther();
    make();
    openPanelByClick();
    PanelPopup *popup = avatar->panelPopup();
    ASSERT_TRUE(waitUntil([&] { return popup->isActiveWindow(); }, 5s));
    auto *askText = qobject_cast<QPlainTextEdit *>(QApplication::focusWidget());
    ASSERT_NE(askText, nullptr);
    X11Desktop desktop;
    for (const quint32 key : {XK_h, XK_e, XK_l, XK_p})
        desktop.pressKey(key);
    EXPECT_TRUE(waitUntil([&] { return askText->toPlainText() == "help"; }, 5s));
    desktop.pressKey(XK_Escape);
    EXPECT_TRUE(waitUntil([&] { return !popup->isVisible(); }, 5s));
}

// What a click outside the open panel was aimed at.
enum class Aim { CardAccept, CardPass, PickerCard, Viewer, OtherProgram };

class ClickOutsideThePanelTest : public AvatarX11Test, public ::testing::WithParamInterface<Aim>
{
};

// The first click closes the panel and does what it was aimed at.
TEST_P(ClickOutsideThePanelTest, ClosesThePanelAndReachesItsAim)
{
    service.respond("POST", "/v1/requests/r-1/pass", FakeReply::json(204, {}));
    launchSignedIn();
    make();
    RequestCardWindow *card = avatar->cardController()->window();
    std::unique_ptr<ViewerWindow> viewer;
    std::unique_ptr<PressCount> viewerPresses;
    FakeScreen screen;
    screen.setContent(mixedContent());
    std::unique_ptr<SharePickerWindow> picker;
    std::unique_ptr<TestWindow> program;

    QPoint target;
    std::function<bool()> reached;
    switch (GetParam()) {
    case Aim::CardAccept:
    case Aim::CardPass: {
        ASSERT_EQ(showCard(), card);
        ASSERT_TRUE(card->isVisible());
        const QPoint cardPlace(window()->x() - 8 - card->width(), window()->y());
        ASSERT_TRUE(waitUntil([&] { return serverPosition(card) == cardPlace; }, 5s));
        const bool accept = GetParam() == Aim::CardAccept;
        QAbstractButton *button = cardButton(card, accept ? "Accept" : "Pass");
        ASSERT_NE(button, nullptr);
        target = cardPlace + button->mapTo(card, button->rect().center());
        if (accept)
            reached = [&] { return state->phase().asInSession() != nullptr; };
        else
            reached
                = [&] { return service.requestsTo("POST", "/v1/requests/r-1/pass").size() == 1; };
        break;
    }
    case Aim::PickerCard: {
        picker = std::make_unique<SharePickerWindow>(
            std::make_unique<ShareSourceLoader>(screen, scheduler), [](const ShareSource &) {});
        picker->open();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(picker.get()));
        ASSERT_TRUE(waitUntil([&] { return picker->view().filtered().size() >= 2; }, 5s));
        auto *list = picker->findChild<QListView *>();
        ASSERT_NE(list, nullptr);
        const auto second = [list] { return list->visualRect(list->model()->index(1, 0)); };
        ASSERT_TRUE(waitUntil([&] { return !second().isEmpty(); }, 5s));
        const QString wanted = picker->view().filtered().at(1).id;
        ASSERT_NE(picker->view().selected()->id, wanted);
        target = list->viewport()->mapToGlobal(second().center());
        reached = [&, wanted] {
            return picker->view().selected() && picker->view().selected()->id == wanted;
        };
        break;
    }
    case Aim::Viewer:
        viewer = std::make_unique<ViewerWindow>(QStringLiteral("Ann's screen"));
        viewer->setGeometry(100, 300, 600, 400);
        viewer->showTrack(
            std::make_shared<Track>(TrackKind::Video, TrackSource::ScreenShare, true));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(viewer.get()));
        viewerPresses = std::make_unique<PressCount>(viewer->windowHandle());
        target = viewer->geometry().center();
        reached = [&] { return viewerPresses->presses == 1; };
        break;
    case Aim::OtherProgram:
        program = std::make_unique<TestWindow>(QStringList{"--at", "100,300", "--size", "500x400"});
        target = QPoint(350, 500);
        // The window manager gave it the focus.
        reached = [&] { return activeWindow() == QList<quint32>{program->id()}; };
        break;
    }

    openPanelByClick();
    PanelPopup *popup = avatar->panelPopup();
    ASSERT_FALSE(serverFrame(popup).contains(target));
    X11Desktop desktop;
    desktop.click(target);
    EXPECT_TRUE(waitUntil(reached, 5s));
    // (An accepted card starts a session, which opens the panel again.)
    if (GetParam() != Aim::CardAccept) {
        EXPECT_TRUE(waitUntil([&] { return !popup->isVisible(); }, 5s));
    }
}

INSTANTIATE_TEST_SUITE_P(Aims, ClickOutsideThePanelTest,
                         ::testing::Values(Aim::CardAccept, Aim::CardPass, Aim::PickerCard,
                                           Aim::Viewer, Aim::OtherProgram),
                         [](const ::testing::TestParamInfo<Aim> &info) {
                             switch (info.param) {
                             case Aim::CardAccept:
                                 return "CardAccept";
                             case Aim::CardPass:
                                 return "CardPass";
                             case Aim::PickerCard:
                                 return "PickerCard";
                             case Aim::Viewer:
                                 return "Viewer";
                             case Aim::OtherProgram:
                                 break;
                             }
                             return "OtherProgram";
                         });

// Where the avatar sits, and the desktop's font size.
struct PanelPlace
{
    const char *name;
    // The avatar's origin in the usable area; none for its first place.
    std::function<std::optional<QPoint>(const QRect &area)> origin;
    qreal points;
};

void PrintTo(const PanelPlace &c, std::ostream *out)
{
    *out << c.name;
}

class ThePanelBesideTheCardTest : public AvatarX11Test,
                                  public ::testing::WithParamInterface<PanelPlace>
{
};

// On this screen (1080 lines, or 768 in the second run) the panel, opened with a card shown,
// stays inside the screen and off the card.
TEST_P(ThePanelBesideTheCardTest, NeverCoversTheCard)
{
    const PanelPlace &c = GetParam();
    DesktopFont font(c.points);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    if (const std::optional<QPoint> origin = c.origin(area))
        settings->setValue("avatarOrigin", AvatarWindowController::originText(*origin));
    launchSignedIn();
    make();
    RequestCardWindow *card = showCard();
    ASSERT_TRUE(card->isVisible());
    openPanelByClick();
    PanelPopup *popup = avatar->panelPopup();
    const auto placed = [&] {
        const QRect panel = serverFrame(popup);
        return serverPosition(card) == card->pos() && panel.topLeft() == popup->pos()
            && !panel.intersects(serverFrame(card)) && area.contains(panel);
    };
    EXPECT_TRUE(waitUntil(placed, 5s))
        << "panel at " << popup->x() << "," << popup->y() << " " << popup->width() << "x"
        << popup->height() << ", card at " << card->x() << "," << card->y() << " " << card->width()
        << "x" << card->height();
}

INSTANTIATE_TEST_SUITE_P(
    Places, ThePanelBesideTheCardTest,
    ::testing::ValuesIn(std::vector<PanelPlace>{
        {"FirstPlace", [](const QRect &) { return std::optional<QPoint>(); }, 10},
        {"FirstPlaceAt14pt", [](const QRect &) { return std::optional<QPoint>(); }, 14},
        {"MidScreen", [](const QRect &a) { return std::optional(a.center() - QPoint(28, 28)); },
         10},
        {"MidScreenAt14pt",
         [](const QRect &a) { return std::optional(a.center() - QPoint(28, 28)); }, 14},
        {"NearTheBottomAt14pt",
         [](const QRect &a) { return std::optional(QPoint(a.center().x(), a.bottom() - 120)); },
         14},
        {"AtTheLeftEdgeAt14pt",
         [](const QRect &a) { return std::optional(QPoint(a.left(), a.center().y())); }, 14}}),
    [](const ::testing::TestParamInfo<PanelPlace> &info) { return info.param.name; });

// How the member came to be signed in while the panel was closed.
enum class Arrival { Launch, SignIn };

struct Opening
{
    const char *name;
    Arrival arrival;
    qreal points;
};

void PrintTo(const Opening &c, std::ostream *out)
{
    *out << c.name;
}

class ThePanelsHeightTest : public AvatarX11Test, public ::testing::WithParamInterface<Opening>
{
};

// The panel was made while nobody was signed in; at each opening it is as tall as its content
// asks, or the popover's height: no empty band under the content.
TEST_P(ThePanelsHeightTest, EachOpeningIsAsTallAsItsContent)
{
    const Opening &c = GetParam();
    DesktopFont font(c.points);
    if (c.arrival == Arrival::Launch)
        storeTokens();
    makeState();
    make();
    if (c.arrival == Arrival::Launch) {
        state->start();
    } else {
        const QJsonObject answer{{"access", "a-new"},
                                 {"refresh", "r-new"},
                                 {"expires_in", 3600},
                                 {"user", profileJson(true)}};
        service.respond("POST", "/v1/auth/exchange", FakeReply::json(200, compact(answer)));
        state->signIn();
        const QString nonce = QUrlQuery(browser.opened().last()).queryItemValue("nonce");
        state->handleIncomingURL("quorl://auth/callback?code=c1&nonce=" + nonce);
    }
    ASSERT_TRUE(waitUntil([&] { return state->connection() == Connection::Online; }));
    PanelPopup *popup = avatar->panelPopup();
    ASSERT_TRUE(waitUntil([&] { return popup->panel()->branch() == PanelView::Branch::Idle; }));

    for (int opening = 1; opening <= 2; ++opening) {
        SCOPED_TRACE(opening);
        openPanelByClick();
        const QWidget *view = popup->panel()->branchView();
        const auto fitted = [&] {
            const int contentBottom = view->mapTo(popup, QPoint(0, view->height())).y();
            return serverFrame(popup).size() == popup->size()
                && popup->height()
                == std::max(PanelView::panelHeight, contentBottom + PanelView::padding);
        };
        EXPECT_TRUE(waitUntil(fitted, 5s)) << "panel " << popup->height() << " tall, content to "
                                           << view->mapTo(popup, QPoint(0, view->height())).y();
        avatar->togglePanel();
        ASSERT_TRUE(waitUntil([&] { return !popup->isVisible(); }, 5s));
    }
}

INSTANTIATE_TEST_SUITE_P(Openings, ThePanelsHeightTest,
                         ::testing::Values(Opening{"AfterTheLaunch", Arrival::Launch, 10},
                                           Opening{"AfterASignIn", Arrival::SignIn, 10},
                                           Opening{"AfterTheLaunchAt14pt", Arrival::Launch, 14},
                                           Opening{"AfterASignInAt14pt", Arrival::SignIn, 14}),
                         [](const ::testing::TestParamInfo<Opening> &info) {
                             return std::string(info.param.name);
                         });

// A window that switches full screen on and off as fast as the window manager follows leaves
// the avatar and the card where they were.
TEST_F(AvatarX11Test, FullScreenChangesLeaveTheAvatarAndTheCardWhereTheyAre)
{
    launchSignedIn();
    make();
    RequestCardWindow *card = showCard();
    ASSERT_TRUE(card->isVisible());
    const QPoint avatarPlace = window()->pos();
    const QPoint cardPlace(avatarPlace.x() - 8 - card->width(), avatarPlace.y());
    const auto inPlace = [&] {
        return window()->isVisible() && card->isVisible() && window()->pos() == avatarPlace
            && serverPosition(window()) == avatarPlace && card->pos() == cardPlace
            && serverPosition(card) == cardPlace;
    };
    ASSERT_TRUE(waitUntil(inPlace, 5s));

    QWidget fullScreen;
    fullScreen.resize(300, 200);
    fullScreen.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&fullScreen));
    for (int change = 0; change < 40; ++change) {
        const bool on = change % 2 == 0;
        if (on)
            fullScreen.showFullScreen();
        else
            fullScreen.showNormal();
        ASSERT_TRUE(waitUntil([&] { return isFullScreen(&fullScreen) == on; }, 5s));
    }
    EXPECT_TRUE(waitUntil(inPlace, 5s))
        << "avatar at " << serverPosition(window()).x() << "," << serverPosition(window()).y()
        << ", card at " << serverPosition(card).x() << "," << serverPosition(card).y();
}

} // namespace quorl::test
