#include "avatarpages.h"

#include "api/servermessage.h"
#include "api/tokenstore.h"
#include "gallery.h"
#include "state/appstate.h"
#include "support/fakeservice.h"
#include "support/fakesystemsound.h"
#include "support/fakeurlopener.h"
#include "support/scratchtokenstore.h"
#include "ui/avatarview.h"
#include "ui/avatarwindow.h"
#include "ui/avatarwindowcontroller.h"
#include "ui/panelpopup.h"
#include "ui/requestcardview.h"
#include "ui/requestcardwindow.h"
#include "ui/requestcardwindowcontroller.h"
#include "ui/stagedmedia.h"
#include "ui/statusitemcontroller.h"
#include "widgets/colors.h"
#include "widgets/photoview.h"
#include "widgets/symbols.h"
#include "widgets/typography.h"

#include <QBuffer>
#include <QDateTime>
#include <QGridLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QMetaEnum>
#include <QPainter>
#include <QSettings>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <memory>

namespace quorl::gallery {

namespace {

using test::FakeReply;

// Head and shoulders on a coloured ground, wider than tall, so stretching shows.
QByteArray headAndShoulders(const QColor &ground, const QColor &skin, const QColor &shirt)
{
    QImage image(160, 120, QImage::Format_RGB32);
    image.fill(ground);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(shirt);
    painter.drawEllipse(QRect(30, 80, 100, 90));
    painter.setBrush(skin);
    painter.drawEllipse(QRect(55, 22, 50, 60));
    painter.end();
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return buffer.data();
}

// The state object against the fake service, with photos to download; signed in on request.
class Stage
{
public:
    explicit Stage(bool available)
    {
        m_service.listen();
        m_service.respond(
            "GET", QStringLiteral("/photos/ada.png"),
            {200,
             headAndShoulders(QColor(236, 196, 120), QColor(241, 204, 178), QColor(60, 90, 160))});
        m_service.respond(
            "GET", QStringLiteral("/photos/alan.png"),
            {200,
             headAndShoulders(QColor(150, 200, 230), QColor(196, 140, 110), QColor(190, 70, 60))});
        const QJsonObject me{{"id", "u-ada"},
                             {"display_name", "Ada Lovelace"},
                             {"first_name", "Ada"},
                             {"photo_url", url("photos/ada.png")},
                             {"email_verified", true},
                             {"rating", 4.8},
                             {"level", 4},
                             {"verification_tier", 1},
                             {"credits", QJsonObject{{"total", 120}, {"held", 0}}},
                             {"availability",
                              QJsonObject{{"available", available},
                                          {"mode", "manual"},
                                          {"tags", QJsonArray{"python"}},
                                          {"max_session_minutes", 30}}}};
        m_service.respond("GET", QStringLiteral("/v1/me"),
                          FakeReply::json(200, QJsonDocument(me).toJson(QJsonDocument::Compact)));
        m_service.respond(
            "GET", QStringLiteral("/v1/availability/stats"),
            FakeReply::json(200, R"({"available_count_in_window":4,"window":{"min":3,"max":5}})"));
        m_service.respond("GET", QStringLiteral("/v1/sessions/live"), FakeReply::json(204, {}));
        m_settings = std::make_unique<QSettings>(m_settingsDir.filePath("quorl.ini"),
                                                 QSettings::IniFormat);
        m_settings->setValue("serverURL", m_service.baseUrl().toString());
    }

    AppState &state()
    {
        if (!m_state)
            m_state = std::make_unique<AppState>(*m_settings, Scheduler::system(),
                                                 test::StagedMedia::factory(), m_browser);
        return *m_state;
    }
    QSettings &settings() { return *m_settings; }

    QString url(const QString &path) const
    {
        return m_service.baseUrl().resolved(QUrl(path)).toString();
    }

    // Launches with a stored sign-in: the tokens are read when the state object is made.
    void signIn()
    {
        TokenStore::set("access", QStringLiteral("a1"));
        TokenStore::set("refresh", QStringLiteral("r1"));
        state().start();
        Gallery::waitUntil([&] {
            return m_state->connection() == Connection::Online
                && m_state->helpersInRange().has_value();
        });
    }

