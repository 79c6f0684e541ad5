#include "state/appstate.h"

#include "appstatefixture.h"

#include <QUrlQuery>

using namespace quorl;
using namespace quorl::test;
using namespace std::chrono_literals;

namespace {

// The base URL the state object uses, as the sign-in page it opens shows it.
QString baseInUse(AppState &state, FakeUrlOpener &browser)
{
    state.signIn();
    QUrl page = browser.opened().last();
    page.setQuery(QString());
    return page.toString().chopped(QStringLiteral("v1/auth/linkedin/start").size());
}

} // namespace

TEST_F(AppStateTest, StartsSignedOutAndIdle)
{
    makeState();
    EXPECT_FALSE(state->isSignedIn());
    EXPECT_FALSE(state->user());
    EXPECT_FALSE(state->available());
    EXPECT_EQ(state->mode(), "manual");
    EXPECT_EQ(state->connection(), Connection::Offline);
    EXPECT_FALSE(state->helpersInRange());
    EXPECT_FALSE(state->lastError());
    EXPECT_FALSE(state->busy());
    EXPECT_EQ(state->phase(), Phase::idle());
    EXPECT_FALSE(state->incomingCard());
    EXPECT_EQ(state->media(), nullptr);
    EXPECT_EQ(state->serverURL(), service.baseUrl().toString());
    EXPECT_TRUE(service.requests().isEmpty());
}

