#include "state/appstate.h"

#include "appstatefixture.h"

using namespace quorl;
using namespace quorl::test;
using namespace std::chrono_literals;

namespace {

// Runs an action from the event loop ahead of the events already waiting there.
class Urgent : public QObject
{
public:
    explicit Urgent(std::function<void()> action)
        : m_action(std::move(action))
    {
    }

    void post()
    {
        QCoreApplication::postEvent(this, new QEvent(QEvent::User), Qt::HighEventPriority);
    }

protected:
    bool event(QEvent *event) override
    {
        if (event->type() != QEvent::User)
            return QObject::event(event);
        m_action();
        return true;
    }

private:
    std::function<void()> m_action;
};

} // namespace

TEST_F(AppStateTest, LaunchLoadsTheProfileThenTheChannelThenTheRunningSession)
{
    service.respond("GET", "/v1/me", FakeReply::json(200, compact(profileJson(true, "auto", 75))));
    launchSignedIn();
    EXPECT_EQ(state->user()->credits.total, 75);
    EXPECT_TRUE(state->available());
    EXPECT_EQ(state->mode(), "auto");
    EXPECT_EQ(state->helpersInRange(), 4);
    EXPECT_FALSE(state->lastError());
    // The launch looks for a running session once, and the channel's online report once more.
    ASSERT_TRUE(
        waitUntil([&] { return service.requestsTo("GET", "/v1/sessions/live").size() == 2; }));
    QStringList order;
    for (const FakeRequest &request : service.requests())
        order.append(QString::fromLatin1(request.method) + ' ' + request.path);
    EXPECT_EQ(order.value(0), "GET /v1/me");
    EXPECT_EQ(order.count("GET /v1/ws"), 1);
    EXPECT_EQ(order.count("GET /v1/availability/stats"), 1);
    EXPECT_EQ(state->phase(), Phase::idle());
}

TEST_F(AppStateTest, LaunchWithARejectedRefreshTokenStaysSignedOutQuietly)
{
    service.respond("GET", "/v1/me", FakeReply::error(401, "unauthorized", "Expired."));
    service.respond("POST", "/v1/auth/refresh", FakeReply::error(401, "unauthorized", "Revoked."));
    storeTokens();
    makeState();
    Assignments assigned(*state);
    state->start();
    ASSERT_TRUE(waitUntil([&] { return assigned.count("user") == 1; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(assigned.names(), QStringList{"user"});
    EXPECT_FALSE(state->isSignedIn());
    EXPECT_FALSE(state->lastError());
    EXPECT_FALSE(TokenStore::get("refresh"));
    scheduler.advance(60s);
    QCoreApplication::processEvents();
    EXPECT_EQ(service.connectionAttempts(), 0);
    EXPECT_TRUE(service.requestsTo("GET", "/v1/availability/stats").isEmpty());
    EXPECT_TRUE(service.requestsTo("GET", "/v1/sessions/live").isEmpty());
}

TEST_F(AppStateTest, LaunchAgainstAnUnreachableServiceShowsTheFailureOnce)
{
    settings->setValue("serverURL", closedPortUrl().toString());
    storeTokens();
    makeState();
    state->start();
    ASSERT_TRUE(waitUntil([&] { return state->lastError().has_value(); }));
    EXPECT_EQ(state->lastError(), "Connection refused");
    EXPECT_FALSE(state->isSignedIn());
    // Nothing is scheduled to try again.
    EXPECT_EQ(scheduler.pendingCount(), 0);
    EXPECT_TRUE(TokenStore::get("refresh"));
}

TEST_F(AppStateTest, AProfileFailureKeepsTheMember)
{
    launchSignedIn();
    service.respond("GET", "/v1/me", FakeReply::error(500, "oops", "Try later."));
    state->start();
    ASSERT_TRUE(waitUntil([&] { return state->lastError().has_value(); }));
    EXPECT_EQ(state->lastError(), "Try later.");
    EXPECT_TRUE(state->isSignedIn());
}

TEST_F(AppStateTest, StatisticsArePolledAtOnceAndEveryFifteenSeconds)
{
    launchSignedIn();
    const auto polls = [&] { return service.requestsTo("GET", "/v1/availability/stats").size(); };
    EXPECT_EQ(polls(), 1);
    scheduler.advance(14s);
    QCoreApplication::processEvents();
    EXPECT_EQ(polls(), 1);

    service.respond("GET", "/v1/availability/stats", FakeReply::json(200, compact(statsJson(9))));
    scheduler.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return state->helpersInRange() == 9; }));

    // A failure hides the count without a word; the next tick tries again.
    service.respond("GET", "/v1/availability/stats", FakeReply::error(500, "oops", "Down."));
    scheduler.advance(15s);
    ASSERT_TRUE(waitUntil([&] { return !state->helpersInRange(); }));
    EXPECT_FALSE(state->lastError());
    EXPECT_EQ(polls(), 3);

    // Signed out, the ticks go on but ask nothing; stop() ends them.
    state->signOut();
    scheduler.advance(15s);
    QCoreApplication::processEvents();
    EXPECT_EQ(polls(), 3);
    state->stop();
    EXPECT_EQ(scheduler.pendingCount(), 0);
}