    void offer(const QJsonObject &card)
    {
        if (const std::optional<ServerMessage> message = ServerMessage::fromJson(card))
            state().handle(*message);
    }

private:
    test::ScratchTokenStore m_tokens;
    QTemporaryDir m_settingsDir;
    std::unique_ptr<QSettings> m_settings;
    test::FakeService m_service;
    test::FakeUrlOpener m_browser;
    std::unique_ptr<AppState> m_state;
};

// A page that keeps its stage (and whatever hangs off it) alive while it is drawn.
class StagedPage : public QWidget
{
public:
    explicit StagedPage(bool available)
        : stage(available)
    {
    }

    // The avatar with its panel and card, over the stage's state object.
    std::unique_ptr<AvatarWindowController> avatar()
    {
        return std::make_unique<AvatarWindowController>(stage.state(), stage.settings(),
                                                        PanelView::RecognizerFactory(),
                                                        Scheduler::system(), sound);
    }

    Stage stage;
    test::FakeSystemSound sound;
};

struct Offer
{
    bool photo = true;
    QJsonArray tags{"python", "pandas"};
    QString preview = QStringLiteral("My dataframe is slow");
    std::optional<QString> summary = QStringLiteral("A notebook merging two large tables");
    qint64 secondsLeft = 42;
};

QJsonObject requestCard(const Stage &stage, const Offer &offer)
{
    QJsonObject seeker{{"first_name", "Alan"}, {"level", 2}, {"tier", 1}};
    if (offer.photo)
        seeker.insert("photo_url", stage.url("photos/alan.png"));
    QJsonObject card{{"type", "request.card"},
                     {"request_id", "r-1"},
                     {"seeker", seeker},
                     {"tags", offer.tags},
                     {"description_preview", offer.preview},
                     {"estimated_minutes", 10},
                     {"rate", 2},
                     {"estimated_credits", 20},
                     {"expires_at",
                      QDateTime::currentDateTimeUtc()
                          .addMSecs(offer.secondsLeft * 1000 + 600)
                          .toString(Qt::ISODateWithMs)}};
    if (offer.summary)
        card.insert("screenshot_summary", *offer.summary);
    return card;
}

QLabel *caption(const QString &text)
{
    auto *label = new QLabel(text);
    label->setFont(Typography::font(TextStyle::Caption));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// What a person sees of a window without a compositing manager: its drawing over its
// background, cut to its shape.
QImage drawnWindow(QWidget *window)
{
    const qreal ratio = window->devicePixelRatioF();
    QImage image((QSizeF(window->size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    window->render(&image, QPoint(), window->mask(),
                   QWidget::DrawWindowBackground | QWidget::DrawChildren);
    return image;
}

// Windows laid out on a stretch of desktop, as they would be on a 1280 × 800 screen; the page
// shows the screen's top-right part that holds them.
void showDesktop(QWidget *page, const QList<std::pair<QImage, QRect>> &windows)
{
    QRect held;
    for (const auto &[image, frame] : windows)
        held = held.united(frame);
    const QRect shown = QRect(QPoint(held.left() - 24, 0), QPoint(1279, held.bottom() + 24));
    const qreal ratio = windows.isEmpty() ? 1.0 : windows.first().first.devicePixelRatio();
    QImage picture((QSizeF(shown.size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    picture.setDevicePixelRatio(ratio);
    QPainter painter(&picture);
    QLinearGradient wallpaper(QPointF(0, 0), QPointF(shown.width(), shown.height()));
    wallpaper.setColorAt(0, QColor(58, 86, 122));
    wallpaper.setColorAt(1, QColor(104, 84, 124));
    painter.fillRect(QRect(QPoint(0, 0), shown.size()), wallpaper);
    for (const auto &[image, frame] : windows)
        painter.drawImage(frame.topLeft() - shown.topLeft(), image);
    painter.end();
    auto *label = new QLabel;
    label->setPixmap(QPixmap::fromImage(picture));
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(label);
}

const QRect screenArea(0, 0, 1280, 800);

QRect avatarFrame()
{
    const QPoint origin
        = AvatarWindowController::restoredOrigin(std::nullopt, screenArea, {screenArea});
    return {origin, QSize(AvatarView::side, AvatarView::side)};
}

QWidget *avatarRings()
{
    auto *page = new StagedPage(false);
    auto *grid = new QGridLayout(page);
    grid->setContentsMargins(18, 18, 18, 18);
    grid->setHorizontalSpacing(18);
    grid->setVerticalSpacing(6);
    const QMetaEnum rings = QMetaEnum::fromType<AvatarView::Ring>();
    QList<AvatarView *> views;
    for (int column = 0; column < rings.keyCount(); ++column) {
        const auto ring = AvatarView::Ring(rings.value(column));
        for (int row = 0; row < 2; ++row) {
            auto *view = new AvatarView;
            view->setRing(ring);
            if (row == 1)
                view->setPhotoUrl(QUrl(page->stage.url("photos/ada.png")));
            grid->addWidget(view, row * 2, column, Qt::AlignCenter);
            views.append(view);
        }
        grid->addWidget(caption(QString::fromLatin1(rings.key(column))), 1, column);
        grid->addWidget(
            caption(QString::fromLatin1(rings.key(column)) + QStringLiteral(" · photo")), 3,
            column);
    }
    Gallery::waitUntil([&] {
        return std::all_of(views.begin(), views.end(), [](AvatarView *view) {
            return view->photoUrl().isEmpty() || !view->photo().isNull();
        });
    });
    return page;
}

// The tray menu as it pops up, beside the two looks of the tray icon.
QWidget *trayMenu(bool signedIn)
{
    auto *page = new StagedPage(true);
    if (signedIn)
        page->stage.signIn();
    const std::unique_ptr<AvatarWindowController> avatar = page->avatar();
    StatusItemController controller(page->stage.state(), *avatar);
    Gallery::waitUntil([] { return false; }, QDeadlineTimer(20));

    // Popped up, so it takes the size of its current entries.
    QMenu *menu = controller.menu();
    menu->popup(QPoint(0, 0));
    auto *shown = new QLabel;
    shown->setPixmap(menu->grab());
    menu->hide();

    auto *icons = new QHBoxLayout;
    icons->setSpacing(12);
    for (const auto &[name, role] :
         {std::pair{QStringLiteral("lifepreserver"), ColorRole::Primary},
          std::pair{QStringLiteral("lifepreserver.fill"), ColorRole::Green}}) {
        auto *icon = new QLabel;
        icon->setPixmap(Symbols::pixmap(name, QSize(22, 22), Colors::color(role, page->palette()),
                                        page->devicePixelRatioF()));
        icons->addWidget(icon);
    }
    icons->addWidget(caption(QStringLiteral("now: ") + controller.symbol()));
    icons->addStretch();

    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(12);
    column->addLayout(icons);
    column->addWidget(shown);
    column->addStretch();
    return page;
}

// One card view on its own, over the page.
QWidget *card(const Offer &offer)
{
    auto *page = new StagedPage(true);
    auto *view = new RequestCardView(Scheduler::system());
    view->setCard(RequestCard::fromJson(requestCard(page->stage, offer)));
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(18, 18, 18, 18);
    column->addWidget(view);
    column->addStretch();
    Gallery::waitUntil([&] {
        const auto *photo = view->findChild<PhotoView *>();
        return photo->url().isEmpty() || !photo->image().isNull();
    });
    return page;
}

const QString longPreview = QStringLiteral(
    "My Python script reads a CSV export from our CRM and I want ChatGPT to help me clean the "
    "columns, but it keeps inventing column names that are not there, and when I paste the "
    "header row it still gets the order wrong.");

// The avatar at its default place with the panel popup open under it.
QWidget *panelPopupScene()
{
    auto *page = new StagedPage(false);
    page->stage.signIn();
    const std::unique_ptr<AvatarWindowController> avatar = page->avatar();
    Gallery::waitUntil([&] { return !avatar->window()->view()->photo().isNull(); });
    avatar->togglePanel();
    Gallery::waitUntil([] { return false; }, QDeadlineTimer(50));
    PanelPopup *popup = avatar->panelPopup();
    const QRect frame = avatarFrame();
    const QRect popupFrame(PanelPopup::placement(frame, popup->size(), screenArea), popup->size());
    showDesktop(page, {{drawnWindow(avatar->window()), frame}, {drawnWindow(popup), popupFrame}});
    popup->dismiss();
    return page;
}

// Offers a card to the member and waits until it shows with the photos loaded.
RequestCardWindow *offeredCard(StagedPage *page, const AvatarWindowController &avatar)
{
    page->stage.offer(requestCard(page->stage, Offer{}));
    RequestCardWindow *card = avatar.cardController()->window();
    Gallery::waitUntil([&] {
        const auto *photo = card->view()->findChild<PhotoView *>();
        return card->isVisible() && !photo->image().isNull()
            && !avatar.window()->view()->photo().isNull();
    });
    return card;
}

// A card offered to an available member, beside the avatar.
QWidget *cardScene()
{
    auto *page = new StagedPage(true);
    page->stage.signIn();
    const std::unique_ptr<AvatarWindowController> avatar = page->avatar();
    RequestCardWindow *card = offeredCard(page, *avatar);
    const QRect frame = avatarFrame();
    const QRect cardFrame(
        RequestCardWindowController::placement(frame, card->size(), screenArea, 0), card->size());
    showDesktop(page, {{drawnWindow(avatar->window()), frame}, {drawnWindow(card), cardFrame}});
    return page;
}

// The avatar mid-screen with a card and the panel open: there is room for the panel neither
// under nor over the card, so it goes beside them.
QWidget *panelBesideCardScene()
{
    auto *page = new StagedPage(true);
    page->stage.signIn();
    const std::unique_ptr<AvatarWindowController> avatar = page->avatar();
    RequestCardWindow *card = offeredCard(page, *avatar);
    avatar->togglePanel();
    Gallery::waitUntil([] { return false; }, QDeadlineTimer(50));
    PanelPopup *popup = avatar->panelPopup();
    const QRect frame(screenArea.center() - QPoint(28, 28), avatar->window()->size());
    const QRect cardFrame(
        RequestCardWindowController::placement(frame, card->size(), screenArea, 0), card->size());
    const QRect popupFrame(PanelPopup::placement(frame, popup->size(), screenArea, cardFrame),
                           popup->size());
    showDesktop(page,
                {{drawnWindow(avatar->window()), frame},
                 {drawnWindow(card), cardFrame},
                 {drawnWindow(popup), popupFrame}});
    popup->dismiss();
    return page;
}

} // namespace

void addAvatarPages(Gallery &gallery)
{
    gallery.add(QStringLiteral("avatar-rings"), avatarRings);
    gallery.add(QStringLiteral("tray-menu-signed-out"), [] { return trayMenu(false); });
    gallery.add(QStringLiteral("tray-menu-available"), [] { return trayMenu(true); });
    gallery.add(QStringLiteral("request-card"), [] { return card(Offer{}); });
    gallery.add(QStringLiteral("request-card-long"), [] {
        return card({true,
                     {"python", "csv", "chatgpt", "data cleaning"},
                     longPreview,
                     QStringLiteral("Summary: ") + longPreview,
                     7});
    });
    gallery.add(QStringLiteral("request-card-plain"), [] {
        return card({false, {}, QStringLiteral("Excel formula help"), std::nullopt, -3});
    });
    gallery.add(QStringLiteral("panel-popup-scene"), panelPopupScene);
    gallery.add(QStringLiteral("request-card-scene"), cardScene);
    gallery.add(QStringLiteral("panel-beside-card-scene"), panelBesideCardScene);
}

} // namespace quorl::gallery
