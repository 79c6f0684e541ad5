#pragma once

#include "signalmessages.h"

#include <QCoroTask>
#include <QObject>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

class QWebSocket;

namespace quorl {

// The signalling connection of one join: a WebSocket carrying protobuf frames, with the client's
// ping. Lives on the main thread.
class SignalClient : public QObject
{
    Q_OBJECT
public:
    // `second` is how long the service's intervals of one second last (shorter in tests).
    explicit SignalClient(std::chrono::milliseconds second, QObject *parent = nullptr);
    ~SignalClient() override;

    // Opens the connection and waits for the join answer; throws RoomError with a text for the
    // member when the service refuses or cannot be reached.
    QCoro::Task<signal::Join> join(QUrl url, QString token);
    // Messages after the join answer are held until the caller is ready for them.
    void startReceiving();
    void send(const signal::Request &request);
    // Closes without reporting the connection lost.
    void close();

    // The service URL turned into the signalling one: WebSocket scheme, `path`, client parameters.
    static QUrl signalUrl(const QUrl &serviceUrl, const QString &path);

Q_SIGNALS:
    void received(const quorl::signal::Response &response);
    // The socket dropped or the service stopped answering pings.
    void lost();
    void joinFinished();

private:
    void onMessage(const QByteArray &frame);
    void onDisconnected();
    void startPings(int interval, int timeout);
    QCoro::Task<QString> refusalReason(QUrl url, QString token);

    std::chrono::milliseconds m_second;
    std::unique_ptr<QWebSocket> m_socket;
    std::optional<signal::Join> m_join;
    bool m_joining = false;
    bool m_receiving = false;
    QList<signal::Response> m_held;
    bool m_closing = false;
    QTimer m_pingTimer;
    QTimer m_pongTimer;
};

} // namespace quorl
