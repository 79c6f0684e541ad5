#include "panelpages.h"

#include "api/servermessage.h"
#include "api/tokenstore.h"
#include "gallery.h"
#include "platform/speech/speechrecognizer.h"
#include "state/appstate.h"
#include "support/fakeservice.h"
#include "support/fakeurlopener.h"
#include "support/scratchtokenstore.h"
#include "ui/panelview.h"
#include "ui/stagedmedia.h"
#include "widgets/button.h"
#include "widgets/photoview.h"
#include "widgets/segmentedpicker.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDateTime>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>
#include <QVBoxLayout>

#include <memory>

namespace quorl::gallery {

namespace {

using test::FakeReply;
using test::StagedMedia;

// Time stands still for the state object: no poll, reconnect or ping changes a picture while it
// is taken.
class FrozenScheduler : public Scheduler
{
public:
    std::unique_ptr<ScheduledAction> after(std::chrono::milliseconds,
                                           std::function<void()>) override
    {
        return std::make_unique<ScheduledAction>();
    }
    std::unique_ptr<ScheduledAction> every(std::chrono::milliseconds,
                                           std::function<void()>) override
    {
        return std::make_unique<ScheduledAction>();
    }
};

// A recogniser that is always allowed and always listening, and never hears a word.
class ListeningRecognizer : public SpeechRecognizer
{
public:
    void requestAuthorization(std::function<void(Authorization)> answer) override
    {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [answer] { answer(Authorization::Authorized); },
            Qt::QueuedConnection);
    }
    void requestMicrophoneAccess(std::function<void(bool)> answer) override
    {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [answer] { answer(true); }, Qt::QueuedConnection);
    }
    bool isAvailable() const override { return true; }
    bool supportsOnDeviceRecognition() const override { return true; }
    bool start(bool, ResultHandler) override { return true; }
    void stop() override { }
};

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// A portrait: a face-coloured disc on a coloured ground, so cropping and clipping show.
QByteArray portrait(const QColor &ground, const QColor &face)
{
    QImage image(120, 160, QImage::Format_RGB32);
    image.fill(ground);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(face);
    painter.drawEllipse(QRect(30, 40, 60, 70));
    painter.drawEllipse(QRect(10, 110, 100, 90));
    painter.end();
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return buffer.data();
}

struct Member
{
    QString displayName = QStringLiteral("Ada Lovelace");
    qint64 level = 4;
    qint64 credits = 120;
    bool available = false;
    bool photo = true;
};

struct Partner
{
    QString role = QStringLiteral("seeker");
    QString firstName = QStringLiteral("Grace");
    qint64 level = 6;
    qint64 rate = 4;
    bool photo = true;
    bool media = true;
};

// One panel over its own state object, service, settings and tokens; the page the gallery
// draws.
class Scene : public QWidget
{
public:
    Scene()
    {
        m_service.listen();
        m_service.respond("GET", QStringLiteral("/photos/ada.png"),
                          {200, portrait(QColor(90, 120, 200), QColor(240, 200, 170))});
        m_service.respond("GET", QStringLiteral("/photos/grace.png"),
                          {200, portrait(QColor(60, 150, 110), QColor(150, 100, 70))});
        m_service.respond(
            "GET", QStringLiteral("/v1/availability/stats"),
            FakeReply::json(200, R"({"available_count_in_window":4,"window":{"min":3,"max":5}})"));
        m_service.respond("GET", QStringLiteral("/v1/sessions/live"), FakeReply::json(204, {}));
        m_service.respond("POST", QStringLiteral("/v1/requests"),
                          FakeReply::json(200, R"({"request_id":"r-1","status":"searching"})"));
        m_settings = std::make_unique<QSettings>(m_settingsDir.filePath("quorl.ini"),
                                                 QSettings::IniFormat);
        m_settings->setValue("serverURL", m_service.baseUrl().toString());
        setMember(Member{});
    }

    ~Scene() override
    {
        // The panel watches the state object: it goes first.
        delete m_panel;
    }

