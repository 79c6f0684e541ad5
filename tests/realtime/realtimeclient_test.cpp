/*
 * Drives RealtimeClient against a FakeService over real local sockets. Most tests pass a
 * ManualScheduler as the client's clock, so reconnect, handshake and silence deadlines fire only
 * when the test advances it. makeClient builds an APIClient and a client for each test, and the
 * fixture records every connection state and decoded message the client reports. Tests check those
 * lists, the frames the service received and the log lines of the channel's category. The 15 and
 * 60 second deadlines are filtered out of the requested delays, so only back-off delays are
 * compared.
 */
#include "realtime/realtimeclient.h"

#include "api/apiclient.h"
#include "api/clientmessage.h"
#include "api/servermessage.h"
#include "api/tokenstore.h"
#include "support/fakeservice.h"
#include "support/logcapture.h"
#include "support/manualscheduler.h"
#include "support/runtask.h"
#include "support/scratchtokenstore.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

using namespace quorl;
using namespace quorl::test;
using namespace std::chrono_literals;

namespace {

// Keeps only lines logged under the channel's category, so lines of other categories don't shift
// the indexes the tests read.
QStringList channelLog(const LogCapture &log)
{
    QStringList lines;
    for (const LogCapture::Line &line : log.lines()) {
        if (line.category == QLatin1String("com.quorl.app.ws"))
            lines.append(line.text);
    }
    return lines;
}

class RealtimeClientTest : public ::testing::Test
{
protected:
    // The token store and the service must both be ready before makeClient, which writes the
    // access token and points the API client at the service's URL.
    void SetUp() override
    {
        ASSERT_TRUE(tokens.isValid());
        ASSERT_TRUE(service.listen());
    }

    // The token is stored before the client exists, and std::nullopt is what the test without an
    // access token passes. Calling this again replaces the client, while states and messages keep
    // appending to the same lists unless a test clears them.
    void makeClient(std::optional<QString> access = QStringLiteral("a1"),
                    Scheduler &clock = Scheduler::system())
    {
        TokenStore::set(QStringLiteral("access"), access);
        api = std::make_unique<APIClient>(service.baseUrl());
        channel = std::make_unique<RealtimeClient>(*api, clock);
        channel->onStateChange = [this](Connection c) { states.append(c); };
        channel->onMessage = [this](const ServerMessage &m) { messages.append(m); };
    }

    // Keeps the default "a1" token for tests that only need to choose the clock.
    void makeClient(Scheduler &clock) { makeClient(QStringLiteral("a1"), clock); }

    // Checks the last reported state, so an earlier Online followed by Offline doesn't count as
    // online.
    bool online()
    {
        return waitUntil([&] { return states.endsWith(Connection::Online); });
    }

    ScratchTokenStore tokens;
    FakeService service;
    // Only tests that pass this to makeClient have their timers driven by it; the others use the
    // system scheduler.
    ManualScheduler scheduler;
    std::unique_ptr<APIClient> api;
    std::unique_ptr<RealtimeClient> channel;
    QList<Connection> states;
    QList<ServerMessage> messages;

    // The reconnection delays asked for, without the handshake's and the silence's deadlines.
    QList<std::chrono::milliseconds> reconnectDelays() const
    {
        // The back-off delays the tests expect run from 1 to 30 seconds, so none of them is
        // removed along with the 15 and 60 second deadlines.
        QList<std::chrono::milliseconds> delays = scheduler.requestedDelays();
        delays.removeIf(
            [](std::chrono::milliseconds delay) { return delay == 15s || delay == 60s; });
        return delays;
    }
};

} // namespace

TEST(RealtimeClientUrl, FollowsTheRestBase)
{
    const struct
    {
        const char *base;
        const char *socket;
    } cases[] = {
        {"https://api.example.com", "wss://api.example.com/v1/ws"},
        {"https://api.example.com/api", "wss://api.example.com/api/v1/ws"},
        {"http://127.0.0.1:8080/", "ws://127.0.0.1:8080/v1/ws"},
        {"ftp://example.com/x/", "ws://example.com/x/v1/ws"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.base);
        EXPECT_EQ(RealtimeClient::socketUrl(QUrl(c.base)).toString(), c.socket);
    }
}