TEST(AppStateServerURL, AcceptsHttpsAndLoopbackHttpOnly)
{
    const struct
    {
        const char *text;
        const char *accepted; // null: refused
    } cases[] = {
        {"", nullptr},
        {"abc", nullptr},
        {"h", nullptr},
        {"https:", nullptr},
        {"https://", nullptr},
        {"localhost:8080", nullptr},
        {"/v1", nullptr},
        {"http://example.com", nullptr},
        {"http://localhost.example.com", nullptr},
        {"http://10.0.0.1:8080", nullptr},
        {"ftp://example.com", nullptr},
        {"wss://example.com", nullptr},
        {"ws://localhost:8080", nullptr},
        {"https://exa mple.com", nullptr},
        {"https://example.com/api", "https://example.com/api"},
        {"HTTPS://Example.COM", "https://example.com"},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
        {"http://127.3.4.5/", "http://127.3.4.5/"},
        {"http://localhost:8080", "http://localhost:8080"},
        {"http://[::1]:8080/", "http://[::1]:8080/"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<QUrl> url = AppState::acceptedServerURL(QString::fromUtf8(c.text));
        ASSERT_EQ(url.has_value(), c.accepted != nullptr);
        if (c.accepted) {
            EXPECT_EQ(url->toString(), c.accepted);
        }
    }
}

TEST_F(AppStateTest, AServerTextIsTakenOnlyWhenUsable)
{
    const QString start = service.baseUrl().toString();
    const QString refused
        = "Server not changed: use an https:// address, or http:// on this computer only.";
    const struct
    {
        const char *text;
        const char *base; // null: refused, nothing changes but the error line
    } cases[] = {
        {"", "https://api.quorl.app/"},
        {"abc", nullptr},
        {"localhost:8080", nullptr},
        {"http://example.com", nullptr},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080/"},
        {"https://example.com/api", "https://example.com/api/"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        settings->setValue("serverURL", start);
        makeState();
        Assignments assigned(*state);
        state->setServerURL(QString::fromUtf8(c.text));
        const QString kept = c.base ? QString::fromUtf8(c.text) : start;
        const QStringList expected
            = c.base ? QStringList{"serverURL"} : QStringList{"lastError", "serverURL"};
        EXPECT_EQ(assigned.names(), expected);
        EXPECT_EQ(state->serverURL(), kept);
        EXPECT_EQ(settings->value("serverURL"), kept);
        EXPECT_EQ(state->lastError(), c.base ? std::nullopt : std::optional(refused));
        EXPECT_EQ(baseInUse(*state, browser), c.base ? QString::fromUtf8(c.base) : start);
    }
}

TEST_F(AppStateTest, StartupWithAnUnusableStoredTextUsesTheServiceOrigin)
{
    const struct
    {
        const char *stored; // null: nothing stored
        const char *shown;
    } cases[] = {
        {nullptr, "https://api.quorl.app"},
        {"", ""},
        {"abc", "https://api.quorl.app"},
        {"http://example.com", "https://api.quorl.app"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "(nothing)");
        if (c.stored)
            settings->setValue("serverURL", QString::fromUtf8(c.stored));
        else
            settings->remove("serverURL");
        makeState();
        EXPECT_EQ(state->serverURL(), c.shown);
        EXPECT_EQ(baseInUse(*state, browser), "https://api.quorl.app/");
        // Creation writes nothing back.
        EXPECT_EQ(settings->contains("serverURL"), c.stored != nullptr);
    }
}

TEST_F(AppStateTest, SessionMediaFollowsThePhase)
{
    // A running session found at launch starts its media; leaving the session leaves it.
    service.respond("GET", "/v1/sessions/live", FakeReply::json(200, compact(sessionJson("s-1"))));
    launchSignedIn();
    ASSERT_TRUE(waitUntil([&] { return state->media() != nullptr; }));
    EXPECT_EQ(state->phase().asInSession()->info.sessionId, "s-1");
    EXPECT_EQ(media.events(), QStringList{"join s-1"});
    EXPECT_EQ(state->media()->otherName(), "Grace");
    EXPECT_EQ(state->media()->livekit().token, "lk-1");

    Assignments assigned(*state);
    state->signOut();
    EXPECT_EQ(state->phase(), Phase::idle());
    EXPECT_EQ(state->media(), nullptr);
    EXPECT_EQ(media.events(), (QStringList{"join s-1", "leave s-1"}));
    EXPECT_EQ(assigned.count("media"), 1);

    // Idle to idle assigns no media again, and announces it.
    assigned.clear();
    state->signOut();
    EXPECT_EQ(assigned.count("phase"), 1);
    EXPECT_EQ(assigned.count("media"), 1);
    EXPECT_EQ(media.events(), (QStringList{"join s-1", "leave s-1"}));
    // The left media is released on the next turn of the loop.
    EXPECT_TRUE(waitUntil([&] { return media.created().value(0).isNull(); }));
}

TEST_F(AppStateTest, ASessionWithoutMediaCredentialsRunsWithoutMedia)
{
    service.respond("GET", "/v1/sessions/live",
                    FakeReply::json(200, compact(sessionJson("s-1", "helper", false))));
    launchSignedIn();
    ASSERT_TRUE(waitUntil([&] { return state->phase().asInSession() != nullptr; }));
    EXPECT_EQ(state->media(), nullptr);
    EXPECT_EQ(state->lastError(), "No media token for this session.");
    EXPECT_TRUE(media.events().isEmpty());
}

TEST_F(AppStateTest, MediaFailuresReachOnlyTheErrorLine)
{
    service.respond("GET", "/v1/sessions/live", FakeReply::json(200, compact(sessionJson("s-1"))));
    launchSignedIn();
    ASSERT_TRUE(waitUntil([&] { return state->media() != nullptr; }));

    media.latest()->fail("Media failed: no route");
    // The error is written one turn later, not inside the media's own call.
    EXPECT_FALSE(state->lastError());
    ASSERT_TRUE(waitUntil([&] { return state->lastError().has_value(); }));
    EXPECT_EQ(state->lastError(), "Media failed: no route");
    EXPECT_EQ(state->phase().asInSession()->info.sessionId, "s-1");
    EXPECT_EQ(media.events(), QStringList{"join s-1"});

    // A failure reported after the state object is gone changes nothing and does not crash.
    QPointer<FakeMediaFactory::Media> left = media.latest();
    state->signOut();
    state.reset();
    if (left)
        left->fail("Media failed: late");
    QCoreApplication::processEvents();
}