    test::FakeService &service() { return m_service; }
    QSettings &settings() { return *m_settings; }
    AppState &state() { return *m_state; }
    StagedMedia *media() const { return m_media; }

    void setMember(const Member &member)
    {
        QJsonObject profile{{"id", "u-ada"},
                            {"display_name", member.displayName},
                            {"first_name", "Ada"},
                            {"email_verified", true},
                            {"rating", 4.8},
                            {"level", member.level},
                            {"verification_tier", 1},
                            {"credits", QJsonObject{{"total", member.credits}, {"held", 0}}},
                            {"availability",
                             QJsonObject{{"available", member.available},
                                         {"mode", "manual"},
                                         {"tags", QJsonArray{"python"}},
                                         {"max_session_minutes", 30}}}};
        if (member.photo)
            profile.insert("photo_url", url("photos/ada.png"));
        m_service.respond("GET", QStringLiteral("/v1/me"), FakeReply::json(200, compact(profile)));
    }

    // POST requests to `path` stay in flight while the picture is taken, so the state is busy.
    void neverAnswer(const QString &path)
    {
        FakeReply slow = FakeReply::json(200, "{}");
        slow.delay = std::chrono::seconds(30);
        m_service.respond("POST", path, slow);
    }

    // The panel over a fresh state object.
    void open()
    {
        m_state = std::make_unique<AppState>(
            *m_settings, m_frozen,
            StagedMedia::factory([this](StagedMedia *media) { m_media = media; }), m_browser);
        m_panel = new PanelView(*m_state, *m_settings, Scheduler::system(),
                                [] { return std::make_unique<ListeningRecognizer>(); });
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSizeConstraint(QLayout::SetFixedSize);
        layout->addWidget(m_panel);
    }

    // Launches with a stored sign-in; `online` waits for the channel too.
    void signIn(bool online = true)
    {
        TokenStore::set("access", QStringLiteral("a1"));
        TokenStore::set("refresh", QStringLiteral("r1"));
        open();
        m_state->start();
        Gallery::waitUntil([&] {
            return m_state->user().has_value()
                && (!online || m_state->connection() == Connection::Online);
        });
        if (online)
            Gallery::waitUntil([&] { return m_state->helpersInRange().has_value(); });
    }

    // Opens the sign-in page and comes back from it, as the browser would.
    void completeSignIn()
    {
        m_state->signIn();
        const QString nonce = QUrlQuery(m_browser.opened().last()).queryItemValue("nonce");
        m_state->handleIncomingURL("quorl://auth/callback?code=c1&nonce=" + nonce);
    }

    void deliver(QJsonObject frame, const QString &type)
    {
        frame.insert("type", type);
        if (const std::optional<ServerMessage> message = ServerMessage::fromJson(frame))
            m_state->handle(*message);
    }

    void notice(const QString &text) { deliver({{"text", text}}, QStringLiteral("notice")); }

    void startSession(const Partner &partner, qint64 secondsAgo = 83)
    {
        QJsonObject other{
            {"id", "u-grace"}, {"first_name", partner.firstName}, {"level", partner.level}};
        if (partner.photo)
            other.insert("photo_url", url("photos/grace.png"));
        QJsonObject session{{"session_id", "s-1"},
                            {"role", partner.role},
                            {"other", other},
                            {"rate", partner.rate},
                            {"max_minutes", 30},
                            {"started_at",
                             QDateTime::currentDateTimeUtc()
                                 .addMSecs(-secondsAgo * 1000 - 400)
                                 .toString(Qt::ISODateWithMs)}};
        if (partner.media)
            session.insert("livekit",
                           QJsonObject{{"url", "wss://127.0.0.1:7880"},
                                       {"token", "lk-1"},
                                       {"room", "room-s-1"}});
        deliver(session, QStringLiteral("session.started"));
    }

    void askForHelp(const QString &text)
    {
        m_state->askForHelp(text, QStringLiteral("human"));
        Gallery::waitUntil([&] { return m_state->phase().asSearching() != nullptr; });
    }

    template<typename T> T *find(const char *name) const
    {
        return m_panel->branchView()->findChild<T *>(QString::fromLatin1(name));
    }

