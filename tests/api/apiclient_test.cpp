/*
 * Exercises APIClient against a FakeService listening on localhost. Each test scripts replies by
 * method and path, puts tokens into the TokenStore, builds a client, and drives its coroutine
 * tasks to completion with runTask. It then checks the requests the service recorded, the APIError
 * or DecodeError thrown, and the tokens left both in the client and in the store. StreamingAnswer
 * is a bare TCP server used where a reply must be far too large to script in memory; it also
 * samples the process heap while it writes. The tests cover how statuses map to errors, headers, a
 * shared token refresh and its failures, races between sign-in, sign-out and refresh, cut-off,
 * chunked and oversized answers, and destroying the client with calls still in flight.
 */
#include "api/apiclient.h"

#include "api/decodeerror.h"
#include "api/tokenstore.h"
#include "support/benchfigure.h"
#include "support/fakeservice.h"
#include "support/memoryuse.h"
#include "support/runtask.h"
#include "support/scratchtokenstore.h"

#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

namespace quorl {

// GoogleTest finds this overload by argument-dependent lookup in quorl, so a failed EXPECT_EQ on
// two APIErrors prints the kind as an integer and the text from what().
void PrintTo(const APIError &error, std::ostream *out)
{
    *out << "APIError(" << int(error.kind()) << ", " << error.what() << ")";
}

} // namespace quorl

using namespace quorl;
using namespace quorl::test;
using namespace std::chrono_literals;

namespace {

// A profile with every key the record needs; the "missing key" case in StatusTable shows that an
// object holding only "id" does not decode.
const QByteArray meJson = R"({"id":"u1","display_name":"Ada Lovelace","first_name":"Ada",
    "email_verified":true,"rating":4.5,"level":3,"verification_tier":1,
    "credits":{"total":10,"held":2}})";
const QByteArray sessionJson = R"({"session_id":"s1","role":"seeker",
    "other":{"id":"u2","first_name":"Grace","level":5},"rate":2,"max_minutes":30,
    "started_at":"2024-05-01T12:00:00.250Z"})";
const QByteArray endedJson
    = R"({"session_id":"s1","billed_minutes":4,"credits":8,"ended_by":"u1"})";

// The arguments are pasted in unescaped, so they must not contain quotes; tokensJson("a2", "r2")
// gives {"access":"a2","refresh":"r2","expires_in":900}.
QByteArray tokensJson(const char *access, const char *refresh)
{
    return QByteArray(R"({"access":")") + access + R"(","refresh":")" + refresh
        + R"(","expires_in":900})";
}

// Adds a "user" object to the token answer; ExchangeStoresTokensOnlyWhenTheAnswerDecodes shows an
// exchange answer without it fails to decode.
QByteArray exchangeJson(const char *access, const char *refresh)
{
    return QByteArray(R"({"access":")") + access + R"(","refresh":")" + refresh
        + R"(","expires_in":900,"user":)" + meJson + "}";
}

// An empty or non-JSON body parses to a null document, whose object() is empty, so comparing
// against {} means "no JSON object was sent".
QJsonObject bodyOf(const FakeRequest &request)
{
    return QJsonDocument::fromJson(request.body).object();
}

class APIClientTest : public ::testing::Test
{
protected:
    // ASSERT_TRUE inside SetUp stops the test before its body runs if the scratch store is
    // unusable or the service cannot listen.
    void SetUp() override
    {
        ASSERT_TRUE(tokens.isValid());
        ASSERT_TRUE(service.listen());
    }

    // Both tokens are written before the client is constructed, and the tests expect the client to
    // report them straight away; std::nullopt leaves that token absent.
    std::unique_ptr<APIClient> clientWith(std::optional<QString> access,
                                          std::optional<QString> refresh)
    {
        TokenStore::set(QStringLiteral("access"), access);
        TokenStore::set(QStringLiteral("refresh"), refresh);
        return std::make_unique<APIClient>(service.baseUrl());
    }

    // Reads the store directly, so a test can check what persists apart from the client's
    // in-memory copy.
    static std::optional<QString> stored(const char *key)
    {
        return TokenStore::get(QString::fromLatin1(key));
    }

    ScratchTokenStore tokens;
    FakeService service;
};

// Answers each request with `head` and then `bodyBytes` of body, plain or in chunks, written as
// fast as the connection takes them; samples this process's live heap as it writes.
class StreamingAnswer : public QObject
{
public:
    // Listens on any free localhost port; url() reports the port the system chose.
    StreamingAnswer(QByteArray head, qint64 bodyBytes, bool chunked)
        : m_head(std::move(head))
        , m_bodyBytes(bodyBytes)
        , m_chunked(chunked)
    {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            QTcpSocket *socket = m_server.nextPendingConnection();
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            // The request may arrive in pieces, so bytes pile up in m_request until the blank line
            // ending the headers shows up; m_sent < 0 makes sure the head is written, and writing
            // starts, only once.
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
                m_request += socket->readAll();
                if (m_request.contains("\r\n\r\n") && m_sent < 0) {
                    m_sent = 0;
                    socket->write(m_head);
                    pump(socket);
                }
            });
            // Each drain of the socket's write buffer refills it, so writing keeps pace with the
            // reader.
            connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] { pump(socket); });
        });
    }

    QUrl url() const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(m_server.serverPort()));
    }
    qint64 peakLiveHeap() const { return m_peak; }

