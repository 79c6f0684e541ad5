/*
 * Drives AppState through the help flow: the availability switch, asking for help, incoming cards,
 * sessions, ending them and rating them. It runs against FakeService routes that routeHelpFlow
 * sets up for request r-1 and session s-1. The media factory's event list records each room joined
 * and left. Assignments records which state properties get assigned, and in what order. The
 * failure cases run in a fixed order, because the unauthorised one, with its refused refresh,
 * signs the member out. The race test routes each request so that a channel message arrives either
 * before its answer is sent or after it is taken.
 */
#include "state/appstate.h"

#include "appstatefixture.h"

using namespace quorl;
using namespace quorl::test;
using namespace std::chrono_literals;

namespace {

// The error the state shows when a help request's text is too short to send.
const QString tooShort = QStringLiteral("Say a little more about what you need.");

class HelpFlowTest : public AppStateTest
{
protected:
    void SetUp() override
    {
        AppStateTest::SetUp();
        // Added after the base setup, on top of its default routes. Tests that replace a route
        // restore both sets with routeDefaults and routeHelpFlow.
        routeHelpFlow();
    }

    // Every route uses r-1 and s-1, the same ids offerCard and enterSession deliver, so accept,
    // end, rate, cancel and pass all reach a routed path.
    void routeHelpFlow()
    {
        service.respond("POST", "/v1/requests",
                        FakeReply::json(200, R"({"request_id":"r-1","status":"searching"})"));
        service.respond("POST", "/v1/requests/r-1/accept",
                        FakeReply::json(200, compact(sessionJson("s-1", "helper"))));
        service.respond("POST", "/v1/sessions/s-1/end",
                        FakeReply::json(200, compact(endedJson("s-1"))));
        service.respond("POST", "/v1/sessions/s-1/rate", FakeReply::json(204, {}));
        service.respond("POST", "/v1/requests/r-1/cancel", FakeReply::json(204, {}));
        service.respond("POST", "/v1/requests/r-1/pass", FakeReply::json(204, {}));
    }

    void offerCard()
    {
        // Availability is delivered before the card. The card's expiry lies far ahead, so its
        // timer never fires during a test.
        deliver({{"available", true}, {"mode", "manual"}}, "availability");
        deliver(cardJson("r-1", "2099-01-01T00:00:00.000Z"));
        ASSERT_TRUE(state->incomingCard());
    }

    void enterSession(const QString &role = "seeker")
    {
        deliver(sessionJson("s-1", role), "session.started");
        ASSERT_TRUE(state->phase().asInSession());
    }

    qsizetype requestsTo(const QByteArray &method, const QString &path) const
    {
        return service.requestsTo(method, path).size();
    }

    // Failures of a request in every form the client reports them, with the text they show.
    struct Failure
    {
        const char *name;
        FakeReply reply;
        const char *description;
        bool signsOut = false; // the refused refresh leaves no sign-in
    };
    // A dropped reply closes the connection without an answer, which the state reports as
    // "Connection closed".
    static QList<Failure> failures()
    {
        FakeReply dropped;
        dropped.drop = true;
        // The refused refresh deletes the tokens, so the unauthorised case comes last.
        return {
            {"server refusal", FakeReply::error(409, "taken", "Someone else took it."),
             "Someone else took it."},
            {"transport", dropped, "Connection closed"},
            {"unauthorized", FakeReply::error(401, "unauthorized", "Expired."), "Not signed in.",
             true},
        };
    }

    // A 401 is followed by a token refresh; the service refuses that too.
    void refuseRefresh()
    {
        service.respond("POST", "/v1/auth/refresh",
                        FakeReply::error(401, "unauthorized", "Revoked."));
    }
};

} // namespace

