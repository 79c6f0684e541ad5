#include "localservice.h"

#include "api/crypto.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPainter>
#include <QRegularExpression>
#include <QUrlQuery>
#include <QWebSocket>

#include <cmath>

namespace quorl::local {

namespace {

using namespace std::chrono_literals;
using test::FakeRequest;

constexpr qint64 ratePerMinute = 2;
constexpr qint64 estimatedMinutes = 10;

struct Seeker
{
    QString id;
    QString firstName;
    QString lastName;
    int level;
    int tier;
    QColor colour;
    QString preview;
    QStringList tags;
    QString screenshotSummary;
};

const QList<Seeker> &seekers()
{
    static const QList<Seeker> list{
        {"u-alan",
         "Alan",
         "Turing",
         2,
         1,
         QColor(70, 130, 180),
         "My pandas merge of two CSV files takes an hour",
         {"python", "pandas"},
         "A Jupyter notebook with a cell that has run for 40 minutes"},
        {"u-margaret",
         "Margaret",
         "Hamilton",
         3,
         2,
         QColor(160, 90, 170),
         "My prompt gives different JSON every time",
         {"prompting", "json"},
         "A chat window with two different JSON answers side by side"},
        {"u-linus",
         "Linus",
         "Torvalds",
         1,
         1,
         QColor(200, 120, 50),
         "How do I run a small language model on my laptop?",
         {"local-llm"},
         QString()},
    };
    return list;
}

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QString timestamp(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

test::FakeReply ok(const QJsonObject &object)
{
    return test::FakeReply::json(200, compact(object));
}

test::FakeReply noContent()
{
    return test::FakeReply::json(204, {});
}

test::FakeReply refused(int status, const QByteArray &code, const QString &message)
{
    return test::FakeReply::error(status, code, message.toUtf8());
}

test::FakeReply notFound()
{
    return refused(404, "not_found", QStringLiteral("Not found."));
}

// The first line of what the member asked, cut short to fit one line of the search view.
QString summaryOf(const QString &description)
{
    QString line = description.section(u'\n', 0, 0).simplified();
    constexpr qsizetype longest = 60;
    if (line.size() > longest)
        line = line.left(longest - 1).trimmed() + u'…';
    return line;
}

std::optional<QString> bearer(const FakeRequest &request)
{
    const QByteArray header = request.header("Authorization");
    if (!header.startsWith("Bearer "))
        return std::nullopt;
    return QString::fromUtf8(header.mid(7));
}

} // namespace

LocalService::LocalService(const Options &options, QObject *parent)
    : QObject(parent)
    , m_options(options)
    , m_grants(options.accessLifetime)
    , m_member{QStringLiteral("u-ada"), QStringLiteral("Ada"), QStringLiteral("Lovelace"), 4, 1,
               QColor(60, 160, 120)}
{
    m_http.setAnswerAuth(false);
    m_http.setFallback([this](const FakeRequest &request) { return answer(request); });
    connect(&m_http, &test::FakeService::socketOpened, this, &LocalService::onSocket);

    m_searchStep.setSingleShot(true);
    connect(&m_searchStep, &QTimer::timeout, this, &LocalService::searchStep);
    m_cardTurn.setSingleShot(true);
    connect(&m_cardTurn, &QTimer::timeout, this, [this] {
        offerCards();
        m_cardTurn.start(m_options.cardInterval);
    });
    m_limit.setSingleShot(true);
    connect(&m_limit, &QTimer::timeout, this, [this] {
        QJsonObject frame = endSession(QStringLiteral("limit"));
        frame.insert(QStringLiteral("type"), QStringLiteral("session.ended"));
        push(frame);
    });
    connect(&m_channelDrop, &QTimer::timeout, this, [this] {
        Q_EMIT logged(QStringLiteral("dropping the channel (fault switch)"));
        m_http.abortSockets();
    });
}

LocalService::~LocalService()
{
    // The sockets outlive this object's members by a moment; their closing reports nothing.
    for (const Channel &channel : std::as_const(m_channels)) {
        if (channel.socket)
            channel.socket->disconnect(this);
    }
    delete m_partner;
}

bool LocalService::listen(quint16 port)
{
    if (!m_http.listen(port) || !m_media.listen())
        return false;
    if (m_options.channelDrop.count() > 0)
        m_channelDrop.start(m_options.channelDrop);
    return true;
}

std::optional<QString> LocalService::liveSessionId() const
{
    return m_live;
}

std::optional<LocalService::Rating> LocalService::ratingOf(const QString &sessionId) const
{
    const auto found = m_sessions.find(sessionId);
    return found == m_sessions.end() ? std::nullopt : found->second.rating;
}

qsizetype LocalService::openChannels() const
{
    return std::count_if(m_channels.cbegin(), m_channels.cend(), [this](const Channel &channel) {
        return channel.socket && channel.grant && m_grants.isLive(*channel.grant);
    });
}

// --- REST ---------------------------------------------------------------------------------------

test::FakeReply LocalService::answer(const FakeRequest &request)
{
    // The double keeps every request for tests to read; nothing here reads them.
    m_http.clearRequests();
    FakeReply reply = route(request);
    reply.delay = m_options.slowAnswer;
    return reply;
}

test::FakeReply LocalService::route(const FakeRequest &request)
{
    const QStringList path = request.path.split(u'/', Qt::SkipEmptyParts);
    const QString where = QString::fromLatin1(request.method) + u' ' + path.join(u'/');
    QJsonObject body;
    if (!request.body.isEmpty()) {
        const QJsonDocument document = QJsonDocument::fromJson(request.body);
        if (!document.isObject())
            return refused(400, "bad_request", QStringLiteral("The body is not a JSON object."));
        body = document.object();
    }

    if (where == u"GET v1/auth/linkedin/start")
        return startPage(request.rawTarget);
    if (where == u"POST v1/auth/exchange")
        return exchange(body);
    if (where == u"POST v1/auth/refresh")
        return refresh(body);
    if (where == u"POST v1/auth/logout")
        return logout(body);
    if (request.method == "GET" && path.size() == 2 && path[0] == u"photos")
        return photo(path[1]);

    const std::optional<QString> token = bearer(request);
    if (!token || !m_grants.grantOf(*token))
        return refused(401, "unauthorized", QStringLiteral("Not signed in."));
    if (where == u"GET v1/me")
        return ok(me());
    if (where == u"PUT v1/availability")
        return setAvailability(body);
    if (where == u"GET v1/availability/stats")
        return ok(
            {{"available_count_in_window", m_options.helpersAvailable},
             {"window", QJsonObject{{"min", m_member.level + 1}, {"max", m_member.level + 3}}}});
    if (where == u"POST v1/requests")
        return createRequest(body);
    if (where == u"GET v1/sessions/live") {
        const Session *session = live();
        return session ? ok(sessionRecord(*session)) : noContent();
    }
    if (request.method == "POST" && path.size() == 4 && path[0] == u"v1") {
        if (path[1] == u"requests")
            return onRequest(path[2], path[3]);
        if (path[1] == u"sessions")
            return onSession(path[2], path[3], body);
    }
    return notFound();
}

// The provider's pages are skipped: the member is signed in at once and the browser is sent back
// to the application with a fresh code for the nonce it brought.
test::FakeReply LocalService::startPage(const QByteArray &rawTarget)
{
    static const QRegularExpression nonceForm(QStringLiteral("^[A-Za-z0-9_-]{16,128}$"));
    const QUrlQuery query(QUrl::fromEncoded("http://127.0.0.1" + rawTarget));
    const QString nonce = query.queryItemValue(QStringLiteral("nonce"), QUrl::FullyDecoded);
    if (!nonceForm.match(nonce).hasMatch())
        return refused(
            400, "invalid_nonce",
            QStringLiteral("This sign-in link is incomplete; start sign-in from Quorl."));
    QUrl callback(QStringLiteral("quorl://auth/callback"));
    QUrlQuery callbackQuery;
    callbackQuery.addQueryItem(QStringLiteral("code"), m_grants.issueCode(nonce));
    callbackQuery.addQueryItem(QStringLiteral("nonce"), nonce);
    callback.setQuery(callbackQuery);
    Q_EMIT logged(QStringLiteral("sign-in page: sending the browser back to Quorl"));
    FakeReply reply{302};
    reply.headers = {{"Location", callback.toEncoded()}, {"Cache-Control", "no-store"}};
    return reply;
}

test::FakeReply LocalService::exchange(const QJsonObject &body)
{
    const QString code = body.value("code").toString();
    const std::optional<Grants::Pair> pair
        = m_grants.exchange(code, body.value("nonce").toString());
    if (m_options.refuseExchange) {
        Q_EMIT logged(QStringLiteral("sign-in refused (fault switch)"));
        return refused(403, "sign_in_refused", QStringLiteral("LinkedIn refused the sign-in."));
    }
    if (!pair) {
        Q_EMIT logged(QStringLiteral("sign-in refused: unknown or spent code, or another nonce"));
        return refused(400, "invalid_code",
                       QStringLiteral("This sign-in has expired; start again from Quorl."));
    }
    Q_EMIT logged(QStringLiteral("signed in (sign-in %1)").arg(pair->id));
    return ok({{"access", pair->access},
               {"refresh", pair->refresh},
               {"expires_in", qint64(std::ceil(m_options.accessLifetime.count() / 1000.0))},
               {"user", me()}});
}

test::FakeReply LocalService::refresh(const QJsonObject &body)
{
    const std::optional<Grants::Pair> pair = m_grants.refresh(body.value("refresh").toString());
    if (!pair) {
        Q_EMIT logged(QStringLiteral("token refresh refused"));
        return refused(401, "invalid_refresh", QStringLiteral("Sign in again."));
    }
    Q_EMIT logged(QStringLiteral("tokens refreshed (sign-in %1)").arg(pair->id));
    return ok({{"access", pair->access},
               {"refresh", pair->refresh},
               {"expires_in", qint64(std::ceil(m_options.accessLifetime.count() / 1000.0))}});
}

test::FakeReply LocalService::logout(const QJsonObject &body)
{
    if (const std::optional<quint64> id = m_grants.revoke(body.value("refresh").toString())) {
        Q_EMIT logged(QStringLiteral("signed out (sign-in %1)").arg(*id));
        for (const Channel &channel : std::as_const(m_channels)) {
            if (channel.socket && channel.grant == id)
                channel.socket->close(QWebSocketProtocol::CloseCodeNormal,
                                      QStringLiteral("signed out"));
        }
    }
    return noContent();
}

// A round picture with the person's initial, drawn once.
test::FakeReply LocalService::photo(const QString &file)
{
    QList<Person> people{m_member};
    for (const Seeker &seeker : seekers())
        people.append({seeker.id, seeker.firstName, seeker.lastName, seeker.level, seeker.tier,
                       seeker.colour});
    people.append(helper());
    for (const Person &person : std::as_const(people)) {
        if (file != person.id + QStringLiteral(".png"))
            continue;
        QByteArray &png = m_photos[person.id];
        if (png.isEmpty()) {
            QImage image(128, 128, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setBrush(person.colour);
            painter.setPen(Qt::NoPen);
            painter.drawEllipse(image.rect());
            QFont font = painter.font();
            font.setPixelSize(64);
            font.setBold(true);
            painter.setFont(font);
            painter.setPen(Qt::white);
            painter.drawText(image.rect(), Qt::AlignCenter, person.firstName.left(1));
            painter.end();
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "PNG");
        }
        FakeReply reply{200, png};
        reply.headers = {{"Content-Type", "image/png"}};
        return reply;
    }
    return notFound();
}

test::FakeReply LocalService::setAvailability(const QJsonObject &body)
{
    if (!body.value("available").isBool())
        return refused(400, "bad_request", QStringLiteral("\"available\" must be true or false."));
    applyAvailability(body.value("available").toBool(),
                      body.value("mode").toString(QStringLiteral("manual")));
    return ok(availability());
}

test::FakeReply LocalService::createRequest(const QJsonObject &body)
{
    const QString description = body.value("description").toString().trimmed();
    const QString who = body.value("who").toString();
    // Counted in UTF-16 units, never fewer than the characters the application counts, so
    // nothing it lets through is refused here.
    if (description.size() < 10)
        return refused(400, "description_too_short",
                       QStringLiteral("Say a little more about what you need."));
    if (who != u"human" && who != u"bot" && who != u"either")
        return refused(400, "invalid_who",
                       QStringLiteral("Choose who may answer: human, bot or either."));
    if (m_live)
        return refused(409, "in_session", QStringLiteral("You're already in a session."));
    if (m_credits - m_held < ratePerMinute)
        return refused(402, "insufficient_credits",
                       QStringLiteral("Not enough credits for a session."));
    if (m_search)
        Q_EMIT logged(QStringLiteral("help request %1 replaced").arg(*m_search));
    m_search = QStringLiteral("r-%1").arg(m_nextRequest++);
    m_searchSummary = summaryOf(description);
    m_searchReported = false;
    m_searchStep.start(m_options.statusDelay);
    Q_EMIT logged(
        QStringLiteral("help request %1 (%2): “%3”").arg(*m_search, who, m_searchSummary));
    updateCardOffers();
    return ok({{"request_id", *m_search}, {"status", "searching"}});
}

test::FakeReply LocalService::onRequest(const QString &requestId, const QString &action)
{
    if (action == u"cancel") {
        if (m_search != requestId)
            return refused(404, "not_found", QStringLiteral("No such help request."));
        m_search.reset();
        m_searchStep.stop();
        Q_EMIT logged(QStringLiteral("help request %1 cancelled").arg(requestId));
        updateCardOffers();
        return noContent();
    }
    if (action != u"accept" && action != u"pass")
        return notFound();
    const auto card = m_cards.find(requestId);
    if (action == u"accept" && m_live)
        return refused(409, "in_session", QStringLiteral("You're already in a session."));
    if (card == m_cards.end())
        return refused(410, "request_gone", QStringLiteral("This request is no longer available."));
    const Person seeker = card->second.seeker;
    m_cards.erase(card);
    if (action == u"pass") {
        Q_EMIT logged(QStringLiteral("card %1 passed").arg(requestId));
        return noContent();
    }
    Q_EMIT logged(QStringLiteral("card %1 accepted").arg(requestId));
    return ok(startSession(QStringLiteral("helper"), seeker));
}

test::FakeReply LocalService::onSession(const QString &sessionId, const QString &action,
                                        const QJsonObject &body)
{
    const auto found = m_sessions.find(sessionId);
    if (found == m_sessions.end() || (action != u"end" && action != u"rate"))
        return refused(404, "not_found", QStringLiteral("No such session."));
    Session &session = found->second;
    if (action == u"end")
        return ok(session.ended ? *session.ended : endSession(m_member.id));

    if (!session.ended)
        return refused(409, "session_running", QStringLiteral("The session has not ended."));
    if (session.rating)
        return refused(409, "already_rated", QStringLiteral("This session was rated already."));
    static const QStringList thumbs{QStringLiteral("up"), QStringLiteral("down")};
    static const QStringList solved{QStringLiteral("yes"), QStringLiteral("partly"),
                                    QStringLiteral("no")};
    Rating rating{body.value("thumbs").toString(), std::nullopt};
    const bool hasSolved = body.contains("solved");
    if (hasSolved)
        rating.solved = body.value("solved").toString();
    if (!thumbs.contains(rating.thumbs)
        || (hasSolved && (session.role != u"seeker" || !solved.contains(*rating.solved))))
        return refused(400, "invalid_rating",
                       QStringLiteral("A rating is a thumb up or down; only a seeker says whether "
                                      "it was solved."));
    session.rating = rating;
    Q_EMIT logged(
        QStringLiteral("session %1 rated %2%3")
            .arg(sessionId, rating.thumbs,
                 rating.solved ? QStringLiteral(", solved: ") + *rating.solved : QString()));
    return noContent();
}

// --- The channel --------------------------------------------------------------------------------

void LocalService::onSocket(QWebSocket *socket)
{
    if (socket->requestUrl().path() != u"/v1/ws") {
        socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("not found"));
        return;
    }
    m_channels.append({socket, std::nullopt});
    connect(socket, &QWebSocket::textMessageReceived, this,
            [this, socket](const QString &text) { onFrame(socket, text); });
    connect(socket, &QWebSocket::disconnected, this, [this, socket] {
        Q_EMIT logged(QStringLiteral("channel closed (%1)").arg(int(socket->closeCode())));
        m_channels.removeIf([socket](const Channel &channel) { return channel.socket == socket; });
    });
    QTimer::singleShot(m_options.authDeadline, socket, [this, socket] {
        for (const Channel &channel : std::as_const(m_channels)) {
            if (channel.socket == socket && !channel.grant)
                socket->close(QWebSocketProtocol::CloseCodePolicyViolated,
                              QStringLiteral("authenticate first"));
        }
    });
}

void LocalService::onFrame(QWebSocket *socket, const QString &text)
{
    m_http.clearFrames();
    const auto channel = std::find_if(m_channels.begin(), m_channels.end(),
                                      [socket](const Channel &c) { return c.socket == socket; });
    if (channel == m_channels.end())
        return;
    const QJsonObject frame = QJsonDocument::fromJson(text.toUtf8()).object();
    const QString type = frame.value("type").toString();
    if (type == u"auth") {
        channel->grant = m_grants.grantOf(frame.value("access").toString());
        if (!channel->grant) {
            Q_EMIT logged(QStringLiteral("channel refused: not the current access token"));
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated,
                          QStringLiteral("unauthorized"));
            return;
        }
        socket->sendTextMessage(QStringLiteral(R"({"type":"auth.ok"})"));
        Q_EMIT logged(QStringLiteral("channel open (sign-in %1)").arg(*channel->grant));
        updateCardOffers();
        return;
    }
    if (!channel->grant || !m_grants.isLive(*channel->grant)) {
        socket->close(QWebSocketProtocol::CloseCodePolicyViolated,
                      QStringLiteral("authenticate first"));
        return;
    }
    if (type == u"ping") {
        socket->sendTextMessage(
            QString::fromUtf8(compact({{"type", "pong"}, {"available", m_available}})));
    } else if (type == u"availability.set" && frame.value("available").isBool()) {
        applyAvailability(frame.value("available").toBool(),
                          frame.value("mode").toString(QStringLiteral("manual")));
    } else {
        Q_EMIT logged(QStringLiteral("channel frame ignored: %1").arg(type.left(40)));
    }
}

