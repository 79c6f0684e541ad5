#include "ui/requestcardwindowcontroller.h"

#include "api/log.h"
#include "state/appstate.h"
#include "ui/deliveries.h"
#include "ui/requestcardview.h"
#include "ui/requestcardwindow.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include <algorithm>

namespace quorl {

RequestCardWindowController::RequestCardWindowController(AppState &state, QWidget *anchor,
                                                         SystemSound &sound, Scheduler &scheduler,
                                                         QObject *parent)
    : QObject(parent)
    , m_state(state)
    , m_sound(sound)
    , m_anchor(anchor)
    , m_window(std::make_unique<RequestCardWindow>(scheduler))
{
    RequestCardView *view = m_window->view();
    // The view mirrors the state's card at once; the window follows one turn later.
    connect(&m_state, &AppState::incomingCardChanged, view, &RequestCardView::setCard);
    view->setCard(m_state.incomingCard());
    connect(view, &RequestCardView::passClicked, &m_state, &AppState::passCard);
    connect(view, &RequestCardView::acceptClicked, &m_state, &AppState::acceptCard);

    connect(&m_state, &AppState::incomingCardChanged, this, &RequestCardWindowController::render,
            Qt::QueuedConnection);
    Deliveries::soon(this, [this, card = m_state.incomingCard()] { render(card); });
}

RequestCardWindowController::~RequestCardWindowController() = default;

void RequestCardWindowController::render(const std::optional<RequestCard> &card)
{
    if (!card) {
        m_window->hide();
        return;
    }
    m_sound.play(QStringLiteral("Glass"));
    QTimer::singleShot(0, this, &RequestCardWindowController::place);
}

void RequestCardWindowController::place()
{
    // Gone meanwhile: placing now would show an empty strip.
    if (!m_anchor || !m_state.incomingCard())
        return;
    const QRect anchor = m_anchor->geometry();
    m_window->fitToContent();
    const QSize size = m_window->size();
    QScreen *primary = QGuiApplication::primaryScreen();
    QScreen *screen = QGuiApplication::screenAt(anchor.center());
    if (!screen)
        screen = primary;
    // X11's global origin is the top-left of all screens together, not the primary's.
    const QPoint origin = placement(
        anchor, size, screen ? std::optional<QRect>(screen->availableGeometry()) : std::nullopt,
        primary ? primary->geometry().x() : 0);
    m_window->move(origin);
    m_window->show();
    m_window->raise();
    qCInfo(Log::app(), "card shown at %f,%f size %fx%f", double(origin.x()), double(origin.y()),
           double(size.width()), double(size.height()));
}

QPoint RequestCardWindowController::placement(const QRect &anchor, const QSize &size,
                                              const std::optional<QRect> &area, int primaryLeft)
{
    int x = anchor.x() - size.width() - gap;
    if (x < primaryLeft)
        x = anchor.x() + anchor.width() + gap;
    int y = anchor.y();
    if (area) {
        y = std::max(y, area->y());
        y = std::min(y, area->y() + area->height() - size.height());
    }
    return {x, y};
}

} // namespace quorl