TEST_F(HelpFlowTest, TheSwitchGoesOverTheChannelWhileOnline)
{
    launchSignedIn();
    service.clearRequests();
    // While online, each switch updates available at once and goes out as an availability.set
    // frame with mode manual.
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on);
        state->setAvailable(on);
        EXPECT_EQ(state->available(), on);
        ASSERT_TRUE(
            waitUntil([&] { return framesOfType("availability.set").size() == (on ? 1 : 2); }));
        const QJsonObject expected{
            {"type", "availability.set"}, {"available", on}, {"mode", "manual"}};
        EXPECT_EQ(framesOfType("availability.set").last(), expected);
    }
    // Lets any REST call get sent before the test checks that none was made.
    QCoreApplication::processEvents();
    EXPECT_EQ(requestsTo("PUT", "/v1/availability"), 0);
}

TEST_F(HelpFlowTest, TheSwitchGoesOverRestWhileOfflineAndTurnsBackOnFailure)
{
    // With auth never acknowledged, the channel stays in Connecting, so the switch has to use
    // REST.
    service.setAnswerAuth(false); // the channel never comes online
    storeTokens();
    makeState();
    state->start();
    ASSERT_TRUE(waitUntil([&] { return state->connection() == Connection::Connecting; }));

    service.respond(
        "PUT", "/v1/availability",
        FakeReply::json(200, compact(profileJson(true, "auto")["availability"].toObject())));
    state->setAvailable(true);
    EXPECT_TRUE(state->available());
    // The mode comes from the answer ("auto"), even though the request body sent "manual".
    ASSERT_TRUE(waitUntil([&] { return state->mode() == "auto"; }));
    EXPECT_TRUE(state->available());
    EXPECT_EQ(parsed(service.requestsTo("PUT", "/v1/availability")[0].body),
              (QJsonObject{{"available", true}, {"mode", "manual"}}));

    for (const Failure &failure : failures()) {
        SCOPED_TRACE(failure.name);
        service.respond("PUT", "/v1/availability", failure.reply);
        refuseRefresh();
        // Each failing switch-off shows false at once. When the failure arrives it turns back to
        // true, unless the refused refresh signed the member out, which leaves it false.
        state->setAvailable(false);
        EXPECT_FALSE(state->available());
        ASSERT_TRUE(waitUntil([&] { return state->lastError() == failure.description; }));
        EXPECT_EQ(state->available(), !failure.signsOut);
        EXPECT_EQ(state->isSignedIn(), !failure.signsOut);
    }
    // None of the switches went over the channel.
    EXPECT_TRUE(framesOfType("availability.set").isEmpty());
}

TEST_F(HelpFlowTest, AFrameThatCannotGoOutFallsBackToRest)
{
    HookedScheduler hooked;
    storeTokens();
    // Built directly rather than with makeState so that it runs on the hooked scheduler.
    state = std::make_unique<AppState>(*settings, hooked, media.factory(), browser);
    service.respond("GET", "/v1/me", FakeReply::json(200, compact(profileJson(true))));
    state->start();
    ASSERT_TRUE(waitUntil([&] { return state->connection() == Connection::Online; }));

    // The socket has closed but its offline report has not reached the state yet: the state
    // still says online when the member switches off.
    service.respond("PUT", "/v1/availability",
                    FakeReply::json(200, compact(profileJson(false)["availability"].toObject())));
    // The hook checks that the state still reads Online when the switch is made. That way the test
    // covers a frame that can't be sent, not the offline path.
    hooked.onAfter = [&] {
        ASSERT_EQ(state->connection(), Connection::Online);
        state->setAvailable(false);
    };
    service.closeSockets(QWebSocketProtocol::CloseCodeGoingAway);
    ASSERT_TRUE(waitUntil([&] { return requestsTo("PUT", "/v1/availability") == 1; }));
    EXPECT_EQ(parsed(service.requestsTo("PUT", "/v1/availability")[0].body),
              (QJsonObject{{"available", false}, {"mode", "manual"}}));
    EXPECT_FALSE(state->available());
    // Destroyed while hooked, which it was built on, is still in scope.
    state.reset();
}