TEST_F(RealtimeClientTest, AuthenticatesWithTheAccessTokenAndGoesOnline)
{
    makeClient(scheduler);
    // With no socket yet, send reports failure and nothing is queued: once online, the service has
    // received exactly one frame, the auth frame.
    EXPECT_FALSE(channel->send(ClientMessage::ping()));
    channel->connect();
    ASSERT_TRUE(online());
    EXPECT_EQ(states, (QList{Connection::Connecting, Connection::Online}));
    ASSERT_EQ(service.framesReceived().size(), 1);
    EXPECT_EQ(QJsonDocument::fromJson(service.framesReceived()[0].toUtf8()).object(),
              QJsonObject({{"type", "auth"}, {"access", "a1"}}));
    // The upgrade carries neither a client header nor a subprotocol, so the access token travels
    // only in the first frame.
    const FakeRequest upgrade = service.requestsTo("GET", "/v1/ws").value(0);
    EXPECT_FALSE(upgrade.hasHeader("X-Quorl-Client"));
    EXPECT_FALSE(upgrade.hasHeader("Sec-WebSocket-Protocol"));

    EXPECT_TRUE(channel->send(ClientMessage::availabilitySet(true, QStringLiteral("manual"))));
    ASSERT_TRUE(waitUntil([&] { return service.framesReceived().size() == 2; }));
}

// Of six pushed frames only the pong and the notice decode. The capture starts after going online,
// so the auth exchange isn't in it. The expected log has three lines, with ? where a frame has no
// type, and the pong leaves no line.
TEST_F(RealtimeClientTest, FramesReachTheOwnerOrAreDroppedAndLogged)
{
    makeClient(scheduler);
    channel->connect();
    ASSERT_TRUE(online());
    LogCapture log;

    service.push(QStringLiteral("[1,2]"));
    service.push(QStringLiteral("not json"));
    service.pushBinary(R"({"type":"notice","text":"binary"})");
    service.push(QStringLiteral("{}"));
    service.push(QStringLiteral(R"({"type":"pong","available":true})"));
    service.push(QStringLiteral(R"({"type":"notice","text":"Maintenance at noon"})"));
    ASSERT_TRUE(waitUntil([&] { return messages.size() == 2; }));

    ASSERT_TRUE(std::holds_alternative<ServerMessage::Pong>(messages[0].payload));
    EXPECT_TRUE(std::get<ServerMessage::Pong>(messages[0].payload).available);
    EXPECT_EQ(std::get<ServerMessage::Notice>(messages[1].payload).text, "Maintenance at noon");
    EXPECT_EQ(channelLog(log), (QStringList{"ws <- ?", "ws undecodable ?: {}", "ws <- notice"}));
}