// To every channel of a sign-in that is still live.
void LocalService::push(const QJsonObject &frame)
{
    const QString text = QString::fromUtf8(compact(frame));
    for (const Channel &channel : std::as_const(m_channels)) {
        if (channel.socket && channel.grant && m_grants.isLive(*channel.grant))
            channel.socket->sendTextMessage(text);
    }
}

// --- The member ---------------------------------------------------------------------------------

QJsonObject LocalService::me() const
{
    return {{"id", m_member.id},
            {"display_name", m_member.firstName + u' ' + m_member.lastName},
            {"first_name", m_member.firstName},
            {"photo_url", photoUrl(m_member)},
            {"tagline", "Learning to build with language models"},
            {"email", "ada@quorl.invalid"},
            {"email_verified", true},
            {"rating", 4.8},
            {"level", m_member.level},
            {"verification_tier", m_member.tier},
            {"credits", QJsonObject{{"total", m_credits}, {"held", m_held}}},
            {"availability", availability()}};
}

QJsonObject LocalService::availability() const
{
    return {{"available", m_available},
            {"mode", m_mode},
            {"tags", QJsonArray{"python", "prompting"}},
            {"max_session_minutes", 30}};
}

QString LocalService::photoUrl(const Person &person) const
{
    return baseUrl().resolved(QUrl(QStringLiteral("photos/%1.png").arg(person.id))).toString();
}