TEST_F(HelpFlowTest, AskingCountsUserPerceivedCharactersOfTheTrimmedText)
{
    const QString family = QStringLiteral("👨‍👩‍👧");
    const QString accented = QStringLiteral("e\u0301");
    const struct
    {
        const char *name;
        QString typed;
        QString sent; // empty: refused
    } cases[] = {
        {"nine letters in white space", "  \n123456789\t ", {}},
        {"ten letters", "1234567890", "1234567890"},
        {"inner space counts", " 1234 67890 ", "1234 67890"},
        {"nine with an inner space", " 1234 678 ", {}},
        {"non-breaking spaces at the ends", "\u00A0123456789\u00A0\u2028", {}},
        {"non-breaking space inside", "\u00A01234\u00A056789\u00A0", "1234\u00A056789"},
        {"nine combining pairs", accented.repeated(9), {}},
        {"ten combining pairs", accented.repeated(10), accented.repeated(10)},
        {"nine emoji families", family.repeated(9), {}},
        {"ten emoji families", family.repeated(10), family.repeated(10)},
        {"nine flags", QStringLiteral("🇫🇷").repeated(9), {}},
        {"empty", "", {}},
    };
    storeTokens();
    makeState();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        service.clearRequests();
        // Made fresh for each case, so a refused case can check that only lastError was assigned,
        // with no change to busy.
        Assignments assigned(*state);
        state->askForHelp(c.typed, "bot");
        // An empty sent marks a refusal: it shows the error and posts nothing.
        if (c.sent.isEmpty()) {
            EXPECT_EQ(assigned.names(), QStringList{"lastError"});
            EXPECT_EQ(state->lastError(), tooShort);
            QCoreApplication::processEvents();
            EXPECT_EQ(requestsTo("POST", "/v1/requests"), 0);
            continue;
        }
        EXPECT_TRUE(state->busy());
        ASSERT_TRUE(waitUntil([&] { return !state->busy(); }));
        EXPECT_EQ(parsed(service.requestsTo("POST", "/v1/requests").value(0).body),
                  (QJsonObject{{"description", c.sent}, {"who", "bot"}}));
        // Returns the state to idle, so the next case asks again from idle.
        state->cancelRequest();
    }
}

TEST_F(HelpFlowTest, AskingOutcomes)
{
    launchSignedIn();
    state->askForHelp("I need help with pandas", "human");
    EXPECT_TRUE(state->busy());
    ASSERT_TRUE(waitUntil([&] { return !state->busy(); }));
    // A fresh search shows the generic text and no summary.
    EXPECT_EQ(state->phase(), Phase::searching("r-1", "Finding someone…", std::nullopt));
    EXPECT_FALSE(state->lastError());
    state->cancelRequest();

    for (const Failure &failure : failures()) {
        SCOPED_TRACE(failure.name);
        service.respond("POST", "/v1/requests", failure.reply);
        refuseRefresh();
        state->askForHelp("I need help with pandas", "human");
        ASSERT_TRUE(waitUntil([&] { return !state->busy(); }));
        EXPECT_EQ(state->lastError(), failure.description);
        // Every failure leaves the state idle, with the failure's text as the error.
        EXPECT_EQ(state->phase(), Phase::idle());
    }
}

TEST_F(HelpFlowTest, AskingWhileInASessionEntersThatSession)
{
    launchSignedIn();
    // A refusal because the member is already in a session makes the state look up the live
    // session and enter it.
    service.respond("POST", "/v1/requests",
                    FakeReply::error(409, "in_session", "You are already in a session."));
    service.respond("GET", "/v1/sessions/live", FakeReply::json(200, compact(sessionJson("s-7"))));
    Assignments assigned(*state);
    state->askForHelp("I need help with pandas", "human");
    ASSERT_TRUE(waitUntil([&] { return !state->busy(); }));
    // busy goes on, the refusal's text becomes the error, the session is entered with its media,
    // and busy goes off last.
    EXPECT_EQ(assigned.names(), (QStringList{"busy", "lastError", "phase", "media", "busy"}));
    EXPECT_EQ(state->lastError(), "You are already in a session.");
    EXPECT_EQ(state->phase().asInSession()->info.sessionId, "s-7");
    EXPECT_EQ(media.events(), QStringList{"join s-7"});
}

