#include "signalclient.h"

#include "roomerror.h"
#include "signalcodec.h"

#include "api/log.h"

#include <QCoreApplication>
#include <QCoroNetworkReply>
#include <QCoroSignal>
#include <QCoroWebSocket>
#include <QDateTime>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QUrlQuery>
#include <QWebSocket>

#include <algorithm>

namespace quorl {

namespace {

constexpr int protocolVersion = 16;
constexpr auto connectTimeout = std::chrono::seconds(10);
constexpr auto validateTimeout = std::chrono::seconds(5);
constexpr auto closeTimeout = std::chrono::seconds(2);
// A join answer with many participants stays far below.
constexpr qint64 maxMessageBytes = 4 * 1024 * 1024;
// The service's ping times, in its seconds, are taken within these bounds.
constexpr int longestPingInterval = 60;
constexpr int longestPingTimeout = 300;

// The token goes in a header rather than the query, so it stays out of URLs that proxies and
// servers log.
QNetworkRequest authorized(const QUrl &url, const QString &token)
{
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    return request;
}

} // namespace

SignalClient::SignalClient(std::chrono::milliseconds second, QObject *parent)
    : QObject(parent)
    , m_second(second)
{
    m_pongTimer.setSingleShot(true);
    QObject::connect(&m_pingTimer, &QTimer::timeout, this, [this] {
        signal::Request ping;
        ping.kind = signal::Request::Kind::Ping;
        ping.ping.timestamp = QDateTime::currentMSecsSinceEpoch();
        send(ping);
    });
    QObject::connect(&m_pongTimer, &QTimer::timeout, this, [this] {
        qCInfo(Log::media) << "room signalling stopped answering";
        m_pingTimer.stop();
        m_closing = true;
        if (m_socket)
            m_socket->abort();
        Q_EMIT lost();
    });
}

SignalClient::~SignalClient()
{
    close();
}

QUrl SignalClient::signalUrl(const QUrl &serviceUrl, const QString &path)
{
    QUrl url = serviceUrl;
    if (url.scheme() == u"http")
        url.setScheme(QStringLiteral("ws"));
    else if (url.scheme() == u"https")
        url.setScheme(QStringLiteral("wss"));
    QString base = url.path();
    while (base.endsWith(u'/'))
        base.chop(1);
    url.setPath(base + path);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("protocol"), QString::number(protocolVersion));
    query.addQueryItem(QStringLiteral("auto_subscribe"), QStringLiteral("1"));
    query.addQueryItem(QStringLiteral("sdk"), QStringLiteral("cpp"));
    query.addQueryItem(QStringLiteral("version"), QStringLiteral(QUORL_VERSION));
    query.addQueryItem(QStringLiteral("os"), QStringLiteral("linux"));
    // The one client kind for which the service gives every new track an m-line of its own
    // instead of reusing a freed one: webrtcbin cannot take a new SSRC on an old m-line.
    query.addQueryItem(QStringLiteral("browser"), QStringLiteral("safari"));
    url.setQuery(query);
    return url;
}

QCoro::Task<signal::Join> SignalClient::join(QUrl url, QString token)
{
    close();
    m_closing = false;
    m_receiving = false;
    m_held.clear();
    m_join.reset();
    m_socket = std::make_unique<QWebSocket>();
    QWebSocket *socket = m_socket.get();
    socket->setMaxAllowedIncomingFrameSize(maxMessageBytes);
    socket->setMaxAllowedIncomingMessageSize(maxMessageBytes);
    QObject::connect(socket, &QWebSocket::binaryMessageReceived, this, &SignalClient::onMessage);
    QObject::connect(socket, &QWebSocket::disconnected, this, &SignalClient::onDisconnected);

    QPointer<SignalClient> self(this);
    m_joining = true;
    qCInfo(Log::media) << "room signalling connecting to" << url.host();
    const QNetworkRequest request = authorized(signalUrl(url, QStringLiteral("/rtc")), token);
    const bool opened = co_await qCoro(socket).open(request, connectTimeout);
    if (!self)
        throw RoomError(QStringLiteral("The media connection was closed."));
    if (!opened) {
        m_joining = false;
        const QString reason = co_await refusalReason(url, token);
        throw RoomError(reason.isEmpty()
                            ? QStringLiteral("Could not reach the media server.")
                            : QStringLiteral("The media server refused to connect: ") + reason);
    }
    if (!m_join && m_joining)
        co_await qCoro(this, &SignalClient::joinFinished, connectTimeout);
    if (!self)
        throw RoomError(QStringLiteral("The media connection was closed."));
    m_joining = false;
    if (!m_join) {
        close();
        throw RoomError(QStringLiteral("The media server did not answer."));
    }
    startPings(m_join->pingInterval, m_join->pingTimeout);
    signal::Join join = *m_join;
    co_return join;
}