TEST_F(RealtimeClientTest, UndecodableFramesAreLoggedWithoutTheirSecrets)
{
    makeClient(scheduler);
    channel->connect();
    ASSERT_TRUE(online());
    LogCapture log;

    // The secrets sit at three depths: top level, a nested object and an object inside an array.
    service.push(QStringLiteral(R"({"type":"session.started","session_id":"s1",
        "other":{"id":"u2","level":3},"access":"secret-a",
        "livekit":{"url":"wss://lk","token":"secret-media","room":"r"},
        "list":[{"refresh":"secret-r"}]})"));
    // Each such frame is logged twice, once as received and once as undecodable, so the second
    // line holds the redacted body.
    ASSERT_TRUE(waitUntil([&] { return channelLog(log).size() == 2; }));
    const QString line = channelLog(log)[1];
    EXPECT_TRUE(line.startsWith("ws undecodable session.started: ")) << line.toStdString();
    EXPECT_FALSE(line.contains("secret")) << line.toStdString();
    EXPECT_TRUE(line.contains("wss://lk"));
    // A session.started of this shape doesn't decode, so the owner gets no message.
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(RealtimeClientTest, BackOffDoublesToThirtySecondsWithOneReportPerClose)
{
    // Upgrades are accepted, but the closed port fails every attempt before any upgrade, so the
    // back-off is never reset.
    service.setRefuseUpgrade(false);
    makeClient(scheduler);
    api->setBaseURL(closedPortUrl());
    channel->connect();
    const QList<std::chrono::milliseconds> expected{1s, 2s, 4s, 8s, 16s, 30s, 30s};
    // Each pass waits for the next delay to be asked for and then advances by it, which starts the
    // next failing attempt. The delays run 1, 2, 4, 8 and 16 seconds, then stay capped at 30.
    for (qsizetype attempt = 0; attempt < expected.size(); ++attempt) {
        ASSERT_TRUE(waitUntil([&] { return reconnectDelays().size() == attempt + 1; }));
        scheduler.advance(reconnectDelays().last());
    }
    EXPECT_EQ(reconnectDelays(), expected);
    QList<Connection> perAttempt;
    for (qsizetype i = 0; i < expected.size(); ++i)
        perAttempt << Connection::Connecting << Connection::Offline;
    // Each attempt reports Connecting and Offline exactly once.
    EXPECT_EQ(states.mid(0, perAttempt.size()), perAttempt);
}

TEST_F(RealtimeClientTest, AnOpenedSocketResetsTheBackOff)
{
    makeClient(scheduler);
    service.setRefuseUpgrade(true);
    channel->connect();
    ASSERT_TRUE(waitUntil([&] { return reconnectDelays().size() == 1; }));
    scheduler.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return reconnectDelays().size() == 2; }));
    EXPECT_EQ(states,
              (QList{Connection::Connecting, Connection::Offline, Connection::Connecting,
                     Connection::Offline}));

    // The third attempt is accepted and goes online. The close that follows asks for 1s again, not
    // 4s, because the opened socket reset the back-off.
    service.setRefuseUpgrade(false);
    scheduler.advance(2s);
    ASSERT_TRUE(online());
    service.closeSockets(QWebSocketProtocol::CloseCodeGoingAway);
    ASSERT_TRUE(waitUntil([&] { return reconnectDelays().size() == 3; }));
    EXPECT_EQ(reconnectDelays(), (QList<std::chrono::milliseconds>{1s, 2s, 1s}));
    EXPECT_EQ(states.last(), Connection::Offline);
    EXPECT_EQ(states.count(Connection::Offline), 3);
}

TEST_F(RealtimeClientTest, DisconnectCancelsAPendingReconnect)
{
    makeClient(scheduler);
    channel->connect();
    ASSERT_TRUE(online());
    // An abort is a close that wasn't asked for, so a reconnect gets scheduled.
    service.abortSockets();
    ASSERT_TRUE(waitUntil([&] { return states.last() == Connection::Offline; }));
    EXPECT_EQ(scheduler.pendingCount(), 1); // the reconnect; the ping timer ended with the socket

    // disconnect cancels that reconnect and reports Offline a second time. Advancing a full
    // minute, with a short real wait for any stray attempt, still leaves one connection attempt.
    channel->disconnect();
    EXPECT_EQ(scheduler.pendingCount(), 0);
    scheduler.advance(60s);
    QTest::qWait(50);
    EXPECT_EQ(service.connectionAttempts(), 1);
    EXPECT_EQ(states,
              (QList{Connection::Connecting, Connection::Online, Connection::Offline,
                     Connection::Offline}));
}

