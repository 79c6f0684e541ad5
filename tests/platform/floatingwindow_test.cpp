#include "platform/desktop/floatingwindow.h"

#include "support/runtask.h"
#include "support/x11desktop.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>
#include <xcb/xcb_icccm.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

using namespace quorl;
using namespace std::chrono_literals;

namespace {

template<typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

xcb_connection_t *connection()
{
    return qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
}

xcb_atom_t atom(const char *name)
{
    Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(connection(),
                              xcb_intern_atom(connection(), false, strlen(name), name), nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

QList<quint32> property(xcb_window_t window, const char *name, xcb_atom_t type)
{
    Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(
            connection(), xcb_get_property(connection(), false, window, atom(name), type, 0, 1024),
            nullptr),
        &std::free);
    if (!reply || reply->format != 32)
        return {};
    const auto *values = static_cast<const quint32 *>(xcb_get_property_value(reply.get()));
    return QList<quint32>(values, values + xcb_get_property_value_length(reply.get()) / 4);
}

QList<quint32> property(QWidget &window, const char *name, xcb_atom_t type)
{
    return property(xcb_window_t(window.windowHandle()->winId()), name, type);
}

QList<quint32> rootProperty(const char *name, xcb_atom_t type)
{
    return property(xcb_setup_roots_iterator(xcb_get_setup(connection())).data->root, name, type);
}

// The states a floating panel asks for that the window manager knows (openbox, for one, keeps
// a window on all desktops through _NET_WM_DESKTOP alone and drops STICKY), and those it must not
// carry. Only the avatar stays out of the taskbar, pager and window cycling.
struct States
{
    QList<quint32> wanted;
    QList<quint32> unwanted;
};

States floatingStates(FloatingWindow::Focus focus)
{
    const QList<quint32> supported = rootProperty("_NET_SUPPORTED", XCB_ATOM_ATOM);
    States states;
    for (const char *name : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_STICKY"}) {
        if (supported.contains(atom(name)))
            states.wanted.append(atom(name));
    }
    for (const char *name : {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"}) {
        if (supported.contains(atom(name)))
            (focus == FloatingWindow::Focus::Refuse ? states.wanted : states.unwanted)
                .append(atom(name));
    }
    return states;
}

// What the window manager made of the window once it took it.
bool hasFloatingState(QWidget &window, FloatingWindow::Focus focus)
{
    const QList<quint32> states = property(window, "_NET_WM_STATE", XCB_ATOM_ATOM);
    const States expected = floatingStates(focus);
    if (expected.wanted.isEmpty() || expected.wanted.size() + expected.unwanted.size() < 3)
        return false; // at least above, skip taskbar and skip pager are known
    for (const quint32 state : expected.wanted) {
        if (!states.contains(state))
            return false;
    }
    for (const quint32 state : expected.unwanted) {
        if (states.contains(state))
            return false;
    }
    return property(window, "_NET_WM_DESKTOP", XCB_ATOM_CARDINAL) == QList<quint32>{0xFFFFFFFF};
}

std::optional<bool> inputHint(QWidget &window)
{
    xcb_icccm_wm_hints_t hints{};
    if (!xcb_icccm_get_wm_hints_reply(
            connection(),
            xcb_icccm_get_wm_hints(connection(), xcb_window_t(window.windowHandle()->winId())),
            &hints, nullptr)
        || !(hints.flags & XCB_ICCCM_WM_HINT_INPUT))
        return std::nullopt;
    return hints.input != 0;
}

QList<quint32> activeWindow()
{
    return rootProperty("_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW);
}

// The window's state and desktop as names, for failure messages.
std::string describe(QWidget &window)
{
    std::string text = "states:";
    for (const quint32 state : property(window, "_NET_WM_STATE", XCB_ATOM_ATOM)) {
        Reply<xcb_get_atom_name_reply_t> name(
            xcb_get_atom_name_reply(connection(), xcb_get_atom_name(connection(), state), nullptr),
            &std::free);
        if (name)
            text += ' '
                + std::string(xcb_get_atom_name_name(name.get()),
                              xcb_get_atom_name_name_length(name.get()));
    }
    for (const quint32 desktop : property(window, "_NET_WM_DESKTOP", XCB_ATOM_CARDINAL))
        text += "; desktop " + std::to_string(desktop);
    return text;
}

void showAndWait(QWidget &window, FloatingWindow::Focus focus)
{
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(test::waitUntil([&] { return hasFloatingState(window, focus); }, 5s))
        << describe(window);
}

// A window of one colour that counts the presses it receives.
class Patch : public QWidget
{
public:
    explicit Patch(const QColor &colour)
    {
        QPalette filled = palette();
        filled.setColor(QPalette::Window, colour);
        setPalette(filled);
        setAutoFillBackground(true);
    }

    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent *) override { ++presses; }
};

xcb_window_t inputFocus()
{
    Reply<xcb_get_input_focus_reply_t> focus(
        xcb_get_input_focus_reply(connection(), xcb_get_input_focus(connection()), nullptr),
        &std::free);
    return focus ? focus->focus : xcb_window_t(XCB_WINDOW_NONE);
}

bool isFullScreen(QWidget &window)
{
    return property(window, "_NET_WM_STATE", XCB_ATOM_ATOM)
        .contains(atom("_NET_WM_STATE_FULLSCREEN"));
}

} // namespace

TEST(FloatingWindow, TheAvatarFloatsOnEveryDesktopAndNeverTakesTheFocus)
{
    QWidget other;
    other.setWindowTitle(QStringLiteral("an ordinary window"));
    other.resize(300, 200);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    const QList<quint32> activeBefore = activeWindow();

    QWidget avatar;
    avatar.resize(56, 56);
    FloatingWindow::apply(&avatar, FloatingWindow::Focus::Refuse);
    showAndWait(avatar, FloatingWindow::Focus::Refuse);

    EXPECT_EQ(inputHint(avatar), false);
    EXPECT_FALSE(property(avatar, "WM_PROTOCOLS", XCB_ATOM_ATOM).contains(atom("WM_TAKE_FOCUS")));
    // Frameless: the window manager adds no border or title bar.
    EXPECT_EQ(property(avatar, "_NET_FRAME_EXTENTS", XCB_ATOM_CARDINAL),
              (QList<quint32>{0, 0, 0, 0}));
    // Showing it did not take the focus from the window that had it.
    QTest::qWait(100);
    EXPECT_EQ(activeWindow(), activeBefore);
    EXPECT_TRUE(other.isActiveWindow());
}

TEST(FloatingWindow, HintsComeBackAfterTheWindowWasHidden)
{
    QWidget card;
    card.resize(340, 120);
    FloatingWindow::apply(&card, FloatingWindow::Focus::Accept);
    showAndWait(card, FloatingWindow::Focus::Accept);
    EXPECT_NE(inputHint(card), false);

    card.hide();
    ASSERT_TRUE(test::waitUntil(
        [&] { return !hasFloatingState(card, FloatingWindow::Focus::Accept); }, 5s));
    showAndWait(card, FloatingWindow::Focus::Accept);
}

TEST(FloatingWindow, AWindowAlreadyShownBecomesFloating)
{
    QWidget window;
    window.resize(100, 100);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    FloatingWindow::apply(&window, FloatingWindow::Focus::Refuse);
    EXPECT_TRUE(window.isVisible());
    showAndWait(window, FloatingWindow::Focus::Refuse);
    EXPECT_EQ(inputHint(window), false);
}

// The card is among the windows cycled through, which window managers read from its type and
// from the taskbar states above; the avatar is not.
TEST(FloatingWindow, OnlyTheCardIsAnOrdinaryWindowForWindowCycling)
{
    struct Case
    {
        FloatingWindow::Focus focus;
        const char *type;
    };
    for (const Case &c : {Case{FloatingWindow::Focus::Refuse, "_NET_WM_WINDOW_TYPE_UTILITY"},
                          Case{FloatingWindow::Focus::Accept, "_NET_WM_WINDOW_TYPE_NORMAL"}}) {
        SCOPED_TRACE(c.type);
        QWidget window;
        window.resize(120, 80);
        FloatingWindow::apply(&window, c.focus);
        showAndWait(window, c.focus);
        const QList<quint32> types = property(window, "_NET_WM_WINDOW_TYPE", XCB_ATOM_ATOM);
        ASSERT_FALSE(types.isEmpty());
        EXPECT_EQ(types.first(), atom(c.type));
    }
}

TEST(FloatingWindow, SeesWhetherACompositingManagerRuns)
{
    EXPECT_FALSE(FloatingWindow::compositorRunning());

    // Play compositor: own the selection a compositing manager owns.
    xcb_connection_t *c = connection();
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t owner = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, owner, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_set_selection_owner(c, owner, atom("_NET_WM_CM_S0"), XCB_CURRENT_TIME);
    xcb_flush(c);
    EXPECT_TRUE(FloatingWindow::compositorRunning());

    xcb_destroy_window(c, owner);
    xcb_flush(c);
    EXPECT_FALSE(FloatingWindow::compositorRunning());
}

struct FullScreenCase
{
    const char *name;
    FloatingWindow::Focus focus;
    bool fullScreenFirst;
};

class FloatingOverFullScreenTest : public ::testing::TestWithParam<FullScreenCase>
{
};

TEST_P(FloatingOverFullScreenTest, StaysInSightAndLeavesTheRestOfTheScreenToTheFullScreenWindow)
{
    const FullScreenCase &c = GetParam();
    const QRgb red = 0xFF0000;
    const QRgb green = 0x00FF00;
    Patch fullScreen{QColor(red)};
    Patch floating{QColor(green)};
    floating.setGeometry(200, 150, 120, 80);
    FloatingWindow::apply(&floating, c.focus);
    const auto showFloating = [&] {
        floating.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&floating));
    };
    const auto showFullScreen = [&] {
        fullScreen.showFullScreen();
        fullScreen.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&fullScreen));
        ASSERT_TRUE(test::waitUntil([&] { return isFullScreen(fullScreen); }, 5s));
    };
    if (c.fullScreenFirst) {
        showFullScreen();
        showFloating();
    } else {
        showFloating();
        showFullScreen();
    }
    const QPoint inside = floating.geometry().center();
    const QPoint beside(800, 600);
    test::X11Desktop desktop;
    ASSERT_TRUE(test::waitUntil([&] { return desktop.shownAt(inside) == green; }, 5s));
    ASSERT_TRUE(test::waitUntil([&] { return desktop.shownAt(beside) == red; }, 5s));
    EXPECT_TRUE(fullScreen.isActiveWindow());

    // A real click beside it reaches the full-screen window, which the window manager raises
    // again: the floating window stays in sight.
    desktop.click(beside);
    ASSERT_TRUE(test::waitUntil([&] { return fullScreen.presses == 1; }, 5s));
    EXPECT_EQ(floating.presses, 0);
    EXPECT_TRUE(test::waitUntil([&] { return desktop.shownAt(inside) == green; }, 5s));

    // A click on it reaches it alone; only the card takes the focus then.
    desktop.click(inside);
    ASSERT_TRUE(test::waitUntil([&] { return floating.presses == 1; }, 5s));
    EXPECT_EQ(fullScreen.presses, 1);
    if (c.focus == FloatingWindow::Focus::Accept)
        EXPECT_TRUE(test::waitUntil([&] { return floating.isActiveWindow(); }, 5s));
    else
        EXPECT_NE(inputFocus(), xcb_window_t(floating.winId()));
    EXPECT_EQ(desktop.shownAt(inside), green);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, FloatingOverFullScreenTest,
    ::testing::Values(FullScreenCase{"AvatarThenFullScreen", FloatingWindow::Focus::Refuse, false},
                      FullScreenCase{"FullScreenThenAvatar", FloatingWindow::Focus::Refuse, true},
                      FullScreenCase{"CardThenFullScreen", FloatingWindow::Focus::Accept, false},
                      FullScreenCase{"FullScreenThenCard", FloatingWindow::Focus::Accept, true}),
    [](const ::testing::TestParamInfo<FullScreenCase> &info) { return info.param.name; });
