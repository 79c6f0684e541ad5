#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWebSocketProtocol>

#include <chrono>
#include <functional>

class QTcpServer;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

namespace quorl::test {

// One HTTP request as the service received it (WebSocket upgrades included).
struct FakeRequest
{
    QByteArray method;
    QString path; // decoded path, e.g. "/v1/requests/r1/accept"
    QByteArray rawTarget; // the request target exactly as sent, query included
    QHash<QByteArray, QByteArray> headers; // names lower-cased
    QByteArray body;

    QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
    bool hasHeader(const QByteArray &name) const { return headers.contains(name.toLower()); }
};

// What the service answers to one request.
struct FakeReply
{
    int status = 200;
    QByteArray body{};
    std::chrono::milliseconds delay{0};
    bool drop = false; // close the connection instead of answering
    QList<std::pair<QByteArray, QByteArray>> headers{};
    QByteArray
        raw{}; // when set, written verbatim instead of an HTTP answer, then the socket closes

    static FakeReply json(int status, const QByteArray &body) { return {status, body}; }
    static FakeReply error(int status, const QByteArray &code, const QByteArray &message);
};

// The service's REST interface and WebSocket channel (path /v1/ws) on 127.0.0.1, one ephemeral
// port.
class FakeService : public QObject
{
    Q_OBJECT
public:
    using Handler = std::function<FakeReply(const FakeRequest &)>;

    explicit FakeService(QObject *parent = nullptr);
    ~FakeService() override;

    bool listen(quint16 port = 0);
    quint16 port() const;
    QUrl baseUrl() const; // http://127.0.0.1:<port>/

    // Routes are matched on method and decoded path. Queued replies are used first, in order.
    void route(const QByteArray &method, const QString &path, Handler handler);
    void respond(const QByteArray &method, const QString &path, const FakeReply &reply);
    void enqueue(const QByteArray &method, const QString &path, const FakeReply &reply);
    // Answers every request that matches no route (otherwise a 404 without a body).
    void setFallback(Handler handler) { m_fallback = std::move(handler); }

    const QList<FakeRequest> &requests() const { return m_requests; }
    QList<FakeRequest> requestsTo(const QByteArray &method, const QString &path) const;
    void clearRequests() { m_requests.clear(); }

    // WebSocket channel.
    void setRefuseUpgrade(bool refuse) { m_refuseUpgrade = refuse; }
    void setAnswerAuth(bool answer) { m_answerAuth = answer; }
    int connectionAttempts() const { return m_connectionAttempts; }
    int openSockets() const;
    const QStringList &framesReceived() const { return m_framesReceived; }
    void clearFrames() { m_framesReceived.clear(); }
    void push(const QString &frame); // to every open socket
    void pushBinary(const QByteArray &frame);
    void closeSockets(QWebSocketProtocol::CloseCode code = QWebSocketProtocol::CloseCodeNormal);
    void abortSockets();
    // A ping control frame to every open socket; pongsReceived() counts the answers.
    void pingSockets();
    int pongsReceived() const { return m_pongs; }

Q_SIGNALS:
    void requestReceived(const quorl::test::FakeRequest &request);
    void frameReceived(const QString &frame);
    void socketOpened(QWebSocket *socket);
    void socketClosed(int closeCode);

private:
    struct Route
    {
        Handler handler;
        QList<FakeReply> queued;
    };

    void onNewConnection();
    void readFrom(QTcpSocket *socket);
    bool takeRequest(QTcpSocket *socket);
    void answer(QTcpSocket *socket, const FakeRequest &request);
    void write(QTcpSocket *socket, const FakeReply &reply, bool close);
    void upgrade(QTcpSocket *socket);
    void onWebSocket();
    static QByteArray routeKey(const QByteArray &method, const QString &path);

    QTcpServer *m_server;
    QWebSocketServer *m_webSockets;
    QHash<QByteArray, Route> m_routes;
    Handler m_fallback;
    QList<FakeRequest> m_requests;
    QList<QPointer<QWebSocket>> m_sockets;
    QStringList m_framesReceived;
    bool m_refuseUpgrade = false;
    bool m_answerAuth = true;
    int m_connectionAttempts = 0;
    int m_pongs = 0;
};

// A loopback address on which nothing listens, so every connection is refused at once.
QUrl closedPortUrl();

} // namespace quorl::test
