#include "ui/avatarwindowcontroller.h"

#include "state/appstate.h"
#include "ui/avatarwindow.h"
#include "ui/deliveries.h"
#include "ui/panelpopup.h"
#include "ui/requestcardwindow.h"
#include "ui/requestcardwindowcontroller.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QUrl>

#include <cmath>

namespace quorl {

namespace {

// "{x, y}" with any blanks around the numbers; anything else is no point.
std::optional<QPointF> parsePoint(const QString &text)
{
    const QString braced = text.trimmed();
    if (!braced.startsWith(u'{') || !braced.endsWith(u'}'))
        return std::nullopt;
    const QStringList numbers = braced.sliced(1, braced.size() - 2).split(u',');
    if (numbers.size() != 2)
        return std::nullopt;
    bool xRead = false;
    bool yRead = false;
    const double x = numbers[0].toDouble(&xRead);
    const double y = numbers[1].toDouble(&yRead);
    if (!xRead || !yRead || !std::isfinite(x) || !std::isfinite(y))
        return std::nullopt;
    return QPointF(x, y);
}

bool contains(const QRect &screen, const QPointF &point)
{
    return point.x() >= screen.x() && point.x() < screen.x() + screen.width()
        && point.y() >= screen.y() && point.y() < screen.y() + screen.height();
}

std::optional<QUrl> photoUrl(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    const QUrl url(*text, QUrl::StrictMode);
    return url.isValid() ? std::optional<QUrl>(url) : std::nullopt;
}

} // namespace

AvatarWindowController::AvatarWindowController(AppState &state, QSettings &settings,
                                               PanelView::RecognizerFactory makeRecognizer,
                                               Scheduler &scheduler, SystemSound &sound,
                                               QObject *parent)
    : QObject(parent)
    , m_state(state)
    , m_settings(settings)
    , m_window(std::make_unique<AvatarWindow>())
{
    AvatarView *view = m_window->view();
    connect(view, &AvatarView::clicked, this, &AvatarWindowController::togglePanel);
    connect(view, &AvatarView::dragEnded, this, &AvatarWindowController::savePosition);
    connect(view, &AvatarView::menuRequested, this, &AvatarWindowController::menuRequested);

    m_popup = std::make_unique<PanelPopup>(
        new PanelView(m_state, m_settings, scheduler, std::move(makeRecognizer)), m_window.get());
    restorePosition();

    // The first delivery brings the values of now; each assignment delivers again.
    const auto look = [this] { showLook(); };
    Deliveries::keep(m_state, &AppState::userChanged, this, m_user, look);
    Deliveries::keep(m_state, &AppState::availableChanged, this, m_available, look);
    Deliveries::keep(m_state, &AppState::connectionChanged, this, m_connection, look);
    Deliveries::keep(m_state, &AppState::phaseChanged, this, m_phase, [this] {
        showLook();
        openPanelWhenInSession();
    });
    Deliveries::keep(m_state, &AppState::incomingCardChanged, this, m_card,
                     [this] { openPanelWhenInSession(); });
    Deliveries::soon(this,
                     [this, user = m_state.user(), available = m_state.available(),
                      connection = m_state.connection(), phase = m_state.phase(),
                      card = m_state.incomingCard()] {
                         m_user = user;
                         m_available = available;
                         m_connection = connection;
                         m_phase = phase;
                         m_card = card;
                         showLook();
                         openPanelWhenInSession();
                     });

    m_cardController
        = std::make_unique<RequestCardWindowController>(m_state, m_window.get(), sound, scheduler);
    // A card's buttons stay within reach while the panel is open.
    m_popup->setKeepClear(m_cardController->window());
}

AvatarWindowController::~AvatarWindowController() = default;

void AvatarWindowController::showAvatar()
{
    m_window->show();
    m_window->raise();
}

void AvatarWindowController::hideAvatar()
{
    m_window->hide();
    m_popup->dismiss();
}

bool AvatarWindowController::isAvatarVisible() const
{
    return m_window->isVisible();
}

void AvatarWindowController::togglePanel()
{
    if (m_popup->isVisible())
        m_popup->dismiss();
    else
        m_popup->open(PanelPopup::Keyboard::Take);
}

bool AvatarWindowController::isPanelShown() const
{
    return m_popup->isVisible();
}

AvatarWindowController::Look AvatarWindowController::look(const std::optional<Me> &user,
                                                          bool available, Connection connection,
                                                          const Phase &phase)
{
    const std::optional<QString> ownPhoto = user ? user->photoUrl : std::nullopt;
    if (phase.asSearching())
        return {AvatarView::Ring::Busy, ownPhoto};
    if (const Phase::InSession *session = phase.asInSession()) {
        const std::optional<QString> &partner = session->info.other.photoUrl;
        return {AvatarView::Ring::Busy, partner ? partner : ownPhoto};
    }
    if (!user)
        return {AvatarView::Ring::SignedOut, std::nullopt};
    if (connection == Connection::Online)
        return {available ? AvatarView::Ring::Available : AvatarView::Ring::Unavailable, ownPhoto};
    return {AvatarView::Ring::Offline, ownPhoto};
}

QPoint AvatarWindowController::restoredOrigin(const std::optional<QString> &stored,
                                              const std::optional<QRect> &primaryArea,
                                              const QList<QRect> &screens)
{
    if (const std::optional<QPointF> point = stored ? parsePoint(*stored) : std::nullopt) {
        for (const QRect &screen : screens) {
            if (contains(screen, *point))
                return point->toPoint();
        }
    }
    const QRect area = primaryArea.value_or(QRect(0, 0, 1440, 900));
    return {area.x() + area.width() - AvatarView::side - margin, area.y() + margin};
}

QString AvatarWindowController::originText(const QPoint &origin)
{
    return QStringLiteral("{%1, %2}").arg(origin.x()).arg(origin.y());
}

void AvatarWindowController::restorePosition()
{
    // Only text is a stored place; a value of another kind counts as none.
    const QVariant value = m_settings.value(QLatin1String(originKey));
    const std::optional<QString> stored = value.typeId() == QMetaType::QString
        ? std::optional<QString>(value.toString())
        : std::nullopt;
    QScreen *primary = QGuiApplication::primaryScreen();
    QList<QRect> screens;
    for (const QScreen *screen : QGuiApplication::screens())
        screens.append(screen->geometry());
    m_window->move(restoredOrigin(
        stored, primary ? std::optional<QRect>(primary->availableGeometry()) : std::nullopt,
        screens));
}

void AvatarWindowController::savePosition(const QPoint &origin)
{
    m_settings.setValue(QLatin1String(originKey), originText(origin));
}

void AvatarWindowController::showLook()
{
    const Look current = look(m_user, m_available, m_connection, m_phase);
    AvatarView *view = m_window->view();
    view->setRing(current.ring);
    view->setPhotoUrl(photoUrl(current.photo).value_or(QUrl()));
}

void AvatarWindowController::openPanelWhenInSession()
{
    // The member may be typing elsewhere: the panel comes without taking the keyboard.
    if (!m_card && m_phase.asInSession() && !m_popup->isVisible())
        m_popup->open(PanelPopup::Keyboard::Leave);
}

} // namespace quorl
