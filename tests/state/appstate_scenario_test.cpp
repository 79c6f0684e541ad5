#include "state/appstate.h"

#include "appstatefixture.h"

using namespace quorl;
using namespace quorl::test;
using namespace std::chrono_literals;

namespace {

// Whole flows through the fake service's REST interface and channel, with the fake media.
class ScenarioTest : public AppStateTest
{
protected:
    void push(QJsonObject frame, const QString &type = {})
    {
        if (!type.isEmpty())
            frame.insert("type", type);
        service.push(QString::fromUtf8(compact(frame)));
    }

    qsizetype requestsTo(const QByteArray &method, const QString &path) const
    {
        return service.requestsTo(method, path).size();
    }
};

} // namespace

TEST_F(ScenarioTest, ASeekerAsksIsHelpedEndsAndRates)
{
    service.respond("POST", "/v1/requests",
                    FakeReply::json(200, R"({"request_id":"r-1","status":"searching"})"));
    service.respond("POST", "/v1/sessions/s-1/end",
                    FakeReply::json(200, compact(endedJson("s-1"))));
    service.respond("POST", "/v1/sessions/s-1/rate", FakeReply::json(204, {}));
    launchSignedIn();

    state->askForHelp("  My pandas merge takes an hour  ", "either");
    ASSERT_TRUE(waitUntil([&] { return state->phase().asSearching() != nullptr; }));
    EXPECT_EQ(state->phase().asSearching()->text, "Finding someone…");
    EXPECT_EQ(parsed(service.requestsTo("POST", "/v1/requests")[0].body),
              (QJsonObject{{"description", "My pandas merge takes an hour"}, {"who", "either"}}));

    push({{"request_id", "r-1"},
          {"status", "searching"},
          {"available_count", 4},
          {"level_range", QJsonObject{{"min", 3}, {"max", 5}}},
          {"summary", "Slow pandas merge"}},
         "request.status");
    ASSERT_TRUE(waitUntil([&] {
        return state->phase()
            == Phase::searching("r-1", "Looking for someone Level 3–5 · 4 available",
                                "Slow pandas merge");
    }));

    push(sessionJson("s-1", "seeker"), "session.started");
    ASSERT_TRUE(waitUntil([&] { return state->media() != nullptr; }));
    EXPECT_EQ(media.events(), QStringList{"join s-1"});
    EXPECT_EQ(state->media()->otherName(), "Grace");

    state->endSession();
    ASSERT_TRUE(waitUntil([&] { return state->phase().asEnded() != nullptr; }));
    EXPECT_EQ(state->phase().asEnded()->role, "seeker");
    EXPECT_EQ(state->phase().asEnded()->ended.billedMinutes, 12);
    EXPECT_EQ(media.events(), (QStringList{"join s-1", "leave s-1"}));
    EXPECT_FALSE(state->busy());

    const qsizetype profiles = requestsTo("GET", "/v1/me");
    state->rate("up", "yes");
    EXPECT_EQ(state->phase(), Phase::idle());
    ASSERT_TRUE(waitUntil([&] { return requestsTo("GET", "/v1/me") == profiles + 1; }));
    EXPECT_EQ(parsed(service.requestsTo("POST", "/v1/sessions/s-1/rate")[0].body),
              (QJsonObject{{"thumbs", "up"}, {"solved", "yes"}}));
    EXPECT_FALSE(state->lastError());
}

