#include "api/apiclient.h"

#include "api/availabilityresponse.h"
#include "api/httpexchange.h"
#include "api/jsonreader.h"
#include "api/refreshresponse.h"
#include "api/serviceurl.h"
#include "api/tokenstore.h"

#include <QCoroFuture>
#include <QJsonDocument>
#include <QPointer>
#include <QPromise>

#include <coroutine>

namespace quorl {

namespace {

const QByteArray get = "GET";
const QByteArray post = "POST";
const QByteArray put = "PUT";
const QByteArray clientHeader = "X-Quorl-Client";
const QByteArray clientVersion = "mac/0.1.0";
// The service's answers are a few kilobytes.
constexpr qint64 maxAnswerBytes = 1024 * 1024;
const QString accessKey = QStringLiteral("access");
const QString refreshKey = QStringLiteral("refresh");

// The service's error body: {"error": {"code": "...", "message": "..."}}, decoded as strictly
// as every other answer.
struct APIErrorBody
{
    struct Inner
    {
        QString code;
        QString message;

        static Inner fromJson(const QJsonObject &object)
        {
            const JsonReader reader(object);
            return {reader.text("code"), reader.text("message")};
        }
    };

    Inner error;

    static APIErrorBody fromJson(const QJsonObject &object)
    {
        return {JsonReader(object).record<Inner>("error")};
    }
};

// Resumes the waiting call from within finished(), so that a client going away finds its calls
// ended before it is gone.
struct Finished
{
    HttpExchange *exchange;

