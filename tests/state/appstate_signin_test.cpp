#include "state/appstate.h"

#include "appstatefixture.h"

#include <QRegularExpression>
#include <QUrlQuery>

using namespace quorl;
using namespace quorl::test;
using namespace std::chrono_literals;

namespace {

const QString unexpected = QStringLiteral("Unexpected sign-in callback; start sign-in from Quorl.");

QString nonceOf(const QUrl &page)
{
    return QUrlQuery(page).queryItemValue("nonce");
}

QString callback(const QString &query)
{
    return QStringLiteral("quorl://auth/callback?") + query;
}

class SignInTest : public AppStateTest
{
protected:
    void SetUp() override
    {
        AppStateTest::SetUp();
        service.respond("POST", "/v1/auth/exchange", exchangeReply());
        makeState();
    }

    static FakeReply exchangeReply()
    {
        const QJsonObject answer{{"access", "a-new"},
                                 {"refresh", "r-new"},
                                 {"expires_in", 3600},
                                 {"user", profileJson(true, "auto")}};
        return FakeReply::json(200, compact(answer));
    }

    QString startSignIn()
    {
        state->signIn();
        return nonceOf(browser.opened().last());
    }

    qsizetype exchanges() const { return service.requestsTo("POST", "/v1/auth/exchange").size(); }
};

} // namespace

TEST_F(SignInTest, OpensTheStartPageWithAFreshNonce)
{
    state->signIn();
    ASSERT_EQ(browser.opened().size(), 1);
    const QString page = browser.opened()[0].toString(QUrl::FullyEncoded);
    const QRegularExpression shape(QRegularExpression::anchoredPattern(
        QRegularExpression::escape(service.baseUrl().toString()
                                   + "v1/auth/linkedin/start?client=mac&nonce=")
        + "[A-Za-z0-9_-]{32}"));
    EXPECT_TRUE(shape.match(page).hasMatch()) << page.toStdString();

    // A base with a path and a query keeps the path; the query becomes the two items alone.
    state->setServerURL("https://example.com/api?lang=en");
    state->signIn();
    const QUrl second = browser.opened().last();
    EXPECT_EQ(second.toString(QUrl::RemoveQuery), "https://example.com/api/v1/auth/linkedin/start");
    const QUrlQuery items(second);
    ASSERT_EQ(items.queryItems().size(), 2);
    EXPECT_EQ(items.queryItems()[0], std::pair(QString("client"), QString("mac")));
    EXPECT_EQ(items.queryItems()[1].first, "nonce");
    EXPECT_NE(nonceOf(second), nonceOf(browser.opened()[0]));

    EXPECT_FALSE(state->busy());
    EXPECT_FALSE(state->lastError());
    EXPECT_TRUE(service.requests().isEmpty());
}

TEST_F(SignInTest, CallbacksThatAreNotOursAreIgnoredSilently)
{
    const QString nonce = startSignIn();
    const QString tail = QStringLiteral("nonce=") + nonce;
    const char *const ignored[] = {
        "https://auth/callback?code=c1&",
        "quorl://other/callback?code=c1&",
        "quorl://auth/callback/?code=c1&",
        "quorl://auth/other?code=c1&",
        "quorl://auth/callback?nocode=c1&",
        "quorl://auth/callback?code&",
        // The scheme and the host exactly as given, not as a URL parser lower-cases them.
        "QUORL://auth/callback?code=c1&",
        "quorl://AUTH/callback?code=c1&",
        "Quorl://Auth/callback?code=c1&",
        "quorl://x@AUTH:80/callback?code=c1&",
    };
    Assignments assigned(*state);
    for (const char *prefix : ignored)
        state->handleIncomingURL(QString::fromUtf8(prefix) + tail);
    state->handleIncomingURL("quorl://auth/callback");
    state->handleIncomingURL("quorl://auth/callback?");
    EXPECT_TRUE(assigned.names().isEmpty());
    QCoreApplication::processEvents();
    EXPECT_EQ(exchanges(), 0);

    // The sign-in is still pending: its callback goes through, with an empty code.
    state->handleIncomingURL(callback("code=&" + tail));
    EXPECT_TRUE(state->busy());
    ASSERT_TRUE(waitUntil([&] { return state->isSignedIn(); }));
    EXPECT_EQ(parsed(service.requestsTo("POST", "/v1/auth/exchange")[0].body),
              (QJsonObject{{"code", ""}, {"nonce", nonce}}));
}