LocalService::Person LocalService::helper()
{
    return {QStringLiteral("u-grace"), QStringLiteral("Grace"), QStringLiteral("Hopper"), 6, 2,
            QColor(200, 70, 90)};
}

void LocalService::applyAvailability(bool available, const QString &mode)
{
    m_available = available;
    m_mode = mode;
    Q_EMIT logged(available ? QStringLiteral("member available (%1)").arg(mode)
                            : QStringLiteral("member not available"));
    push({{"type", "availability"}, {"available", m_available}, {"mode", m_mode}});
    updateCardOffers();
}

void LocalService::pushCredits()
{
    push({{"type", "credits.updated"}, {"total", m_credits}, {"held", m_held}});
}

// --- The simulated partner ----------------------------------------------------------------------

void LocalService::searchStep()
{
    if (!m_search)
        return;
    if (!m_searchReported) {
        m_searchReported = true;
        push(
            {{"type", "request.status"},
             {"request_id", *m_search},
             {"status", "searching"},
             {"available_count", m_options.helpersAvailable},
             {"level_range", QJsonObject{{"min", m_member.level + 1}, {"max", m_member.level + 3}}},
             {"summary", m_searchSummary}});
        m_searchStep.start(std::max(0ms, m_options.matchDelay - m_options.statusDelay));
        return;
    }
    const QString requestId = *std::exchange(m_search, std::nullopt);
    if (m_options.expireRequests) {
        Q_EMIT logged(QStringLiteral("help request %1 expired (fault switch)").arg(requestId));
        push({{"type", "request.status"}, {"request_id", requestId}, {"status", "expired"}});
        updateCardOffers();
        return;
    }
    QJsonObject frame = startSession(QStringLiteral("seeker"), helper());
    frame.insert(QStringLiteral("type"), QStringLiteral("session.started"));
    push(frame);
}