// An asked-for close uses the normal close code, reports Offline once, leaves no timer behind, and
// makes later sends fail.
TEST_F(RealtimeClientTest, DisconnectClosesWithNormalClosureAndReportsOnce)
{
    makeClient(scheduler);
    channel->connect();
    ASSERT_TRUE(online());
    int closeCode = -1;
    QObject::connect(&service, &FakeService::socketClosed, [&](int code) { closeCode = code; });

    channel->disconnect();
    ASSERT_TRUE(waitUntil([&] { return closeCode != -1; }));
    EXPECT_EQ(closeCode, QWebSocketProtocol::CloseCodeNormal);
    QTest::qWait(50);
    EXPECT_EQ(states, (QList{Connection::Connecting, Connection::Online, Connection::Offline}));
    EXPECT_EQ(scheduler.pendingCount(), 0);
    EXPECT_FALSE(channel->send(ClientMessage::ping()));
}

// Without an access token the socket still opens, but it is closed normally before any frame is
// sent. No retry is scheduled, so a minute later there is still only one attempt.
TEST_F(RealtimeClientTest, SocketOpeningWithoutAccessTokenStopsForGood)
{
    makeClient(std::nullopt, scheduler);
    int closeCode = -1;
    QObject::connect(&service, &FakeService::socketClosed, [&](int code) { closeCode = code; });
    channel->connect();
    ASSERT_TRUE(waitUntil([&] { return closeCode != -1; }));
    EXPECT_EQ(closeCode, QWebSocketProtocol::CloseCodeNormal);
    EXPECT_TRUE(service.framesReceived().isEmpty());
    EXPECT_EQ(states, (QList{Connection::Connecting, Connection::Offline}));
    scheduler.advance(60s);
    EXPECT_EQ(service.connectionAttempts(), 1);
}

TEST_F(RealtimeClientTest, PingsEveryThirtySecondsOnlyWhileOnline)
{
    makeClient(scheduler);
    channel->connect();
    ASSERT_TRUE(online());
    service.clearFrames();
    const QString ping = QStringLiteral(R"({"type":"ping"})");

    // Nothing goes out a second before the 30 second interval; the 20 ms real wait gives a ping
    // the chance to show.
    scheduler.advance(29s);
    QTest::qWait(20);
    EXPECT_TRUE(service.framesReceived().isEmpty());
    scheduler.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return service.framesReceived().size() == 1; }));
    // The service's answer keeps the channel from counting as silent.
    service.push(QStringLiteral(R"({"type":"pong","available":false})"));
    ASSERT_TRUE(waitUntil([&] { return messages.size() == 1; }));
    scheduler.advance(30s);
    ASSERT_TRUE(waitUntil([&] { return service.framesReceived().size() == 2; }));
    // Both frames are bare pings with no other fields.
    EXPECT_EQ(service.framesReceived(), (QStringList{ping, ping}));

    // From here the service no longer acknowledges auth, so after the reconnect the client stays
    // in its handshake.
    service.setAnswerAuth(false);
    service.closeSockets();
    ASSERT_TRUE(waitUntil([&] { return states.last() == Connection::Offline; }));
    scheduler.advance(1s); // reconnects and authenticates, but is never acknowledged
    ASSERT_TRUE(waitUntil(
        [&] { return service.openSockets() == 1 && service.framesReceived().size() == 3; }));
    EXPECT_EQ(scheduler.pendingCount(), 1); // the handshake's deadline; no ping timer
    // Fourteen seconds stays inside the 15 second handshake deadline. No ping goes out, since
    // there are still exactly three frames (two pings and the new auth), and the state remains
    // Connecting.
    scheduler.advance(14s);
    QTest::qWait(50);
    EXPECT_EQ(service.framesReceived().size(), 3);
    EXPECT_EQ(states.last(), Connection::Connecting);
}

