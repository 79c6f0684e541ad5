#include "localservicefixture.h"

#include "api/clientmessage.h"
#include "api/servermessage.h"
#include "realtime/realtimeclient.h"
#include "support/manualscheduler.h"

#include <QElapsedTimer>
#include <QWebSocket>

using namespace quorl;
using namespace quorl::test;

TEST_F(LocalServiceTest, SignsInThroughTheStartPagesRedirect)
{
    serve();
    signIn();
    ASSERT_TRUE(state->user());
    EXPECT_EQ(state->user()->displayName, "Ada Lovelace");
    EXPECT_EQ(state->user()->credits, (Me::Credits{120, 0}));
    EXPECT_FALSE(state->lastError());
    EXPECT_EQ(service->openChannels(), 1);
    // The callback carried the nonce the state object made, and a code of its own.
    ASSERT_EQ(callbacks.size(), 1);
    EXPECT_EQ(callbacks[0].toString(QUrl::RemoveQuery), "quorl://auth/callback");
    EXPECT_EQ(itemOf(callbacks[0], "code").size(), 32);

    // The member's photo is served by the service itself.
    const QUrl photo(*state->user()->photoUrl);
    EXPECT_TRUE(service->baseUrl().isParentOf(photo));
    const Answer picture = call("GET", photo.path().mid(1));
    EXPECT_EQ(picture.status, 200);
    EXPECT_EQ(picture.contentType, "image/png");
}

TEST_F(LocalServiceTest, ASignInCodeWorksOnceAndOnlyWithItsNonce)
{
    serve();
    EXPECT_EQ(call("GET", "v1/auth/linkedin/start?client=mac&nonce=short").status, 400);
    EXPECT_EQ(
        call("GET", "v1/auth/linkedin/start?client=mac&nonce=a%20b%2Fc%3Fdefghijklmnop").status,
        400);

    APIClient api(service->baseUrl());
    const QString nonce = "first-nonce-0123456789";
    const QUrl callback = callbackFor(nonce);
    EXPECT_EQ(itemOf(callback, "nonce"), nonce);
    const QString code = itemOf(callback, "code");
    EXPECT_EQ(refusalOf(api.exchange(code, QString("another-nonce-0123456789"))), "invalid_code");
    // The refused attempt spent the code.
    EXPECT_EQ(refusalOf(api.exchange(code, nonce)), "invalid_code");
    EXPECT_FALSE(api.accessToken());

    const QUrl second = callbackFor(nonce);
    EXPECT_NE(itemOf(second, "code"), code);
    EXPECT_EQ(runTask(api.exchange(itemOf(second, "code"), nonce)).user.id, "u-ada");
    EXPECT_EQ(refusalOf(api.exchange(itemOf(second, "code"), nonce)), "invalid_code");
    EXPECT_EQ(runTask(api.me()).displayName, "Ada Lovelace");
}

TEST_F(LocalServiceTest, AnExpiredAccessTokenIsRefreshedAndBothTokensRotate)
{
    LocalService::Options options = fastOptions();
    options.accessLifetime = 300ms;
    serve(options);
    APIClient &api = signedInClient();
    const QString access = *api.accessToken();
    const QString refresh = *TokenStore::get("refresh");

    waitUntil([] { return false; }, 400ms);
    EXPECT_EQ(call("GET", "v1/me", {}, access).status, 401);
    EXPECT_EQ(runTask(api.me()).id, "u-ada");
    EXPECT_NE(*api.accessToken(), access);
    EXPECT_NE(*TokenStore::get("refresh"), refresh);

    const Answer reused = call("POST", "v1/auth/refresh", {{"refresh", refresh}});
    EXPECT_EQ(reused.status, 401);
    EXPECT_EQ(reused.body["error"]["code"], "invalid_refresh");
}