// Cards come while the member is available, neither searching nor in a session.
void LocalService::updateCardOffers()
{
    const bool offering = m_available && !m_search && !m_live;
    if (!offering) {
        m_cardTurn.stop();
        withdrawCards(QStringLiteral("unavailable"));
    } else if (!m_cardTurn.isActive()) {
        m_cardTurn.start(m_options.cardDelay);
    }
}

void LocalService::offerCards()
{
    offerCard();
    for (int i = 1; i < m_options.cardStorm; ++i) {
        QTimer::singleShot(100ms * i, &m_cardTurn, [this] {
            if (m_cardTurn.isActive())
                offerCard();
        });
    }
}

void LocalService::offerCard()
{
    if (openChannels() == 0)
        return;
    const Seeker &seeker = seekers()[m_nextSeeker++ % seekers().size()];
    const QString requestId = QStringLiteral("r-%1").arg(m_nextRequest++);
    const Person person{seeker.id,    seeker.firstName, seeker.lastName,
                        seeker.level, seeker.tier,      seeker.colour};
    QJsonObject frame{
        {"type", "request.card"},
        {"request_id", requestId},
        {"seeker",
         QJsonObject{{"first_name", seeker.firstName},
                     {"level", seeker.level},
                     {"photo_url", photoUrl(person)},
                     {"tier", seeker.tier}}},
        {"tags", QJsonArray::fromStringList(seeker.tags)},
        {"description_preview", seeker.preview},
        {"estimated_minutes", estimatedMinutes},
        {"rate", ratePerMinute},
        {"estimated_credits", estimatedMinutes * ratePerMinute},
        {"expires_at",
         timestamp(QDateTime::currentDateTimeUtc().addMSecs(m_options.cardLifetime.count()))}};
    if (!seeker.screenshotSummary.isEmpty())
        frame.insert(QStringLiteral("screenshot_summary"), seeker.screenshotSummary);
    auto expiry = std::make_unique<QTimer>();
    expiry->setSingleShot(true);
    connect(expiry.get(), &QTimer::timeout, this, [this, requestId] {
        m_cards.erase(requestId);
        Q_EMIT logged(QStringLiteral("card %1 expired").arg(requestId));
        push({{"type", "request.card.dismiss"}, {"request_id", requestId}, {"reason", "expired"}});
    });
    expiry->start(m_options.cardLifetime);
    m_cards[requestId] = Card{person, std::move(expiry)};
    Q_EMIT logged(QStringLiteral("card %1 offered: %2 asks “%3”")
                      .arg(requestId, seeker.firstName, seeker.preview));
    push(frame);
}

