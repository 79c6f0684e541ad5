#include "state/appstate.h"

#include "api/clock.h"
#include "appstatefixture.h"

using namespace quorl;
using namespace quorl::test;
using namespace std::chrono_literals;

namespace {

const QDateTime now = QDateTime::fromString("2026-12-12T10:00:00.000Z", Qt::ISODateWithMs);

QJsonObject statusJson(const QString &requestId, const QJsonObject &fields = {})
{
    QJsonObject frame{{"type", "request.status"}, {"request_id", requestId}};
    for (auto it = fields.begin(); it != fields.end(); ++it)
        frame.insert(it.key(), it.value());
    return frame;
}

class MessagesTest : public AppStateTest
{
protected:
    void SetUp() override
    {
        AppStateTest::SetUp();
        Clock::setNowFunction([] { return now; });
        service.respond("POST", "/v1/requests",
                        FakeReply::json(200, R"({"request_id":"r-1","status":"searching"})"));
        launchSignedIn();
    }

    void TearDown() override { Clock::setNowFunction({}); }

    void search()
    {
        state->askForHelp("I need help with pandas", "human");
        ASSERT_TRUE(waitUntil([&] { return state->phase().asSearching() != nullptr; }));
    }

    void switchOn() { deliver({{"available", true}, {"mode", "manual"}}, "availability"); }

    QStringList appLog(const LogCapture &log) const
    {
        QStringList lines;
        for (const LogCapture::Line &line : log.lines()) {
            if (line.category == "com.quorl.app.app")
                lines.append(line.text);
        }
        return lines;
    }
};

} // namespace

TEST_F(MessagesTest, AvailabilityAndNoticeAreTakenAsTheyCome)
{
    Assignments assigned(*state);
    deliver({{"available", true}, {"mode", "auto"}}, "availability");
    EXPECT_EQ(assigned.names(), (QStringList{"available", "mode"}));
    EXPECT_TRUE(state->available());
    EXPECT_EQ(state->mode(), "auto");
    // Missing fields take their defaults.
    deliver({}, "availability");
    EXPECT_FALSE(state->available());
    EXPECT_EQ(state->mode(), "manual");

    deliver({{"text", "Maintenance at noon"}}, "notice");
    EXPECT_EQ(state->lastError(), "Maintenance at noon");
    assigned.clear();
    deliver({}, "something.new");
    EXPECT_TRUE(assigned.names().isEmpty());
}

TEST_F(MessagesTest, APongThatContradictsTheSwitchResendsIt)
{
    const struct
    {
        bool switchOn;
        bool reported;
        bool resent;
    } cases[] = {
        {true, false, true},
        {true, true, false},
        {false, false, false},
        {false, true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "switch " << c.switchOn << " pong " << c.reported);
        deliver({{"available", c.switchOn}, {"mode", "auto"}}, "availability");
        service.clearFrames();
        deliver({{"available", c.reported}}, "pong");
        deliver({{"text", "marker"}}, "notice");
        if (c.resent) {
            ASSERT_TRUE(waitUntil([&] { return !framesOfType("availability.set").isEmpty(); }));
            const QJsonObject expected{
                {"type", "availability.set"}, {"available", true}, {"mode", "auto"}};
            EXPECT_EQ(framesOfType("availability.set"), QList{expected});
        } else {
            QCoreApplication::processEvents();
            EXPECT_TRUE(framesOfType("availability.set").isEmpty());
        }
    }
    // Without a channel nothing is sent, and nothing fails.
    state->signOut();
    deliver({{"available", true}}, "availability");
    deliver({{"available", false}}, "pong");
}

TEST_F(MessagesTest, CreditsUpdateACopyOfTheMember)
{
    Assignments assigned(*state);
    deliver({{"total", 300}, {"held", 40}}, "credits.updated");
    EXPECT_EQ(assigned.names(), QStringList{"user"});
    EXPECT_EQ(state->user()->credits, (Me::Credits{300, 40}));
    EXPECT_EQ(state->user()->displayName, "Ada Lovelace");

    state->signOut();
    assigned.clear();
    deliver({{"total", 500}, {"held", 0}}, "credits.updated");
    EXPECT_TRUE(assigned.names().isEmpty());
    EXPECT_FALSE(state->user());
}

