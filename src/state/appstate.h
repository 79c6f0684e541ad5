#pragma once

#include "api/me.h"
#include "api/requestcard.h"
#include "api/scheduler.h"
#include "api/servermessage.h"
#include "media/sessionmedia.h"
#include "realtime/connection.h"
#include "state/phase.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>

#include <exception>
#include <memory>
#include <optional>

class QSettings;

namespace quorl {

class APIClient;
class RealtimeClient;
class UrlOpener;

// The one state object: everything the interface shows, the help flow's phase machine, sign-in,
// the channel and the session media. Main thread only. Every published property notifies on each
// assignment, also of an unchanged value. Actions return at once; their requests run in
// coroutines that write the outcome when the answer arrives.
class AppState : public QObject
{
    Q_OBJECT
    Q_PROPERTY(std::optional<quorl::Me> user READ user NOTIFY userChanged)
    Q_PROPERTY(bool isSignedIn READ isSignedIn NOTIFY userChanged)
    Q_PROPERTY(bool available READ available NOTIFY availableChanged)
    Q_PROPERTY(QString mode READ mode NOTIFY modeChanged)
    Q_PROPERTY(quorl::Connection connection READ connection NOTIFY connectionChanged)
    Q_PROPERTY(
        std::optional<qint64> helpersInRange READ helpersInRange NOTIFY helpersInRangeChanged)
    Q_PROPERTY(std::optional<QString> lastError READ lastError NOTIFY lastErrorChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(quorl::Phase phase READ phase NOTIFY phaseChanged)
    Q_PROPERTY(
        std::optional<quorl::RequestCard> incomingCard READ incomingCard NOTIFY incomingCardChanged)
    Q_PROPERTY(quorl::SessionMedia *media READ media NOTIFY mediaChanged)
    Q_PROPERTY(QString serverURL READ serverURL WRITE setServerURL NOTIFY serverURLChanged)
public:
    using Connection = quorl::Connection;
    using Phase = quorl::Phase;

    // The service's own origin, used while no usable server text is stored.
    static constexpr char defaultServerURL[] = "https://api.quorl.app";

    // `settings` holds "serverURL"; `scheduler` drives the statistics poll, the card expiry and
    // the channel's timers; `mediaFactory` makes the media of each session; `urlOpener` shows
    // the sign-in page. All of them must outlive the state object.
    AppState(QSettings &settings, Scheduler &scheduler, SessionMedia::Factory mediaFactory,
             UrlOpener &urlOpener, QObject *parent = nullptr);
    ~AppState() override;

    std::optional<Me> user() const { return m_user; }
    bool isSignedIn() const { return m_user.has_value(); }
    bool available() const { return m_available; }
    QString mode() const { return m_mode; }
    Connection connection() const { return m_connection; }
    std::optional<qint64> helpersInRange() const { return m_helpersInRange; }
    std::optional<QString> lastError() const { return m_lastError; }
    bool busy() const { return m_busy; }
    const Phase &phase() const { return m_phase; }
    std::optional<RequestCard> incomingCard() const { return m_incomingCard; }
    SessionMedia *media() const { return m_media.get(); }
    QString serverURL() const { return m_serverURL; }

    // A usable service URL (see acceptedServerURL), or the empty text for the service's own
    // origin, is stored as typed and becomes the service address. Any other text changes
    // nothing but the error line, and the server URL is announced again unchanged.
    void setServerURL(const QString &text);

    // Sign-in and sign-out.
    void signIn();
    // `url` is the text the system handed over, not a parsed QUrl: the scheme and the host are
    // compared as written.
    void handleIncomingURL(const QString &url);
    void signOut();

    // Launch with a stored sign-in, and the shutdown step. Launching is for a client that holds
    // a refresh token.
    bool hasRefreshToken() const;
    void start();
    void stop();

    // The help flow. `who` is "human", "bot" or "either"; `thumbs` "up" or "down"; `solved`
    // "yes", "partly", "no" or none.
    void setAvailable(bool on);
    void askForHelp(const QString &description, const QString &who);
    void cancelRequest();
    void acceptCard();
    void passCard();
    void endSession();
    void rate(const QString &thumbs, const std::optional<QString> &solved);
    void dismissEnded();

    // The entry point of every message the channel delivers.
    void handle(const ServerMessage &message);

    // The service address a server text stands for: an absolute https URL with a host, or an
    // http URL whose host is this machine's loopback. Anything else would either repoint the
    // client half-typed or send the tokens in the clear.
    static std::optional<QUrl> acceptedServerURL(const QString &text);

Q_SIGNALS:
    void userChanged(const std::optional<quorl::Me> &user);
    void availableChanged(bool available);
    void modeChanged(const QString &mode);
    void connectionChanged(quorl::Connection connection);
    void helpersInRangeChanged(std::optional<qint64> helpersInRange);
    void lastErrorChanged(const std::optional<QString> &lastError);
    void busyChanged(bool busy);
    void phaseChanged(const quorl::Phase &phase);
    void incomingCardChanged(const std::optional<quorl::RequestCard> &incomingCard);
    void mediaChanged(quorl::SessionMedia *media);
    void serverURLChanged(const QString &serverURL);

private:
    struct DeleteLater
    {
        void operator()(QObject *object) const { object->deleteLater(); }
    };

    void assignUser(const std::optional<Me> &user);
    void assignAvailable(bool available);
    void assignMode(const QString &mode);
    void assignConnection(Connection connection);
    void assignHelpersInRange(std::optional<qint64> count);
    void assignLastError(const std::optional<QString> &text);
    void assignBusy(bool busy);
    void assignPhase(const Phase &phase);
    void assignIncomingCard(const std::optional<RequestCard> &card);
    void assignMedia(std::unique_ptr<SessionMedia> media);
    void syncMedia(const Phase &old);
    void applyProfile(const Me &profile);

    QCoro::Task<> exchange(QString code, QString nonce);
    QCoro::Task<> launch();
    QCoro::Task<> refreshMe();
    void connectRealtime();
    void channelStateChanged(const QPointer<RealtimeClient> &client, quint64 epoch,
                             Connection connection);
    QCoro::Task<> refreshStats();
    QCoro::Task<> resumeLiveSession();

    QCoro::Task<> updateAvailability(bool on);
    QCoro::Task<> createRequest(QString text, QString who);
    QCoro::Task<> accept(QString requestId);
    QCoro::Task<> finishSession(QString sessionId, QString role);
    QCoro::Task<> sendRating(QString sessionId, QString thumbs, std::optional<QString> solved);
    static QCoro::Task<> quietly(QCoro::Task<> request);

    void offerCard(const RequestCard &card);
    void followSearch(const ServerMessage::RequestStatus &status);
    void applySearchStatus(const ServerMessage::RequestStatus &status);
    void sessionEnded(const SessionEnded &ended);

    // True when the member signed out since `epoch` or the state object is going away: the
    // caller then drops its result.
    bool signedOutSince(quint64 epoch, const char *what) const;
    // True when the service has already said that `session` ended: an answer that names it
    // arrived late, and entering it would join a room nobody is in.
    bool endedAlready(const SessionInfo &session, const char *what) const;
    // Whether the failure of a request started at `epoch` still reaches the error line: not
    // after a sign-out, except the one that the failure itself brought about.
    bool showsFailure(quint64 epoch) const;
    void clearMember();
    void dropMember();
    static QString describe(const std::exception_ptr &failure);

    QSettings &m_settings;
    Scheduler &m_scheduler;
    SessionMedia::Factory m_mediaFactory;
    UrlOpener &m_urlOpener;

    std::optional<Me> m_user;
    bool m_available = false;
    QString m_mode = QStringLiteral("manual");
    Connection m_connection = Connection::Offline;
    std::optional<qint64> m_helpersInRange;
    std::optional<QString> m_lastError;
    bool m_busy = false;
    Phase m_phase;
    std::optional<RequestCard> m_incomingCard;
    std::unique_ptr<SessionMedia, DeleteLater> m_media;
    QString m_serverURL;

    std::unique_ptr<APIClient> m_api;
    std::unique_ptr<RealtimeClient> m_realtime;
    std::optional<QString> m_pendingNonce;
    std::unique_ptr<ScheduledAction> m_statsTimer;
    std::unique_ptr<ScheduledAction> m_cardTimer;
    // Advanced by every sign-out. A request started under an older value ends without effect,
    // so nothing that was in flight can sign the member back in or start a session's media.
    quint64 m_epoch = 0;
    // The epoch that a refused refresh ended, if any.
    std::optional<quint64> m_droppedEpoch;
    // Help requests not answered yet, and the statuses the channel reported for requests this
    // object did not know yet: the channel may tell of a request before its own answer arrives.
    int m_asksInFlight = 0;
    QHash<QString, ServerMessage::RequestStatus> m_earlyStatuses;
    // Every session the channel reported ended, whatever the phase was then.
    QSet<QString> m_endedSessions;
    bool m_closing = false;
};

} // namespace quorl