void LocalService::withdrawCards(const QString &reason)
{
    for (const auto &[requestId, card] : m_cards)
        push({{"type", "request.card.dismiss"}, {"request_id", requestId}, {"reason", reason}});
    m_cards.clear();
}

QJsonObject LocalService::startSession(const QString &role, const Person &partner)
{
    Session session;
    session.id = QStringLiteral("s-%1").arg(m_nextSession++);
    session.role = role;
    session.partner = partner;
    session.rate = ratePerMinute;
    session.maxMinutes = std::max<qint64>(1, std::ceil(m_options.sessionLimit.count() / 60000.0));
    session.startedAt = QDateTime::currentDateTimeUtc();
    session.room = QStringLiteral("session-") + session.id;
    session.memberToken = Crypto::randomToken(24);
    const QString partnerToken = Crypto::randomToken(24);
    m_media.addToken(session.memberToken, m_member.id);
    m_media.addToken(partnerToken, partner.id);
    m_live = session.id;
    m_limit.start(m_options.sessionLimit);
    updateCardOffers();
    if (role == u"seeker") {
        m_held = std::min(m_credits, session.rate * session.maxMinutes);
        pushCredits();
    }
    Q_EMIT logged(QStringLiteral("session %1 started: the member is the %2, %3 the partner")
                      .arg(session.id, role, partner.firstName));
    if (m_options.partnerJoins) {
        m_partner = new SimulatedPartner(partner.firstName, m_options.partner, this);
        connect(m_partner, &SimulatedPartner::logged, this, &LocalService::logged);
        m_partner->join(m_media.url(), partnerToken);
    }
    const QJsonObject record = sessionRecord(session);
    m_sessions[session.id] = session;
    return record;
}

