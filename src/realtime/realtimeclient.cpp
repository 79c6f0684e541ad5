#include "realtime/realtimeclient.h"

#include "api/apiclient.h"
#include "api/clientmessage.h"
#include "api/log.h"
#include "api/servermessage.h"
#include "api/serviceurl.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMaskGenerator>
#include <QRandomGenerator>
#include <QWebSocket>

namespace quorl {

namespace {

constexpr std::chrono::milliseconds firstBackoff{1000};
constexpr std::chrono::milliseconds longestBackoff{30'000};
constexpr std::chrono::milliseconds pingInterval{30'000};
constexpr std::chrono::milliseconds handshakeDeadline{15'000};
constexpr std::chrono::milliseconds silenceDeadline = 2 * pingInterval;
// The channel's messages are small.
constexpr qint64 maxFrameBytes = 1024 * 1024;
constexpr qsizetype loggedChars = 300;

QString shortened(QString text)
{
    if (text.size() > loggedChars) {
        text.truncate(loggedChars);
        text += u'…';
    }
    return text;
}

QJsonValue redacted(const QJsonValue &value);

// A frame can carry the access token or the room's media token; log lines must not.
QJsonObject redacted(QJsonObject object)
{
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.key() == QLatin1String("token") || it.key() == QLatin1String("access")
            || it.key() == QLatin1String("refresh"))
            it.value() = QStringLiteral("<redacted>");
        else
            it.value() = redacted(it.value());
    }
    return object;
}

QJsonValue redacted(const QJsonValue &value)
{
    if (value.isObject())
        return redacted(value.toObject());
    if (value.isArray()) {
        QJsonArray array;
        for (const QJsonValue &element : value.toArray())
            array.append(redacted(element));
        return array;
    }
    return value;
}

} // namespace

// Qt answers the service's ping frames itself and tells nobody. Every frame this client writes
// takes a masking key from its socket's generator, so a key asked for outside the client's own
// sends is Qt answering a control frame of the service: a sign of life like any other frame.
class RealtimeClient::ControlFrames : public QMaskGenerator
{
public:
    ControlFrames(std::function<void()> answered, QObject *parent)
        : QMaskGenerator(parent)
        , m_answered(std::move(answered))
    {
    }

    bool sending = false;

    bool seed() override { return true; }
    quint32 nextMask() override
    {
        if (!sending)
            m_answered();
        return QRandomGenerator::system()->generate();
    }

private:
    std::function<void()> m_answered;
};

RealtimeClient::RealtimeClient(const APIClient &api, Scheduler &scheduler, QObject *parent)
    : QObject(parent)
    , m_api(api)
    , m_scheduler(scheduler)
{
}

RealtimeClient::~RealtimeClient()
{
    dropSocket();
}

QUrl RealtimeClient::socketUrl(const QUrl &baseURL)
{
    QUrl url = serviceUrl(baseURL, QStringLiteral("v1/ws"));
    url.setScheme(baseURL.scheme() == QLatin1String("https") ? QStringLiteral("wss")
                                                             : QStringLiteral("ws"));
    return url;
}

void RealtimeClient::connect()
{
    m_closedByUs = false;
    m_reconnect.reset();
    dropSocket();
    report(Connection::Connecting);
    auto *socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    socket->setMaxAllowedIncomingFrameSize(maxFrameBytes);
    socket->setMaxAllowedIncomingMessageSize(maxFrameBytes);
    m_socket = socket;
    // Owned by the socket, which still writes a closing frame as it goes. The answer is heard
    // once Qt is done with the frame: an answer to the service's close finds the socket closing.
    QPointer<RealtimeClient> self(this);
    m_controlFrames = new ControlFrames(
        [self, socket] {
            if (!self)
                return;
            QMetaObject::invokeMethod(
                self.data(),
                [self, socket] {
                    if (self && self->m_socket == socket
                        && socket->state() == QAbstractSocket::ConnectedState)
                        self->heard();
                },
                Qt::QueuedConnection);
        },
        socket);
    socket->setMaskGenerator(m_controlFrames);
    QObject::connect(socket, &QWebSocket::connected, this, &RealtimeClient::onOpened);
    QObject::connect(socket, &QWebSocket::textMessageReceived, this, &RealtimeClient::onText);
    QObject::connect(socket, &QWebSocket::binaryMessageReceived, this, &RealtimeClient::heard);
    QObject::connect(socket, &QWebSocket::pong, this, &RealtimeClient::heard);
    QObject::connect(socket, &QWebSocket::disconnected, this,
                     [this, socket] { handleClosed(socket); });
    QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
                     [this, socket] { handleClosed(socket); });
    m_handshakeDeadline
        = m_scheduler.after(handshakeDeadline, [this] { dropStalled("handshake timed out"); });
    socket->open(socketUrl(m_api.baseURL()));
}

bool RealtimeClient::send(const ClientMessage &message)
{
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState)
        return false;
    sendText(QString::fromUtf8(message.text()));
    return true;
}