private:
    // Refills the socket a 64 KiB piece at a time, but only while less than four pieces (256 KiB)
    // are queued, so the server's own buffers add little to the heap it measures. In chunked mode
    // each piece is framed by its size in hex, for example 65536 bytes as "10000", and a 1024-byte
    // body goes out as one "400" chunk. Once the last byte is queued it sends the terminating zero
    // chunk and closes. Writing also stops once the client has disconnected.
    void pump(QTcpSocket *socket)
    {
        static const QByteArray piece(64 * 1024, 'x');
        m_peak = std::max(m_peak, MemoryUse::liveHeapBytes());
        while (m_sent >= 0 && m_sent < m_bodyBytes && socket->bytesToWrite() < 4 * piece.size()
               && socket->state() == QAbstractSocket::ConnectedState) {
            const QByteArray data
                = piece.left(std::min<qint64>(piece.size(), m_bodyBytes - m_sent));
            socket->write(m_chunked ? QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n"
                                    : data);
            m_sent += data.size();
            if (m_sent == m_bodyBytes) {
                if (m_chunked)
                    socket->write("0\r\n\r\n");
                socket->disconnectFromHost();
            }
        }
    }

    QTcpServer m_server;
    QByteArray m_head;
    qint64 m_bodyBytes;
    bool m_chunked;
    QByteArray m_request;
    // -1 means the head has not been sent yet; from then on it counts the body bytes queued.
    qint64 m_sent = -1;
    qint64 m_peak = 0;
};

// Only an APIError is caught here, so a DecodeError or anything else still escapes to the caller.
// When the task succeeds it records a failure and returns an empty transport error, so the caller
// still has a value to compare.
template<typename T> APIError apiErrorOf(QCoro::Task<T> task)
{
    try {
        runTask(std::move(task));
    } catch (const APIError &error) {
        return error;
    }
    ADD_FAILURE() << "expected an APIError";
    return APIError::transport(QString());
}

} // namespace

// One table drives three kinds of call: me() decodes a record, cancelRequest() expects no value,
// and exchange() is sent without authentication.
TEST_F(APIClientTest, StatusTable)
{
    enum class Call { Record, Empty, Unauthenticated };
    enum class Outcome { Value, Transport, Server, Unauthorized, Decode };
    // Cases worth reading together: a 204 or empty body is an "empty" transport error only where a
    // record is expected. An error body counts as a server error only with a string code and a
    // message; otherwise the status text "HTTP n" is used. A 401 becomes Unauthorized only when it
    // carries an error body.
    const struct
    {
        const char *name;
        Call call;
        FakeReply reply;
        Outcome outcome;
        QString text; // transport text or server message
    } cases[] = {
        {"record", Call::Record, FakeReply::json(200, meJson), Outcome::Value, {}},
        {"record from 201", Call::Record, FakeReply::json(201, meJson), Outcome::Value, {}},
        {"empty 200 for record", Call::Record, FakeReply::json(200, ""), Outcome::Transport,
         "empty"},
        {"204 for record", Call::Record, FakeReply::json(204, ""), Outcome::Transport, "empty"},
        {"204 for nothing", Call::Empty, FakeReply::json(204, ""), Outcome::Value, {}},
        {"any body for nothing", Call::Empty, FakeReply::json(200, "<html>"), Outcome::Value, {}},
        {"missing key", Call::Record, FakeReply::json(200, R"({"id":"u1"})"), Outcome::Decode, {}},
        {"not json", Call::Record, FakeReply::json(200, "<html>"), Outcome::Decode, {}},
        {"error body", Call::Record, FakeReply::error(500, "in_session", "Already in a session."),
         Outcome::Server, "Already in a session."},
        {"error body on nothing", Call::Empty, FakeReply::error(409, "gone", "Request gone."),
         Outcome::Server, "Request gone."},
        {"html 502", Call::Record, FakeReply::json(502, "<html>bad gateway</html>"),
         Outcome::Transport, "HTTP 502"},
        {"empty 404", Call::Empty, FakeReply::json(404, ""), Outcome::Transport, "HTTP 404"},
        {"error body lacking message", Call::Record,
         FakeReply::json(400, R"({"error":{"code":"x"}})"), Outcome::Transport, "HTTP 400"},
        {"error body with null code", Call::Record,
         FakeReply::json(400, R"({"error":{"code":null,"message":"m"}})"), Outcome::Transport,
         "HTTP 400"},
        {"401 error body without auth",
         Call::Unauthenticated,
         FakeReply::error(401, "bad_code", "Code expired."),
         Outcome::Unauthorized,
         {}},
        {"401 plain without auth", Call::Unauthenticated, FakeReply::json(401, ""),
         Outcome::Transport, "HTTP 401"},
        {"redirect not followed", Call::Record,
         FakeReply{.status = 307, .headers = {{"Location", "/v1/elsewhere"}}}, Outcome::Transport,
         "HTTP 307"},
    };
    // The same reply is registered on all three routes, so whichever call the case makes receives
    // it; each case also gets a fresh client.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        service.clearRequests();
        service.respond("GET", "/v1/me", c.reply);
        service.respond("POST", "/v1/requests/r1/cancel", c.reply);
        service.respond("POST", "/v1/auth/exchange", c.reply);
        auto client = clientWith(QStringLiteral("a1"), QStringLiteral("r1"));
        auto run = [&] {
            switch (c.call) {
            case Call::Record:
                runTask(client->me());
                break;
            case Call::Empty:
                runTask(client->cancelRequest(QStringLiteral("r1")));
                break;
            case Call::Unauthenticated:
                runTask(client->exchange(QStringLiteral("code"), std::nullopt));
                break;
            }
        };
        switch (c.outcome) {
        case Outcome::Value:
            EXPECT_NO_THROW(run());
            break;
        case Outcome::Decode:
            EXPECT_THROW(run(), DecodeError);
            break;
        default:
            try {
                run();
                ADD_FAILURE() << "no error";
            } catch (const APIError &error) {
                const auto kind = c.outcome == Outcome::Server ? APIError::Kind::Server
                    : c.outcome == Outcome::Transport          ? APIError::Kind::Transport
                                                               : APIError::Kind::Unauthorized;
                EXPECT_EQ(error.kind(), kind);
                // An Unauthorized error carries fixed text, not the server's message "Code
                // expired.".
                if (c.outcome == Outcome::Unauthorized)
                    EXPECT_EQ(error.description(), "Not signed in.");
                else
                    EXPECT_EQ(error.description(), c.text);
            }
        }
        // None of these replies may start a refresh, not even the 401 on the unauthenticated
        // exchange, and the 307 must not be followed to its Location.
        EXPECT_TRUE(service.requestsTo("POST", "/v1/auth/refresh").isEmpty());
        EXPECT_TRUE(service.requestsTo("GET", "/v1/elsewhere").isEmpty());
    }
}