TEST_F(ScenarioTest, AHelperTakesACardAndThePartnerEndsTheSession)
{
    service.respond("POST", "/v1/requests/r-9/accept",
                    FakeReply::json(200, compact(sessionJson("s-9", "helper"))));
    launchSignedIn();

    state->setAvailable(true);
    ASSERT_TRUE(waitUntil([&] { return !framesOfType("availability.set").isEmpty(); }));
    EXPECT_EQ(framesOfType("availability.set")[0].value("available"), true);

    push(cardJson("r-9", "not a time"));
    ASSERT_TRUE(waitUntil([&] { return state->incomingCard().has_value(); }));
    EXPECT_EQ(state->incomingCard()->seeker.firstName, "Alan");

    state->acceptCard();
    EXPECT_FALSE(state->incomingCard());
    ASSERT_TRUE(waitUntil([&] { return state->media() != nullptr; }));
    EXPECT_EQ(state->phase().asInSession()->info.role, "helper");
    EXPECT_FALSE(state->busy());
    // The service confirms the session on the channel too: the media stays the same.
    push(sessionJson("s-9", "helper"), "session.started");
    push({{"text", "marker"}}, "notice");
    ASSERT_TRUE(waitUntil([&] { return state->lastError() == "marker"; }));
    EXPECT_EQ(media.events(), QStringList{"join s-9"});

    const qsizetype profiles = requestsTo("GET", "/v1/me");
    push(endedJson("s-9"), "session.ended");
    ASSERT_TRUE(waitUntil([&] { return state->phase().asEnded() != nullptr; }));
    EXPECT_EQ(state->phase().asEnded()->role, "helper");
    EXPECT_EQ(media.events(), (QStringList{"join s-9", "leave s-9"}));
    EXPECT_EQ(state->media(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return requestsTo("GET", "/v1/me") == profiles + 1; }));

    state->dismissEnded();
    EXPECT_EQ(state->phase(), Phase::idle());
}

TEST_F(ScenarioTest, AChannelDropDuringASessionReconnectsWithoutNewMedia)
{
    service.respond("GET", "/v1/me", FakeReply::json(200, compact(profileJson(true))));
    launchSignedIn();
    push(sessionJson("s-1", "helper"), "session.started");
    ASSERT_TRUE(waitUntil([&] { return state->media() != nullptr; }));
    SessionMedia *const running = state->media();
    service.clearFrames();
    const qsizetype lookups = requestsTo("GET", "/v1/sessions/live");

    service.abortSockets();
    ASSERT_TRUE(waitUntil([&] { return state->connection() == Connection::Offline; }));
    scheduler.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return state->connection() == Connection::Online; }));

    // Back online: the switch is sent again; the session goes on with the same media, and no
    // running session is looked for outside the idle phase.
    ASSERT_TRUE(waitUntil([&] { return !framesOfType("availability.set").isEmpty(); }));
    push(sessionJson("s-1", "helper"), "session.started");
    push({{"text", "marker"}}, "notice");
    ASSERT_TRUE(waitUntil([&] { return state->lastError() == "marker"; }));
    EXPECT_EQ(state->media(), running);
    EXPECT_EQ(media.created().size(), 1);
    EXPECT_EQ(media.events(), QStringList{"join s-1"});
    EXPECT_EQ(requestsTo("GET", "/v1/sessions/live"), lookups);
}