    void pick(const char *picker, int segment)
    {
        auto *control = find<SegmentedPicker>(picker);
        QTest::mouseClick(control, Qt::LeftButton, {}, control->segmentRect(segment).center());
    }

    // Waits for the photos on show that have somewhere to come from.
    void waitForPhotos()
    {
        Gallery::waitUntil([&] {
            const QList<PhotoView *> photos = m_panel->findChildren<PhotoView *>();
            return std::all_of(photos.begin(), photos.end(), [](PhotoView *photo) {
                return photo->url().isEmpty() || !photo->image().isNull();
            });
        });
    }

private:
    QString url(const QString &path) const
    {
        return m_service.baseUrl().resolved(QUrl(path)).toString();
    }

    test::ScratchTokenStore m_tokens;
    QTemporaryDir m_settingsDir;
    std::unique_ptr<QSettings> m_settings;
    test::FakeService m_service;
    FrozenScheduler m_frozen;
    test::FakeUrlOpener m_browser;
    std::unique_ptr<AppState> m_state;
    QPointer<StagedMedia> m_media;
    QPointer<PanelView> m_panel;
};

const QString longQuestion = QStringLiteral(
    "My Python script reads a CSV export from our CRM and I want ChatGPT to help me clean the "
    "columns, but it keeps inventing column names that are not there, and when I paste the "
    "header row it still gets the order wrong.");

const QString longError = QStringLiteral(
    "The service is down for maintenance. Please try again in a few minutes. If this keeps "
    "happening, sign out and back in, or write to support with the time it happened and what "
    "you were doing.");

QWidget *signedOut()
{
    auto *scene = new Scene;
    scene->settings().setValue("serverURL", QString());
    scene->open();
    return scene;
}

QWidget *signedOutBusy()
{
    auto *scene = new Scene;
    scene->neverAnswer(QStringLiteral("/v1/auth/exchange"));
    scene->open();
    scene->completeSignIn();
    scene->notice(QStringLiteral("Unexpected sign-in callback; start sign-in from Quorl."));
    return scene;
}

QWidget *idle()
{
    auto *scene = new Scene;
    scene->signIn();
    scene->waitForPhotos();
    return scene;
}

QWidget *idleReady()
{
    auto *scene = new Scene;
    scene->signIn();
    scene->find<QPlainTextEdit>("askText")->setPlainText(
        QStringLiteral("My notebook kernel dies when I load the dataset"));
    scene->pick("who", 2);
    scene->waitForPhotos();
    return scene;
}

QWidget *idleConnectingLong()
{
    auto *scene = new Scene;
    scene->setMember({.displayName = QStringLiteral("Maximiliana Theodora Wolfeschlegelstein "
                                                    "de la Fontaine-Hargreaves"),
                      .level = 12,
                      .credits = 1234567,
                      .available = true,
                      .photo = false});
    scene->settings().setValue("who", "robot");
    scene->service().setAnswerAuth(false);
    scene->signIn(false);
    Gallery::waitUntil([&] { return scene->state().connection() == Connection::Connecting; });
    scene->find<QPlainTextEdit>("askText")->setPlainText(longQuestion);
    scene->notice(longError);
    return scene;
}

QWidget *idleOfflineDictating()
{
    auto *scene = new Scene;
    scene->setMember({.credits = 0});
    scene->service().setRefuseUpgrade(true);
    scene->signIn(false);
    Gallery::waitUntil([&] {
        return scene->service().connectionAttempts() > 0
            && scene->state().connection() == Connection::Offline;
    });
    scene->find<Button>("dictate")->click();
    Gallery::waitUntil(
        [&] { return scene->find<Button>("dictate")->symbol() == "stop.circle.fill"; });
    scene->find<QPlainTextEdit>("askText")->setPlainText(QStringLiteral("hello world"));
    scene->waitForPhotos();
    return scene;
}

QWidget *searching()
{
    auto *scene = new Scene;
    scene->signIn();
    scene->askForHelp(QStringLiteral("My notebook kernel dies"));
    return scene;
}