// The server's code and message both reach the caller unchanged inside the APIError.
TEST_F(APIClientTest, ServerErrorCodeReachesTheCaller)
{
    service.respond("POST", "/v1/requests", FakeReply::error(500, "in_session", "Finish first."));
    auto client = clientWith(QStringLiteral("a1"), QStringLiteral("r1"));
    const APIError error
        = apiErrorOf(client->createRequest(QStringLiteral("help me please"), "human"));
    EXPECT_EQ(error, APIError::server("in_session", "Finish first."));
}

// The client header goes on every request. The bearer token goes only on authenticated calls.
// Content-Type and a body appear only on requests that carry one.
TEST_F(APIClientTest, HeadersFollowBodyAndAuthentication)
{
    service.respond("GET", "/v1/me", FakeReply::json(200, meJson));
    service.respond("POST", "/v1/auth/exchange", FakeReply::json(200, exchangeJson("a2", "r2")));
    auto client = clientWith(QStringLiteral("a1"), QStringLiteral("r1"));

    runTask(client->me());
    runTask(client->exchange(QStringLiteral("c"), std::nullopt));

    const FakeRequest get = service.requestsTo("GET", "/v1/me").value(0);
    EXPECT_EQ(get.header("X-Quorl-Client"), "mac/0.1.0");
    EXPECT_EQ(get.header("Authorization"), "Bearer a1");
    EXPECT_FALSE(get.hasHeader("Content-Type"));
    EXPECT_TRUE(get.body.isEmpty());

    const FakeRequest post = service.requestsTo("POST", "/v1/auth/exchange").value(0);
    EXPECT_EQ(post.header("X-Quorl-Client"), "mac/0.1.0");
    EXPECT_EQ(post.header("Content-Type"), "application/json");
    EXPECT_FALSE(post.hasHeader("Authorization"));
}

// A stored refresh token does not help here: with no access token the call fails as Unauthorized
// and no request goes out, not even a refresh.
TEST_F(APIClientTest, AuthenticatedCallWithoutAccessTokenSendsNothing)
{
    auto client = clientWith(std::nullopt, QStringLiteral("r1"));
    EXPECT_TRUE(client->hasRefreshToken());
    EXPECT_EQ(apiErrorOf(client->me()).kind(), APIError::Kind::Unauthorized);
    EXPECT_TRUE(service.requests().isEmpty());
}

// Only a request bearing a2 succeeds, and the refresh answer is held back 100 ms so that all three
// 401s arrive while it is pending.
TEST_F(APIClientTest, ConcurrentUnauthorisedCallsShareOneRefresh)
{
    service.route("GET", "/v1/me", [](const FakeRequest &request) {
        return request.header("Authorization") == "Bearer a2"
            ? FakeReply::json(200, meJson)
            : FakeReply::error(401, "expired", "Token expired.");
    });
    service.respond("POST", "/v1/auth/refresh",
                    FakeReply{.status = 200, .body = tokensJson("a2", "r2"), .delay = 100ms});
    auto client = clientWith(QStringLiteral("a1"), QStringLiteral("r1"));

    // All three tasks are created before any is awaited, so their calls overlap and all of them
    // wait on one refresh.
    auto all = [&]() -> QCoro::Task<int> {
        auto first = client->me();
        auto second = client->me();
        auto third = client->me();
        co_await first;
        co_await second;
        co_await third;
        co_return 3;
    };
    EXPECT_EQ(runTask(all()), 3);

    const auto refreshes = service.requestsTo("POST", "/v1/auth/refresh");
    ASSERT_EQ(refreshes.size(), 1);
    // The refresh sends only the refresh token, in the body, and no Authorization header.
    EXPECT_EQ(bodyOf(refreshes[0]), QJsonObject({{"refresh", "r1"}}));
    EXPECT_FALSE(refreshes[0].hasHeader("Authorization"));
    const auto calls = service.requestsTo("GET", "/v1/me");
    // Six calls: the first three carry a1 and fail, and the retries at indices 3 to 5 carry the
    // refreshed a2.
    ASSERT_EQ(calls.size(), 6);
    for (int i = 3; i < 6; ++i)
        EXPECT_EQ(calls[i].header("Authorization"), "Bearer a2");
    EXPECT_EQ(client->accessToken(), "a2");
    EXPECT_EQ(stored("access"), "a2");
    EXPECT_EQ(stored("refresh"), "r2");
}

