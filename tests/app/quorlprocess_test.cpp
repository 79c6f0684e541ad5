// How the real program starts, takes hand-overs from later processes, and ends.
#include "quorlprocessfixture.h"

#include <X11/keysym.h>

#include <csignal>

using namespace quorl;
using namespace quorl::test;

namespace {

TEST_F(QuorlProcessTest, WithoutAnXDisplayItSaysSoAndEnds)
{
    QProcessEnvironment environment = desktopEnvironment();
    environment.remove("DISPLAY");
    QProcess quorl;
    quorl.setProcessEnvironment(environment);
    quorl.start(QStringLiteral(QUORL_BINARY));
    EXPECT_EQ(finished(quorl), 1);
    EXPECT_EQ(quorl.readAllStandardError(), "Quorl needs an X11 display (or XWayland).\n");
    EXPECT_FALSE(listening());
}

TEST_F(QuorlProcessTest, ALaterProcessHandsItsUrlsToTheRunningOneAndEnds)
{
    QProcess &first = start();
    ASSERT_TRUE(waitUntil([&] { return listening(); }, 20s));
    QProcess &second = start({"quorl://auth/callback?code=c1&nonce=n1", "quorl://other"});
    EXPECT_EQ(finished(second), 0);
    EXPECT_EQ(first.state(), QProcess::Running);
}

TEST_F(QuorlProcessTest, TheMemberSignsInThroughTheTrayMenuTheBrowserAndASecondProcess)
{
    X11Desktop desktop;
    QProcess &quorl = start();
    ASSERT_TRUE(waitUntil([&] { return quorlWindows(desktop).avatar.has_value(); }, 20s));
    ASSERT_TRUE(waitUntil([&] { return quorlWindows(desktop).trayIcon.has_value(); }));

    // The tray menu, then its first entry that can be chosen while signed out.
    desktop.click(quorlWindows(desktop).trayIcon->geometry.center());
    ASSERT_TRUE(waitUntil([&] { return quorlWindows(desktop).menu.has_value(); }));
    desktop.pressKey(XK_Down);
    desktop.pressKey(XK_Return);

    // The browser took the start page and gave its "quorl:" URL to a second quorl, which handed
    // it to the running one and ended.
    ASSERT_TRUE(waitUntil([&] { return !browserLog().isEmpty(); }, 20s));
    const QStringList handOver = browserLog().first().split(' ');
    EXPECT_EQ(handOver.value(0), "0");
    EXPECT_TRUE(handOver.value(1).startsWith("quorl://auth/callback?code="));
    EXPECT_TRUE(serviceLogged("signed in (sign-in 1)"));
    EXPECT_TRUE(serviceLogged("channel open (sign-in 1)"));

    ::kill(pid_t(quorl.processId()), SIGTERM);
    EXPECT_EQ(finished(quorl), 0);
    EXPECT_TRUE(serviceLogged("channel closed (1000)", 5s));
}

enum class Quit { Sigterm, Sigint, TrayMenu };

struct Ending
{
    const char *name;
    Quit quit;
    // In a session, which opens the panel by itself; else with the panel closed.
    bool inSession;
};

void PrintTo(const Ending &ending, std::ostream *out)
{
    *out << ending.name;
}

class QuorlEndingTest : public QuorlProcessTest, public ::testing::WithParamInterface<Ending>
{
};

TEST_P(QuorlEndingTest, EndsCleanlyWithTheChannelClosedNormally)
{
    const Ending &c = GetParam();
    storeSignIn(*service);
    X11Desktop desktop;
    QProcess &quorl = start();
    // The stored sign-in launches at start: profile, then the channel.
    ASSERT_TRUE(serviceLogged("channel open (sign-in 1)"));
    if (c.inSession) {
        APIClient api(service->baseUrl());
        runTask(api.createRequest(QStringLiteral("Ending the program in a session"),
                                  QStringLiteral("human")));
        ASSERT_TRUE(waitUntil([&] { return quorlWindows(desktop).panel.has_value(); }, 20s));
    }
    switch (c.quit) {
    case Quit::Sigterm:
        ::kill(pid_t(quorl.processId()), SIGTERM);
        break;
    case Quit::Sigint:
        ::kill(pid_t(quorl.processId()), SIGINT);
        break;
    case Quit::TrayMenu:
        ASSERT_TRUE(waitUntil([&] { return quorlWindows(desktop).trayIcon.has_value(); }));
        desktop.click(quorlWindows(desktop).trayIcon->geometry.center());
        ASSERT_TRUE(waitUntil([&] { return quorlWindows(desktop).menu.has_value(); }));
        // Up from no entry: the last one, "Quit Quorl".
        desktop.pressKey(XK_Up);
        desktop.pressKey(XK_Return);
        break;
    }
    EXPECT_EQ(finished(quorl), 0);
    EXPECT_TRUE(serviceLogged("channel closed (1000)", 5s));
}

INSTANTIATE_TEST_SUITE_P(Quits, QuorlEndingTest,
                         ::testing::Values(Ending{"SIGTERM", Quit::Sigterm, false},
                                           Ending{"SIGINT", Quit::Sigint, false},
                                           Ending{"SIGTERMInASession", Quit::Sigterm, true},
                                           Ending{"SIGINTInASession", Quit::Sigint, true},
                                           Ending{"TrayMenuInASession", Quit::TrayMenu, true}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