TEST_F(HelpFlowTest, AcceptingACard)
{
    launchSignedIn();
    deliver({{"text", "Maintenance at noon"}}, "notice");
    offerCard();
    LogCapture log;
    Assignments assigned(*state);
    const int pending = scheduler.pendingCount();
    // Accepting clears the card and sets busy in that order, cancels the card's expiry timer, and
    // logs the accept before any answer arrives.
    state->acceptCard();
    // The card's expiry timer went with it.
    EXPECT_EQ(scheduler.pendingCount(), pending - 1);
    EXPECT_EQ(assigned.names(), (QStringList{"incomingCard", "busy"}));
    EXPECT_EQ(log.lines().value(0).text, "accept card r-1");
    ASSERT_TRUE(waitUntil([&] { return !state->busy(); }));
    EXPECT_EQ(state->phase().asInSession()->info.role, "helper");
    EXPECT_EQ(media.events(), QStringList{"join s-1"});
    // The notice delivered before the card isn't left as the error once the session starts.
    EXPECT_FALSE(state->lastError());
}

TEST_F(HelpFlowTest, AFailedAcceptDropsTheCard)
{
    launchSignedIn();
    for (const Failure &failure : failures()) {
        SCOPED_TRACE(failure.name);
        service.respond("POST", "/v1/requests/r-1/accept", failure.reply);
        refuseRefresh();
        offerCard();
        state->acceptCard();
        ASSERT_TRUE(waitUntil([&] { return !state->busy(); }));
        // The failure's text is prefixed with "Couldn't accept: ". The card is gone, and since no
        // session was entered, nothing ever joined media.
        EXPECT_EQ(state->lastError(), QStringLiteral("Couldn't accept: ") + failure.description);
        EXPECT_FALSE(state->incomingCard());
        EXPECT_EQ(state->phase(), Phase::idle());
    }
    EXPECT_TRUE(media.events().isEmpty());
}