// A refusal (401, or 400 even without a body) drops both tokens and emits tokensDropped once, and
// every later call then fails at once. Any other failure, including a time-out or an answer that
// does not decode, keeps both tokens and hands the waiting call the refresh's own error.
TEST_F(APIClientTest, AFailedRefreshDeletesTheTokensOnlyWhenTheServiceRefusedIt)
{
    FakeReply late = FakeReply::json(200, tokensJson("a2", "r2"));
    // Held back 60 s while the "time-out" case gives the client 1 s, so the refresh is cancelled
    // and fails as "Operation canceled".
    late.delay = 60s;
    const struct
    {
        const char *name;
        FakeReply refresh;
        bool refused;
        std::optional<APIError> failure; // of the waiting call; none: the decoder's error
        std::chrono::milliseconds timeout = 60s;
    } cases[] = {
        {"refused", FakeReply::error(401, "unauthorized", "Revoked."), true,
         APIError::unauthorized()},
        {"refused without a body", FakeReply::json(400, {}), true, APIError::unauthorized()},
        {"server error", FakeReply::error(500, "boom", "Broken."), false,
         APIError::server("boom", "Broken.")},
        {"gateway error without a body", FakeReply::json(502, {}), false,
         APIError::transport("HTTP 502")},
        {"dropped connection", FakeReply{.drop = true}, false,
         APIError::transport("Connection closed")},
        {"time-out", late, false, APIError::transport("Operation canceled"), 1s},
        {"undecodable answer", FakeReply::json(200, R"({"access":"a2"})"), false, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        service.clearRequests();
        service.respond("GET", "/v1/me", FakeReply::error(401, "expired", "Token expired."));
        service.respond("POST", "/v1/auth/refresh", c.refresh);
        service.respond(
            "GET", "/v1/availability/stats",
            FakeReply::json(200, R"({"available_count_in_window":3,"window":{"min":1,"max":5}})"));
        TokenStore::set(QStringLiteral("access"), QStringLiteral("a1"));
        TokenStore::set(QStringLiteral("refresh"), QStringLiteral("r1"));
        // Built directly rather than through clientWith so the case's timeout can be passed in.
        APIClient client(service.baseUrl(), c.timeout);
        int dropped = 0;
        QObject::connect(&client, &APIClient::tokensDropped, [&] { ++dropped; });

        if (c.failure)
            EXPECT_EQ(apiErrorOf(client.me()), *c.failure);
        else
            EXPECT_THROW(runTask(client.me()), DecodeError);
        // Each case makes exactly one refresh attempt; the waiting call is not retried after it
        // fails.
        EXPECT_EQ(service.requestsTo("POST", "/v1/auth/refresh").size(), 1);
        EXPECT_EQ(dropped, c.refused ? 1 : 0);
        // The expected value of a token: gone after a refusal, otherwise still the original.
        const auto kept = [&](const char *token) {
            return c.refused ? std::nullopt : std::optional(QString::fromLatin1(token));
        };
        EXPECT_EQ(client.accessToken(), kept("a1"));
        EXPECT_EQ(client.hasRefreshToken(), !c.refused);
        EXPECT_EQ(stored("access"), kept("a1"));
        EXPECT_EQ(stored("refresh"), kept("r1"));

        // Refused, every later call fails at once; otherwise the next one goes out as before.
        service.clearRequests();
        if (c.refused) {
            EXPECT_EQ(apiErrorOf(client.stats()).kind(), APIError::Kind::Unauthorized);
            EXPECT_TRUE(service.requests().isEmpty());
        } else {
            EXPECT_NO_THROW(runTask(client.stats()));
            const auto sent = service.requestsTo("GET", "/v1/availability/stats");
            EXPECT_EQ(sent.value(0).header("Authorization"), "Bearer a1");
        }
    }
}

// The retry after a successful refresh gets 401 again. The call then fails as Unauthorized without
// a second refresh, making two me requests in all, and the refreshed tokens stay stored.
TEST_F(APIClientTest, RepeatedUnauthorisedAfterRefreshFailsWithoutSecondRefresh)
{
    service.respond("GET", "/v1/me", FakeReply::error(401, "expired", "Token expired."));
    service.respond("POST", "/v1/auth/refresh", FakeReply::json(200, tokensJson("a2", "r2")));
    auto client = clientWith(QStringLiteral("a1"), QStringLiteral("r1"));

    EXPECT_EQ(apiErrorOf(client->me()).kind(), APIError::Kind::Unauthorized);
    EXPECT_EQ(service.requestsTo("POST", "/v1/auth/refresh").size(), 1);
    EXPECT_EQ(service.requestsTo("GET", "/v1/me").size(), 2);
    EXPECT_EQ(stored("access"), "a2");
}

// Replies are queued and served in order: the first lacks "user" and must store nothing, the
// second decodes and stores a3 and r3.
TEST_F(APIClientTest, ExchangeStoresTokensOnlyWhenTheAnswerDecodes)
{
    service.enqueue("POST", "/v1/auth/exchange", FakeReply::json(200, tokensJson("a2", "r2")));
    service.enqueue("POST", "/v1/auth/exchange", FakeReply::json(200, exchangeJson("a3", "r3")));
    auto client = clientWith(std::nullopt, std::nullopt);

    EXPECT_THROW(runTask(client->exchange(QStringLiteral("c1"), std::nullopt)), DecodeError);
    EXPECT_FALSE(stored("access"));
    EXPECT_FALSE(client->hasRefreshToken());

    const ExchangeResponse answer
        = runTask(client->exchange(QStringLiteral("c2"), QStringLiteral("n2")));
    EXPECT_EQ(answer.user.id, "u1");
    EXPECT_EQ(client->accessToken(), "a3");
    EXPECT_EQ(stored("access"), "a3");
    EXPECT_EQ(stored("refresh"), "r3");

    const auto sent = service.requestsTo("POST", "/v1/auth/exchange");
    // A missing nonce is left out of the body entirely rather than sent as null.
    EXPECT_EQ(bodyOf(sent[0]), QJsonObject({{"code", "c1"}}));
    EXPECT_EQ(bodyOf(sent[1]), QJsonObject({{"code", "c2"}, {"nonce", "n2"}}));
}

// A 500 from logout still clears both tokens. The request sends the refresh token in the body and
// no bearer header.
TEST_F(APIClientTest, LogoutForgetsTokensWhateverTheAnswer)
{
    service.respond("POST", "/v1/auth/logout", FakeReply::error(500, "boom", "Broken."));
    auto client = clientWith(QStringLiteral("a1"), QStringLiteral("r1"));
    runTask(client->logout());
    const auto sent = service.requestsTo("POST", "/v1/auth/logout");
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(bodyOf(sent[0]), QJsonObject({{"refresh", "r1"}}));
    EXPECT_FALSE(sent[0].hasHeader("Authorization"));
    EXPECT_FALSE(stored("access"));
    EXPECT_FALSE(stored("refresh"));

    service.clearRequests();
    // Without a refresh token nothing is sent at all, yet the access token is still cleared.
    auto withoutRefresh = clientWith(QStringLiteral("a1"), std::nullopt);
    runTask(withoutRefresh->logout());
    EXPECT_TRUE(service.requests().isEmpty());
    EXPECT_FALSE(stored("access"));
}

// Every endpoint is called once in a fixed order, and the service's record must match it request
// by request.
TEST_F(APIClientTest, EndpointsSendTheirMethodPathBodyAndAuthentication)
{
    service.respond("PUT", "/v1/availability",
                    FakeReply::json(200, R"({"available":false,"mode":"auto","tags":["x"],
                                            "max_session_minutes":20})"));
    service.respond("GET", "/v1/availability/stats",
                    FakeReply::json(200, R"({"available_count_in_window":4,
                                            "window":{"min":3,"max":5}})"));
    service.respond("POST", "/v1/requests",
                    FakeReply::json(200, R"({"request_id":"q1","status":"searching"})"));
    service.respond("POST", "/v1/requests/q1/accept", FakeReply::json(200, sessionJson));
    service.respond("POST", "/v1/sessions/s1/end", FakeReply::json(200, endedJson));
    service.respond("GET", "/v1/me", FakeReply::json(200, meJson));
    service.respond("POST", "/v1/requests/q1/cancel", FakeReply::json(200, ""));
    service.respond("POST", "/v1/requests/q1/pass", FakeReply::json(200, ""));
    service.respond("POST", "/v1/sessions/s1/rate", FakeReply::json(200, "{}"));
    auto client = clientWith(QStringLiteral("a1"), QStringLiteral("r1"));

    const Me::Availability availability
        = runTask(client->setAvailability(true, QStringLiteral("manual")));
    // The call sent available=true, but the result is decoded from the reply's false.
    EXPECT_FALSE(availability.available); // the service's view, not what was sent
    EXPECT_EQ(availability.mode, "auto");
    EXPECT_EQ(runTask(client->stats()).availableCountInWindow, 4);
    EXPECT_EQ(
        runTask(client->createRequest(QStringLiteral("help"), QStringLiteral("bot"))).requestId,
        "q1");
    EXPECT_EQ(runTask(client->acceptRequest(QStringLiteral("q1"))).sessionId, "s1");
    EXPECT_EQ(runTask(client->endSession(QStringLiteral("s1"))).billedMinutes, 4);
    EXPECT_EQ(runTask(client->me()).displayName, "Ada Lovelace");
    runTask(client->cancelRequest(QStringLiteral("q1")));
    runTask(client->passRequest(QStringLiteral("q1")));
    runTask(client->rateSession(QStringLiteral("s1"), QStringLiteral("up"), std::nullopt));
    runTask(client->rateSession(QStringLiteral("s1"), QStringLiteral("down"),
                                QStringLiteral("partly")));

    const struct
    {
        QByteArray method;
        QString path;
        QJsonObject body; // empty: no body at all
    } expected[] = {
        {"PUT", "/v1/availability", {{"available", true}, {"mode", "manual"}}},
        {"GET", "/v1/availability/stats", {}},
        {"POST", "/v1/requests", {{"description", "help"}, {"who", "bot"}}},
        {"POST", "/v1/requests/q1/accept", {}},
        {"POST", "/v1/sessions/s1/end", {}},
        {"GET", "/v1/me", {}},
        {"POST", "/v1/requests/q1/cancel", {}},
        {"POST", "/v1/requests/q1/pass", {}},
        {"POST", "/v1/sessions/s1/rate", {{"thumbs", "up"}}},
        {"POST", "/v1/sessions/s1/rate", {{"thumbs", "down"}, {"solved", "partly"}}},
    };
    // The service records requests in the order they arrive, and the calls run one after another,
    // so the two lists line up index for index.
    const auto &sent = service.requests();
    ASSERT_EQ(sent.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].path.toStdString());
        EXPECT_EQ(sent[i].method, expected[i].method);
        EXPECT_EQ(sent[i].path, expected[i].path);
        EXPECT_EQ(sent[i].header("Authorization"), "Bearer a1");
        EXPECT_EQ(bodyOf(sent[i]), expected[i].body);
        // An empty expected body means no Content-Type header either.
        EXPECT_EQ(sent[i].hasHeader("Content-Type"), !expected[i].body.isEmpty());
    }
}

