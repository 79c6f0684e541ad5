#include "support/fakeservice.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

namespace quorl::test {

namespace {

const QByteArray headerEnd = "\r\n\r\n";

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 302:
        return "Found";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    case 409:
        return "Conflict";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    default:
        return "Status";
    }
}

struct Head
{
    FakeRequest request;
    qsizetype length = 0; // of the head, terminator included
    bool complete = false;
};

Head parseHead(const QByteArray &data)
{
    Head head;
    const qsizetype end = data.indexOf(headerEnd);
    if (end < 0)
        return head;
    head.complete = true;
    head.length = end + headerEnd.size();
    const QList<QByteArray> lines = data.left(end).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    head.request.method = requestLine.value(0);
    head.request.rawTarget = requestLine.value(1);
    head.request.path = QUrl::fromEncoded("http://fake" + head.request.rawTarget).path();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            head.request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                        lines[i].mid(colon + 1).trimmed());
    }
    return head;
}

} // namespace

FakeReply FakeReply::error(int status, const QByteArray &code, const QByteArray &message)
{
    const QJsonObject inner{{"code", QString::fromUtf8(code)},
                            {"message", QString::fromUtf8(message)}};
    return {status, QJsonDocument(QJsonObject{{"error", inner}}).toJson(QJsonDocument::Compact)};
}

FakeService::FakeService(QObject *parent)
    : QObject(parent)
    , m_server(new QTcpServer(this))
    , m_webSockets(new QWebSocketServer(QStringLiteral("fake-service"),
                                        QWebSocketServer::NonSecureMode, this))
{
    connect(m_server, &QTcpServer::newConnection, this, &FakeService::onNewConnection);
    connect(m_webSockets, &QWebSocketServer::newConnection, this, &FakeService::onWebSocket);
}

FakeService::~FakeService()
{
    for (const auto &socket : std::as_const(m_sockets)) {
        if (socket)
            socket->abort();
    }
}

bool FakeService::listen(quint16 port)
{
    return m_server->listen(QHostAddress::LocalHost, port);
}

quint16 FakeService::port() const
{
    return m_server->serverPort();
}

QUrl FakeService::baseUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port()));
}

QByteArray FakeService::routeKey(const QByteArray &method, const QString &path)
{
    return method + ' ' + path.toUtf8();
}

void FakeService::route(const QByteArray &method, const QString &path, Handler handler)
{
    m_routes[routeKey(method, path)].handler = std::move(handler);
}

void FakeService::respond(const QByteArray &method, const QString &path, const FakeReply &reply)
{
    route(method, path, [reply](const FakeRequest &) { return reply; });
}

void FakeService::enqueue(const QByteArray &method, const QString &path, const FakeReply &reply)
{
    m_routes[routeKey(method, path)].queued.append(reply);
}

QList<FakeRequest> FakeService::requestsTo(const QByteArray &method, const QString &path) const
{
    QList<FakeRequest> matching;
    for (const FakeRequest &request : m_requests) {
        if (request.method == method && request.path == path)
            matching.append(request);
    }
    return matching;
}

void FakeService::onNewConnection()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void FakeService::readFrom(QTcpSocket *socket)
{
    while (takeRequest(socket)) { }
}

// Takes one whole request off the socket; peeks first so that a WebSocket handshake is left in
// the socket for the WebSocket server to read.
bool FakeService::takeRequest(QTcpSocket *socket)
{
    const QByteArray pending = socket->peek(socket->bytesAvailable());
    const Head head = parseHead(pending);
    if (!head.complete)
        return false;
    if (head.request.header("upgrade").toLower() == "websocket") {
        m_requests.append(head.request);
        upgrade(socket);
        return false;
    }
    const qsizetype bodyLength = head.request.header("content-length").toLongLong();
    if (pending.size() < head.length + bodyLength)
        return false;
    socket->skip(head.length);
    FakeRequest request = head.request;
    request.body = socket->read(bodyLength);
    m_requests.append(request);
    Q_EMIT requestReceived(request);
    answer(socket, request);
    return socket->state() == QAbstractSocket::ConnectedState;
}