TEST_F(SignInTest, CallbacksWithAForeignNonceAreRefused)
{
    const QString nonce = startSignIn();
    const QString refused[] = {
        "code=c1",
        "code=c1&nonce",
        "code=c1&nonce=",
        "code=c1&nonce=other",
        "code=c1&nonce=" + nonce.toLower(),
        "code=c1&nonce=other&nonce=" + nonce,
    };
    Assignments assigned(*state);
    for (const QString &query : refused) {
        SCOPED_TRACE(query.toStdString());
        assigned.clear();
        state->handleIncomingURL(callback(query));
        EXPECT_EQ(assigned.names(), QStringList{"lastError"});
        EXPECT_EQ(state->lastError(), unexpected);
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(exchanges(), 0);

    // None of them cancelled the sign-in in progress; the first "nonce" item is the one read.
    state->handleIncomingURL(callback("code=c1&nonce=" + nonce + "&nonce=other"));
    ASSERT_TRUE(waitUntil([&] { return state->isSignedIn(); }));
    EXPECT_FALSE(state->lastError());
}

TEST_F(SignInTest, ACallbackWithoutASignInInProgressIsRefused)
{
    state->handleIncomingURL(callback("code=c1&nonce=abc"));
    EXPECT_EQ(state->lastError(), unexpected);
    EXPECT_FALSE(state->busy());
}

TEST_F(SignInTest, EachNonceIsAcceptedOnceAndOnlyTheLatestCounts)
{
    const QString first = startSignIn();
    const QString second = startSignIn();
    state->handleIncomingURL(callback("code=c1&nonce=" + first));
    EXPECT_EQ(state->lastError(), unexpected);

    state->handleIncomingURL(callback("code=c2&nonce=" + second));
    ASSERT_TRUE(waitUntil([&] { return state->isSignedIn(); }));
    state->handleIncomingURL(callback("code=c2&nonce=" + second));
    EXPECT_EQ(state->lastError(), unexpected);
    QCoreApplication::processEvents();
    EXPECT_EQ(exchanges(), 1);
}

TEST_F(SignInTest, ASuccessfulExchangeSignsInThenWiresTheChannel)
{
    const QString nonce = startSignIn();
    state->handleIncomingURL(callback("code=c1&nonce=other")); // leaves an error line to clear
    Assignments assigned(*state);
    state->handleIncomingURL(callback("code=c1&nonce=" + nonce));
    EXPECT_EQ(assigned.names(), QStringList{"busy"});
    EXPECT_TRUE(state->busy());

    ASSERT_TRUE(waitUntil([&] { return !state->busy(); }));
    // The channel's reports follow one turn later.
    EXPECT_EQ(assigned.names().mid(0, 6),
              (QStringList{"busy", "user", "available", "mode", "lastError", "busy"}));
    EXPECT_EQ(state->user()->id, "u-ada");
    EXPECT_TRUE(state->available());
    EXPECT_EQ(state->mode(), "auto");
    EXPECT_FALSE(state->lastError());
    EXPECT_EQ(TokenStore::get("refresh"), "r-new");

    // The channel comes online with the new token, the statistics are fetched at once, and the
    // switch that the profile turned on is sent before a running session is looked for.
    ASSERT_TRUE(waitUntil([&] { return state->connection() == Connection::Online; }));
    EXPECT_EQ(parsed(service.framesReceived().value(0)),
              (QJsonObject{{"type", "auth"}, {"access", "a-new"}}));
    ASSERT_TRUE(waitUntil([&] { return state->helpersInRange() == 4; }));
    ASSERT_TRUE(waitUntil([&] { return !framesOfType("availability.set").isEmpty(); }));
    EXPECT_EQ(framesOfType("availability.set")[0],
              (QJsonObject{{"type", "availability.set"}, {"available", true}, {"mode", "auto"}}));
    ASSERT_TRUE(
        waitUntil([&] { return !service.requestsTo("GET", "/v1/sessions/live").isEmpty(); }));
}

TEST_F(SignInTest, AFailedExchangeSpendsTheNonce)
{
    const struct
    {
        FakeReply reply;
        const char *error;
    } cases[] = {
        {FakeReply::error(400, "bad_code", "That sign-in link has expired."),
         "Sign-in failed: That sign-in link has expired."},
        {FakeReply::error(401, "unauthorized", "No."), "Sign-in failed: Not signed in."},
        {FakeReply::json(200, R"({"access":"a"})"), nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reply.body.toStdString());
        service.enqueue("POST", "/v1/auth/exchange", c.reply);
        const QString nonce = startSignIn();
        state->handleIncomingURL(callback("code=c1&nonce=" + nonce));
        ASSERT_TRUE(waitUntil([&] { return !state->busy(); }));
        EXPECT_FALSE(state->isSignedIn());
        ASSERT_TRUE(state->lastError());
        if (c.error)
            EXPECT_EQ(state->lastError(), c.error);
        else
            EXPECT_TRUE(state->lastError()->startsWith("Sign-in failed: "));
        state->handleIncomingURL(callback("code=c1&nonce=" + nonce));
        EXPECT_EQ(state->lastError(), unexpected);
    }
    EXPECT_EQ(service.connectionAttempts(), 0);
}

TEST_F(SignInTest, SignOutDuringASessionResetsTheMemberButKeepsTheErrorLine)
{
    service.respond("GET", "/v1/sessions/live", FakeReply::json(200, compact(sessionJson("s-1"))));
    const QString nonce = startSignIn();
    state->handleIncomingURL(callback("code=c1&nonce=" + nonce));
    ASSERT_TRUE(waitUntil([&] { return state->media() != nullptr; }));
    ASSERT_TRUE(waitUntil([&] { return state->helpersInRange().has_value(); }));
    media.latest()->fail("Media failed: no route");
    ASSERT_TRUE(waitUntil([&] { return state->lastError().has_value(); }));
    const QString pending = startSignIn();

    Assignments assigned(*state);
    state->signOut();
    EXPECT_EQ(assigned.names(),
              (QStringList{"user", "available", "connection", "helpersInRange", "phase", "media",
                           "incomingCard"}));
    EXPECT_FALSE(state->isSignedIn());
    EXPECT_FALSE(state->available());
    EXPECT_EQ(state->mode(), "auto");
    EXPECT_EQ(state->connection(), Connection::Offline);
    EXPECT_FALSE(state->helpersInRange());
    EXPECT_EQ(state->phase(), Phase::idle());
    EXPECT_FALSE(state->incomingCard());
    EXPECT_EQ(media.events(), (QStringList{"join s-1", "leave s-1"}));
    EXPECT_EQ(state->lastError(), "Media failed: no route");

    // The service hears of it in the background; the channel is closed for good; the session is
    // not ended; the tokens go once the logout is answered.
    ASSERT_TRUE(waitUntil([&] { return !TokenStore::get("refresh"); }));
    EXPECT_EQ(parsed(service.requestsTo("POST", "/v1/auth/logout").value(0).body),
              (QJsonObject{{"refresh", "r-new"}}));
    ASSERT_TRUE(waitUntil([&] { return service.openSockets() == 0; }));
    scheduler.advance(60s);
    EXPECT_EQ(service.connectionAttempts(), 1);
    EXPECT_TRUE(service.requestsTo("POST", "/v1/sessions/s-1/end").isEmpty());
    EXPECT_EQ(state->connection(), Connection::Offline);

    // The sign-in started before the sign-out is still pending.
    state->handleIncomingURL(callback("code=c3&nonce=" + pending));
    ASSERT_TRUE(waitUntil([&] { return state->isSignedIn(); }));
}

TEST_F(SignInTest, AnExchangeAnsweredAfterSignOutDoesNotSignIn)
{
    const QString nonce = startSignIn();
    service.route("POST", "/v1/auth/exchange", [&](const FakeRequest &) {
        state->signOut();
        return exchangeReply();
    });
    LogCapture log;
    state->handleIncomingURL(callback("code=c1&nonce=" + nonce));
    ASSERT_TRUE(waitUntil([&] { return !state->busy(); }));
    EXPECT_FALSE(state->isSignedIn());
    EXPECT_FALSE(state->lastError());
    EXPECT_EQ(state->connection(), Connection::Offline);
    // The tokens that the late answer carried are revoked, not kept for the next launch.
    ASSERT_TRUE(
        waitUntil([&] { return service.requestsTo("POST", "/v1/auth/logout").size() == 1; }));
    EXPECT_EQ(parsed(service.requestsTo("POST", "/v1/auth/logout")[0].body),
              (QJsonObject{{"refresh", "r-new"}}));
    ASSERT_TRUE(waitUntil([&] { return !TokenStore::get("refresh"); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(service.connectionAttempts(), 0);
    EXPECT_TRUE(service.requestsTo("GET", "/v1/availability/stats").isEmpty());
}