    bool await_ready() const noexcept { return exchange->isFinished(); }
    void await_suspend(std::coroutine_handle<> waiter) const
    {
        QObject::connect(
            exchange, &HttpExchange::finished, exchange, [waiter] { waiter.resume(); },
            Qt::ConnectionType(Qt::DirectConnection | Qt::SingleShotConnection));
    }
    void await_resume() const noexcept { }
};

std::optional<APIError> errorFromBody(int status, const QByteArray &body)
{
    try {
        const auto inner = JsonReader::decode<APIErrorBody>(body).error;
        if (status == 401)
            return APIError::unauthorized();
        return APIError::server(inner.code, inner.message);
    } catch (const DecodeError &) {
        return std::nullopt;
    }
}

} // namespace

APIClient::APIClient(const QUrl &baseURL, std::chrono::milliseconds requestTimeout, QObject *parent)
    : QObject(parent)
    , m_baseURL(baseURL)
    , m_requestTimeout(requestTimeout)
    , m_accessToken(TokenStore::get(accessKey))
    , m_refreshToken(TokenStore::get(refreshKey))
{
}

APIClient::~APIClient()
{
    // Aborting an exchange resumes the call waiting for it at once; it finds the client closed.
    m_closed = true;
    for (HttpExchange *exchange : std::exchange(m_inFlight, {}))
        exchange->abort(QStringLiteral("client closed"));
}

void APIClient::setAccessToken(const std::optional<QString> &token)
{
    m_accessToken = token;
    TokenStore::set(accessKey, token);
}

void APIClient::setRefreshToken(const std::optional<QString> &token)
{
    m_refreshToken = token;
    TokenStore::set(refreshKey, token);
}

void APIClient::storeTokens(const QString &access, const QString &refresh)
{
    setAccessToken(access);
    setRefreshToken(refresh);
}

void APIClient::clearTokens()
{
    setAccessToken(std::nullopt);
    setRefreshToken(std::nullopt);
}

// An identifier from the service becomes exactly one path segment: "/", "?", "#" and "%" are
// encoded, and a segment that would mean "this" or "parent" folder is refused outright.
QString APIClient::identifierSegment(const QString &identifier)
{
    if (identifier.isEmpty() || identifier == QLatin1String(".")
        || identifier == QLatin1String(".."))
        throw APIError::transport(QStringLiteral("invalid identifier"));
    return QString::fromLatin1(QUrl::toPercentEncoding(identifier));
}

QCoro::Task<APIClient::Answer> APIClient::send(QByteArray method, QString path,
                                               std::optional<QJsonObject> body, bool auth)
{
    const QString closed = QStringLiteral("client closed");
    if (m_closed)
        throw APIError::transport(closed);
    HttpExchange::Request request{method, serviceUrl(m_baseURL, path), {}, std::nullopt};
    request.headers.append(std::pair(clientHeader, clientVersion));
    if (body) {
        request.body = QJsonDocument(*body).toJson(QJsonDocument::Compact);
        request.headers.append(
            std::pair(QByteArray("Content-Type"), QByteArray("application/json")));
    }
    if (auth) {
        if (!m_accessToken)
            throw APIError::unauthorized();
        request.headers.append(
            std::pair(QByteArray("Authorization"), "Bearer " + m_accessToken->toUtf8()));
    }
    // Every answer, whatever its status, is cut off as soon as it grows past the limit.
    auto *exchange = new HttpExchange(std::move(request), maxAnswerBytes, m_requestTimeout, this);
    m_inFlight.insert(exchange);
    exchange->start();
    co_await Finished{exchange};
    m_inFlight.remove(exchange);
    exchange->deleteLater();
    if (m_closed)
        throw APIError::transport(closed);
    if (const std::optional<QString> failure = exchange->failure())
        throw APIError::transport(*failure);
    co_return Answer{exchange->status(), exchange->body()};
}

template<typename T> T APIClient::decoded(const Answer &answer)
{
    if (answer.status >= 200 && answer.status <= 299) {
        if constexpr (std::is_same_v<T, Empty>) {
            return Empty{};
        } else {
            if (answer.body.isEmpty())
                throw APIError::transport(QStringLiteral("empty"));
            return JsonReader::decode<T>(answer.body);
        }
    }
    if (const auto error = errorFromBody(answer.status, answer.body))
        throw *error;
    throw APIError::transport(QStringLiteral("HTTP %1").arg(answer.status));
}

template<typename T>
QCoro::Task<T> APIClient::request(QByteArray method, QString path, std::optional<QJsonObject> body,
                                  bool auth, bool retry)
{
    const Answer answer = co_await send(method, path, body, auth);
    if (answer.status == 401 && auth && retry) {
        co_await refreshAccessToken();
        co_return co_await request<T>(method, path, body, auth, false);
    }
    co_return decoded<T>(answer);
}

// Single flight: the first caller starts the refresh; everyone who arrives before that caller
// has resumed and cleared it awaits the same future and shares its outcome.
QCoro::Task<> APIClient::refreshAccessToken()
{
    QPointer<APIClient> self(this);
    const bool created = !m_refreshing;
    if (created) {
        QPromise<void> promise;
        m_refreshing = promise.future();
        runRefresh(std::move(promise));
    }
    QFuture<void> refreshing = *m_refreshing;
    try {
        co_await refreshing;
    } catch (...) {
        // The outcome is rethrown below, once the creator has cleared the handle.
    }
    // The future resumes its waiters one turn of the event loop later, when the client may be
    // gone.
    if (!self)
        throw APIError::transport(QStringLiteral("client closed"));
    if (created)
        m_refreshing.reset();
    refreshing.waitForFinished(); // rethrows the refresh's failure
}

QCoro::Task<> APIClient::runRefresh(QPromise<void> promise)
{
    promise.start();
    if (!m_refreshToken) {
        promise.setException(std::make_exception_ptr(APIError::unauthorized()));
        promise.finish();
        co_return;
    }
    const quint64 generation = m_tokenGeneration;
    const QJsonObject body{{"refresh", *m_refreshToken}};
    std::optional<RefreshResponse> answer;
    bool refused = false;
    std::exception_ptr failure;
    try {
        const Answer reply = co_await send(post, QStringLiteral("v1/auth/refresh"), body, false);
        // Only the service's refusal says that the sign-in is gone. A network failure, a time-out
        // or a failing server or relay says nothing about the tokens, which expire hourly: taking
        // it for a refusal would sign the member out over a blip.
        refused = reply.status >= 400 && reply.status <= 499;
        if (!refused)
            answer = decoded<RefreshResponse>(reply);
    } catch (...) {
        failure = std::current_exception();
    }
    // A client going away is no failed refresh: the tokens stay for the next launch.
    if (!m_closed && m_tokenGeneration == generation) {
        if (answer) {
            storeTokens(answer->access, answer->refresh);
        } else if (refused) {
            clearTokens();
            Q_EMIT tokensDropped();
        }
    }
    if (refused)
        promise.setException(std::make_exception_ptr(APIError::unauthorized()));
    else if (failure)
        promise.setException(failure);
    promise.finish();
}

QCoro::Task<ExchangeResponse> APIClient::exchange(QString code, std::optional<QString> nonce)
{
    QJsonObject body{{"code", code}};
    if (nonce)
        body.insert("nonce", *nonce);
    ExchangeResponse answer = co_await request<ExchangeResponse>(
        post, QStringLiteral("v1/auth/exchange"), body, false, true);
    ++m_tokenGeneration;
    storeTokens(answer.access, answer.refresh);
    co_return answer;
}

QCoro::Task<> APIClient::logout()
{
    if (!m_refreshToken) {
        clearTokens();
        co_return;
    }
    const quint64 generation = ++m_tokenGeneration;
    const QJsonObject body{{"refresh", *m_refreshToken}};
    try {
        co_await request<Empty>(post, QStringLiteral("v1/auth/logout"), body, false, true);
    } catch (...) {
    }
    // Also when the client closed: the member asked to be signed out.
    if (m_tokenGeneration == generation)
        clearTokens();
}

QCoro::Task<Me> APIClient::me()
{
    return request<Me>(get, QStringLiteral("v1/me"), std::nullopt, true, true);
}

QCoro::Task<Me::Availability> APIClient::setAvailability(bool available, QString mode)
{
    const QJsonObject body{{"available", available}, {"mode", mode}};
    const AvailabilityResponse answer = co_await request<AvailabilityResponse>(
        put, QStringLiteral("v1/availability"), body, true, true);
    co_return Me::Availability(answer);
}

QCoro::Task<StatsResponse> APIClient::stats()
{
    return request<StatsResponse>(get, QStringLiteral("v1/availability/stats"), std::nullopt, true,
                                  true);
}

QCoro::Task<CreateRequestResponse> APIClient::createRequest(QString description, QString who)
{
    return request<CreateRequestResponse>(post, QStringLiteral("v1/requests"),
                                          QJsonObject{{"description", description}, {"who", who}},
                                          true, true);
}

QCoro::Task<> APIClient::cancelRequest(QString requestId)
{
    const QString path = QStringLiteral("v1/requests/%1/cancel").arg(identifierSegment(requestId));
    co_await request<Empty>(post, path, std::nullopt, true, true);
}

QCoro::Task<SessionInfo> APIClient::acceptRequest(QString requestId)
{
    const QString path = QStringLiteral("v1/requests/%1/accept").arg(identifierSegment(requestId));
    co_return co_await request<SessionInfo>(post, path, std::nullopt, true, true);
}

QCoro::Task<> APIClient::passRequest(QString requestId)
{
    const QString path = QStringLiteral("v1/requests/%1/pass").arg(identifierSegment(requestId));
    co_await request<Empty>(post, path, std::nullopt, true, true);
}

QCoro::Task<std::optional<SessionInfo>> APIClient::liveSession()
{
    try {
        co_return co_await request<SessionInfo>(get, QStringLiteral("v1/sessions/live"),
                                                std::nullopt, true, true);
    } catch (const APIError &error) {
        const bool noSession = error.kind() == APIError::Kind::Transport
            && (error.text().startsWith(QLatin1String("HTTP 204"))
                || error.text() == QLatin1String("empty"));
        if (!noSession)
            throw;
    }
    co_return std::nullopt;
}

QCoro::Task<SessionEnded> APIClient::endSession(QString sessionId)
{
    const QString path = QStringLiteral("v1/sessions/%1/end").arg(identifierSegment(sessionId));
    co_return co_await request<SessionEnded>(post, path, std::nullopt, true, true);
}

QCoro::Task<> APIClient::rateSession(QString sessionId, QString thumbs,
                                     std::optional<QString> solved)
{
    QJsonObject body{{"thumbs", thumbs}};
    if (solved)
        body.insert("solved", *solved);
    const QString path = QStringLiteral("v1/sessions/%1/rate").arg(identifierSegment(sessionId));
    co_await request<Empty>(post, path, body, true, true);
}

} // namespace quorl