QJsonObject LocalService::endSession(const QString &endedBy)
{
    Session &session = *live();
    const qint64 elapsed = session.startedAt.msecsTo(QDateTime::currentDateTimeUtc());
    const qint64 billed = std::max<qint64>(1, std::ceil(elapsed / 60000.0));
    qint64 credits = billed * session.rate;
    if (session.role == u"seeker") {
        credits = std::min(credits, m_credits);
        m_credits -= credits;
        m_held = 0;
    } else {
        m_credits += credits;
    }
    session.ended = QJsonObject{{"session_id", session.id},
                                {"billed_minutes", billed},
                                {"credits", credits},
                                {"ended_by", endedBy}};
    m_live.reset();
    m_limit.stop();
    if (m_partner)
        m_partner->leave();
    m_partner = nullptr;
    Q_EMIT logged(QStringLiteral("session %1 ended by %2: %3 min, %4 credits, balance %5")
                      .arg(session.id, endedBy)
                      .arg(billed)
                      .arg(credits)
                      .arg(m_credits));
    pushCredits();
    updateCardOffers();
    return *session.ended;
}

LocalService::Session *LocalService::live()
{
    return m_live ? &m_sessions.at(*m_live) : nullptr;
}

QJsonObject LocalService::sessionRecord(const Session &session) const
{
    QUrl media = m_media.url();
    media.setScheme(QStringLiteral("ws"));
    return {{"session_id", session.id},
            {"role", session.role},
            {"other",
             QJsonObject{{"id", session.partner.id},
                         {"first_name", session.partner.firstName},
                         {"level", session.partner.level},
                         {"photo_url", photoUrl(session.partner)}}},
            {"rate", session.rate},
            {"max_minutes", session.maxMinutes},
            {"started_at", timestamp(session.startedAt)},
            {"livekit",
             QJsonObject{{"url", media.toString()},
                         {"token", session.memberToken},
                         {"room", session.room}}}};
}

} // namespace quorl::local