// A 204 or an empty 200 means "no live session" and yields nullopt. A 404 with an error body is
// still a server error, and a dropped connection is a transport error.
TEST_F(APIClientTest, LiveSessionTurnsNoContentIntoNone)
{
    const struct
    {
        const char *name;
        FakeReply reply;
        bool session;
        std::optional<APIError::Kind> error;
    } cases[] = {
        {"session", FakeReply::json(200, sessionJson), true, {}},
        {"no content", FakeReply::json(204, ""), false, {}},
        {"empty body", FakeReply::json(200, ""), false, {}},
        {"not found", FakeReply::error(404, "none", "No session."), false, APIError::Kind::Server},
        {"dropped", FakeReply{.drop = true}, false, APIError::Kind::Transport},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        service.respond("GET", "/v1/sessions/live", c.reply);
        auto client = clientWith(QStringLiteral("a1"), QStringLiteral("r1"));
        if (c.error) {
            EXPECT_EQ(apiErrorOf(client->liveSession()).kind(), *c.error);
        } else {
            const auto session = runTask(client->liveSession());
            EXPECT_EQ(session.has_value(), c.session);
        }
    }
}

// The base URL's own path prefix must be kept whether or not it ends in a slash, and an identifier
// must stay a single path segment.
TEST_F(APIClientTest, BaseUrlPathIsKeptAndIdentifiersStayOneSegment)
{
    service.respond("POST", "/api/v1/requests/a/b?c#d/pass", FakeReply::json(200, ""));
    auto client = clientWith(QStringLiteral("a1"), QStringLiteral("r1"));
    client->setBaseURL(service.baseUrl().resolved(QUrl("api"))); // no trailing slash
    service.respond("GET", "/api/v1/me", FakeReply::json(200, meJson));
    runTask(client->me());
    EXPECT_EQ(service.requests().last().path, "/api/v1/me");

    client->setBaseURL(service.baseUrl().resolved(QUrl("api/")));
    runTask(client->me());
    EXPECT_EQ(service.requests().last().path, "/api/v1/me");

    service.clearRequests();
    runTask(client->passRequest(QStringLiteral("a/b?c#d")));
    ASSERT_EQ(service.requests().size(), 1);
    // Slash, question mark and hash are percent-encoded, so "a/b?c#d" travels as "a%2Fb%3Fc%23d"
    // and cannot add segments, a query or a fragment.
    EXPECT_EQ(service.requests()[0].rawTarget, "/api/v1/requests/a%2Fb%3Fc%23d/pass");

    // Identifiers that would be empty or resolve to a dot segment fail as transport errors before
    // sending; the count below stays at the single pass request.
    for (const char *identifier : {"..", ".", ""}) {
        SCOPED_TRACE(identifier);
        EXPECT_EQ(apiErrorOf(client->cancelRequest(QString::fromLatin1(identifier))).kind(),
                  APIError::Kind::Transport);
    }
    EXPECT_EQ(service.requests().size(), 1);
}