TEST_F(MessagesTest, TheStatusOfTheOpenSearchUpdatesItsLine)
{
    const struct
    {
        const char *name;
        QJsonObject fields;
        QString text;
        std::optional<QString> summary;
    } cases[] = {
        {"a range",
         {{"level_range", QJsonObject{{"min", 3}, {"max", 5}}},
          {"available_count", 4},
          {"summary", "Pandas performance"}},
         "Looking for someone Level 3–5 · 4 available",
         "Pandas performance"},
        {"one level",
         {{"level_range", QJsonObject{{"min", 4}, {"max", 4}}}, {"available_count", 1}},
         "Looking for someone Level 4 · 1 available",
         std::nullopt},
        {"defaults", {}, "Looking for someone Level 1–10 · 0 available", std::nullopt},
        {"large and negative numbers",
         {{"level_range", QJsonObject{{"min", -2}, {"max", 12}}},
          {"available_count", 12345},
          {"status", "searching"}},
         "Looking for someone Level -2–12 · 12345 available",
         std::nullopt},
    };
    search();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        deliver(statusJson("r-1", {{"summary", "earlier"}}));
        deliver(statusJson("r-1", c.fields));
        EXPECT_EQ(state->phase(), Phase::searching("r-1", c.text, c.summary));
    }

    // Statuses of another request, of another kind, or outside a search change nothing.
    Assignments assigned(*state);
    deliver(statusJson("r-2", {{"status", "expired"}}));
    deliver(statusJson("r-1", {{"status", "matched"}}));
    EXPECT_TRUE(assigned.names().isEmpty());

    deliver(statusJson("r-1", {{"status", "expired"}}));
    EXPECT_EQ(assigned.names(), (QStringList{"phase", "media", "lastError"}));
    EXPECT_EQ(state->phase(), Phase::idle());
    EXPECT_EQ(state->lastError(), "No one was free. Try again in a bit, or allow bots.");
    assigned.clear();
    deliver(statusJson("r-1"));
    EXPECT_TRUE(assigned.names().isEmpty());
}

TEST_F(MessagesTest, ACardIsOfferedOnlyToAnIdleAvailableMember)
{
    LogCapture log;
    deliver(cardJson("r-1"));
    EXPECT_FALSE(state->incomingCard());
    switchOn();
    search();
    deliver(cardJson("r-2"));
    EXPECT_FALSE(state->incomingCard());
    state->cancelRequest();
    deliver(cardJson("r-3"));
    ASSERT_TRUE(state->incomingCard());
    EXPECT_EQ(state->incomingCard()->requestId, "r-3");
    EXPECT_EQ(appLog(log).filter("card received"),
              (QStringList{"card received r-1 from Alan (available=false, idle=true)",
                           "card received r-2 from Alan (available=true, idle=false)",
                           "card received r-3 from Alan (available=true, idle=true)"}));
}

TEST_F(MessagesTest, ACardExpiresAtItsTime)
{
    const struct
    {
        const char *expiresAt;
        std::chrono::milliseconds delay;
    } cases[] = {
        {"2026-12-12T10:00:30.000Z", 30s},
        {"2026-12-12T09:59:00.000Z", 0s},
        {"2026-12-12T10:00:30Z", 45s}, // unreadable: 45 seconds from its arrival
        {"soon", 45s},
    };
    switchOn();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expiresAt);
        deliver(cardJson("r-1", c.expiresAt));
        EXPECT_EQ(scheduler.requestedDelays().last(), c.delay);
        if (c.delay > 0s) {
            scheduler.advance(c.delay - 1ms);
            EXPECT_TRUE(state->incomingCard());
            scheduler.advance(1ms);
        } else {
            EXPECT_TRUE(state->incomingCard());
            scheduler.advance(0ms);
        }
        EXPECT_FALSE(state->incomingCard());
    }
}

TEST_F(MessagesTest, AReplacementCardRestartsTheTimer)
{
    switchOn();
    deliver(cardJson("r-1", "2026-12-12T10:00:10.000Z"));
    Assignments assigned(*state);
    deliver(cardJson("r-2", "2026-12-12T10:00:30.000Z"));
    EXPECT_EQ(state->incomingCard()->requestId, "r-2");
    scheduler.advance(29s);
    EXPECT_EQ(assigned.names(), QStringList{"incomingCard"});
    scheduler.advance(1s);
    EXPECT_FALSE(state->incomingCard());

    // The same card sent twice is offered twice.
    assigned.clear();
    deliver(cardJson("r-3"));
    deliver(cardJson("r-3"));
    EXPECT_EQ(assigned.names(), (QStringList{"incomingCard", "incomingCard"}));
}

