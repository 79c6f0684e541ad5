#pragma once

#include "api/requestcard.h"
#include "api/scheduler.h"
#include "platform/desktop/systemsound.h"

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>

#include <memory>
#include <optional>

namespace quorl {

class AppState;
class RequestCardWindow;

// Shows the incoming request card beside the avatar: each assignment of a card plays "Glass" and
// places the card window afresh next to the anchor (the avatar window); the assignment of none
// takes it off the screen. The card view follows the state's card by itself.
class RequestCardWindowController : public QObject
{
    Q_OBJECT
public:
    static constexpr int gap = 8;

    // `sound` plays the alert; `scheduler` drives the countdown. Both, and `state`, must outlive
    // the controller; the anchor may go first (then no card is placed).
    RequestCardWindowController(AppState &state, QWidget *anchor,
                                SystemSound &sound = SystemSound::system(),
                                Scheduler &scheduler = Scheduler::system(),
                                QObject *parent = nullptr);
    ~RequestCardWindowController() override;

    RequestCardWindow *window() const { return m_window.get(); }

    // The card's top-left for an anchor at `anchor` and a card of `size` (global coordinates,
    // y downward): 8 left of the anchor, or 8 right of it when that would cross `primaryLeft`,
    // the left edge of the primary screen; tops aligned; then pulled inside the usable `area` of
    // the anchor's screen, its top first and its bottom last.
    static QPoint placement(const QRect &anchor, const QSize &size,
                            const std::optional<QRect> &area, int primaryLeft);

private:
    void render(const std::optional<RequestCard> &card);
    void place();

    AppState &m_state;
    SystemSound &m_sound;
    QPointer<QWidget> m_anchor;
    std::unique_ptr<RequestCardWindow> m_window;
};

} // namespace quorl
