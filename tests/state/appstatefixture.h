#pragma once

#include "api/tokenstore.h"
#include "state/appstate.h"
#include "support/fakemediafactory.h"
#include "support/fakeservice.h"
#include "support/fakeurlopener.h"
#include "support/logcapture.h"
#include "support/manualscheduler.h"
#include "support/printers.h"
#include "support/runtask.h"
#include "support/scratchtokenstore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace quorl {

inline void PrintTo(const Phase &phase, std::ostream *out)
{
    if (phase.isIdle())
        *out << "idle";
    else if (const Phase::Searching *search = phase.asSearching())
        *out << "searching " << search->requestId.toStdString() << " \""
             << search->text.toStdString() << '"';
    else if (const Phase::InSession *session = phase.asInSession())
        *out << "in session " << session->info.sessionId.toStdString() << " as "
             << session->info.role.toStdString();
    else if (const Phase::Ended *ended = phase.asEnded())
        *out << "ended " << ended->ended.sessionId.toStdString() << " billed "
             << ended->ended.billedMinutes << " as " << ended->role.toStdString();
}

} // namespace quorl

namespace quorl::test {

inline QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

inline QJsonObject parsed(const QString &frame)
{
    return QJsonDocument::fromJson(frame.toUtf8()).object();
}

inline QJsonObject profileJson(bool available = false, const QString &mode = "manual",
                               qint64 credits = 120)
{
    return {{"id", "u-ada"},
            {"display_name", "Ada Lovelace"},
            {"first_name", "Ada"},
            {"email_verified", true},
            {"rating", 4.8},
            {"level", 4},
            {"verification_tier", 1},
            {"credits", QJsonObject{{"total", credits}, {"held", 0}}},
            {"availability",
             QJsonObject{{"available", available},
                         {"mode", mode},
                         {"tags", QJsonArray{"python"}},
                         {"max_session_minutes", 30}}}};
}

inline QJsonObject sessionJson(const QString &id, const QString &role = "seeker",
                               bool withMedia = true, const QString &mediaToken = "lk-1")
{
    QJsonObject session{
        {"session_id", id},
        {"role", role},
        {"other", QJsonObject{{"id", "u-grace"}, {"first_name", "Grace"}, {"level", 6}}},
        {"rate", 2},
        {"max_minutes", 30},
        {"started_at", "2026-12-12T10:00:00.000Z"}};
    if (withMedia)
        session.insert("livekit",
                       QJsonObject{{"url", "wss://127.0.0.1:7880"},
                                   {"token", mediaToken},
                                   {"room", "room-" + id}});
    return session;
}

inline QJsonObject endedJson(const QString &id)
{
    return {{"session_id", id}, {"billed_minutes", 12}, {"credits", 24}, {"ended_by", "u-grace"}};
}

inline QJsonObject cardJson(const QString &id,
                            const QString &expiresAt = "2026-12-12T10:00:30.000Z")
{
    return {{"type", "request.card"},
            {"request_id", id},
            {"seeker", QJsonObject{{"first_name", "Alan"}, {"level", 2}, {"tier", 1}}},
            {"tags", QJsonArray{"python"}},
            {"description_preview", "My dataframe is slow"},
            {"estimated_minutes", 10},
            {"rate", 2},
            {"estimated_credits", 20},
            {"expires_at", expiresAt}};
}

inline QJsonObject statsJson(qint64 count)
{
    return {{"available_count_in_window", count}, {"window", QJsonObject{{"min", 3}, {"max", 5}}}};
}

// Every assignment of a published property of the state object, as "<name>" in order.
class Assignments
{
public:
    explicit Assignments(AppState &state);