TEST_F(MessagesTest, ADismissalRemovesOnlyItsOwnCard)
{
    switchOn();
    deliver(cardJson("r-1"));
    Assignments assigned(*state);
    deliver({{"request_id", "r-2"}, {"reason", "taken"}}, "request.card.dismiss");
    EXPECT_TRUE(assigned.names().isEmpty());
    const int pending = scheduler.pendingCount();
    deliver({{"request_id", "r-1"}, {"reason", "taken"}}, "request.card.dismiss");
    EXPECT_EQ(assigned.names(), QStringList{"incomingCard"});
    EXPECT_EQ(scheduler.pendingCount(), pending - 1);
    deliver({{"request_id", "r-1"}}, "request.card.dismiss");
    EXPECT_EQ(assigned.names(), QStringList{"incomingCard"});
}

TEST_F(MessagesTest, ASessionStartRemovesTheCardAndStartsTheMedia)
{
    switchOn();
    deliver(cardJson("r-1"));
    LogCapture log;
    Assignments assigned(*state);
    deliver(sessionJson("s-1", "helper"), "session.started");
    EXPECT_EQ(assigned.names(), (QStringList{"incomingCard", "phase", "media"}));
    EXPECT_EQ(appLog(log), QStringList{"session started s-1 role helper"});
    EXPECT_EQ(state->phase().asInSession()->info.sessionId, "s-1");
    EXPECT_EQ(media.events(), QStringList{"join s-1"});

    // The card's timer still runs and finds nothing to do.
    assigned.clear();
    scheduler.advance(30s);
    EXPECT_TRUE(assigned.names().filter("incomingCard").isEmpty());
}

TEST_F(MessagesTest, TheMediaFollowsEachSessionStart)
{
    deliver(sessionJson("s-1"), "session.started");
    ASSERT_NE(state->media(), nullptr);
    SessionMedia *const first = state->media();

    // The same session with other credentials keeps its media.
    deliver(sessionJson("s-1", "seeker", true, "lk-2"), "session.started");
    EXPECT_EQ(state->media(), first);
    EXPECT_EQ(state->media()->livekit().token, "lk-1");
    EXPECT_EQ(state->phase().asInSession()->info.livekit->token, "lk-2");

    // Another session leaves the first media and joins its own.
    deliver(sessionJson("s-2"), "session.started");
    EXPECT_EQ(media.events(), (QStringList{"join s-1", "leave s-1", "join s-2"}));
    EXPECT_EQ(state->media()->info().sessionId, "s-2");

    // Another session without credentials runs without media.
    deliver(sessionJson("s-3", "seeker", false), "session.started");
    EXPECT_EQ(media.events(), (QStringList{"join s-1", "leave s-1", "join s-2", "leave s-2"}));
    EXPECT_EQ(state->media(), nullptr);
    EXPECT_EQ(state->lastError(), "No media token for this session.");
    EXPECT_EQ(media.created().size(), 2);
}

TEST_F(MessagesTest, ASessionEndMovesOnOnlyForTheRunningSession)
{
    deliver(sessionJson("s-1", "seeker"), "session.started");
    service.clearRequests();
    service.respond("GET", "/v1/me",
                    FakeReply::json(200, compact(profileJson(false, "manual", 90))));

    deliver(endedJson("s-2"), "session.ended");
    EXPECT_EQ(state->phase().asInSession()->info.sessionId, "s-1");
    ASSERT_TRUE(waitUntil([&] { return state->user()->credits.total == 90; }));

    service.respond("GET", "/v1/me",
                    FakeReply::json(200, compact(profileJson(false, "manual", 70))));
    deliver(endedJson("s-1"), "session.ended");
    EXPECT_EQ(state->phase(), Phase::ended(SessionEnded{"s-1", 12, 24, "u-grace"}, "seeker"));
    EXPECT_EQ(media.events(), (QStringList{"join s-1", "leave s-1"}));
    ASSERT_TRUE(waitUntil([&] { return state->user()->credits.total == 70; }));
    EXPECT_EQ(service.requestsTo("GET", "/v1/me").size(), 2);

    // Outside a session the profile is still refreshed.
    deliver(endedJson("s-1"), "session.ended");
    ASSERT_TRUE(waitUntil([&] { return service.requestsTo("GET", "/v1/me").size() == 3; }));
    EXPECT_TRUE(state->phase().asEnded());
}
