#pragma once

#include "grants.h"
#include "simulatedpartner.h"

#include "support/fakelivekitserver.h"
#include "support/fakeservice.h"

#include <QColor>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <map>
#include <memory>
#include <optional>

class QWebSocket;

namespace quorl::local {

// The Quorl service on 127.0.0.1 for trying and testing the application on one machine, with no
// account and no network: the sign-in start page, every REST endpoint and the channel over one
// in-memory member, a media service in the same process, and a simulated partner who is found for
// the member's help requests, offers request cards while the member is available, and joins each
// session's room. Main thread only.
class LocalService : public QObject
{
    Q_OBJECT
public:
    using milliseconds = std::chrono::milliseconds;
    using FakeReply = test::FakeReply;

    struct Options
    {
        // The search: a status line after `statusDelay`, a helper after `matchDelay`.
        milliseconds statusDelay{500};
        milliseconds matchDelay{3000};
        // While the member is available: the first card after `cardDelay`, then one every
        // `cardInterval`, each offered for `cardLifetime`.
        milliseconds cardDelay{3000};
        milliseconds cardInterval{20000};
        milliseconds cardLifetime{30000};
        milliseconds sessionLimit{std::chrono::minutes(10)};
        milliseconds accessLifetime{std::chrono::hours(1)};
        // A socket that has not authenticated by then is closed.
        milliseconds authDeadline{10000};
        int helpersAvailable = 4;
        bool partnerJoins = true;
        SimulatedPartner::Options partner;

        // Faults a person may want to see.
        bool refuseExchange = false;
        bool expireRequests = false;
        milliseconds channelDrop{0}; // every so often, when not zero
        milliseconds slowAnswer{0}; // added to every REST answer
        int cardStorm = 1; // cards offered at each turn, a tenth of a second apart
    };

    struct Rating
    {
        QString thumbs;
        std::optional<QString> solved;
    };

    explicit LocalService(const Options &options, QObject *parent = nullptr);
    ~LocalService() override;

    // Both the service and its media service listen on 127.0.0.1 only; port 0 picks one.
    bool listen(quint16 port = 0);
    QUrl baseUrl() const { return m_http.baseUrl(); }

    // What tests may look at.
    std::optional<QString> liveSessionId() const;
    std::optional<Rating> ratingOf(const QString &sessionId) const;
    // The partner in the running session's room; null outside a session.
    SimulatedPartner *partner() const { return m_partner; }
    qsizetype openChannels() const;

Q_SIGNALS:
    // One line for the console about what happened.
    void logged(const QString &line);

private:
    struct Person
    {
        QString id;
        QString firstName;
        QString lastName;
        int level = 1;
        int tier = 1;
        QColor colour;
    };
    struct Card
    {
        Person seeker;
        std::unique_ptr<QTimer> expiry;
    };
    struct Session
    {
        QString id;
        QString role;
        Person partner;
        qint64 rate = 2;
        qint64 maxMinutes = 10;
        QDateTime startedAt;
        QString room;
        QString memberToken;
        std::optional<QJsonObject> ended;
        std::optional<Rating> rating;
    };
    struct Channel
    {
        QPointer<QWebSocket> socket;
        std::optional<quint64> grant;
    };

    FakeReply answer(const test::FakeRequest &request);
    FakeReply route(const test::FakeRequest &request);
    FakeReply startPage(const QByteArray &rawTarget);
    FakeReply exchange(const QJsonObject &body);
    FakeReply refresh(const QJsonObject &body);
    FakeReply logout(const QJsonObject &body);
    FakeReply photo(const QString &file);
    FakeReply setAvailability(const QJsonObject &body);
    FakeReply createRequest(const QJsonObject &body);
    FakeReply onRequest(const QString &requestId, const QString &action);
    FakeReply onSession(const QString &sessionId, const QString &action, const QJsonObject &body);

    void onSocket(QWebSocket *socket);
    void onFrame(QWebSocket *socket, const QString &text);
    void push(const QJsonObject &frame);

    QJsonObject me() const;
    QJsonObject availability() const;
    QJsonObject sessionRecord(const Session &session) const;
    QString photoUrl(const Person &person) const;
    static Person helper();
    void applyAvailability(bool available, const QString &mode);
    void pushCredits();

    void searchStep();
    void updateCardOffers();
    void offerCards();
    void offerCard();
    void withdrawCards(const QString &reason);
    QJsonObject startSession(const QString &role, const Person &partner);
    QJsonObject endSession(const QString &endedBy);
    Session *live();

    Options m_options;
    test::FakeService m_http;
    test::FakeLiveKitServer m_media;
    Grants m_grants;
    QList<Channel> m_channels;

    Person m_member;
    qint64 m_credits = 120;
    qint64 m_held = 0;
    bool m_available = false;
    QString m_mode = QStringLiteral("manual");

    std::optional<QString> m_search;
    QString m_searchSummary;
    bool m_searchReported = false;
    QTimer m_searchStep;
    std::map<QString, Card> m_cards;
    QTimer m_cardTurn;
    int m_nextSeeker = 0;
    std::map<QString, Session> m_sessions;
    std::optional<QString> m_live;
    QTimer m_limit;
    QPointer<SimulatedPartner> m_partner;
    QTimer m_channelDrop;
    QHash<QString, QByteArray> m_photos;
    int m_nextRequest = 1;
    int m_nextSession = 1;
};

} // namespace quorl::local
