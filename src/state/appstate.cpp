/*
 * Holds everything the interface shows about the signed-in member (profile, availability switch,
 * channel state, helper count, current phase, incoming card, last error and busy flag) and moves
 * it through service requests and realtime messages. Each request coroutine notes `m_epoch` when
 * it starts and, once the request settles, drops its result if sign-out or token loss has raised
 * the epoch since, or if the object is being destroyed. Every write goes through an assign method
 * that emits its change signal, and phase writes also start or leave the session media. Realtime
 * callbacks are posted to a later main-thread turn and ignored when their epoch is stale.
 * `start()` loads the profile, opens the channel and then looks for a live session to resume.
 */
#include "state/appstate.h"

#include "api/apiclient.h"
#include "api/clientmessage.h"
#include "api/clock.h"
#include "api/crypto.h"
#include "api/log.h"
#include "api/serviceurl.h"
#include "platform/desktop/urlopener.h"
#include "realtime/realtimeclient.h"

#include <QSettings>
#include <QTextBoundaryFinder>
#include <QUrlQuery>

#include <system_error>

namespace quorl {

namespace {

using namespace std::chrono_literals;

// Settings key under which the server field's text is stored verbatim, including an empty text.
const QString serverURLKey = QStringLiteral("serverURL");
// Mode sent with every availability change the member makes, over the channel and over REST alike.
const QString manualMode = QStringLiteral("manual");
// Period of the helper-count refresh that `connectRealtime` starts.
constexpr std::chrono::milliseconds statsInterval = 15s;

// The value of the first query item called `key`; none for a missing item and for one written
// without "=".
std::optional<QString> firstValue(const QList<std::pair<QString, QString>> &items,
                                  const QString &key)
{
    // Only the first item with the name counts: "code=a&code=b" gives "a".
    for (const auto &[name, value] : items) {
        if (name == key)
            return value.isNull() ? std::nullopt : std::optional(value);
    }
    return std::nullopt;
}

// Whether the text names the scheme "quorl" and the host "auth" exactly as written there: a URL
// parser would have lower-cased both.
bool isSignInOrigin(const QString &text)
{
    const QLatin1String scheme("quorl://");
    if (!text.startsWith(scheme))
        return false;
    // The authority runs from after "//" up to the first '/', '?' or '#', or to the end when none
    // occurs.
    QStringView authority = QStringView(text).sliced(scheme.size());
    for (qsizetype i = 0; i < authority.size(); ++i) {
        if (authority[i] == u'/' || authority[i] == u'?' || authority[i] == u'#') {
            authority.truncate(i);
            break;
        }
    }
    QStringView host = authority.sliced(authority.lastIndexOf(u'@') + 1);
    // A port is cut off, so "auth:1" compares as "auth".
    if (const qsizetype colon = host.indexOf(u':'); colon >= 0)
        host.truncate(colon);
    return host == u"auth";
}

// User-perceived characters: a letter with its combining marks, a flag or a joined emoji
// family count as one each.
qsizetype graphemeCount(const QString &text)
{
    // The finder starts at position 0 and each step reaches the end of one more grapheme,
    // returning -1 past the end; an empty text counts 0.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

// The failure as the service client reported it; none for any other kind of failure.
std::optional<APIError> apiError(const std::exception_ptr &failure)
{
    try {
        // Rethrowing is the only way to test the stored exception's type.
        std::rethrow_exception(failure);
    } catch (const APIError &error) {
        return error;
    } catch (...) {
        return std::nullopt;
    }
}

// A request's value, or what it threw instead.
template<typename T> struct Outcome
{
    // After `settle`, exactly one of the two is set.
    std::optional<T> value;
    std::exception_ptr failure;
};

// Turns a throw into data, so callers can bind both parts after the await and check `self` and the
// epoch before looking at a failure.
template<typename T> QCoro::Task<Outcome<T>> settle(QCoro::Task<T> request)
{
    Outcome<T> outcome;
    try {
        // On a throw the value stays empty.
        outcome.value = co_await std::move(request);
    } catch (...) {
        outcome.failure = std::current_exception();
    }
    co_return outcome;
}

} // namespace

AppState::AppState(QSettings &settings, Scheduler &scheduler, SessionMedia::Factory mediaFactory,
                   UrlOpener &urlOpener, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_scheduler(scheduler)
    , m_mediaFactory(std::move(mediaFactory))
    , m_urlOpener(urlOpener)
{
    // A key that is present wins even when its text is empty; only a missing key falls back to the
    // service origin.
    const QString origin = QString::fromLatin1(defaultServerURL);
    const QVariant stored = m_settings.value(serverURLKey);
    m_serverURL = stored.isValid() ? stored.toString() : origin;
    // An emptied field stands for the service's own origin. Any other unusable text (stored by
    // an older build) is not shown either: the field shows the server in use.
    const std::optional<QUrl> usable = acceptedServerURL(m_serverURL);
    if (!usable && !m_serverURL.isEmpty())
        m_serverURL = origin;
    m_api = std::make_unique<APIClient>(usable.value_or(QUrl(origin)));
    // Token loss reported by the service client clears the member at once.
    connect(m_api.get(), &APIClient::tokensDropped, this, &AppState::dropMember);
}

// Order matters: the realtime client holds a reference to the service client, so it goes first.
AppState::~AppState()
{
    // The service client ends its requests in flight as it goes, and their tasks resume at once:
    // everything they might touch must still be here, and they must leave it alone.
    m_closing = true;
    m_realtime.reset();
    m_api.reset();
}

std::optional<QUrl> AppState::acceptedServerURL(const QString &text)
{
    // Strict parsing refuses text that tolerant parsing would repair; a relative or host-less
    // address, or any scheme but http and https, is refused, and `isSafeForCredentials` has the
    // last word.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        return std::nullopt;
    if (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http"))
        return std::nullopt;
    return isSafeForCredentials(url) ? std::optional(url) : std::nullopt;
}

void AppState::setServerURL(const QString &text)
{
    // An empty field means the service's own origin, but the empty text is what gets stored, so
    // the next launch shows a blank field again.
    const std::optional<QUrl> url = text.isEmpty()
        ? std::optional(QUrl(QString::fromLatin1(defaultServerURL)))
        : acceptedServerURL(text);
    if (!url) {
        // Storing it would move the next launch to the service's own origin without a word.
        assignLastError(QStringLiteral(
            "Server not changed: use an https:// address, or http:// on this computer only."));
        // Emitted on refusal too, so a bound field reverts to the server in use.
        Q_EMIT serverURLChanged(m_serverURL);
        return;
    }
    // The member's text is stored as typed, not the parsed URL.
    m_serverURL = text;
    m_settings.setValue(serverURLKey, text);
    m_api->setBaseURL(*url);
    Q_EMIT serverURLChanged(m_serverURL);
}

// Each assign method emits its signal even when the value did not change.
void AppState::assignUser(const std::optional<Me> &user)
{
    m_user = user;
    Q_EMIT userChanged(m_user);
}

void AppState::assignAvailable(bool available)
{
    m_available = available;
    Q_EMIT availableChanged(m_available);
}

void AppState::assignMode(const QString &mode)
{
    m_mode = mode;
    Q_EMIT modeChanged(m_mode);
}

void AppState::assignConnection(Connection connection)
{
    m_connection = connection;
    Q_EMIT connectionChanged(m_connection);
}

void AppState::assignHelpersInRange(std::optional<qint64> count)
{
    m_helpersInRange = count;
    Q_EMIT helpersInRangeChanged(m_helpersInRange);
}

void AppState::assignLastError(const std::optional<QString> &text)
{
    m_lastError = text;
    Q_EMIT lastErrorChanged(m_lastError);
}

void AppState::assignBusy(bool busy)
{
    m_busy = busy;
    Q_EMIT busyChanged(m_busy);
}

void AppState::assignIncomingCard(const std::optional<RequestCard> &card)
{
    m_incomingCard = card;
    Q_EMIT incomingCardChanged(m_incomingCard);
}

void AppState::assignMedia(std::unique_ptr<SessionMedia> media)
{
    // The previous media object, if any, is destroyed here; callers call `leave()` on it first.
    m_media.reset(media.release());
    Q_EMIT mediaChanged(m_media.get());
}

// Every write of the phase goes through here, so the session media always follows it.
void AppState::assignPhase(const Phase &phase)
{
    // The old phase is kept so `syncMedia` can tell whether the session really changed.
    const Phase old = m_phase;
    m_phase = phase;
    Q_EMIT phaseChanged(m_phase);
    syncMedia(old);
}

void AppState::syncMedia(const Phase &old)
{
    // Outside a session no media is kept: any current one leaves and is dropped.
    const Phase::InSession *session = m_phase.asInSession();
    if (!session) {
        if (m_media)
            m_media->leave();
        assignMedia(nullptr);
        return;
    }
    const SessionInfo info = session->info;
    // Same session id as before (for example a status rewrite or a resume of the session already
    // shown): the joined media stays as it is.
    if (const Phase::InSession *previous = old.asInSession();
        previous && previous->info.sessionId == info.sessionId)
        return;
    // A different session: the old media leaves before the new one is built.
    if (m_media)
        m_media->leave();
    // No media token means no media for this session; the phase still says in session and the
    // error explains why.
    if (!info.livekit) {
        assignMedia(nullptr);
        assignLastError(QStringLiteral("No media token for this session."));
        return;
    }
    std::unique_ptr<SessionMedia> media = m_mediaFactory(info, *info.livekit);
    // The error is posted to a later turn and dropped if this object is gone by then.
    QPointer<AppState> self(this);
    media->onError = [self](const QString &text) {
        if (self)
            QMetaObject::invokeMethod(
                self.data(), [self, text] { self->assignLastError(text); }, Qt::QueuedConnection);
    };
    assignMedia(std::move(media));
    // Joins only after `m_media` holds the object and `mediaChanged` has gone out.
    m_media->join();
}

void AppState::applyProfile(const Me &profile)
{
    assignUser(profile);
    // A profile without availability leaves the switch and mode as they were.
    if (profile.availability) {
        assignAvailable(profile.availability->available);
        assignMode(profile.availability->mode);
    }
}

// Standard exceptions give their `what()` text decoded as UTF-8; anything else gives a fixed text.
QString AppState::describe(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &error) {
        // APIError's text is its member-facing description.
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QStringLiteral("Unknown error.");
    }
}

// True when the object is closing or the epoch moved since `epoch` was noted; only the epoch case
// is logged.
bool AppState::signedOutSince(quint64 epoch, const char *what) const
{
    if (m_closing)
        return true;
    if (epoch == m_epoch)
        return false;
    qCInfo(Log::app(), "%s dropped after sign-out", what);
    return true;
}

// Also lets through a failure from the epoch whose token loss caused the sign-out: if `dropMember`
// recorded 3 and `m_epoch` is now 4, a request started at 3 still shows its error; once a later
// sign-out makes it 5, it no longer does.
bool AppState::showsFailure(quint64 epoch) const
{
    if (m_closing)
        return false;
    return epoch == m_epoch || (m_droppedEpoch == epoch && m_epoch == epoch + 1);
}

// `m_endedSessions` is filled by `sessionEnded`; this keeps a late accept or resume from
// re-entering a session the service already ended.
bool AppState::endedAlready(const SessionInfo &session, const char *what) const
{
    if (!m_endedSessions.contains(session.sessionId))
        return false;
    qCInfo(Log::app(), "%s dropped: session %s already ended", what,
           qUtf8Printable(session.sessionId));
    return true;
}

void AppState::signIn()
{
    QString nonce;
    try {
        // Without a nonce no sign-in page opens.
        nonce = Crypto::randomToken(24);
    } catch (const std::system_error &error) {
        qCWarning(Log::app(), "sign-in nonce failed: %s", error.what());
        return;
    }
    // Starting sign-in again replaces the nonce, so only the latest page's callback is accepted.
    m_pendingNonce = nonce;
    QUrl page = serviceUrl(m_api->baseURL(), QStringLiteral("v1/auth/linkedin/start"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("client"), QStringLiteral("mac"));
    query.addQueryItem(QStringLiteral("nonce"), nonce);
    page.setQuery(query);
    if (!m_urlOpener.open(page))
        qCWarning(Log::app(), "could not open the sign-in page");
}

void AppState::handleIncomingURL(const QString &text)
{
    // The URL is parsed separately, but the scheme and host are checked on the raw text.
    const QUrl url(text);
    // Anything but exactly "/callback" with a query is ignored without an error.
    if (!isSignInOrigin(text) || !url.isValid() || url.path() != QLatin1String("/callback")
        || !url.hasQuery())
        return;
    const auto items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
    if (items.isEmpty())
        return;
    const std::optional<QString> code = firstValue(items, QStringLiteral("code"));
    // A callback without a code is ignored silently; only a nonce mismatch shows an error.
    if (!code)
        return;
    const std::optional<QString> nonce = firstValue(items, QStringLiteral("nonce"));
    if (!nonce || !m_pendingNonce || *nonce != *m_pendingNonce) {
        assignLastError(QStringLiteral("Unexpected sign-in callback; start sign-in from Quorl."));
        return;
    }
    // Cleared before the exchange, so replaying the same callback is refused.
    m_pendingNonce.reset();
    assignBusy(true);
    // Runs on its own; it clears the busy flag when done.
    exchange(*code, *nonce);
}

QCoro::Task<> AppState::exchange(QString code, QString nonce)
{
    QPointer<AppState> self(this);
    const quint64 epoch = m_epoch;
    const auto [answer, failure] = co_await settle(m_api->exchange(code, nonce));
    if (!self)
        co_return;
    // The member signed out while the code was being exchanged.
    if (signedOutSince(epoch, "sign-in")) {
        // The fresh tokens are revoked rather than kept for the next launch.
        if (answer)
            m_api->logout();
        assignBusy(false);
        co_return;
    }
    if (answer) {
        applyProfile(answer->user);
        assignLastError(std::nullopt);
        // The channel only opens once the profile confirms a member.
        connectRealtime();
    } else {
        assignLastError(QStringLiteral("Sign-in failed: ") + describe(failure));
    }
    assignBusy(false);
}

void AppState::signOut()
{
    m_api->logout();
    clearMember();
}

// With the tokens gone nothing can work until the member signs in again: the interface says so
// at once instead of running on without a sign-in. The error line is the failing action's.
void AppState::dropMember()
{
    // With no member there is nothing to drop, so a second token-loss signal after the first has
    // cleared the member does nothing.
    if (!m_user)
        return;
    qCInfo(Log::app(), "sign-in refused by the service");
    // Recorded before `clearMember` raises the epoch, so it names the epoch of the requests that
    // were running when the tokens went.
    m_droppedEpoch = m_epoch;
    clearMember();
}

void AppState::clearMember()
{
    // Raised first, so callbacks and tasks touched by the steps below already see the new epoch.
    ++m_epoch;
    if (m_realtime) {
        // Callbacks the old client has already posted carry the old epoch and are dropped when
        // they run.
        m_realtime->disconnect();
        m_realtime.reset();
    }
    assignUser(std::nullopt);
    assignAvailable(false);
    assignConnection(Connection::Offline);
    assignHelpersInRange(std::nullopt);
    // Going idle also makes `syncMedia` leave any session media.
    assignPhase(Phase::idle());
    assignIncomingCard(std::nullopt);
}

bool AppState::hasRefreshToken() const
{
    return m_api->hasRefreshToken();
}

void AppState::start()
{
    // Runs on its own; nothing waits for it.
    launch();
}

QCoro::Task<> AppState::launch()
{
    QPointer<AppState> self(this);
    const quint64 epoch = m_epoch;
    // The profile comes first: `connectRealtime` needs `m_user`, so a refused token leaves the
    // channel closed.
    co_await refreshMe();
    if (!self || signedOutSince(epoch, "launch"))
        co_return;
    connectRealtime();
    co_await resumeLiveSession();
}

QCoro::Task<> AppState::refreshMe()
{
    QPointer<AppState> self(this);
    const quint64 epoch = m_epoch;
    const auto [profile, failure] = co_await settle(m_api->me());
    if (!self || signedOutSince(epoch, "profile"))
        co_return;
    if (profile) {
        applyProfile(*profile);
        assignLastError(std::nullopt);
    } else if (const auto error = apiError(failure);
               error && error->kind() == APIError::Kind::Unauthorized) {
        assignUser(std::nullopt);
    } else {
        assignLastError(describe(failure));
    }
}

void AppState::connectRealtime()
{
    if (!m_user)
        return;
    // The previous client is disconnected here and destroyed when `m_realtime` is reassigned
    // below.
    if (m_realtime)
        m_realtime->disconnect();
    auto client = std::make_unique<RealtimeClient>(*m_api, m_scheduler);
    // Tracks this client, so a state report that runs after the client has been destroyed sends
    // nothing.
    const QPointer<RealtimeClient> reporter(client.get());
    const quint64 epoch = m_epoch;
    // The client calls back synchronously; the state changes one main-thread turn later, and
    // not at all once this object is gone.
    client->onStateChange = [this, reporter, epoch](Connection connection) {
        QMetaObject::invokeMethod(
            this,
            [this, reporter, epoch, connection] {
                channelStateChanged(reporter, epoch, connection);
            },
            Qt::QueuedConnection);
    };
    client->onMessage = [this, epoch](const ServerMessage &message) {
        QMetaObject::invokeMethod(
            this,
            [this, epoch, message] {
                if (epoch == m_epoch)
                    handle(message);
            },
            Qt::QueuedConnection);
    };
    // Its state reports are queued, so by the time any runs `m_realtime` already holds this
    // client.
    client->connect();
    m_realtime = std::move(client);

    m_statsTimer = m_scheduler.every(statsInterval, [this] { refreshStats(); });
    // Also asked at once so the count does not wait a full period.
    refreshStats();
}

void AppState::channelStateChanged(const QPointer<RealtimeClient> &client, quint64 epoch,
                                   Connection connection)
{
    // A report from a client started before a sign-out is ignored.
    if (epoch != m_epoch)
        return;
    assignConnection(connection);
    if (connection != Connection::Online)
        return;
    // Every time the channel comes online, a switched-on member is announced again with the
    // current mode and a live session is looked for.
    if (m_available && client)
        client->send(ClientMessage::availabilitySet(true, m_mode));
    resumeLiveSession();
}

QCoro::Task<> AppState::refreshStats()
{
    if (!m_user)
        co_return;
    QPointer<AppState> self(this);
    const quint64 epoch = m_epoch;
    std::optional<qint64> count;
    try {
        // A failure leaves `count` empty, so the count is hidden until the next tick.
        count = (co_await m_api->stats()).availableCountInWindow;
    } catch (...) {
        // Any failure only hides the count until the next tick.
    }
    if (!self || signedOutSince(epoch, "statistics"))
        co_return;
    assignHelpersInRange(count);
}

QCoro::Task<> AppState::resumeLiveSession()
{
    // Only from idle: a search, a session or a rating screen is never replaced.
    if (!m_user || !m_phase.isIdle())
        co_return;
    QPointer<AppState> self(this);
    const quint64 epoch = m_epoch;
    const auto [answer, failure] = co_await settle(m_api->liveSession());
    if (!self || signedOutSince(epoch, "resume"))
        co_return;
    // Empty both when the request failed and when the service has no live session.
    const std::optional<SessionInfo> live = answer.value_or(std::nullopt);
    if (failure) {
        qCWarning(Log::app(), "resume failed: %s", qUtf8Printable(describe(failure)));
    } else if (live) {
        if (endedAlready(*live, "resume"))
            co_return;
        qCInfo(Log::app(), "resuming live session %s", qUtf8Printable(live->sessionId));
        assignPhase(Phase::inSession(*live));
    } else {
        qCInfo(Log::app(), "no live session to resume");
    }
}

void AppState::stop()
{
    // The client is stopped but kept; the stats refresh stops too.
    if (m_realtime)
        m_realtime->disconnect();
    m_statsTimer.reset();
}

void AppState::setAvailable(bool on)
{
    // The switch changes at once; the answer or a failure may correct it later.
    assignAvailable(on);
    // A frame that could not go out falls back to the service's REST path, so that switching
    // off is never lost.
    if (m_realtime && m_connection == Connection::Online
        && m_realtime->send(ClientMessage::availabilitySet(on, manualMode)))
        return;
    // Used when the channel is not online or the frame could not be sent.
    updateAvailability(on);
}

QCoro::Task<> AppState::updateAvailability(bool on)
{
    QPointer<AppState> self(this);
    const quint64 epoch = m_epoch;
    const auto [answer, failure] = co_await settle(m_api->setAvailability(on, manualMode));
    if (!self)
        co_return;
    if (signedOutSince(epoch, "availability")) {
        if (failure && showsFailure(epoch))
            assignLastError(describe(failure));
        co_return;
    }
    // The service's answer wins over the requested value.
    if (answer) {
        assignAvailable(answer->available);
        assignMode(answer->mode);
    } else {
        assignLastError(describe(failure));
        // On failure the switch goes back: asking for on and failing leaves it off.
        assignAvailable(!on);
    }
}

void AppState::askForHelp(const QString &description, const QString &who)
{
    const QString text = description.trimmed();
    // Counted after trimming, in graphemes: "help me!!!" is 10 and passes, "help me!!" is 9 and is
    // refused.
    if (graphemeCount(text) < 10) {
        assignLastError(QStringLiteral("Say a little more about what you need."));
        return;
    }
    assignBusy(true);
    createRequest(text, who);
}

QCoro::Task<> AppState::createRequest(QString text, QString who)
{
    QPointer<AppState> self(this);
    const quint64 epoch = m_epoch;
    // While any creation is in flight, status messages for unknown requests are kept in
    // `m_earlyStatuses` so a status that beats the REST answer is not lost.
    ++m_asksInFlight;
    const auto [answer, failure] = co_await settle(m_api->createRequest(text, who));
    if (!self)
        co_return;
    std::optional<ServerMessage::RequestStatus> early;
    if (answer && m_earlyStatuses.contains(answer->requestId))
        early = m_earlyStatuses.take(answer->requestId);
    // Once no creation is in flight the kept statuses are cleared, so they cannot pile up.
    if (--m_asksInFlight == 0)
        m_earlyStatuses.clear();
    if (signedOutSince(epoch, "help request")) {
        if (failure && showsFailure(epoch))
            assignLastError(describe(failure));
        assignBusy(false);
        co_return;
    }
    if (answer) {
        // The service paired the member while the answer was on its way: the session, or its
        // rating, is where the member is now, not a search.
        if (m_phase.asInSession() || m_phase.asEnded()) {
            qCInfo(Log::app(), "help request answered after a session started");
        } else {
            // A placeholder search; any status that arrived early replaces it at once.
            assignPhase(Phase::searching(answer->requestId, QStringLiteral("Finding someone…"),
                                         std::nullopt));
            assignLastError(std::nullopt);
            if (early)
                applySearchStatus(*early);
        }
    } else if (const auto error = apiError(failure); error
               && error->kind() == APIError::Kind::Server
               && error->code() == QLatin1String("in_session")) {
        assignLastError(error->text());
        co_await resumeLiveSession();
        // The object may have gone during the second await.
        if (!self)
            co_return;
    } else {
        assignLastError(describe(failure));
    }
    assignBusy(false);
}

void AppState::cancelRequest()
{
    const Phase::Searching *search = m_phase.asSearching();
    if (!search)
        return;
    const QString requestId = search->requestId;
    // Idle at once; the cancellation result is not waited for.
    assignPhase(Phase::idle());
    quietly(m_api->cancelRequest(requestId));
}

void AppState::acceptCard()
{
    if (!m_incomingCard)
        return;
    const QString requestId = m_incomingCard->requestId;
    qCInfo(Log::app(), "accept card %s", qUtf8Printable(requestId));
    // Cleared before the request so a second click finds no card.
    assignIncomingCard(std::nullopt);
    m_cardTimer.reset();
    assignBusy(true);
    accept(requestId);
}

QCoro::Task<> AppState::accept(QString requestId)
{
    QPointer<AppState> self(this);
    const quint64 epoch = m_epoch;
    const auto [session, failure] = co_await settle(m_api->acceptRequest(requestId));
    if (!self)
        co_return;
    if (signedOutSince(epoch, "accepted card")) {
        if (failure && showsFailure(epoch))
            assignLastError(QStringLiteral("Couldn't accept: ") + describe(failure));
        assignBusy(false);
        co_return;
    }
    if (session) {
        // If the service already ended this session, the phase is left alone, but the error line
        // is still cleared.
        if (!endedAlready(*session, "accepted card"))
            assignPhase(Phase::inSession(*session));
        assignLastError(std::nullopt);
    } else {
        assignLastError(QStringLiteral("Couldn't accept: ") + describe(failure));
    }
    assignBusy(false);
}

void AppState::passCard()
{
    if (!m_incomingCard)
        return;
    const QString requestId = m_incomingCard->requestId;
    qCInfo(Log::app(), "pass card %s", qUtf8Printable(requestId));
    // The card goes at once; the pass result is not waited for.
    assignIncomingCard(std::nullopt);
    m_cardTimer.reset();
    quietly(m_api->passRequest(requestId));
}

void AppState::endSession()
{
    const Phase::InSession *session = m_phase.asInSession();
    if (!session)
        return;
    assignBusy(true);
    // The role is carried along because the ended phase needs it.
    finishSession(session->info.sessionId, session->info.role);
}

QCoro::Task<> AppState::finishSession(QString sessionId, QString role)
{
    QPointer<AppState> self(this);
    const quint64 epoch = m_epoch;
    const auto [ended, failure] = co_await settle(m_api->endSession(sessionId));
    if (!self)
        co_return;
    if (signedOutSince(epoch, "end of session")) {
        if (failure && showsFailure(epoch))
            assignLastError(describe(failure));
        assignBusy(false);
        co_return;
    }
    if (ended)
        assignPhase(Phase::ended(*ended, role));
    else
        assignLastError(describe(failure));
    assignBusy(false);
}

void AppState::rate(const QString &thumbs, const std::optional<QString> &solved)
{
    const Phase::Ended *ended = m_phase.asEnded();
    if (!ended)
        return;
    const QString sessionId = ended->ended.sessionId;
    // Idle at once; the rating is sent in the background.
    assignPhase(Phase::idle());
    sendRating(sessionId, thumbs, solved);
}

QCoro::Task<> AppState::sendRating(QString sessionId, QString thumbs, std::optional<QString> solved)
{
    QPointer<AppState> self(this);
    const quint64 epoch = m_epoch;
    // A failed rating is ignored, and the profile is still refreshed.
    co_await quietly(m_api->rateSession(sessionId, thumbs, solved));
    if (!self || signedOutSince(epoch, "rating"))
        co_return;
    // The rating settles the session's bill: the profile brings the new balance.
    co_await refreshMe();
}

void AppState::dismissEnded()
{
    if (m_phase.asEnded())
        assignPhase(Phase::idle());
}

QCoro::Task<> AppState::quietly(QCoro::Task<> request)
{
    try {
        co_await std::move(request);
    } catch (...) {
        // Nobody waits for the outcome of these requests.
    }
}

void AppState::handle(const ServerMessage &message)
{
    const ServerMessage::Payload &payload = message.payload;
    // Only messages whose epoch is still current reach here.
    if (const auto *availability = std::get_if<ServerMessage::Availability>(&payload)) {
        assignAvailable(availability->available);
        assignMode(availability->mode);
    } else if (const auto *pong = std::get_if<ServerMessage::Pong>(&payload)) {
        // The service lost track of the switch: tell it again.
        if (m_available && !pong->available && m_realtime)
            m_realtime->send(ClientMessage::availabilitySet(true, m_mode));
    } else if (const auto *credits = std::get_if<ServerMessage::Credits>(&payload)) {
        // Only the credit figures change; the rest of the profile is kept.
        if (m_user) {
            Me updated = *m_user;
            updated.credits = Me::Credits{credits->total, credits->held};
            assignUser(updated);
        }
    } else if (const auto *notice = std::get_if<ServerMessage::Notice>(&payload)) {
        assignLastError(notice->text);
    } else if (const auto *status = std::get_if<ServerMessage::RequestStatus>(&payload)) {
        followSearch(*status);
    } else if (const auto *card = std::get_if<RequestCard>(&payload)) {
        offerCard(*card);
    } else if (const auto *dismiss = std::get_if<ServerMessage::CardDismiss>(&payload)) {
        // A dismissal for any other card is ignored.
        if (m_incomingCard && m_incomingCard->requestId == dismiss->requestId) {
            assignIncomingCard(std::nullopt);
            m_cardTimer.reset();
        }
    } else if (const auto *session = std::get_if<SessionInfo>(&payload)) {
        qCInfo(Log::app(), "session started %s role %s", qUtf8Printable(session->sessionId),
               qUtf8Printable(session->role));
        // A started session replaces any card and phase, whatever the phase was.
        assignIncomingCard(std::nullopt);
        assignPhase(Phase::inSession(*session));
    } else if (const auto *ended = std::get_if<SessionEnded>(&payload)) {
        sessionEnded(*ended);
    }
}

void AppState::followSearch(const ServerMessage::RequestStatus &status)
{
    const Phase::Searching *search = m_phase.asSearching();
    // A status for another request is kept only while a creation is in flight; otherwise it is
    // dropped.
    if (!search || search->requestId != status.requestId) {
        if (m_asksInFlight > 0)
            m_earlyStatuses.insert(status.requestId, status);
        return;
    }
    applySearchStatus(status);
}

void AppState::applySearchStatus(const ServerMessage::RequestStatus &status)
{
    // "expired" ends the search and "searching" updates it; any other status text changes nothing.
    if (status.status == QLatin1String("expired")) {
        assignPhase(Phase::idle());
        assignLastError(QStringLiteral("No one was free. Try again in a bit, or allow bots."));
    } else if (status.status == QLatin1String("searching")) {
        // levelMin 2, levelMax 4 and 7 available give "Looking for someone Level 2–4 · 7
        // available"; equal levels give "Level 2".
        const QString range = status.levelMin == status.levelMax
            ? QStringLiteral("Level %1").arg(status.levelMin)
            : QStringLiteral("Level %1–%2").arg(status.levelMin).arg(status.levelMax);
        const QString text = QStringLiteral("Looking for someone %1 · %2 available")
                                 .arg(range)
                                 .arg(status.availableCount);
        assignPhase(Phase::searching(status.requestId, text, status.summary));
    }
}

void AppState::offerCard(const RequestCard &card)
{
    qCInfo(Log::app(), "card received %s from %s (available=%s, idle=%s)",
           qUtf8Printable(card.requestId), qUtf8Printable(card.seeker.firstName),
           m_available ? "true" : "false", m_phase.isIdle() ? "true" : "false");
    // A card while off or busy elsewhere is dropped, after logging.
    if (!m_available || !m_phase.isIdle())
        return;
    assignIncomingCard(card);
    m_cardTimer.reset();
    // An expiry in the past fires on the next turn of the loop.
    const std::chrono::milliseconds delay(std::max<qint64>(0, Clock::now().msecsTo(card.expiry())));
    m_cardTimer = m_scheduler.after(delay, [this, requestId = card.requestId] {
        // A newer card may have replaced this one; only the same card is cleared.
        if (m_incomingCard && m_incomingCard->requestId == requestId)
            assignIncomingCard(std::nullopt);
    });
}

void AppState::sessionEnded(const SessionEnded &ended)
{
    // Remembered even when another session is shown, so a late accept or resume of it is refused.
    m_endedSessions.insert(ended.sessionId);
    if (const Phase::InSession *session = m_phase.asInSession();
        session && session->info.sessionId == ended.sessionId)
        assignPhase(Phase::ended(ended, session->info.role));
    // Runs whether or not the session was the one shown, so the balance follows every ending.
    refreshMe();
}

} // namespace quorl