TEST_F(RealtimeClientTest, ReconnectsAfterOneSecondWithRealTimers)
{
    makeClient();
    channel->connect();
    ASSERT_TRUE(online());
    QElapsedTimer clock;
    clock.start();
    service.closeSockets(QWebSocketProtocol::CloseCodeGoingAway);
    // With real timers the second attempt comes at least 900 ms after the close. The 3s bound
    // leaves room for a loaded machine.
    ASSERT_TRUE(waitUntil([&] { return service.connectionAttempts() == 2; }, 3s));
    EXPECT_GE(clock.elapsed(), 900);
    ASSERT_TRUE(online());
}

TEST_F(RealtimeClientTest, FramesOverOneMebibyteCloseTheSocket)
{
    makeClient(scheduler);
    channel->connect();
    ASSERT_TRUE(online());
    // Builds a notice frame of exactly the given length: the head, then x padding, then the two
    // closing characters. A size of 1000 × 1024 stays under the limit and is delivered.
    const auto notice = [](qsizetype size) {
        const QString head = QStringLiteral(R"({"type":"notice","text":")");
        return head + QString(size - head.size() - 2, u'x') + QStringLiteral(R"("})");
    };
    service.push(notice(1000 * 1024));
    ASSERT_TRUE(waitUntil([&] { return messages.size() == 1; }));

    // One character past a mebibyte closes the socket before the frame is delivered.
    service.push(notice(1024 * 1024 + 1));
    ASSERT_TRUE(waitUntil([&] { return states.last() == Connection::Offline; }));
    EXPECT_EQ(messages.size(), 1);
    // A close not asked for: the channel comes back.
    EXPECT_EQ(reconnectDelays(), QList<std::chrono::milliseconds>{1s});
}

