#include "platform/room/roomerror.h"
#include "platform/room/signalclient.h"
#include "platform/room/signalcodec.h"

#include "support/fakelivekitserver.h"
#include "support/runtask.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>

#include <climits>

#include <gtest/gtest.h>

using namespace quorl;
using namespace std::chrono_literals;

namespace {

class SignalClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.listen());
        server.addToken(QStringLiteral("token-a"), QStringLiteral("alice"));
        server.addToken(QStringLiteral("token-b"), QStringLiteral("bob"));
    }

    test::FakeLiveKitServer server;
};

// A bare signalling peer: answers the upgrade with the join answer it is given, then answers
// pings or not, and sends what the test tells it to.
class BarePeer : public QObject
{
public:
    explicit BarePeer(const signal::Join &join, bool answerPings)
        : m_server(QStringLiteral("bare"), QWebSocketServer::NonSecureMode)
    {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QWebSocketServer::newConnection, this, [=, this] {
            m_socket = m_server.nextPendingConnection();
            m_socket->setParent(this);
            QObject::connect(m_socket, &QWebSocket::binaryMessageReceived, this,
                             [this, answerPings](const QByteArray &frame) {
                                 const auto request = SignalCodec::decodeRequest(frame);
                                 if (!request || request->kind != signal::Request::Kind::Ping)
                                     return;
                                 ++pings;
                                 signal::Response pong;
                                 pong.kind = signal::Response::Kind::Pong;
                                 pong.pong = {request->ping.timestamp, request->ping.timestamp};
                                 if (answerPings)
                                     m_socket->sendBinaryMessage(SignalCodec::encode(pong));
                             });
            signal::Response answer;
            answer.kind = signal::Response::Kind::Join;
            answer.join = join;
            m_socket->sendBinaryMessage(SignalCodec::encode(answer));
        });
    }

    QUrl url() const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()));
    }
    void send(const QByteArray &frame) { m_socket->sendBinaryMessage(frame); }

    int pings = 0;

private:
    QWebSocketServer m_server;
    QWebSocket *m_socket = nullptr;
};

signal::Join joinWithPings(int interval, int timeout)
{
    signal::Join join;
    join.participant.sid = QStringLiteral("PA_1");
    join.pingInterval = interval;
    join.pingTimeout = timeout;
    return join;
}

} // namespace

TEST(SignalClientUrl, CarriesTheClientParametersButNotTheToken)
{
    const QUrl url = SignalClient::signalUrl(QUrl(QStringLiteral("https://media.example/base/")),
                                             QStringLiteral("/rtc"));
    EXPECT_EQ(url.scheme(), u"wss");
    EXPECT_EQ(url.path(), u"/base/rtc");
    const QUrlQuery query(url);
    EXPECT_FALSE(query.hasQueryItem(QStringLiteral("access_token")));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("protocol")), u"16");
    EXPECT_EQ(query.queryItemValue(QStringLiteral("auto_subscribe")), u"1");
    EXPECT_EQ(query.queryItemValue(QStringLiteral("sdk")), u"cpp");
    // The one browser name that keeps the service from reusing subscriber m-lines (and from RED,
    // which we do not take either); other names change more.
    EXPECT_EQ(query.queryItemValue(QStringLiteral("browser")), u"safari");
    EXPECT_EQ(SignalClient::signalUrl(QUrl(QStringLiteral("ws://h:7880")), "/rtc").scheme(), u"ws");
}

TEST_F(SignalClientTest, JoinsAndReadsTheJoinAnswer)
{
    SignalClient bob(1s);
    test::runTask(bob.join(server.url(), QStringLiteral("token-b")));
    SignalClient alice(1s);
    const signal::Join join = test::runTask(alice.join(server.url(), QStringLiteral("token-a")));
    EXPECT_EQ(join.participant.identity, u"alice");
    EXPECT_EQ(join.participant.sid, server.sidOf(QStringLiteral("alice")));
    ASSERT_EQ(join.otherParticipants.size(), 1);
    EXPECT_EQ(join.otherParticipants[0].identity, u"bob");
    EXPECT_TRUE(join.subscriberPrimary);
    EXPECT_EQ(join.pingInterval, 5);
    EXPECT_EQ(join.pingTimeout, 15);
}