// Logout is held back 200 ms, so the exchange finishes first; the sign-out completing afterwards
// must not erase the tokens that the newer sign-in stored.
TEST_F(APIClientTest, SignOutThatEndsAfterANewSignInKeepsTheNewTokens)
{
    service.respond("POST", "/v1/auth/logout", FakeReply{.status = 200, .delay = 200ms});
    service.respond("POST", "/v1/auth/exchange", FakeReply::json(200, exchangeJson("a2", "r2")));
    auto client = clientWith(QStringLiteral("a1"), QStringLiteral("r1"));

    auto logout = client->logout();
    runTask(client->exchange(QStringLiteral("c"), QStringLiteral("n")));
    runTask(std::move(logout));

    EXPECT_EQ(client->accessToken(), "a2");
    EXPECT_EQ(stored("access"), "a2");
    EXPECT_EQ(stored("refresh"), "r2");
}

// Logout happens while a refresh is held back by the service. The refresh finishing afterwards
// must not bring back any tokens, and the waiting me() call fails.
TEST_F(APIClientTest, RefreshThatEndsAfterSignOutDoesNotRestoreTokens)
{
    service.respond("GET", "/v1/me", FakeReply::error(401, "expired", "Token expired."));
    service.respond("POST", "/v1/auth/refresh",
                    FakeReply{.status = 200, .body = tokensJson("a2", "r2"), .delay = 200ms});
    service.respond("POST", "/v1/auth/logout", FakeReply::json(200, ""));
    auto client = clientWith(QStringLiteral("a1"), QStringLiteral("r1"));

    auto profile = client->me();
    // Waits until the refresh request has actually reached the service, so the logout really does
    // overlap it.
    ASSERT_TRUE(
        waitUntil([&] { return !service.requestsTo("POST", "/v1/auth/refresh").isEmpty(); }));
    runTask(client->logout());
    EXPECT_THROW(runTask(std::move(profile)), APIError);

    EXPECT_FALSE(client->accessToken());
    EXPECT_FALSE(client->hasRefreshToken());
    EXPECT_FALSE(stored("access"));
    EXPECT_FALSE(stored("refresh"));
}