TEST_F(HelpFlowTest, PassingAndCancellingFireAndForget)
{
    launchSignedIn();
    // The 500 answers below don't change the outcome: these requests are sent, and their failures
    // show no error.
    service.respond("POST", "/v1/requests/r-1/pass", FakeReply::error(500, "oops", "Down."));
    offerCard();
    Assignments assigned(*state);
    const int pending = scheduler.pendingCount();
    // Passing clears the card and its expiry timer at once, and assigns nothing else.
    state->passCard();
    EXPECT_EQ(scheduler.pendingCount(), pending - 1);
    EXPECT_EQ(assigned.names(), QStringList{"incomingCard"});
    ASSERT_TRUE(waitUntil([&] { return requestsTo("POST", "/v1/requests/r-1/pass") == 1; }));

    service.respond("POST", "/v1/requests/r-1/cancel", FakeReply::error(500, "oops", "Down."));
    state->askForHelp("I need help with pandas", "human");
    ASSERT_TRUE(waitUntil([&] { return state->phase().asSearching() != nullptr; }));
    assigned.clear();
    state->cancelRequest();
    // Cancelling goes straight to idle and drops media, without waiting for the request.
    EXPECT_EQ(assigned.names(), (QStringList{"phase", "media"}));
    EXPECT_EQ(state->phase(), Phase::idle());
    ASSERT_TRUE(waitUntil([&] { return requestsTo("POST", "/v1/requests/r-1/cancel") == 1; }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(state->lastError());
}

TEST_F(HelpFlowTest, EndingASession)
{
    launchSignedIn();
    enterSession("helper");
    deliver({{"text", "Maintenance at noon"}}, "notice");
    state->endSession();
    EXPECT_TRUE(state->busy());
    ASSERT_TRUE(waitUntil([&] { return !state->busy(); }));
    // The ended phase carries the answer's figures: s-1, 12 billed minutes, 24 credits, ended by
    // u-grace.
    const SessionEnded ended{"s-1", 12, 24, "u-grace"};
    EXPECT_EQ(state->phase(), Phase::ended(ended, "helper"));
    EXPECT_EQ(media.events(), (QStringList{"join s-1", "leave s-1"}));
    // The notice delivered during the session is still the error after the end.
    EXPECT_EQ(state->lastError(), "Maintenance at noon");
}

TEST_F(HelpFlowTest, AFailedEndKeepsTheSessionGoing)
{
    launchSignedIn();
    enterSession();
    for (const Failure &failure : failures()) {
        SCOPED_TRACE(failure.name);
        service.respond("POST", "/v1/sessions/s-1/end", failure.reply);
        refuseRefresh();
        state->endSession();
        ASSERT_TRUE(waitUntil([&] { return !state->busy(); }));
        EXPECT_EQ(state->lastError(), failure.description);
        // Each failure keeps the session running, except the one that signs the member out.
        EXPECT_EQ(state->phase().asInSession() != nullptr, !failure.signsOut);
    }
    // The last failure signed the member out, which left the session's room.
    EXPECT_EQ(media.events(), (QStringList{"join s-1", "leave s-1"}));
}

TEST_F(HelpFlowTest, LateAnswersRacingTheChannel)
{
    const QString lookup = QStringLiteral("/v1/sessions/live");
    const auto live = [](const QString &id, const QString &role) {
        return FakeReply::json(200, compact(sessionJson(id, role)));
    };
    const auto session = [](const QString &id, const QString &role) {
        return Phase::inSession(SessionInfo::fromJson(sessionJson(id, role)));
    };
    const SessionEnded partnerEnded{"s-1", 12, 24, "u-grace"};
    const SessionEnded ownEnd{"s-1", 13, 26, "u-ada"};

    // An action, and the request of it whose answer races the channel.
    struct Action
    {
        std::function<void()> start;
        QString path;
        FakeReply answer;
    };
    const auto askForHelp = [this] { state->askForHelp("I need help with pandas", "human"); };
    // The POST /v1/requests route for ask; the race handler answers with a search for r-1.
    const Action ask{askForHelp, "/v1/requests",
                     FakeReply::json(200, R"({"request_id":"r-1","status":"searching"})")};
    const auto acceptCard = [this] {
        offerCard();
        state->acceptCard();
    };
    // The s-9 accept answer names a different session than the one the channel starts, while the
    // s-1 answer names the session the channel ends.
    const Action acceptS9{acceptCard, "/v1/requests/r-1/accept", live("s-9", "helper")};
    const Action acceptS1{acceptCard, "/v1/requests/r-1/accept", live("s-1", "helper")};
    // The end's answer has figures different from endedJson, so the expected phase shows which
    // figures won.
    const Action end{[this] {
                         enterSession("helper");
                         state->endSession();
                     },
                     "/v1/sessions/s-1/end",
                     FakeReply::json(200,
                                     compact({{"session_id", "s-1"},
                                              {"billed_minutes", 13},
                                              {"credits", 26},
                                              {"ended_by", "u-ada"}}))};
    // This action's raced request is the live-session lookup that follows the 409 refusal, not the
    // ask itself.
    const Action resumeAfterRefusedAsk{
        [this, askForHelp] {
            service.respond("POST", "/v1/requests",
                            FakeReply::error(409, "in_session", "Already in a session."));
            askForHelp();
        },
        lookup, live("s-2", "seeker")};
    // The channel drops and comes back: its online report looks for a running session.
    const Action resumeOnReconnect{
        [this] {
            // Closing with going-away and advancing the 1s back-off reconnects, and the online
            // report then sends the lookup.
            service.closeSockets(QWebSocketProtocol::CloseCodeGoingAway);
            ASSERT_TRUE(waitUntil([&] { return state->connection() == Connection::Offline; }));
            scheduler.advance(1s);
        },
        lookup, live("s-1", "seeker")};

    // What the channel, or another answer, brings meanwhile.
    const auto started = [this](const QString &id, const QString &role) {
        // Returns a step that delivers the start later, inside the route handler or after the
        // answer, depending on the race.
        return [this, id, role] { deliver(sessionJson(id, role), "session.started"); };
    };
    const auto ended = [this] { deliver(endedJson("s-1"), "session.ended"); };
    const auto startedAndEnded = [started, ended](const QString &role) {
        // Copies the s-1 start into the step, so the returned step doesn't refer to a finished
        // call.
        return [start = started("s-1", role), ended] {
            start();
            ended();
        };
    };
    const auto endedAndSkipped = [this, ended] {
        ended();
        state->dismissEnded();
    };
    const auto expired = [this] {
        deliver({{"request_id", "r-1"}, {"status", "expired"}}, "request.status");
    };
    const auto firstStatus = [this] {
        deliver({{"request_id", "r-1"},
                 {"status", "searching"},
                 {"available_count", 4},
                 {"level_range", QJsonObject{{"min", 3}, {"max", 5}}},
                 {"summary", "Slow pandas merge"}},
                "request.status");
    };
    // Used inside the lookup's handler: a help request is asked and answered before the lookup's
    // answer. The lookup's session still wins.
    const auto askAnswered = [this, askForHelp] {
        askForHelp();
        ASSERT_TRUE(waitUntil([&] { return state->phase().asSearching() != nullptr; }));
    };

    enum class First { Message, Answer };
    // The error text expected when the request expires while searching.
    const QString noOneFree = QStringLiteral("No one was free. Try again in a bit, or allow bots.");
    const QString alreadyInSession = QStringLiteral("Already in a session.");
    const struct
    {
        const char *name;
        const Action &action;
        std::function<void()> message;
        First first;
        Phase phase;
        QStringList media;
        std::optional<QString> error = std::nullopt;
    } races[] = {
        // A help request's answer never leaves a session, or its rating, for a search.
        {"ask, session started first",
         ask,
         started("s-1", "seeker"),
         First::Message,
         session("s-1", "seeker"),
         {"join s-1"}},
        {"ask, answer first",
         ask,
         started("s-1", "seeker"),
         First::Answer,
         session("s-1", "seeker"),
         {"join s-1"}},
        {"ask, session started and ended first",
         ask,
         startedAndEnded("seeker"),
         First::Message,
         Phase::ended(partnerEnded, "seeker"),
         {"join s-1", "leave s-1"}},
        {"ask, answer first, then session started and ended",
         ask,
         startedAndEnded("seeker"),
         First::Answer,
         Phase::ended(partnerEnded, "seeker"),
         {"join s-1", "leave s-1"}},
        {"ask, expiry first", ask, expired, First::Message, Phase::idle(), {}, noOneFree},
        {"ask, first status first",
         ask,
         firstStatus,
         First::Message,
         Phase::searching("r-1", "Looking for someone Level 3–5 · 4 available",
                          "Slow pandas merge"),
         {}},
        // An accepted card enters the session it names, unless that one has ended.
        {"accept, another session started first",
         acceptS9,
         started("s-5", "helper"),
         First::Message,
         session("s-9", "helper"),
         {"join s-5", "leave s-5", "join s-9"}},
        {"accept, answer first, then another session started",
         acceptS9,
         started("s-5", "helper"),
         First::Answer,
         session("s-5", "helper"),
         {"join s-9", "leave s-9", "join s-5"}},
        {"accept, its session ended first", acceptS1, ended, First::Message, Phase::idle(), {}},
        {"accept, answer first, then its session ended",
         acceptS1,
         ended,
         First::Answer,
         Phase::ended(partnerEnded, "helper"),
         {"join s-1", "leave s-1"}},
        // An answered end shows the service's answer to it.
        {"end, the partner's end first",
         end,
         ended,
         First::Message,
         Phase::ended(ownEnd, "helper"),
         {"join s-1", "leave s-1"}},
        {"end, answer first, then the partner's end",
         end,
         ended,
         First::Answer,
         Phase::ended(ownEnd, "helper"),
         {"join s-1", "leave s-1"}},
        {"end, the partner's end and a skipped rating first",
         end,
         endedAndSkipped,
         First::Message,
         Phase::ended(ownEnd, "helper"),
         {"join s-1", "leave s-1"}},
        // A running session that the lookup finds is entered, unless it has ended.
        {"resume after a refused ask, another session started first",
         resumeAfterRefusedAsk,
         started("s-1", "seeker"),
         First::Message,
         session("s-2", "seeker"),
         {"join s-1", "leave s-1", "join s-2"},
         alreadyInSession},
        {"resume after a refused ask, answer first, then another session started",
         resumeAfterRefusedAsk,
         started("s-1", "seeker"),
         First::Answer,
         session("s-1", "seeker"),
         {"join s-2", "leave s-2", "join s-1"},
         alreadyInSession},
        {"resume on reconnect, its session started and ended first",
         resumeOnReconnect,
         startedAndEnded("seeker"),
         First::Message,
         Phase::ended(partnerEnded, "seeker"),
         {"join s-1", "leave s-1"}},
        {"resume on reconnect, answer first, then its session started and ended",
         resumeOnReconnect,
         startedAndEnded("seeker"),
         First::Answer,
         Phase::ended(partnerEnded, "seeker"),
         {"join s-1", "leave s-1"}},
        {"resume on reconnect, a help request answered first",
         resumeOnReconnect,
         askAnswered,
         First::Message,
         session("s-1", "seeker"),
         {"join s-1"}},
    };
    for (const auto &race : races) {
        SCOPED_TRACE(race.name);
        service.clearRequests();
        launchSignedIn();
        media.clearEvents();
        LogCapture log;
        bool answered = false;
        const Action &action = race.action;
        // The lookup is a GET and every other raced path is a POST.
        service.route(action.path == lookup ? "GET" : "POST", action.path,
                      [&](const FakeRequest &) {
                          // With the message first, it is delivered inside the handler, before the
                          // answer is returned to the client.
                          if (race.first == First::Message)
                              race.message();
                          answered = true;
                          return action.answer;
                      });
        action.start();
        // A lookup after a reconnect tells only the log that its answer was taken.
        const auto taken = [&] {
            return action.path != lookup
                || std::ranges::any_of(log.lines(), [](const LogCapture::Line &line) {
                       return line.text.startsWith("resuming live session")
                           || line.text.startsWith("resume dropped");
                   });
        };
        // Settled means the answer went out, busy is off and, for a lookup, the state has logged
        // what it did with the answer.
        ASSERT_TRUE(waitUntil([&] { return answered && !state->busy() && taken(); }));
        // With the answer first, the message arrives only after the state has taken the answer.
        if (race.first == First::Answer)
            race.message();
        EXPECT_EQ(state->phase(), race.phase);
        EXPECT_EQ(media.events(), race.media);
        EXPECT_EQ(state->lastError(), race.error);
        // Restores routes that a case replaced, such as the 409 refusal and the racing handler,
        // which refers to this iteration's locals.
        routeDefaults();
        routeHelpFlow();
    }
}

TEST_F(HelpFlowTest, RatingReturnsToIdleAtOnceThenRefreshesTheProfile)
{
    const struct
    {
        const char *thumbs;
        std::optional<QString> solved;
        FakeReply reply;
        QJsonObject body;
    } cases[] = {
        {"up", "partly", FakeReply::json(204, {}), {{"thumbs", "up"}, {"solved", "partly"}}},
        {"down", std::nullopt, FakeReply::error(500, "oops", "Down."), {{"thumbs", "down"}}},
    };
    launchSignedIn();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.thumbs);
        enterSession();
        state->endSession();
        ASSERT_TRUE(waitUntil([&] { return state->phase().asEnded() != nullptr; }));
        // The first case answers 204 and the second answers 500. Both return to idle, and neither
        // shows an error.
        service.respond("POST", "/v1/sessions/s-1/rate", c.reply);
        service.respond("GET", "/v1/me",
                        FakeReply::json(200, compact(profileJson(false, "manual", 96))));
        service.clearRequests();
        Assignments assigned(*state);
        state->rate(c.thumbs, c.solved);
        // Rating goes to idle and drops media at once, before any answer.
        EXPECT_EQ(assigned.names(), (QStringList{"phase", "media"}));
        EXPECT_EQ(state->phase(), Phase::idle());
        // The user is assigned once, from the /v1/me answer, whose credit total of 96 shows the
        // refresh.
        ASSERT_TRUE(waitUntil([&] { return assigned.count("user") == 1; }));
        EXPECT_EQ(state->user()->credits.total, 96);
        // Exactly two requests go out, the rating first. A solved value of std::nullopt leaves
        // that field out of the body.
        ASSERT_EQ(service.requests().size(), 2);
        EXPECT_EQ(service.requests()[0].path, "/v1/sessions/s-1/rate");
        EXPECT_EQ(parsed(service.requests()[0].body), c.body);
        EXPECT_EQ(service.requests()[1].path, "/v1/me");
        EXPECT_FALSE(state->lastError());
        routeDefaults();
    }
    // Skipping the rating sends nothing.
    enterSession();
    state->endSession();
    ASSERT_TRUE(waitUntil([&] { return state->phase().asEnded() != nullptr; }));
    service.clearRequests();
    // Skipping the rating goes to idle without a request.
    state->dismissEnded();
    EXPECT_EQ(state->phase(), Phase::idle());
    QCoreApplication::processEvents();
    EXPECT_TRUE(service.requests().isEmpty());
}