TEST_F(SignalClientTest, ExplainsARefusalOrAnUnreachableService)
{
    struct Case
    {
        const char *name;
        QUrl url;
        QString token;
        QString description;
    };
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const QUrl nobody(QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort()));
    closed.close();
    const Case cases[] = {
        {"bad token", server.url(), QStringLiteral("forged"),
         QStringLiteral("The media server refused to connect: invalid token")},
        {"nothing listening", nobody, QStringLiteral("token-a"),
         QStringLiteral("Could not reach the media server.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SignalClient client(1s);
        try {
            test::runTask(client.join(c.url, c.token));
            ADD_FAILURE() << "joined";
        } catch (const RoomError &error) {
            EXPECT_EQ(error.description(), c.description);
        }
    }
}

TEST_F(SignalClientTest, PingsKeepItAliveAndASilentServiceIsLost)
{
    // Pings every 50 ms; silence is loss after 3 s, which a busy machine's stalls never reach.
    server.setPingTimes(1, 60);
    SignalClient alice(50ms);
    QSignalSpy lost(&alice, &SignalClient::lost);
    test::runTask(alice.join(server.url(), QStringLiteral("token-a")));
    const auto pings = [&] {
        int count = 0;
        for (const auto &request : server.requestsFrom(QStringLiteral("alice")))
            count += request.kind == signal::Request::Kind::Ping;
        return count;
    };
    // Several ping periods pass with answers: still there.
    ASSERT_TRUE(test::waitUntil([&] { return pings() >= 6; }, 5s));
    EXPECT_EQ(lost.count(), 0);
    server.stopAnsweringPings(QStringLiteral("alice"));
    EXPECT_TRUE(test::waitUntil([&] { return lost.count() == 1; }, 15s));
}

TEST_F(SignalClientTest, ADroppedSocketIsLostButClosingIsNot)
{
    SignalClient alice(1s);
    QSignalSpy lostAlice(&alice, &SignalClient::lost);
    test::runTask(alice.join(server.url(), QStringLiteral("token-a")));
    server.dropSocket(QStringLiteral("alice"));
    EXPECT_TRUE(test::waitUntil([&] { return lostAlice.count() == 1; }, 5s));

    SignalClient bob(1s);
    QSignalSpy lostBob(&bob, &SignalClient::lost);
    test::runTask(bob.join(server.url(), QStringLiteral("token-b")));
    bob.close();
    EXPECT_TRUE(test::waitUntil([&] { return !server.isJoined(QStringLiteral("bob")); }, 5s));
    EXPECT_EQ(lostBob.count(), 0);
}

TEST_F(SignalClientTest, HoldsMessagesAfterTheJoinUntilTheCallerIsReady)
{
    // The service offers right after the join answer; a caller still setting up must not miss it.
    SignalClient alice(1s);
    QSignalSpy received(&alice, &SignalClient::received);
    test::runTask(alice.join(server.url(), QStringLiteral("token-a")));
    ASSERT_TRUE(test::waitUntil(
        [&] { return server.subscriberOffersTo(QStringLiteral("alice")) == 1; }, 5s));
    test::waitUntil([] { return false; }, 100ms);
    EXPECT_EQ(received.count(), 0);
    alice.startReceiving();
    ASSERT_GE(received.count(), 1);
    EXPECT_EQ(received.at(0).at(0).value<signal::Response>().kind, signal::Response::Kind::Offer);
}

TEST(SignalClientBounds, AbsurdPingTimesStillFindASilentService)
{
    // In QTimer's int milliseconds these never fire; kept within bounds, a service that stops
    // answering is noticed within five minutes of the service's seconds.
    BarePeer peer(joinWithPings(INT_MAX, INT_MAX), false);
    SignalClient client(10ms);
    QSignalSpy lost(&client, &SignalClient::lost);
    test::runTask(client.join(peer.url(), QStringLiteral("token")));
    EXPECT_TRUE(test::waitUntil([&] { return lost.count() == 1; }, 10s));
    EXPECT_GE(peer.pings, 1);
}

TEST(SignalClientBounds, ATimeoutShorterThanTheIntervalDoesNotLoseAnAnsweringService)
{
    // Waiting less than one interval for any message would give up between two pings.
    BarePeer peer(joinWithPings(5, 1), true);
    SignalClient client(100ms);
    QSignalSpy lost(&client, &SignalClient::lost);
    test::runTask(client.join(peer.url(), QStringLiteral("token")));
    ASSERT_TRUE(test::waitUntil([&] { return peer.pings >= 4; }, 10s));
    EXPECT_EQ(lost.count(), 0);
}

TEST(SignalClientBounds, AMessageOverTheLimitDropsTheConnection)
{
    BarePeer peer(joinWithPings(5, 15), true);
    SignalClient client(1s);
    QSignalSpy lost(&client, &SignalClient::lost);
    QSignalSpy received(&client, &SignalClient::received);
    test::runTask(client.join(peer.url(), QStringLiteral("token")));
    client.startReceiving();
    // A refresh token message of 5 MiB: well formed, far beyond any join answer.
    signal::Response huge;
    huge.kind = signal::Response::Kind::RefreshToken;
    huge.text = QString(5 * 1024 * 1024, u'x');
    peer.send(SignalCodec::encode(huge));
    EXPECT_TRUE(test::waitUntil([&] { return lost.count() == 1; }, 10s));
    EXPECT_EQ(received.count(), 0);
}