// Each raw answer promises more than it delivers: a Content-Length of 500, or a chunked body with
// no terminating zero chunk. Each must become a transport error, never a decoded value, a status
// error or "empty".
TEST_F(APIClientTest, AnswersCutOffAfterTheirHeadersAreTransportFailures)
{
    enum class Call { Record, Empty, LiveSession };
    const struct
    {
        const char *name;
        Call call;
        QByteArray raw;
    } cases[] = {
        {"record, body cut off", Call::Record,
         "HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n{\"id\":\"u1\","},
        {"nothing, body cut off", Call::Empty,
         "HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n{\"id\":\"u1\","},
        {"nothing, no body at all", Call::Empty, "HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n"},
        {"live session, no body at all", Call::LiveSession,
         "HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n"},
        {"error status, body cut off", Call::Record,
         "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 500\r\n\r\n{\"error\":"},
        // A chunked body is whole only with its terminating chunk.
        {"chunked record, cut before the last chunk", Call::Record,
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
             + QByteArray::number(meJson.size(), 16) + "\r\n" + meJson + "\r\n"},
        {"chunked nothing, cut inside a chunk", Call::Empty,
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\n{\"id\":"},
        {"chunked nothing, cut before the last chunk", Call::Empty,
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The raw bytes are the entire answer the fake service sends, headers included.
        const FakeReply reply{.raw = c.raw};
        service.respond("GET", "/v1/me", reply);
        service.respond("POST", "/v1/requests/q1/pass", reply);
        service.respond("GET", "/v1/sessions/live", reply);
        auto client = clientWith(QStringLiteral("a1"), QStringLiteral("r1"));
        const APIError error = c.call == Call::Record ? apiErrorOf(client->me())
            : c.call == Call::Empty ? apiErrorOf(client->passRequest(QStringLiteral("q1")))
                                    : apiErrorOf(client->liveSession());
        EXPECT_EQ(error.kind(), APIError::Kind::Transport);
        // Qt's text for the broken connection, not a status or "empty".
        EXPECT_EQ(error.text(), "Connection closed");
    }
}

TEST_F(APIClientTest, ChunkedAnswersAreTakenWholeWhateverTheirLength)
{
    // Two chunks, the first 6 bytes long with an extension after its size and the second sized in
    // hex, then the zero chunk. Each case appends either a trailer and a blank line or just the
    // blank line.
    const QByteArray chunked = "6;name=value\r\n" + meJson.left(6) + "\r\n"
        + QByteArray::number(meJson.size() - 6, 16) + "\r\n" + meJson.mid(6) + "\r\n0\r\n";
    const struct
    {
        const char *name;
        QByteArray raw;
    } cases[] = {
        {"chunks, an extension and a trailer",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked + "X-Sum: 1\r\n\r\n"},
        // HTTP/1.1: the chunked coding wins over a Content-Length beside it.
        {"chunked with a shorter Content-Length",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n" + chunked
             + "\r\n"},
        {"chunked with a longer Content-Length",
         "HTTP/1.1 200 OK\r\nContent-Length: 9000\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked
             + "\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        service.respond("GET", "/v1/me", FakeReply{.raw = c.raw});
        auto client = clientWith(QStringLiteral("a1"), QStringLiteral("r1"));
        EXPECT_EQ(runTask(client->me()).id, "u1");
    }
}

// The limit is 1 MiB, 1048576 bytes. fitting is meJson padded with spaces to exactly that length,
// which still decodes because JSON allows trailing whitespace.
TEST_F(APIClientTest, AnswersLargerThanOneMebibyteAreRefusedAsTheyArrive)
{
    constexpr qsizetype mebibyte = 1024 * 1024;
    QByteArray fitting = meJson;
    fitting.append(QByteArray(mebibyte - fitting.size(), ' '));
    const struct
    {
        const char *name;
        FakeReply reply;
        bool refused;
    } cases[] = {
        {"exactly the limit", FakeReply::json(200, fitting), false},
        {"one byte more", FakeReply::json(200, fitting + ' '), true},
        {"an error body one byte more", FakeReply::json(500, fitting + ' '), true},
        // Refused on its announced length, before the body (which never comes) could arrive.
        {"300 MiB announced",
         FakeReply{.raw = "HTTP/1.1 200 OK\r\nContent-Length: 314572800\r\n\r\n{"}, true},
        {"no length, more than the limit until the connection closes",
         FakeReply{.raw = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + fitting + fitting},
         true},
        // Qt's own network access reads these two whole before it tells anyone.
        {"a 401 body one byte more",
         FakeReply{.raw = "HTTP/1.1 401 Unauthorized\r\nConnection: close\r\n\r\n" + fitting + ' '},
         true},
        {"a 407 body one byte more",
         FakeReply{.raw = "HTTP/1.1 407 Proxy Authentication Required\r\nConnection: close\r\n\r\n"
                       + fitting + ' '},
         true},
        {"chunked, one byte more",
         FakeReply{.raw = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                       + QByteArray::number(fitting.size(), 16) + "\r\n" + fitting
                       + "\r\n1\r\n \r\n0\r\n\r\n"},
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        service.respond("GET", "/v1/me", c.reply);
        auto client = clientWith(QStringLiteral("a1"), QStringLiteral("r1"));
        if (c.refused)
            EXPECT_EQ(apiErrorOf(client->me()), APIError::transport("answer too large"));
        else
            EXPECT_EQ(runTask(client->me()).id, "u1");
    }
}

// However large and however fast an answer comes, the client holds no more of it than the limit.
TEST_F(APIClientTest, HugeAnswersKeepMemoryNearIdle)
{
    constexpr qint64 mebibyte = 1024 * 1024;
    const struct
    {
        const char *name;
        QByteArray head;
        bool chunked;
    } cases[] = {
        {"401 without a length", "HTTP/1.1 401 Unauthorized\r\nConnection: close\r\n\r\n", false},
        {"407 without a length",
         "HTTP/1.1 407 Proxy Authentication Required\r\nConnection: close\r\n\r\n", false},
        {"200 chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Only the access token is set; the refresh token is left as the fixture's scratch store
        // provides it.
        StreamingAnswer answer(c.head, 64 * mebibyte, c.chunked);
        TokenStore::set(QStringLiteral("access"), QStringLiteral("a1"));
        APIClient client(answer.url());
        const qint64 idle = MemoryUse::liveHeapBytes();
        EXPECT_EQ(apiErrorOf(client.me()), APIError::transport("answer too large"));
        EXPECT_LT(answer.peakLiveHeap() - idle, 8 * mebibyte);
    }
}

// Not a check: the peak memory of huge answers beside that of a small one, printed when
// QUORL_MEASURE is set.
TEST_F(APIClientTest, MeasuresPeakMemoryOfHugeAnswers)
{
    if (qEnvironmentVariableIsEmpty("QUORL_MEASURE"))
        GTEST_SKIP() << "set QUORL_MEASURE=1 to measure";
    constexpr double mebibyte = 1024 * 1024;
    // Returns the heap growth in MiB, measured from just after the client is built to the highest
    // sample taken while writing.
    const auto peakOf = [](const QByteArray &head, qint64 bytes, bool chunked) {
        StreamingAnswer answer(head, bytes, chunked);
        TokenStore::set(QStringLiteral("access"), QStringLiteral("a1"));
        APIClient client(answer.url());
        const qint64 idle = MemoryUse::liveHeapBytes();
        try {
            runTask(client.me());
        } catch (...) {
            // Only the memory counts here; the small answers do not decode.
        }
        return (answer.peakLiveHeap() - idle) / mebibyte;
    };
    const QByteArray unauthorized = "HTTP/1.1 401 Unauthorized\r\nConnection: close\r\n\r\n";
    const QByteArray chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    printFigure("peak heap growth, 300 MiB 401 body",
                peakOf(unauthorized, 300 * 1024 * 1024, false), "MiB", "1 KiB 401 body",
                peakOf(unauthorized, 1024, false), "< 4 MiB");
    printFigure("peak heap growth, 64 MiB chunked 200", peakOf(chunked, 64 * 1024 * 1024, true),
                "MiB", "1 KiB chunked 200", peakOf(chunked, 1024, true), "< 4 MiB");
}

// All three calls are held back 5 s. Once the service has received all three, destroying the
// client must finish each task at once with "client closed", without waiting for a reply.
TEST_F(APIClientTest, DestroyingTheClientEndsItsCallsInFlight)
{
    const FakeReply late{.status = 200, .body = meJson, .delay = 5s};
    service.respond("GET", "/v1/me", late);
    service.respond("POST", "/v1/requests/q1/pass", late);
    service.respond("GET", "/v1/sessions/live", late);
    auto client = clientWith(QStringLiteral("a1"), QStringLiteral("r1"));
    QCoro::Task<Me> profile = client->me();
    QCoro::Task<> pass = client->passRequest(QStringLiteral("q1"));
    QCoro::Task<std::optional<SessionInfo>> live = client->liveSession();
    ASSERT_TRUE(waitUntil([&] { return service.requests().size() == 3; }));

    client.reset();
    // isReady right after reset shows the tasks finished during destruction itself, not later in
    // the event loop.
    EXPECT_TRUE(profile.isReady());
    EXPECT_TRUE(pass.isReady());
    EXPECT_TRUE(live.isReady());
    const APIError closed = APIError::transport("client closed");
    EXPECT_EQ(apiErrorOf(std::move(profile)), closed);
    EXPECT_EQ(apiErrorOf(std::move(pass)), closed);
    EXPECT_EQ(apiErrorOf(std::move(live)), closed);
}

// Destroying the client while two calls wait on a refresh ends both with "client closed" and
// leaves the stored tokens untouched.
TEST_F(APIClientTest, DestroyingTheClientDuringARefreshKeepsTheTokens)
{
    service.respond("GET", "/v1/me", FakeReply::error(401, "expired", "Token expired."));
    service.respond("POST", "/v1/auth/refresh",
                    FakeReply{.status = 200, .body = tokensJson("a2", "r2"), .delay = 5s});
    auto client = clientWith(QStringLiteral("a1"), QStringLiteral("r1"));
    QCoro::Task<Me> first = client->me();
    QCoro::Task<Me> second = client->me();
    ASSERT_TRUE(
        waitUntil([&] { return !service.requestsTo("POST", "/v1/auth/refresh").isEmpty(); }));

    client.reset();
    const APIError closed = APIError::transport("client closed");
    EXPECT_EQ(apiErrorOf(std::move(first)), closed);
    EXPECT_EQ(apiErrorOf(std::move(second)), closed);
    // Going away is not a failed refresh: the member stays signed in for the next launch.
    EXPECT_EQ(stored("access"), "a1");
    EXPECT_EQ(stored("refresh"), "r1");
}

// The sign-out task finishes without error when the client is destroyed mid-request, and both
// tokens are still gone.
TEST_F(APIClientTest, DestroyingTheClientDuringASignOutStillForgetsTheTokens)
{
    service.respond("POST", "/v1/auth/logout", FakeReply{.status = 200, .delay = 5s});
    auto client = clientWith(QStringLiteral("a1"), QStringLiteral("r1"));
    QCoro::Task<> logout = client->logout();
    ASSERT_TRUE(waitUntil([&] { return service.requests().size() == 1; }));

    client.reset();
    EXPECT_TRUE(logout.isReady());
    EXPECT_NO_THROW(runTask(std::move(logout)));
    EXPECT_FALSE(stored("access"));
    EXPECT_FALSE(stored("refresh"));
}