QWidget *searchingWithSummary()
{
    auto *scene = new Scene;
    scene->signIn();
    scene->askForHelp(longQuestion);
    scene->deliver({{"request_id", "r-1"},
                    {"status", "searching"},
                    {"level_range", QJsonObject{{"min", 3}, {"max", 5}}},
                    {"available_count", 4},
                    {"summary",
                     "Pandas CSV import: ChatGPT invents column names that are not in the "
                     "header row"}},
                   QStringLiteral("request.status"));
    return scene;
}

QWidget *session()
{
    auto *scene = new Scene;
    scene->signIn();
    scene->startSession({});
    scene->media()->setConnected(true);
    scene->waitForPhotos();
    return scene;
}

QWidget *sessionHelperConnecting()
{
    auto *scene = new Scene;
    scene->signIn();
    scene->startSession({.role = QStringLiteral("helper"),
                         .firstName = QStringLiteral("Bartholomew-Alexander"),
                         .level = 10,
                         .rate = 12,
                         .photo = false},
                        3725);
    return scene;
}

QWidget *sessionSharing()
{
    auto *scene = new Scene;
    scene->signIn();
    scene->startSession({}, 42);
    StagedMedia *media = scene->media();
    media->setConnected(true);
    media->setMicMuted(true);
    media->setSharing(true);
    media->setSharingName(
        QStringLiteral("Visual Studio Code — quorl/src/ui/sessionview.cpp — Quorl (Workspace)"));
    media->setRemoteSharing(true);
    scene->waitForPhotos();
    return scene;
}

// The error line a share that could not go out again after a new join leaves.
QWidget *sessionShareLost()
{
    auto *scene = new Scene;
    scene->signIn();
    scene->startSession({}, 42);
    scene->media()->setConnected(true);
    scene->notice(QStringLiteral(
        "Share failed: The share did not go out again after the connection came back."));
    scene->waitForPhotos();
    return scene;
}

QWidget *sessionNoMediaBusy()
{
    auto *scene = new Scene;
    scene->neverAnswer(QStringLiteral("/v1/sessions/s-1/end"));
    scene->signIn();
    scene->startSession({.media = false});
    scene->state().endSession();
    scene->waitForPhotos();
    return scene;
}

QWidget *ended(const QString &role)
{
    auto *scene = new Scene;
    scene->signIn();
    scene->startSession({.role = role});
    scene->deliver(
        {{"session_id", "s-1"}, {"billed_minutes", 12}, {"credits", 48}, {"ended_by", "u-grace"}},
        QStringLiteral("session.ended"));
    if (role == QLatin1String("seeker"))
        scene->pick("solved", 1);
    return scene;
}

} // namespace

void addPanelPages(Gallery &gallery)
{
    gallery.add(QStringLiteral("panel-signed-out"), signedOut);
    gallery.add(QStringLiteral("panel-signed-out-busy-error"), signedOutBusy);
    gallery.add(QStringLiteral("panel-idle"), idle);
    gallery.add(QStringLiteral("panel-idle-ready"), idleReady);
    gallery.add(QStringLiteral("panel-idle-connecting-long-texts"), idleConnectingLong);
    gallery.add(QStringLiteral("panel-idle-offline-dictating"), idleOfflineDictating);
    gallery.add(QStringLiteral("panel-searching"), searching);
    gallery.add(QStringLiteral("panel-searching-summary"), searchingWithSummary);
    gallery.add(QStringLiteral("panel-session"), session);
    gallery.add(QStringLiteral("panel-session-helper-connecting"), sessionHelperConnecting);
    gallery.add(QStringLiteral("panel-session-sharing"), sessionSharing);
    gallery.add(QStringLiteral("panel-session-share-lost"), sessionShareLost);
    gallery.add(QStringLiteral("panel-session-no-media-busy"), sessionNoMediaBusy);
    gallery.add(QStringLiteral("panel-ended-seeker"), [] { return ended("seeker"); });
    gallery.add(QStringLiteral("panel-ended-helper"), [] { return ended("helper"); });
}

} // namespace quorl::gallery