TEST_F(HelpFlowTest, ActionsOutsideTheirPhaseDoNothing)
{
    launchSignedIn();
    service.clearRequests();
    // In idle none of these applies, so nothing is assigned.
    const auto idleActions = [&] {
        state->endSession();
        state->rate("up", "yes");
        state->dismissEnded();
        state->cancelRequest();
        state->acceptCard();
        state->passCard();
    };
    Assignments assigned(*state);
    idleActions();
    EXPECT_TRUE(assigned.names().isEmpty());

    // In a session only endSession applies, and it isn't called here; the other actions neither
    // assign nor send anything.
    enterSession();
    assigned.clear();
    state->rate("up", "yes");
    state->dismissEnded();
    state->cancelRequest();
    state->acceptCard();
    state->passCard();
    EXPECT_TRUE(assigned.names().isEmpty());
    QCoreApplication::processEvents();
    EXPECT_TRUE(service.requests().isEmpty());
}

TEST_F(HelpFlowTest, AnswersArrivingAfterSignOutAreDropped)
{
    const struct
    {
        const char *path;
        QByteArray answer;
        std::function<void()> act;
        const char *logLine;
    } cases[] = {
        {"/v1/requests/r-1/accept", compact(sessionJson("s-1", "helper")),
         [this] {
             offerCard();
             state->acceptCard();
         },
         "accepted card dropped after sign-out"},
        {"/v1/requests", R"({"request_id":"r-1","status":"searching"})",
         [this] { state->askForHelp("I need help with pandas", "human"); },
         "help request dropped after sign-out"},
        {"/v1/sessions/s-1/end", compact(endedJson("s-1")),
         [this] {
             enterSession();
             state->endSession();
         },
         "end of session dropped after sign-out"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        service.clearRequests();
        launchSignedIn();
        // The handler signs out before returning its answer, so the answer reaches a state that is
        // already signed out.
        service.route("POST", c.path, [&](const FakeRequest &) {
            state->signOut();
            return FakeReply::json(200, c.answer);
        });
        LogCapture log;
        c.act();
        // Each dropped answer is logged with its own line, and the test waits for that line.
        ASSERT_TRUE(waitUntil([&] {
            return std::ranges::any_of(
                log.lines(), [&](const LogCapture::Line &line) { return line.text == c.logLine; });
        }));
        // The dropped answer leaves the state not busy, idle, without media and without an error.
        EXPECT_FALSE(state->busy());
        EXPECT_FALSE(state->isSignedIn());
        EXPECT_EQ(state->phase(), Phase::idle());
        EXPECT_EQ(state->media(), nullptr);
        EXPECT_FALSE(state->lastError());
    }
    // Only the session entered before the sign-out ever had media.
    EXPECT_EQ(media.events(), (QStringList{"join s-1", "leave s-1"}));
}
