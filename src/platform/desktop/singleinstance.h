#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <optional>

class QLocalServer;
class QLocalSocket;

namespace quorl {

// One running Quorl per user. The first process listens on a socket in a folder only the user
// can enter; a later one (started by the browser with a "quorl:" URL) hands its URLs over and
// exits. The listener takes only well-formed "quorl:" URLs of bounded length, from the same user,
// and ignores everything else.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    enum class Role {
        Primary, // this process runs the application
        Secondary, // another instance runs: forward() the URLs to it
    };

    static constexpr int maximumUrlLength = 2048;
    static constexpr int maximumUrlsPerHandOver = 16;

    // `name` names the socket in the user's runtime folder, or, without a usable one, in a folder
    // of the application's own in the user's cache folder.
    explicit SingleInstance(const QString &name = QStringLiteral("quorl"),
                            QObject *parent = nullptr);
    ~SingleInstance() override;

    // Listens when no other instance does. Primary also when the socket cannot be made: the
    // application runs, without receiving hand-overs.
    Role claim();
    bool isListening() const;
    QString socketPath() const { return m_path; }

    // Hands `urls` to the running instance and waits until it has taken them.
    bool forward(const QStringList &urls,
                 std::chrono::milliseconds timeout = std::chrono::seconds(3)) const;

    // The URL in one line of a hand-over, when it is one the application takes.
    static std::optional<QString> acceptedUrl(const QByteArray &line);

Q_SIGNALS:
    void urlReceived(const QString &url);

private:
    struct Connection;

    void acceptConnections();
    void readFrom(QLocalSocket *socket, Connection &connection);

    QString m_path;
    QLocalServer *m_server = nullptr;
};

} // namespace quorl