    QStringList names() const { return m_names; }
    void clear() { m_names.clear(); }
    qsizetype count(const QString &name) const { return m_names.count(name); }

private:
    QStringList m_names;
    QObject m_receiver; // ends the connections with this object
};

inline Assignments::Assignments(AppState &state)
{
    const auto record = [this](const char *name) {
        return [this, name] { m_names.append(QString::fromLatin1(name)); };
    };
    QObject::connect(&state, &AppState::userChanged, &m_receiver, record("user"));
    QObject::connect(&state, &AppState::availableChanged, &m_receiver, record("available"));
    QObject::connect(&state, &AppState::modeChanged, &m_receiver, record("mode"));
    QObject::connect(&state, &AppState::connectionChanged, &m_receiver, record("connection"));
    QObject::connect(&state, &AppState::helpersInRangeChanged, &m_receiver,
                     record("helpersInRange"));
    QObject::connect(&state, &AppState::lastErrorChanged, &m_receiver, record("lastError"));
    QObject::connect(&state, &AppState::busyChanged, &m_receiver, record("busy"));
    QObject::connect(&state, &AppState::phaseChanged, &m_receiver, record("phase"));
    QObject::connect(&state, &AppState::incomingCardChanged, &m_receiver, record("incomingCard"));
    QObject::connect(&state, &AppState::mediaChanged, &m_receiver, record("media"));
    QObject::connect(&state, &AppState::serverURLChanged, &m_receiver, record("serverURL"));
}

// A manual scheduler that runs hooks inside the calls that ask for timers, so a test can act
// between a report of the channel and the state's handling of it.
class HookedScheduler : public ManualScheduler
{
public:
    std::function<void()> onAfter;
    // Called for each repeating timer asked for, until it returns true.
    std::function<bool(std::chrono::milliseconds interval)> onEvery;

    std::unique_ptr<ScheduledAction> after(std::chrono::milliseconds delay,
                                           std::function<void()> action) override
    {
        auto handle = ManualScheduler::after(delay, std::move(action));
        if (auto hook = std::exchange(onAfter, nullptr))
            hook();
        return handle;
    }

    std::unique_ptr<ScheduledAction> every(std::chrono::milliseconds interval,
                                           std::function<void()> action) override
    {
        auto handle = ManualScheduler::every(interval, std::move(action));
        if (onEvery && onEvery(interval))
            onEvery = nullptr;
        return handle;
    }
};

// A state object against the fake service, with the fake media, a fake browser, a manual
// scheduler, scratch tokens and scratch settings.
class AppStateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tokens.isValid());
        ASSERT_TRUE(settingsDir.isValid());
        ASSERT_TRUE(service.listen());
        settings
            = std::make_unique<QSettings>(settingsDir.filePath("quorl.ini"), QSettings::IniFormat);
        settings->setValue("serverURL", service.baseUrl().toString());
        routeDefaults();
    }

    // A member with the switch off, four helpers in range, no running session.
    void routeDefaults()
    {
        service.respond("GET", "/v1/me", FakeReply::json(200, compact(profileJson())));
        service.respond("GET", "/v1/availability/stats",
                        FakeReply::json(200, compact(statsJson(4))));
        service.respond("GET", "/v1/sessions/live", FakeReply::json(204, {}));
        service.respond("POST", "/v1/auth/logout", FakeReply::json(204, {}));
    }

    AppState &makeState()
    {
        state = std::make_unique<AppState>(*settings, scheduler, media.factory(), browser);
        return *state;
    }

    static void storeTokens()
    {
        TokenStore::set("access", QStringLiteral("a1"));
        TokenStore::set("refresh", QStringLiteral("r1"));
    }

    // Launches with a stored sign-in and waits until the channel is online and the requests of
    // the launch and of the online report are out.
    void launchSignedIn()
    {
        storeTokens();
        makeState();
        state->start();
        ASSERT_TRUE(waitUntil([&] { return state->connection() == Connection::Online; }));
        // The launch looks for a running session, and the online report once more while idle.
        ASSERT_TRUE(waitUntil([&] {
            return (service.requestsTo("GET", "/v1/sessions/live").size() >= 2
                    || !state->phase().isIdle())
                && state->helpersInRange().has_value();
        }));
    }

    // Hands one channel frame to the state object as the channel would.
    void deliver(QJsonObject frame, const QString &type = {})
    {
        if (!type.isEmpty())
            frame.insert("type", type);
        const std::optional<ServerMessage> message = ServerMessage::fromJson(frame);
        ASSERT_TRUE(message) << compact(frame).toStdString();
        state->handle(*message);
    }

    // Frames the service received of the given type.
    QList<QJsonObject> framesOfType(const QString &type) const
    {
        QList<QJsonObject> frames;
        for (const QString &frame : service.framesReceived()) {
            if (parsed(frame).value("type") == type)
                frames.append(parsed(frame));
        }
        return frames;
    }

    ScratchTokenStore tokens;
    QTemporaryDir settingsDir;
    std::unique_ptr<QSettings> settings;
    FakeService service;
    ManualScheduler scheduler;
    FakeMediaFactory media;
    FakeUrlOpener browser;
    std::unique_ptr<AppState> state;
};

} // namespace quorl::test
