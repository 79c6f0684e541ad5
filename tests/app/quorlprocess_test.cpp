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

struct Ending
{
    const char *name;
    int signal;
};

class QuorlEndingTest : public QuorlProcessTest, public ::testing::WithParamInterface<Ending>
{
};

TEST_P(QuorlEndingTest, ASignalEndsTheProgramCleanlyWithTheChannelClosedNormally)
{
    storeSignIn(*service);
    QProcess &quorl = start();
    // The stored sign-in launches at start: profile, then the channel.
    ASSERT_TRUE(serviceLogged("channel open (sign-in 1)"));
    ::kill(pid_t(quorl.processId()), GetParam().signal);
    EXPECT_EQ(finished(quorl), 0);
    EXPECT_TRUE(serviceLogged("channel closed (1000)", 5s));
}

INSTANTIATE_TEST_SUITE_P(Signals, QuorlEndingTest,
                         ::testing::Values(Ending{"SIGTERM", SIGTERM}, Ending{"SIGINT", SIGINT}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