TEST_F(RealtimeClientTest, LoggedFramesAreCutShort)
{
    makeClient(scheduler);
    channel->connect();
    ASSERT_TRUE(online());
    LogCapture log;
    // A huge type and a huge session.started frame together give three log lines: one for the
    // first frame, and received and undecodable for the second.
    service.push(QStringLiteral(R"({"type":"%1"})").arg(QString(100'000, u't')));
    service.push(QStringLiteral(R"({"type":"session.started","access":"secret-a","data":"%1"})")
                     .arg(QString(200'000, u'y')));
    ASSERT_TRUE(waitUntil([&] { return channelLog(log).size() == 3; }));
    const QStringList lines = channelLog(log);
    for (const QString &line : lines) {
        // Every line is cut below 400 characters, and redaction still removes the secret even
        // though the frame is cut.
        EXPECT_LT(line.size(), 400);
        EXPECT_FALSE(line.contains("secret"));
    }
    EXPECT_TRUE(lines[0].startsWith("ws <- ttt"));
    // The redacted body starts with the access key, and the cut is marked with an ellipsis at the
    // end.
    EXPECT_TRUE(lines[2].startsWith(R"(ws undecodable session.started: {"access":"<redacted>")"))
        << lines[2].toStdString();
    EXPECT_TRUE(lines[2].endsWith(u'…'));
}

TEST_F(RealtimeClientTest, APeerThatNeverFinishesTheHandshakeIsDroppedAfterFifteenSeconds)
{
    // Accepts the connection but never answers the upgrade.
    QTcpServer mute;
    ASSERT_TRUE(mute.listen(QHostAddress::LocalHost));
    // Keeps each accepted socket so the test can see when the client's side has been dropped.
    QList<QTcpSocket *> accepted;
    QObject::connect(&mute, &QTcpServer::newConnection,
                     [&] { accepted.append(mute.nextPendingConnection()); });
    makeClient(scheduler);
    api->setBaseURL(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(mute.serverPort())));
    channel->connect();
    ASSERT_TRUE(waitUntil([&] { return accepted.size() == 1; }));
    // One second short of the deadline the client is still Connecting.
    scheduler.advance(14s);
    QTest::qWait(20);
    EXPECT_EQ(states, QList{Connection::Connecting});

    // At 15 seconds the handshake deadline closes the attempt synchronously, so Offline is already
    // reported without waiting, and the peer then sees its socket disconnected.
    scheduler.advance(1s);
    EXPECT_EQ(states, (QList{Connection::Connecting, Connection::Offline}));
    EXPECT_TRUE(waitUntil([&] { return accepted[0]->state() != QAbstractSocket::ConnectedState; }));
    // The 1s back-off brings a second connection, whose own deadline then asks for the next
    // back-off of 2s.
    scheduler.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return accepted.size() == 2; }));
    scheduler.advance(15s);
    // The back-off goes on as after any close not asked for.
    EXPECT_EQ(reconnectDelays(), (QList<std::chrono::milliseconds>{1s, 2s}));
}

// Here the upgrade succeeds and the auth frame arrives, but it is never acknowledged. The same 15
// second deadline applies and leads into the usual back-off.
TEST_F(RealtimeClientTest, AnAuthenticationNeverAcknowledgedIsDroppedAfterFifteenSeconds)
{
    service.setAnswerAuth(false);
    makeClient(scheduler);
    channel->connect();
    ASSERT_TRUE(waitUntil([&] { return service.framesReceived().size() == 1; }));
    scheduler.advance(14s);
    QTest::qWait(20);
    EXPECT_EQ(states, QList{Connection::Connecting});

    scheduler.advance(1s);
    EXPECT_EQ(states, (QList{Connection::Connecting, Connection::Offline}));
    EXPECT_TRUE(waitUntil([&] { return service.openSockets() == 0; }));
    EXPECT_EQ(reconnectDelays(), QList<std::chrono::milliseconds>{1s});
}

TEST_F(RealtimeClientTest, ASilentPeerIsDroppedAfterSixtySecondsOnline)
{
    // Any frame of the service counts as a sign of life, control frames included.
    const struct
    {
        const char *name;
        std::function<void()> sign;
        std::function<bool(int pongsBefore)> heard;
    } signs[] = {
        {"a message",
         [&] { service.push(QStringLiteral(R"({"type":"notice","text":"still here"})")); },
         [&](int) { return !messages.isEmpty(); }},
        {"a ping frame", [&] { service.pingSockets(); },
         [&](int pongsBefore) { return service.pongsReceived() > pongsBefore; }},
    };
    for (const auto &s : signs) {
        SCOPED_TRACE(s.name);
        // A fresh clock per case keeps the delays asked for in the earlier case out of this case's
        // list.
        ManualScheduler clock;
        states.clear();
        messages.clear();
        makeClient(clock);
        channel->connect();
        ASSERT_TRUE(online());
        clock.advance(40s);
        // The pong count is read before the sign, so the ping case waits for a new pong, the
        // client socket's answer to the ping frame.
        const int pongs = service.pongsReceived();
        s.sign();
        ASSERT_TRUE(waitUntil([&] { return s.heard(pongs); }));
        // Sixty seconds count from the last frame, not from going online.
        clock.advance(59s);
        QTest::qWait(20);
        EXPECT_EQ(states.last(), Connection::Online);
        EXPECT_EQ(service.openSockets(), 1);

        // The sixtieth second since the sign drops the socket synchronously, and the drop is
        // followed by the usual 1s reconnect.
        clock.advance(1s);
        EXPECT_EQ(states.last(), Connection::Offline);
        EXPECT_TRUE(waitUntil([&] { return service.openSockets() == 0; }));
        QList<std::chrono::milliseconds> reconnects = clock.requestedDelays();
        // Without the handshake's and the silence's deadlines.
        reconnects.removeIf(
            [](std::chrono::milliseconds delay) { return delay == 15s || delay == 60s; });
        EXPECT_EQ(reconnects, QList<std::chrono::milliseconds>{1s});
        clock.advance(1s);
        ASSERT_TRUE(online());
        // Destroying the client closes its socket. Waiting for that lets the next case start with
        // no open socket, so its openSockets checks aren't off by one.
        channel.reset();
        ASSERT_TRUE(waitUntil([&] { return service.openSockets() == 0; }));
    }
}
