#pragma once

#include "api/scheduler.h"
#include "realtime/connection.h"

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

class QWebSocket;

namespace quorl {

class APIClient;
class ClientMessage;
struct ServerMessage;

// The one WebSocket to the service: authenticates each socket, reports the channel's state,
// pings while online, parses server messages and reconnects with a doubling back-off after
// every close it did not ask for. A socket not online 15 s after it was asked for, or silent for
// two ping periods while online, counts as such a close. Main thread only.
class RealtimeClient : public QObject
{
    Q_OBJECT
public:
    explicit RealtimeClient(const APIClient &api, Scheduler &scheduler = Scheduler::system(),
                            QObject *parent = nullptr);
    ~RealtimeClient() override;

    std::function<void(Connection)> onStateChange;
    std::function<void(const ServerMessage &)> onMessage;

    void connect();
    // Sends the message on the open socket; false when there is none and the message was dropped.
    bool send(const ClientMessage &message);
    void disconnect();

    // The socket address for a REST base: v1/ws under its path, "wss" only for an "https" base.
    static QUrl socketUrl(const QUrl &baseURL);

private:
    void onOpened();
    void onText(const QString &text);
    void handleClosed(QWebSocket *socket);
    void startPing();
    void watchSilence();
    void heard();
    void dropStalled(const char *why);
    void stopTimers();
    void dropSocket();
    void report(Connection connection);
    void sendText(const QString &text);

    class ControlFrames;

    const APIClient &m_api;
    Scheduler &m_scheduler;
    QPointer<QWebSocket> m_socket;
    QPointer<ControlFrames> m_controlFrames; // the current socket's
    std::unique_ptr<ScheduledAction> m_ping;
    std::unique_ptr<ScheduledAction> m_handshakeDeadline;
    std::unique_ptr<ScheduledAction> m_silenceDeadline;
    std::unique_ptr<ScheduledAction> m_reconnect;
    std::chrono::milliseconds m_backoff{1000};
    bool m_closedByUs = false;
};

} // namespace quorl
