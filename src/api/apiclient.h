#pragma once

#include "api/apierror.h"
#include "api/createrequestresponse.h"
#include "api/exchangeresponse.h"
#include "api/me.h"
#include "api/sessionended.h"
#include "api/sessioninfo.h"
#include "api/statsresponse.h"

#include <QCoroTask>
#include <QFuture>
#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QUrl>

#include <chrono>
#include <optional>

namespace quorl {

class HttpExchange;

// The one client of the service's REST interface. Lives on the main thread; every call is a
// coroutine that resumes there, so the tokens and the in-flight refresh need no lock. Destroying
// the client ends every call still in flight with transport("client closed"), so a call that
// returns normally always finds its client alive.
class APIClient : public QObject
{
    Q_OBJECT
public:
    // A request on which nothing moved for `requestTimeout` fails as a transport failure.
    explicit APIClient(const QUrl &baseURL,
                       std::chrono::milliseconds requestTimeout = std::chrono::seconds(60),
                       QObject *parent = nullptr);
    ~APIClient() override;

    QUrl baseURL() const { return m_baseURL; }
    void setBaseURL(const QUrl &url) { m_baseURL = url; }
    std::optional<QString> accessToken() const { return m_accessToken; }
    bool hasRefreshToken() const { return m_refreshToken.has_value(); }

    QCoro::Task<ExchangeResponse> exchange(QString code, std::optional<QString> nonce);
    QCoro::Task<> logout(); // never fails
    QCoro::Task<Me> me();
    QCoro::Task<Me::Availability> setAvailability(bool available, QString mode);
    QCoro::Task<StatsResponse> stats();
    QCoro::Task<CreateRequestResponse> createRequest(QString description, QString who);
    QCoro::Task<> cancelRequest(QString requestId);
    QCoro::Task<SessionInfo> acceptRequest(QString requestId);
    QCoro::Task<> passRequest(QString requestId);
    QCoro::Task<std::optional<SessionInfo>> liveSession();
    QCoro::Task<SessionEnded> endSession(QString sessionId);
    QCoro::Task<> rateSession(QString sessionId, QString thumbs, std::optional<QString> solved);

Q_SIGNALS:
    // The service refused the refresh and both tokens are deleted: it no longer knows this
    // sign-in, and every authenticated call fails until the next one. Emitted before the waiting
    // calls fail.
    void tokensDropped();

private:
    struct Empty
    {
    };
    struct Answer
    {
        int status = 0;
        QByteArray body;
    };

    template<typename T> static T decoded(const Answer &answer);
    template<typename T>
    QCoro::Task<T> request(QByteArray method, QString path, std::optional<QJsonObject> body,
                           bool auth, bool retry);
    QCoro::Task<Answer> send(QByteArray method, QString path, std::optional<QJsonObject> body,
                             bool auth);
    // Fails with unauthorized when there is no refresh token or the service refused it (both
    // tokens are then deleted), and with the refresh request's own failure otherwise.
    QCoro::Task<> refreshAccessToken();
    QCoro::Task<> runRefresh(QPromise<void> promise);
    static QString identifierSegment(const QString &identifier);

    void setAccessToken(const std::optional<QString> &token);
    void setRefreshToken(const std::optional<QString> &token);
    void storeTokens(const QString &access, const QString &refresh);
    void clearTokens();

    QUrl m_baseURL;
    std::chrono::milliseconds m_requestTimeout;
    QSet<HttpExchange *> m_inFlight;
    bool m_closed = false;
    std::optional<QFuture<void>> m_refreshing;
    std::optional<QString> m_accessToken;
    std::optional<QString> m_refreshToken;
    // Advanced by every sign-in and sign-out; a refresh or sign-out that ends after a newer one
    // began leaves the tokens alone instead of restoring or deleting someone else's.
    quint64 m_tokenGeneration = 0;
};

} // namespace quorl