void FakeService::answer(QTcpSocket *socket, const FakeRequest &request)
{
    FakeReply reply{404, {}};
    const auto found = m_routes.find(routeKey(request.method, request.path));
    if (found != m_routes.end()) {
        if (!found->queued.isEmpty())
            reply = found->queued.takeFirst();
        else if (found->handler)
            reply = found->handler(request);
    } else if (m_fallback) {
        reply = m_fallback(request);
    }
    if (reply.delay.count() > 0) {
        QPointer<QTcpSocket> guarded(socket);
        QTimer::singleShot(reply.delay, this, [this, guarded, reply] {
            if (guarded)
                write(guarded, reply, false);
        });
    } else {
        write(socket, reply, false);
    }
}

void FakeService::write(QTcpSocket *socket, const FakeReply &reply, bool close)
{
    if (reply.drop) {
        socket->abort();
        return;
    }
    if (!reply.raw.isEmpty()) {
        socket->write(reply.raw);
        socket->disconnectFromHost();
        return;
    }
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' '
        + reasonPhrase(reply.status) + "\r\n";
    bool hasContentType = false;
    for (const auto &[name, value] : reply.headers) {
        head += name + ": " + value + "\r\n";
        hasContentType |= name.toLower() == "content-type";
    }
    if (!hasContentType && !reply.body.isEmpty())
        head += "Content-Type: application/json\r\n";
    if (reply.status != 204 && reply.status / 100 != 1)
        head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    head += close ? "Connection: close\r\n\r\n" : "\r\n";
    socket->write(head + reply.body);
    if (close)
        socket->disconnectFromHost();
}

void FakeService::upgrade(QTcpSocket *socket)
{
    ++m_connectionAttempts;
    // The WebSocket server takes the socket over, its lifetime included.
    socket->disconnect();
    if (m_refuseUpgrade) {
        socket->readAll();
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        write(socket, FakeReply::error(401, "unauthorized", "Not allowed"), true);
        return;
    }
    m_webSockets->handleConnection(socket);
}

void FakeService::onWebSocket()
{
    while (QWebSocket *socket = m_webSockets->nextPendingConnection()) {
        socket->setParent(this); // so none outlives the service
        m_sockets.append(socket);
        connect(socket, &QWebSocket::pong, this, [this] { ++m_pongs; });
        connect(socket, &QWebSocket::textMessageReceived, this,
                [this, socket](const QString &text) {
                    m_framesReceived.append(text);
                    Q_EMIT frameReceived(text);
                    const QJsonObject frame = QJsonDocument::fromJson(text.toUtf8()).object();
                    if (m_answerAuth && frame.value("type") == QLatin1String("auth"))
                        socket->sendTextMessage(QStringLiteral(R"({"type":"auth.ok"})"));
                });
        connect(socket, &QWebSocket::disconnected, this, [this, socket] {
            m_sockets.removeAll(socket);
            Q_EMIT socketClosed(socket->closeCode());
            socket->deleteLater();
        });
        Q_EMIT socketOpened(socket);
    }
}

int FakeService::openSockets() const
{
    return int(std::count_if(m_sockets.cbegin(), m_sockets.cend(),
                             [](const QPointer<QWebSocket> &socket) { return !socket.isNull(); }));
}

void FakeService::push(const QString &frame)
{
    for (const auto &socket : std::as_const(m_sockets)) {
        if (socket)
            socket->sendTextMessage(frame);
    }
}

void FakeService::pushBinary(const QByteArray &frame)
{
    for (const auto &socket : std::as_const(m_sockets)) {
        if (socket)
            socket->sendBinaryMessage(frame);
    }
}

void FakeService::closeSockets(QWebSocketProtocol::CloseCode code)
{
    const auto sockets = m_sockets;
    for (const auto &socket : sockets) {
        if (socket)
            socket->close(code);
    }
}

void FakeService::pingSockets()
{
    for (const auto &socket : std::as_const(m_sockets)) {
        if (socket)
            socket->ping();
    }
}

void FakeService::abortSockets()
{
    const auto sockets = m_sockets;
    for (const auto &socket : sockets) {
        if (socket)
            socket->abort();
    }
}

QUrl closedPortUrl()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(probe.serverPort()));
}

} // namespace quorl::test
