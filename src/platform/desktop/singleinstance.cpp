#include "platform/desktop/singleinstance.h"

#include <algorithm>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QTimer>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace quorl {

namespace {

Q_LOGGING_CATEGORY(lcInstance, "com.quorl.app.app")

// Enough for a full hand-over of the longest URLs; a connection that sends more is dropped.
constexpr qsizetype maximumBytes
    = 2 * SingleInstance::maximumUrlsPerHandOver * (SingleInstance::maximumUrlLength + 1);
constexpr int idleTimeout = 5000; // ms
const QByteArray acknowledgement = "ok\n";

// The runtime folder is the user's own, but the other end is checked anyway: a hand-over may
// carry a sign-in code.
bool peerIsThisUser(const QLocalSocket &socket)
{
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    return getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials,
                      &length)
        == 0
        && credentials.uid == getuid();
}

// A folder no other user can enter or replace: the runtime folder when Qt finds a usable one (it
// checks that one is the user's own, 0700 and no link), otherwise "quorl" in the user's cache
// folder, checked the same way. Empty when there is none: a name in a shared folder could be taken
// by anyone.
QString privateFolder()
{
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty())
        return runtime;
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cache.isEmpty() || !QDir().mkpath(cache))
        return {};
    const QString folder = cache + QStringLiteral("/quorl");
    const QByteArray native = QFile::encodeName(folder);
    mkdir(native.constData(), 0700);
    struct stat info = {};
    if (lstat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid())
        return {};
    if ((info.st_mode & 07777) != 0700 && chmod(native.constData(), 0700) != 0)
        return {};
    return folder;
}

} // namespace

struct SingleInstance::Connection
{
    QByteArray line;
    bool discarding = false; // inside a line that grew too long
    int urls = 0;
    qsizetype bytes = 0;
};

SingleInstance::SingleInstance(const QString &name, QObject *parent)
    : QObject(parent)
{
    if (const QString folder = privateFolder(); !folder.isEmpty())
        m_path = QDir(folder).filePath(name + QStringLiteral(".socket"));
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::isListening() const
{
    return m_server && m_server->isListening();
}

SingleInstance::Role SingleInstance::claim()
{
    if (isListening())
        return Role::Primary;
    if (m_path.isEmpty()) {
        qCWarning(lcInstance) << "no private folder for the instance socket";
        return Role::Primary;
    }
    // Two processes starting together must not both decide they are the first.
    QLockFile lock(m_path + QStringLiteral(".lock"));
    lock.tryLock(2000);

    QLocalSocket probe;
    probe.connectToServer(m_path);
    if (probe.waitForConnected(1000)) {
        probe.abort();
        return Role::Secondary;
    }

    // Nobody answers: whatever is left at the path is from an instance that is gone.
    QLocalServer::removeServer(m_path);
    auto server = std::make_unique<QLocalServer>(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(m_path)) {
        qCWarning(lcInstance) << "cannot listen for other instances:" << server->errorString();
        return Role::Primary;
    }
    m_server = server.release();
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
    return Role::Primary;
}

void SingleInstance::acceptConnections()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // Every connection is taken, however many others are open: a hand-over must get through
        // idle or junk connections, which each end on their own time-out.
        if (!peerIsThisUser(*socket)) {
            socket->abort();
            continue;
        }
        auto connection = std::make_shared<Connection>();
        connect(socket, &QLocalSocket::readyRead, this,
                [this, socket, connection] { readFrom(socket, *connection); });
        // A hand-over takes milliseconds; a connection that lingers is dropped.
        QTimer::singleShot(idleTimeout, socket, [socket] { socket->abort(); });
        readFrom(socket, *connection);
    }
}

void SingleInstance::readFrom(QLocalSocket *socket, Connection &connection)
{
    const QByteArray data = socket->readAll();
    connection.bytes += data.size();
    if (connection.bytes > maximumBytes) {
        socket->abort();
        return;
    }
    for (const char byte : data) {
        if (byte != '\n') {
            if (connection.line.size() > maximumUrlLength) {
                connection.discarding = true;
                connection.line.clear();
            }
            if (!connection.discarding)
                connection.line.append(byte);
            continue;
        }
        const bool ended = connection.line.isEmpty() && !connection.discarding;
        if (!connection.discarding) {
            if (const std::optional<QString> url = acceptedUrl(connection.line)) {
                if (++connection.urls > maximumUrlsPerHandOver) {
                    socket->abort();
                    return;
                }
                Q_EMIT urlReceived(*url);
            }
        }
        connection.line.clear();
        connection.discarding = false;
        if (ended) {
            // An empty line ends the hand-over.
            socket->write(acknowledgement);
            socket->disconnectFromServer();
            return;
        }
    }
}

std::optional<QString> SingleInstance::acceptedUrl(const QByteArray &line)
{
    if (line.isEmpty() || line.size() > maximumUrlLength)
        return std::nullopt;
    // Printable ASCII only: a URL as a browser hands it over is percent-encoded.
    for (const char byte : line) {
        if (byte <= ' ' || byte >= 0x7f)
            return std::nullopt;
    }
    // Handed on as written: the receiver compares the scheme and host case by case, which a
    // QUrl would already have lower-cased.
    const QString text = QString::fromLatin1(line);
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || !text.startsWith(QLatin1String("quorl:"))
        || url.toString(QUrl::RemoveScheme).isEmpty())
        return std::nullopt;
    return text;
}

bool SingleInstance::forward(const QStringList &urls, std::chrono::milliseconds timeout) const
{
    const QDeadlineTimer deadline(timeout);
    if (m_path.isEmpty())
        return false;
    QLocalSocket socket;
    socket.connectToServer(m_path);
    if (!socket.waitForConnected(int(deadline.remainingTime())) || !peerIsThisUser(socket))
        return false;
    QByteArray message;
    for (const QString &url : urls) {
        // One line of plain ASCII: kept as written when it is one, percent-encoded otherwise.
        const bool plain = std::all_of(url.cbegin(), url.cend(), [](QChar c) {
            return c.unicode() > ' ' && c.unicode() < 0x7f;
        });
        const QByteArray encoded = plain ? url.toLatin1() : QUrl(url).toEncoded();
        if (!encoded.isEmpty())
            message += encoded + '\n';
    }
    message += '\n';
    socket.write(message);
    if (!socket.waitForBytesWritten(int(deadline.remainingTime())))
        return false;
    QByteArray answer;
    while (answer.size() < acknowledgement.size()) {
        if (!socket.waitForReadyRead(int(deadline.remainingTime())))
            return false;
        answer += socket.readAll();
    }
    return answer.startsWith(acknowledgement);
}

} // namespace quorl
