#include "support/fakeservice.h"
#include "support/runtask.h"

#include <QCoroNetworkReply>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QWebSocket>

#include <gtest/gtest.h>

using namespace quorl::test;
using namespace std::chrono_literals;

namespace {

struct Answer
{
    int status = 0;
    QByteArray body;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
};

QCoro::Task<Answer> send(QNetworkAccessManager &network, QNetworkRequest request, QByteArray method,
                         QByteArray body = {})
{
    std::unique_ptr<QNetworkReply> reply(network.sendCustomRequest(request, method, body));
    co_await reply.get();
    co_return Answer{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                     reply->readAll(), reply->error()};
}

class FakeServiceTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(service.listen()); }

    QNetworkRequest requestFor(const QString &path) const
    {
        return QNetworkRequest(service.baseUrl().resolved(QUrl(path)));
    }

    FakeService service;
    QNetworkAccessManager network;
};

} // namespace

TEST_F(FakeServiceTest, RecordsMethodPathHeadersAndBody)
{
    service.respond("POST", "/v1/requests", FakeReply::json(201, R"({"request_id":"r1"})"));
    QNetworkRequest request = requestFor("v1/requests");
    request.setRawHeader("X-Quorl-Client", "mac/0.1.0");
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");

    const Answer answer = runTask(send(network, request, "POST", R"({"description":"help"})"));

    EXPECT_EQ(answer.status, 201);
    EXPECT_EQ(answer.body, R"({"request_id":"r1"})");
    ASSERT_EQ(service.requests().size(), 1);
    const FakeRequest &recorded = service.requests().first();
    EXPECT_EQ(recorded.method, "POST");
    EXPECT_EQ(recorded.path, "/v1/requests");
    EXPECT_EQ(recorded.header("x-quorl-client"), "mac/0.1.0");
    EXPECT_EQ(recorded.header("Content-Type"), "application/json");
    EXPECT_FALSE(recorded.hasHeader("Authorization"));
    EXPECT_EQ(recorded.body, R"({"description":"help"})");
}

TEST_F(FakeServiceTest, QueuedRepliesComeFirstThenTheRouteThenNotFound)
{
    service.enqueue("GET", "/v1/me", FakeReply::error(401, "unauthorized", "expired"));
    service.respond("GET", "/v1/me", FakeReply::json(200, "{}"));

    EXPECT_EQ(runTask(send(network, requestFor("v1/me"), "GET")).status, 401);
    EXPECT_EQ(runTask(send(network, requestFor("v1/me"), "GET")).status, 200);
    EXPECT_EQ(runTask(send(network, requestFor("v1/me"), "GET")).status, 200);
    EXPECT_EQ(runTask(send(network, requestFor("v1/other"), "GET")).status, 404);
    EXPECT_EQ(service.requestsTo("GET", "/v1/me").size(), 3);
}

TEST_F(FakeServiceTest, DroppedConnectionAndDelayedAnswer)
{
    service.respond("GET", "/v1/drop", FakeReply{.drop = true});
    service.respond("GET", "/v1/slow", FakeReply{.status = 200, .body = "{}", .delay = 100ms});

    const Answer dropped = runTask(send(network, requestFor("v1/drop"), "GET"));
    EXPECT_EQ(dropped.status, 0);
    EXPECT_NE(dropped.error, QNetworkReply::NoError);

    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(runTask(send(network, requestFor("v1/slow"), "GET")).status, 200);
    EXPECT_GE(clock.elapsed(), 90);
}

TEST_F(FakeServiceTest, WebSocketAnswersAuthRecordsFramesAndPushes)
{
    QWebSocket client;
    QStringList received;
    QObject::connect(&client, &QWebSocket::textMessageReceived,
                     [&](const QString &text) { received.append(text); });
    QObject::connect(&client, &QWebSocket::connected,
                     [&] { client.sendTextMessage(R"({"type":"auth","token":"t"})"); });
    QUrl url = service.baseUrl().resolved(QUrl("v1/ws"));
    url.setScheme("ws");
    client.open(url);

    ASSERT_TRUE(waitUntil([&] { return received.size() == 1; }));
    EXPECT_EQ(received.first(), R"({"type":"auth.ok"})");
    EXPECT_EQ(service.framesReceived(), QStringList{R"({"type":"auth","token":"t"})"});
    EXPECT_EQ(service.connectionAttempts(), 1);

    service.push(R"({"type":"notice","message":"hi"})");
    ASSERT_TRUE(waitUntil([&] { return received.size() == 2; }));
    EXPECT_EQ(received.last(), R"({"type":"notice","message":"hi"})");

    service.closeSockets(QWebSocketProtocol::CloseCodeGoingAway);
    ASSERT_TRUE(waitUntil([&] { return client.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(client.closeCode(), QWebSocketProtocol::CloseCodeGoingAway);
    EXPECT_EQ(service.openSockets(), 0);
}

TEST_F(FakeServiceTest, RefusedUpgradeNeverOpens)
{
    service.setRefuseUpgrade(true);
    QWebSocket client;
    bool opened = false;
    bool closed = false;
    QObject::connect(&client, &QWebSocket::connected, [&] { opened = true; });
    QObject::connect(&client, &QWebSocket::disconnected, [&] { closed = true; });
    QUrl url = service.baseUrl().resolved(QUrl("v1/ws"));
    url.setScheme("ws");
    client.open(url);

    ASSERT_TRUE(waitUntil([&] { return closed; }));
    EXPECT_FALSE(opened);
    EXPECT_EQ(service.connectionAttempts(), 1);
}