TEST_F(AppStateTest, OnlineSendsTheSwitchBeforeLookingForASession)
{
    // The running-session lookup is held by the service; the switch must not wait for it.
    service.respond("GET", "/v1/me", FakeReply::json(200, compact(profileJson(true, "auto"))));
    FakeReply held = FakeReply::json(204, {});
    held.delay = 5s;
    service.respond("GET", "/v1/sessions/live", held);
    storeTokens();
    makeState();
    state->start();
    ASSERT_TRUE(waitUntil([&] { return !framesOfType("availability.set").isEmpty(); }));
    const QJsonObject expected{{"type", "availability.set"}, {"available", true}, {"mode", "auto"}};
    EXPECT_EQ(framesOfType("availability.set"), QList{expected});
    // The launch's own lookup ran before the channel was up; the online report asks again.
    ASSERT_TRUE(
        waitUntil([&] { return service.requestsTo("GET", "/v1/sessions/live").size() == 2; }));
}

TEST_F(AppStateTest, OnlineWithTheSwitchOffSendsNothing)
{
    launchSignedIn();
    ASSERT_TRUE(
        waitUntil([&] { return service.requestsTo("GET", "/v1/sessions/live").size() == 2; }));
    EXPECT_TRUE(framesOfType("availability.set").isEmpty());
}

TEST_F(AppStateTest, AChannelDropReconnectsAndLooksForASessionAgain)
{
    launchSignedIn();
    ASSERT_TRUE(
        waitUntil([&] { return service.requestsTo("GET", "/v1/sessions/live").size() == 2; }));
    service.closeSockets(QWebSocketProtocol::CloseCodeGoingAway);
    ASSERT_TRUE(waitUntil([&] { return state->connection() == Connection::Offline; }));
    service.respond("GET", "/v1/sessions/live", FakeReply::json(200, compact(sessionJson("s-9"))));
    scheduler.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return state->media() != nullptr; }));
    EXPECT_EQ(state->connection(), Connection::Online);
    EXPECT_EQ(media.events(), QStringList{"join s-9"});
}

TEST_F(AppStateTest, ResumeFailuresAreOnlyLogged)
{
    service.respond("GET", "/v1/sessions/live", FakeReply::error(500, "oops", "Broken."));
    LogCapture log;
    launchSignedIn();
    ASSERT_TRUE(waitUntil([&] {
        return std::ranges::count_if(log.lines(),
                                     [](const LogCapture::Line &line) {
                                         return line.text == "resume failed: Broken.";
                                     })
            == 2;
    }));
    EXPECT_FALSE(state->lastError());
    EXPECT_EQ(state->phase(), Phase::idle());
}