TEST_F(LocalServiceTest, TheChannelGreetsOnlyTheCurrentAccessTokenAndAnswersWhatTheFlowNeeds)
{
    LocalService::Options options = fastOptions();
    options.cardLifetime = 300ms;
    options.authDeadline = 300ms;
    serve(options);
    APIClient &api = signedInClient();
    ManualScheduler scheduler;
    RealtimeClient client(api, scheduler);
    QList<Connection> states;
    QList<ServerMessage> messages;
    client.onStateChange = [&](Connection connection) { states.append(connection); };
    client.onMessage = [&](const ServerMessage &message) { messages.append(message); };
    const auto latest = [&]<typename T>(std::type_identity<T>) -> std::optional<T> {
        for (auto message = messages.crbegin(); message != messages.crend(); ++message) {
            if (const T *payload = std::get_if<T>(&message->payload))
                return *payload;
        }
        return std::nullopt;
    };
    using Pong = std::type_identity<ServerMessage::Pong>;
    client.connect();
    ASSERT_TRUE(waitUntil([&] { return states.contains(Connection::Online); }));

    scheduler.advance(30s);
    ASSERT_TRUE(waitUntil([&] { return latest(Pong{}).has_value(); }));
    EXPECT_FALSE(latest(Pong{})->available);

    messages.clear();
    ASSERT_TRUE(client.send(ClientMessage::availabilitySet(true, "manual")));
    ASSERT_TRUE(waitUntil(
        [&] { return latest(std::type_identity<ServerMessage::Availability>{}).has_value(); }));
    EXPECT_TRUE(latest(std::type_identity<ServerMessage::Availability>{})->available);
    EXPECT_TRUE(runTask(api.me()).availability->available);
    scheduler.advance(30s);
    ASSERT_TRUE(waitUntil([&] { return latest(Pong{}).has_value(); }));
    EXPECT_TRUE(latest(Pong{})->available);

    // A card comes while the member is available, and the service takes it back at its expiry.
    ASSERT_TRUE(waitUntil([&] { return latest(std::type_identity<RequestCard>{}).has_value(); }));
    const RequestCard card = *latest(std::type_identity<RequestCard>{});
    EXPECT_FALSE(card.seeker.firstName.isEmpty());
    ASSERT_TRUE(waitUntil(
        [&] { return latest(std::type_identity<ServerMessage::CardDismiss>{}).has_value(); }));
    EXPECT_EQ(latest(std::type_identity<ServerMessage::CardDismiss>{}),
              (ServerMessage::CardDismiss{card.requestId, "expired"}));

    // A socket that stays silent is closed, and so is one that brings any other token, without a
    // greeting.
    QWebSocket silent;
    silent.open(RealtimeClient::socketUrl(service->baseUrl()));
    QWebSocket forged;
    QStringList greetings;
    bool closed = false;
    QObject::connect(&forged, &QWebSocket::textMessageReceived,
                     [&](const QString &frame) { greetings.append(frame); });
    QObject::connect(&forged, &QWebSocket::connected, [&] {
        forged.sendTextMessage(
            QString::fromUtf8(ClientMessage::auth(*api.accessToken() + "x").text()));
    });
    QObject::connect(&forged, &QWebSocket::disconnected, [&] { closed = true; });
    forged.open(RealtimeClient::socketUrl(service->baseUrl()));
    ASSERT_TRUE(waitUntil([&] { return closed; }));
    EXPECT_EQ(forged.closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);
    EXPECT_TRUE(greetings.isEmpty());
    ASSERT_TRUE(waitUntil([&] { return silent.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(silent.closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);
    EXPECT_EQ(service->openChannels(), 1);
    EXPECT_TRUE(states.endsWith(Connection::Online));
}

TEST_F(LocalServiceTest, SignOutRevokesBothTokensAndClosesTheChannel)
{
    serve();
    APIClient &api = signedInClient();
    const QString access = *api.accessToken();
    const QString refresh = *TokenStore::get("refresh");
    ManualScheduler scheduler;
    RealtimeClient client(api, scheduler);
    QList<Connection> states;
    client.onStateChange = [&](Connection connection) { states.append(connection); };
    client.connect();
    ASSERT_TRUE(waitUntil([&] { return states.contains(Connection::Online); }));
    EXPECT_EQ(call("GET", "v1/me", {}, access).status, 200);

    runTask(api.logout());
    ASSERT_TRUE(waitUntil([&] { return states.last() == Connection::Offline; }));
    EXPECT_EQ(call("GET", "v1/me", {}, access).status, 401);
    EXPECT_EQ(call("POST", "v1/auth/refresh", {{"refresh", refresh}}).status, 401);
    EXPECT_EQ(service->openChannels(), 0);
}

TEST_F(LocalServiceTest, ASeekerIsHelpedInTheRoomEndsRatesAndPays)
{
    LocalService::Options options = fastOptions();
    options.partnerJoins = true;
    serve(options);
    signIn();

    state->askForHelp("  My pandas merge takes an hour\nand I do not know why  ", "either");
    ASSERT_TRUE(waitUntil([&] {
        return state->phase()
            == Phase::searching("r-1", "Looking for someone Level 5–7 · 4 available",
                                "My pandas merge takes an hour");
    }));
    ASSERT_TRUE(waitUntil([&] { return state->phase().asInSession() != nullptr; }));
    const SessionInfo session = state->phase().asInSession()->info;
    EXPECT_EQ(session.role, "seeker");
    EXPECT_EQ(session.other.firstName, "Grace");
    ASSERT_TRUE(session.livekit);
    EXPECT_EQ(media.events(), QStringList{"join " + session.sessionId});
    EXPECT_EQ(service->liveSessionId(), session.sessionId);
    // The credits for the longest session are held while it runs.
    ASSERT_TRUE(waitUntil([&] { return credits() == Me::Credits{120, 20}; }));
    // The simulated helper is in the session's room, speaking and sharing.
    ASSERT_TRUE(waitUntil([&] { return service->partner() && service->partner()->isSharing(); }));

    // Asking again is refused while the session runs.
    state->askForHelp("Another question about my notebook", "human");
    ASSERT_TRUE(waitUntil([&] { return !state->busy(); }));
    EXPECT_EQ(state->lastError(), "You're already in a session.");
    EXPECT_EQ(state->phase().asInSession()->info, session);

    state->endSession();
    ASSERT_TRUE(waitUntil([&] { return state->phase().asEnded() != nullptr; }));
    const SessionEnded ended = state->phase().asEnded()->ended;
    EXPECT_EQ(ended, (SessionEnded{session.sessionId, 1, 2, "u-ada"}));
    EXPECT_FALSE(service->liveSessionId());
    EXPECT_FALSE(service->partner());

    state->rate("up", "yes");
    EXPECT_TRUE(state->phase().isIdle());
    ASSERT_TRUE(waitUntil([&] { return service->ratingOf(session.sessionId).has_value(); }));
    EXPECT_EQ(service->ratingOf(session.sessionId)->thumbs, "up");
    EXPECT_EQ(service->ratingOf(session.sessionId)->solved, "yes");
    ASSERT_TRUE(waitUntil([&] { return credits() == Me::Credits{118, 0}; }));
    // Ending it again changes nothing.
    const QString access = *TokenStore::get("access");
    const Answer again
        = call("POST", QString("v1/sessions/%1/end").arg(session.sessionId), {}, access);
    EXPECT_EQ(again.body["credits"], 2);
    EXPECT_EQ(call("GET", "v1/me", {}, access).body["credits"],
              (QJsonObject{{"total", 118}, {"held", 0}}));
}

TEST_F(LocalServiceTest, AHelperPassesACardAcceptsTheNextAndTheLimitEndsTheSession)
{
    LocalService::Options options = fastOptions();
    options.cardInterval = 300ms;
    options.sessionLimit = 1500ms;
    serve(options);
    signIn();
    state->setAvailable(true);

    ASSERT_TRUE(waitUntil([&] { return state->incomingCard().has_value(); }));
    const QString passed = state->incomingCard()->requestId;
    state->passCard();
    ASSERT_TRUE(waitUntil(
        [&] { return state->incomingCard() && state->incomingCard()->requestId != passed; }));
    const RequestCard card = *state->incomingCard();
    // A pass is final.
    const Answer late = call("POST", QString("v1/requests/%1/accept").arg(passed), {},
                             *TokenStore::get("access"));
    EXPECT_EQ(late.status, 410);
    EXPECT_EQ(late.body["error"]["code"], "request_gone");
    state->acceptCard();
    ASSERT_TRUE(waitUntil([&] { return state->phase().asInSession() != nullptr; }));
    const SessionInfo session = state->phase().asInSession()->info;
    EXPECT_EQ(session.role, "helper");
    EXPECT_EQ(session.other.firstName, card.seeker.firstName);
    EXPECT_FALSE(state->lastError());

    // No cards come during the session; the limit ends it.
    ASSERT_TRUE(waitUntil([&] { return state->phase().asEnded() != nullptr; }, 5s));
    EXPECT_FALSE(state->incomingCard());
    EXPECT_EQ(state->phase().asEnded()->ended, (SessionEnded{session.sessionId, 1, 2, "limit"}));
    EXPECT_EQ(state->phase().asEnded()->role, "helper");
    ASSERT_TRUE(waitUntil([&] { return credits() == Me::Credits{122, 0}; }));

    state->rate("down", std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return service->ratingOf(session.sessionId).has_value(); }));
    EXPECT_EQ(service->ratingOf(session.sessionId)->thumbs, "down");
    EXPECT_FALSE(service->ratingOf(session.sessionId)->solved);
}

namespace {

struct Fault
{
    const char *name;
    std::function<void(LocalService::Options &)> set;
    std::function<void(LocalServiceTest &)> check;
};

void PrintTo(const Fault &fault, std::ostream *out)
{
    *out << fault.name;
}

class FaultTest : public LocalServiceTest, public ::testing::WithParamInterface<Fault>
{
};

std::vector<Fault> faults()
{
    return {
        {"RefusedExchange", [](LocalService::Options &options) { options.refuseExchange = true; },
         [](LocalServiceTest &t) {
             t.makeState().signIn();
             ASSERT_TRUE(waitUntil([&] { return t.state->lastError().has_value(); }));
             EXPECT_EQ(t.state->lastError(), "Sign-in failed: LinkedIn refused the sign-in.");
             EXPECT_FALSE(t.state->isSignedIn());
         }},
        {"ExpiringRequests", [](LocalService::Options &options) { options.expireRequests = true; },
         [](LocalServiceTest &t) {
             t.signIn();
             t.state->askForHelp("How do I write a good system prompt?", "bot");
             ASSERT_TRUE(waitUntil([&] { return t.state->lastError().has_value(); }));
             EXPECT_EQ(t.state->lastError(), "No one was free. Try again in a bit, or allow bots.");
             EXPECT_TRUE(t.state->phase().isIdle());
         }},
        {"DroppingChannel", [](LocalService::Options &options) { options.channelDrop = 500ms; },
         [](LocalServiceTest &t) {
             t.signIn();
             QList<Connection> states;
             QObject::connect(t.state.get(), &AppState::connectionChanged,
                              [&](Connection connection) { states.append(connection); });
             ASSERT_TRUE(waitUntil(
                 [&] { return states.size() >= 2 && states.last() == Connection::Online; }));
             EXPECT_EQ(states.first(), Connection::Offline);
         }},
        {"SlowAnswers", [](LocalService::Options &options) { options.slowAnswer = 500ms; },
         [](LocalServiceTest &t) {
             QElapsedTimer clock;
             clock.start();
             EXPECT_EQ(t.call("GET", "v1/me").status, 401);
             EXPECT_GE(clock.elapsed(), 450);
         }},
        {"CardStorm", [](LocalService::Options &options) { options.cardStorm = 4; },
         [](LocalServiceTest &t) {
             t.signIn();
             QSet<QString> cards;
             QObject::connect(t.state.get(), &AppState::incomingCardChanged,
                              [&](const std::optional<RequestCard> &card) {
                                  if (card)
                                      cards.insert(card->requestId);
                              });
             t.state->setAvailable(true);
             EXPECT_TRUE(waitUntil([&] { return cards.size() == 4; }, 5s));
         }},
    };
}

} // namespace

TEST_P(FaultTest, ShowsWhatTheSwitchAsksFor)
{
    LocalService::Options options = fastOptions();
    GetParam().set(options);
    serve(options);
    GetParam().check(*this);
}

INSTANTIATE_TEST_SUITE_P(LocalService, FaultTest, ::testing::ValuesIn(faults()),
                         [](const auto &info) { return std::string(info.param.name); });
