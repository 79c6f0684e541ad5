#include "ui/statusitemcontroller.h"

#include "state/appstatefixture.h"
#include "support/fakesystemsound.h"
#include "ui/avatarwindow.h"
#include "ui/avatarwindowcontroller.h"

#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QSystemTrayIcon>
#include <QTest>

#include <gtest/gtest.h>

namespace quorl::test {

namespace {

using Rendering = StatusItemController::Rendering;

Me member(std::optional<QString> firstName = QStringLiteral("Ada"))
{
    Me me;
    me.id = QStringLiteral("u-ada");
    me.displayName = QStringLiteral("Ada Lovelace");
    me.firstName = std::move(firstName);
    me.level = 3;
    me.credits = {120, 40};
    return me;
}

struct RenderingCase
{
    const char *name;
    std::optional<Me> user;
    bool available;
    Connection connection;
    Rendering shown;
};

class StatusRenderingTest : public ::testing::TestWithParam<RenderingCase>
{
};

const QString plain = QStringLiteral("lifepreserver");
const QString filled = QStringLiteral("lifepreserver.fill");

} // namespace

TEST_P(StatusRenderingTest, FollowsMemberAvailabilityAndChannel)
{
    const RenderingCase &c = GetParam();
    EXPECT_EQ(StatusItemController::rendering(c.user, c.available, c.connection), c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Renderings, StatusRenderingTest,
    ::testing::Values(
        RenderingCase{"SignedOut",
                      std::nullopt,
                      false,
                      Connection::Offline,
                      {false, false, "Sign in with LinkedIn…", "Not signed in", plain, false}},
        RenderingCase{"SignedOutWithTheSwitchLeftOn",
                      std::nullopt,
                      true,
                      Connection::Online,
                      {true, false, "Sign in with LinkedIn…", "Not signed in", plain, false}},
        RenderingCase{"SignedInWhileConnecting",
                      member(),
                      false,
                      Connection::Connecting,
                      {false, true, "Sign out Ada", "Reconnecting…", plain, false}},
        RenderingCase{"SignedInOffline",
                      member(),
                      true,
                      Connection::Offline,
                      {true, true, "Sign out Ada", "Reconnecting…", filled, true}},
        RenderingCase{
            "OnlineNotAvailable",
            member(),
            false,
            Connection::Online,
            {false, true, "Sign out Ada", "Connected · Level 3 · 120 credits", plain, false}},
        RenderingCase{
            "OnlineAndAvailable",
            member(),
            true,
            Connection::Online,
            {true, true, "Sign out Ada", "Connected · Level 3 · 120 credits", filled, true}},
        RenderingCase{"NoFirstNameTakesTheDisplayName",
                      member(std::nullopt),
                      false,
                      Connection::Online,
                      {false, true, "Sign out Ada Lovelace", "Connected · Level 3 · 120 credits",
                       plain, false}},
        RenderingCase{
            "AnEmptyFirstNameCountsAsOne",
            member(QString()),
            false,
            Connection::Online,
            {false, true, "Sign out ", "Connected · Level 3 · 120 credits", plain, false}}),
    [](const ::testing::TestParamInfo<RenderingCase> &info) { return info.param.name; });

TEST(StatusRendering, CountsWithoutGrouping)
{
    Me rich = member();
    rich.level = 12;
    rich.credits.total = 1234567;
    EXPECT_EQ(StatusItemController::rendering(rich, false, Connection::Online).statusLine,
              "Connected · Level 12 · 1234567 credits");
}

namespace {

// The tray menu over a state object that runs against the fake service, beside its avatar.
class StatusItemTest : public AppStateTest
{
protected:
    void make()
    {
        if (!state)
            makeState();
        avatar = std::make_unique<AvatarWindowController>(
            *state, *settings, PanelView::RecognizerFactory(), scheduler, sound);
        avatar->showAvatar();
        controller = std::make_unique<StatusItemController>(*state, *avatar);
    }

    static void deliveries() { QCoreApplication::processEvents(); }

    QList<QAction *> entries() const { return controller->menu()->actions(); }
    QAction *entry(int number) const { return entries().at(number - 1); }

    void closeMenu() const
    {
        controller->menu()->hide();
        deliveries();
    }

    FakeSystemSound sound;
    std::unique_ptr<AvatarWindowController> avatar;
    std::unique_ptr<StatusItemController> controller;
};

} // namespace

TEST_F(StatusItemTest, HasNineEntriesThatStartAsTheyAreNamed)
{
    LogCapture log;
    make();
    const QList<QAction *> items = entries();
    ASSERT_EQ(items.size(), 9);
    const QStringList titles{
        "Available to help", "", "Offline",   "Sign in with LinkedIn…", "", "Hide avatar",
        "Open panel",        "", "Quit Quorl"};
    for (int i = 0; i < 9; ++i) {
        SCOPED_TRACE(i + 1);
        EXPECT_EQ(items[i]->isSeparator(), titles[i].isEmpty());
        EXPECT_EQ(items[i]->text(), titles[i]);
        // Before the first delivery every entry but the status line is enabled.
        if (!items[i]->isSeparator()) {
            EXPECT_EQ(items[i]->isEnabled(), i != 2);
        }
        EXPECT_FALSE(items[i]->isChecked());
    }
    EXPECT_TRUE(items[0]->isCheckable());
    EXPECT_EQ(items[8]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    EXPECT_EQ(controller->symbol(), "lifepreserver");
    EXPECT_EQ(controller->trayIcon()->toolTip(), "Quorl");
    EXPECT_FALSE(controller->trayIcon()->icon().isNull());

    // No tray here: said once.
    const QList<LogCapture::Line> lines = log.lines();
    EXPECT_EQ(
        std::count_if(lines.begin(), lines.end(),
                      [](const LogCapture::Line &l) { return l.text.contains("no system tray"); }),
        1);

    deliveries();
    EXPECT_EQ(entry(3)->text(), "Not signed in");
    EXPECT_FALSE(entry(1)->isEnabled());
    EXPECT_FALSE(entry(3)->isEnabled());
}

TEST_F(StatusItemTest, FollowsTheMemberAndTheSwitch)
{
    launchSignedIn();
    make();
    deliveries();
    EXPECT_EQ(entry(3)->text(), "Connected · Level 4 · 120 credits");
    EXPECT_EQ(entry(4)->text(), "Sign out Ada");
    EXPECT_TRUE(entry(1)->isEnabled());
    EXPECT_FALSE(entry(1)->isChecked());

    entry(1)->trigger();
    EXPECT_TRUE(state->available());
    EXPECT_EQ(controller->symbol(), "lifepreserver");
    deliveries();
    EXPECT_TRUE(entry(1)->isChecked());
    EXPECT_EQ(controller->symbol(), "lifepreserver.fill");
    EXPECT_TRUE(waitUntil([&] { return !framesOfType("availability.set").isEmpty(); }));

    entry(4)->trigger();
    EXPECT_FALSE(state->isSignedIn());
    deliveries();
    EXPECT_EQ(entry(3)->text(), "Not signed in");
    EXPECT_EQ(entry(4)->text(), "Sign in with LinkedIn…");
    EXPECT_EQ(controller->symbol(), "lifepreserver");

    entry(4)->trigger();
    EXPECT_EQ(browser.opened().size(), 1);
}

TEST_F(StatusItemTest, HidesAndShowsTheAvatarAndOpensThePanel)
{
    make();
    avatar->togglePanel();
    ASSERT_TRUE(avatar->isPanelShown());

    entry(6)->trigger();
    EXPECT_FALSE(avatar->isAvatarVisible());
    EXPECT_FALSE(avatar->isPanelShown());
    EXPECT_EQ(entry(6)->text(), "Show avatar");

    // Open panel brings the hidden avatar back first.
    entry(7)->trigger();
    EXPECT_TRUE(avatar->isAvatarVisible());
    EXPECT_TRUE(avatar->isPanelShown());
    // Shown by other means, the entry keeps its title.
    EXPECT_EQ(entry(6)->text(), "Show avatar");

    entry(7)->trigger();
    EXPECT_FALSE(avatar->isPanelShown());

    entry(6)->trigger();
    EXPECT_FALSE(avatar->isAvatarVisible());
    EXPECT_EQ(entry(6)->text(), "Show avatar");
    entry(6)->trigger();
    EXPECT_TRUE(avatar->isAvatarVisible());
    EXPECT_EQ(entry(6)->text(), "Hide avatar");
}

TEST_F(StatusItemTest, PopsTheMenuUpAtTheAvatarOnARightPress)
{
    settings->setValue("avatarOrigin", "{100, 120}");
    make();
    controller->showMenuFromAvatar(nullptr);
    EXPECT_FALSE(controller->menu()->isVisible());

    AvatarView *view = avatar->window()->view();
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(30, 30), QPointF(30, 30),
                      QPointF(avatar->window()->pos()) + QPointF(30, 30), Qt::RightButton,
                      Qt::RightButton, Qt::NoModifier);
    QApplication::sendEvent(view, &press);
    ASSERT_TRUE(controller->menu()->isVisible());
    EXPECT_EQ(controller->menu()->pos(), QPoint(100, 120));
    closeMenu();
}

TEST_F(StatusItemTest, ALeftClickOnTheTrayIconPopsTheMenuUp)
{
    make();
    Q_EMIT controller->trayIcon()->activated(QSystemTrayIcon::Context);
    EXPECT_FALSE(controller->menu()->isVisible());
    Q_EMIT controller->trayIcon()->activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(controller->menu()->isVisible());
    closeMenu();
}

} // namespace quorl::test