TEST_F(AppStateTest, StopDisconnectsTheChannelAndEndsThePoll)
{
    makeState();
    state->stop(); // with no channel and no poll: nothing happens
    EXPECT_EQ(scheduler.pendingCount(), 0);

    launchSignedIn();
    state->stop();
    ASSERT_TRUE(waitUntil([&] { return state->connection() == Connection::Offline; }));
    ASSERT_TRUE(waitUntil([&] { return service.openSockets() == 0; }));
    scheduler.advance(120s);
    QCoreApplication::processEvents();
    EXPECT_EQ(service.connectionAttempts(), 1);
    EXPECT_EQ(service.requestsTo("GET", "/v1/availability/stats").size(), 1);
    EXPECT_TRUE(state->isSignedIn());
}

TEST_F(AppStateTest, ResultsArrivingAfterSignOutAreDropped)
{
    const struct
    {
        const char *path;
        FakeReply reply;
        const char *logLine;
    } cases[] = {
        {"/v1/me", FakeReply::json(200, compact(profileJson(true))),
         "profile dropped after sign-out"},
        {"/v1/sessions/live", FakeReply::json(200, compact(sessionJson("s-1"))),
         "resume dropped after sign-out"},
        {"/v1/availability/stats", FakeReply::json(200, compact(statsJson(7))),
         "statistics dropped after sign-out"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        routeDefaults();
        service.route("GET", c.path, [&](const FakeRequest &) {
            state->signOut();
            return c.reply;
        });
        LogCapture log;
        storeTokens();
        makeState();
        state->start();
        ASSERT_TRUE(waitUntil([&] {
            return std::ranges::any_of(
                log.lines(), [&](const LogCapture::Line &line) { return line.text == c.logLine; });
        }));
        QCoreApplication::processEvents();
        EXPECT_FALSE(state->isSignedIn());
        EXPECT_FALSE(state->available());
        EXPECT_FALSE(state->helpersInRange());
        EXPECT_EQ(state->phase(), Phase::idle());
        EXPECT_TRUE(media.events().isEmpty());
    }
}

TEST_F(AppStateTest, ChannelReportsQueuedBeforeSignOutAreDropped)
{
    HookedScheduler hooked;
    storeTokens();
    state = std::make_unique<AppState>(*settings, hooked, media.factory(), browser);
    // The channel starts its 30-second ping right after it reported online. Sign out ahead of
    // the state's handling of that report, from outside the channel's own call.
    bool signedOut = false;
    QList<Connection> reportedAfter;
    QObject::connect(state.get(), &AppState::connectionChanged, [&](Connection connection) {
        if (signedOut)
            reportedAfter.append(connection);
    });
    Urgent signOut([&] {
        state->signOut();
        signedOut = true;
    });
    hooked.onEvery = [&](std::chrono::milliseconds interval) {
        if (interval != 30s)
            return false;
        signOut.post();
        return true;
    };
    state->start();
    ASSERT_TRUE(
        waitUntil([&] { return !service.requestsTo("POST", "/v1/auth/logout").isEmpty(); }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(reportedAfter.isEmpty());
    EXPECT_EQ(state->connection(), Connection::Offline);
    state.reset();
}

TEST_F(AppStateTest, GoingAwayWithRequestsInFlightChangesNothing)
{
    launchSignedIn();
    FakeReply held = FakeReply::json(200, compact(profileJson(true)));
    held.delay = 5s;
    service.respond("GET", "/v1/me", held);
    service.respond("POST", "/v1/requests", held);
    const qsizetype before = service.requests().size();
    state->start();
    state->askForHelp(QStringLiteral("My dataframe is slow to load"), QStringLiteral("human"));
    ASSERT_TRUE(waitUntil([&] { return service.requests().size() == before + 2; }));

    Assignments assigned(*state);
    LogCapture log;
    state.reset();
    QCoreApplication::processEvents();
    // The service client ended both requests as it went; nothing was shown or started for them.
    EXPECT_FALSE(assigned.names().contains("lastError"))
        << assigned.names().join(' ').toStdString();
    EXPECT_FALSE(assigned.names().contains("user"));
    EXPECT_EQ(service.connectionAttempts(), 1);
    EXPECT_EQ(TokenStore::get("refresh"), "r1");
    for (const LogCapture::Line &line : log.lines())
        EXPECT_FALSE(line.text.contains("sign-out")) << line.text.toStdString();
}
