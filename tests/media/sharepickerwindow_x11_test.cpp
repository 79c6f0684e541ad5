// The share picker as a real window under an X server with a window manager.
#include "media/sharepickerwindow.h"

#include "media/sharepickerview.h"
#include "media/sharesourceloader.h"
#include "sharepickercontent.h"
#include "support/fakescreen.h"
#include "support/manualscheduler.h"
#include "support/printers.h"
#include "support/runtask.h"

#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

using namespace quorl;
using namespace quorl::test;

namespace {

// What xprop reads of a window's properties.
QString properties(WId window)
{
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"),
                {QStringLiteral("-id"), QString::number(window), QStringLiteral("_NET_WM_STATE"),
                 QStringLiteral("_NET_WM_NAME"), QStringLiteral("WM_NORMAL_HINTS"),
                 QStringLiteral("_MOTIF_WM_HINTS")});
    xprop.waitForFinished(5000);
    return QString::fromUtf8(xprop.readAllStandardOutput());
}

// Sends what a window manager sends when its close button is pressed.
void pressCloseButton(WId window)
{
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    ASSERT_EQ(xcb_connection_has_error(connection), 0);
    const auto atom = [connection](const char *name) {
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : XCB_ATOM_NONE;
        free(reply);
        return value;
    };
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = xcb_window_t(window);
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(connection, 0, xcb_window_t(window), XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char *>(&event));
    // A round trip: the server has taken the event before the connection goes.
    free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    xcb_disconnect(connection);
}

TEST(SharePickerWindowOnX11, FloatsWithoutMinimisingAndHidesOnTheCloseButton)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    FakeScreen screen;
    screen.setContent(mixedContent());
    ManualScheduler scheduler;
    int picks = 0;
    auto window = std::make_unique<SharePickerWindow>(
        std::make_unique<ShareSourceLoader>(screen, scheduler),
        [&](const ShareSource &) { ++picks; });

    window->open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ASSERT_TRUE(waitUntil([&] { return !window->loader().sources().isEmpty(); }));
    ASSERT_TRUE(
        waitUntil([&] { return properties(window->winId()).contains("_NET_WM_STATE_ABOVE"); }));
    const QString shown = properties(window->winId());
    EXPECT_TRUE(shown.contains(QStringLiteral("_NET_WM_NAME(UTF8_STRING) = \"Share your screen\"")))
        << shown.toStdString();
    // The window manager is asked for a close button and resizing, and for no minimise button
    // (openbox still offers minimising in its own window menu).
    const QRegularExpression motif(QStringLiteral("_MOTIF_WM_HINTS\\(_MOTIF_WM_HINTS\\) = "
                                                  "(0x[0-9a-f]+), (0x[0-9a-f]+), (0x[0-9a-f]+)"));
    const QRegularExpressionMatch hints = motif.match(shown);
    ASSERT_TRUE(hints.hasMatch()) << shown.toStdString();
    const uint functions = hints.captured(2).toUInt(nullptr, 16);
    const uint decorations = hints.captured(3).toUInt(nullptr, 16);
    enum : uint { resize = 1u << 1, minimise = 1u << 3, close = 1u << 5, minimiseButton = 1u << 5 };
    EXPECT_EQ(functions & (resize | close), resize | close);
    EXPECT_EQ(functions & minimise, 0u);
    EXPECT_EQ(decorations & minimiseButton, 0u);
    EXPECT_TRUE(shown.contains(QStringLiteral("minimum size: 560 by 400"))) << shown.toStdString();
    const QPoint centre = window->frameGeometry().center();
    const QPoint screenCentre = window->screen()->availableGeometry().center();
    EXPECT_LE((centre - screenCentre).manhattanLength(), 40);
    EXPECT_EQ(scheduler.pendingCount(), 1);

    window->view().setTab(SharePickerView::Tab::Screens);
    pressCloseButton(window->winId());
    ASSERT_TRUE(waitUntil([&] { return !window->isVisible(); }));
    EXPECT_EQ(scheduler.pendingCount(), 0) << "the thumbnail timer stopped";

    window->open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    EXPECT_EQ(window->view().tab(), SharePickerView::Tab::Screens);
    EXPECT_EQ(window->view().selected()->id, QStringLiteral("w2"));
    EXPECT_EQ(scheduler.pendingCount(), 1);
    EXPECT_EQ(picks, 0);
}

} // namespace