TEST_F(ScenarioTest, AFailedRefreshSignsTheMemberOutAtOnce)
{
    // Where the flow stands when the service no longer knows the sign-in, and the request that
    // finds it out.
    const struct
    {
        const char *name;
        std::function<void()> enter;
        std::function<void()> meet;
        std::optional<QString> error;
        QStringList media;
    } cases[] = {
        {"available, the statistics poll",
         [&] {
             state->setAvailable(true);
             ASSERT_TRUE(waitUntil([&] { return !framesOfType("availability.set").isEmpty(); }));
         },
         [&] { scheduler.advance(15s); },
         std::nullopt,
         {}},
        {"searching, the statistics poll",
         [&] {
             state->askForHelp("My pandas merge takes an hour", "either");
             ASSERT_TRUE(waitUntil([&] { return state->phase().asSearching() != nullptr; }));
         },
         [&] { scheduler.advance(15s); },
         std::nullopt,
         {}},
        {"in a session, ending it",
         [&] {
             push(sessionJson("s-1"), "session.started");
             ASSERT_TRUE(waitUntil([&] { return state->media() != nullptr; }));
         },
         [&] { state->endSession(); },
         "Not signed in.",
         {"join s-1", "leave s-1"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        routeDefaults();
        service.respond("POST", "/v1/requests",
                        FakeReply::json(200, R"({"request_id":"r-1","status":"searching"})"));
        launchSignedIn();
        media.clearEvents();
        c.enter();

        const FakeReply expired = FakeReply::error(401, "unauthorized", "Expired.");
        service.respond("GET", "/v1/availability/stats", expired);
        service.respond("POST", "/v1/sessions/s-1/end", expired);
        service.respond("POST", "/v1/auth/refresh",
                        FakeReply::error(401, "unauthorized", "Revoked."));
        const int attempts = service.connectionAttempts();
        c.meet();
        ASSERT_TRUE(waitUntil([&] { return !state->isSignedIn(); }));
        EXPECT_EQ(state->phase(), Phase::idle());
        EXPECT_EQ(state->media(), nullptr);
        EXPECT_FALSE(state->available());
        EXPECT_EQ(state->connection(), Connection::Offline);
        EXPECT_FALSE(state->helpersInRange());
        EXPECT_FALSE(TokenStore::get("refresh"));
        EXPECT_FALSE(TokenStore::get("access"));
        ASSERT_TRUE(waitUntil([&] { return !state->busy(); }));
        EXPECT_EQ(state->lastError(), c.error);
        EXPECT_EQ(media.events(), c.media);

        // The channel is closed for good and nothing else reaches the service.
        ASSERT_TRUE(waitUntil([&] { return service.openSockets() == 0; }));
        const qsizetype reached = service.requests().size();
        scheduler.advance(120s);
        QCoreApplication::processEvents();
        EXPECT_EQ(service.connectionAttempts(), attempts);
        EXPECT_EQ(service.requests().size(), reached);
        EXPECT_EQ(state->connection(), Connection::Offline);
    }
}

TEST_F(ScenarioTest, ARefreshTheServiceDidNotRefuseKeepsTheMember)
{
    // A relay in front of the service answers one request with 401 and fails the refresh that
    // follows; the service itself refused nothing.
    FakeReply cut;
    cut.drop = true;
    const struct
    {
        const char *name;
        FakeReply refresh;
        std::function<void()> meet;
        std::optional<QString> error;
        std::optional<qint64> helpers; // a failed poll hides the count until the next one
    } cases[] = {
        {"the statistics poll, the refresh's connection cut", cut, [&] { scheduler.advance(15s); },
         std::nullopt, std::nullopt},
        {"ending the session, the refresh answered 503", FakeReply::json(503, {}),
         [&] { state->endSession(); }, "HTTP 503", 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        routeDefaults();
        service.clearRequests();
        launchSignedIn();
        media.clearEvents();
        push(sessionJson("s-1"), "session.started");
        ASSERT_TRUE(waitUntil([&] { return state->media() != nullptr; }));

        const FakeReply relayed = FakeReply::error(401, "unauthorized", "Expired.");
        service.respond("GET", "/v1/availability/stats", relayed);
        service.respond("POST", "/v1/sessions/s-1/end", relayed);
        service.respond("POST", "/v1/auth/refresh", c.refresh);
        c.meet();
        ASSERT_TRUE(waitUntil([&] {
            return requestsTo("POST", "/v1/auth/refresh") == 1
                && state->helpersInRange() == c.helpers && !state->busy()
                && state->lastError() == c.error;
        }));
        EXPECT_TRUE(state->isSignedIn());
        EXPECT_EQ(state->phase(), Phase::inSession(SessionInfo::fromJson(sessionJson("s-1"))));
        EXPECT_EQ(media.events(), QStringList{"join s-1"});
        EXPECT_EQ(state->connection(), Connection::Online);
        EXPECT_EQ(TokenStore::get("access"), "a1");
        EXPECT_EQ(TokenStore::get("refresh"), "r1");
    }
}