void RealtimeClient::disconnect()
{
    m_closedByUs = true;
    stopTimers();
    m_reconnect.reset();
    dropSocket();
    report(Connection::Offline);
}

// Detaches the current socket before closing it, so that its own close reports (which Qt emits
// synchronously, sometimes twice) never reach the close handling.
void RealtimeClient::dropSocket()
{
    QWebSocket *socket = m_socket;
    if (!socket)
        return;
    m_socket = nullptr;
    QObject::disconnect(socket, nullptr, this, nullptr);
    QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    if (socket->state() == QAbstractSocket::UnconnectedState)
        socket->deleteLater();
    else
        socket->close(QWebSocketProtocol::CloseCodeNormal);
}

void RealtimeClient::onOpened()
{
    m_backoff = firstBackoff;
    if (const auto token = m_api.accessToken())
        send(ClientMessage::auth(*token));
    else
        disconnect();
}

void RealtimeClient::onText(const QString &text)
{
    heard();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return;
    const QJsonObject frame = document.object();
    const QJsonValue typeValue = frame.value(QLatin1String("type"));
    const QString type = typeValue.isString() ? typeValue.toString() : QStringLiteral("?");
    if (type != QLatin1String("pong"))
        qCInfo(Log::ws(), "ws <- %s", qUtf8Printable(shortened(type)));
    if (type == QLatin1String("auth.ok")) {
        m_handshakeDeadline.reset();
        report(Connection::Online);
        startPing();
        return;
    }
    const std::optional<ServerMessage> message = ServerMessage::fromJson(frame);
    if (!message) {
        const QString logged
            = QString::fromUtf8(QJsonDocument(redacted(frame)).toJson(QJsonDocument::Compact));
        qCInfo(Log::ws(), "ws undecodable %s: %s", qUtf8Printable(shortened(type)),
               qUtf8Printable(shortened(logged)));
        return;
    }
    if (onMessage)
        onMessage(*message);
}

void RealtimeClient::handleClosed(QWebSocket *socket)
{
    if (socket != m_socket)
        return;
    stopTimers();
    QObject::disconnect(socket, nullptr, this, nullptr);
    m_socket = nullptr;
    socket->deleteLater();
    QPointer<RealtimeClient> self(this);
    report(Connection::Offline);
    if (!self || m_closedByUs)
        return;
    const auto delay = m_backoff;
    m_backoff = std::min(m_backoff * 2, longestBackoff);
    m_reconnect = m_scheduler.after(delay, [this] {
        if (!m_closedByUs)
            connect();
    });
}

void RealtimeClient::startPing()
{
    m_ping = m_scheduler.every(pingInterval, [this] {
        if (m_socket)
            sendText(QStringLiteral(R"({"type":"ping"})"));
    });
    watchSilence();
}

void RealtimeClient::watchSilence()
{
    m_silenceDeadline = m_scheduler.after(silenceDeadline, [this] { dropStalled("silent"); });
}

// Any frame at all shows the peer is still there.
void RealtimeClient::heard()
{
    if (m_silenceDeadline)
        watchSilence();
}

// A peer that stopped answering: the socket goes as if the peer had closed it.
void RealtimeClient::dropStalled(const char *why)
{
    QWebSocket *socket = m_socket;
    if (!socket)
        return;
    qCInfo(Log::ws(), "ws %s", why);
    QObject::disconnect(socket, nullptr, this, nullptr);
    socket->abort();
    handleClosed(socket);
}

void RealtimeClient::stopTimers()
{
    m_ping.reset();
    m_handshakeDeadline.reset();
    m_silenceDeadline.reset();
}

void RealtimeClient::sendText(const QString &text)
{
    if (m_controlFrames)
        m_controlFrames->sending = true;
    m_socket->sendTextMessage(text);
    if (m_controlFrames)
        m_controlFrames->sending = false;
}

void RealtimeClient::report(Connection connection)
{
    if (onStateChange)
        onStateChange(connection);
}

} // namespace quorl