QCoro::Task<QString> SignalClient::refusalReason(QUrl url, QString token)
{
    QUrl validate = signalUrl(url, QStringLiteral("/rtc/validate"));
    validate.setScheme(url.scheme() == u"wss" || url.scheme() == u"https" ? QStringLiteral("https")
                                                                          : QStringLiteral("http"));
    QNetworkAccessManager network;
    network.setTransferTimeout(int(std::chrono::milliseconds(validateTimeout).count()));
    QNetworkRequest request = authorized(validate, token);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    std::unique_ptr<QNetworkReply> reply(co_await network.get(request));
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status < 400 || status >= 500)
        co_return QString();
    co_return QString::fromUtf8(reply->readAll().left(200)).trimmed();
}

void SignalClient::send(const signal::Request &request)
{
    if (m_socket && m_socket->state() == QAbstractSocket::ConnectedState)
        m_socket->sendBinaryMessage(SignalCodec::encode(request));
}

void SignalClient::close()
{
    m_receiving = false;
    m_pingTimer.stop();
    m_pongTimer.stop();
    m_closing = true;
    if (m_socket) {
        QWebSocket *socket = m_socket.release();
        QObject::disconnect(socket, nullptr, this, nullptr);
        // The last frames (our leave) must still reach the service on a slow link: the socket
        // outlives this client until its closing ends, or for a short while at most; the
        // application takes it, so one still closing when the process ends goes with it.
        socket->setParent(QCoreApplication::instance());
        socket->flush();
        QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
        QTimer::singleShot(closeTimeout, socket, &QObject::deleteLater);
        socket->close();
    }
    if (m_joining) {
        m_joining = false;
        Q_EMIT joinFinished();
    }
}

void SignalClient::onMessage(const QByteArray &frame)
{
    const auto response = SignalCodec::decodeResponse(frame);
    if (!response) {
        qCInfo(Log::media) << "room signalling frame not understood";
        return;
    }
    if (m_pongTimer.isActive())
        m_pongTimer.start();
    if (m_joining) {
        if (response->kind != signal::Response::Kind::Join)
            return;
        m_join = response->join;
        m_joining = false;
        Q_EMIT joinFinished();
        return;
    }
    if (!m_receiving) {
        m_held.append(*response);
        return;
    }
    Q_EMIT received(*response);
}

void SignalClient::startReceiving()
{
    m_receiving = true;
    QPointer<SignalClient> self(this);
    for (const signal::Response &response : std::exchange(m_held, {})) {
        Q_EMIT received(response);
        if (!self || !m_receiving)
            return;
    }
}

void SignalClient::onDisconnected()
{
    m_pingTimer.stop();
    m_pongTimer.stop();
    if (m_joining) {
        m_joining = false;
        Q_EMIT joinFinished();
        return;
    }
    if (!m_closing) {
        qCInfo(Log::media) << "room signalling dropped";
        m_closing = true;
        Q_EMIT lost();
    }
}

void SignalClient::startPings(int interval, int timeout)
{
    if (interval <= 0 || timeout <= 0)
        return;
    // A wait shorter than two intervals would give up on a service between its answers.
    interval = std::min(interval, longestPingInterval);
    timeout = std::clamp(timeout, 2 * interval, longestPingTimeout);
    m_pingTimer.start(m_second * interval);
    m_pongTimer.setInterval(m_second * timeout);
    m_pongTimer.start();
}

} // namespace quorl
