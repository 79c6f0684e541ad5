#pragma once

#include "api/me.h"
#include "api/requestcard.h"
#include "api/scheduler.h"
#include "platform/desktop/systemsound.h"
#include "realtime/connection.h"
#include "state/phase.h"
#include "ui/avatarview.h"
#include "ui/panelview.h"

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QString>

#include <memory>
#include <optional>

class QSettings;

namespace quorl {

class AppState;
class AvatarWindow;
class PanelPopup;
class RequestCardWindowController;

// The floating avatar and what hangs off it: the panel popup below it and the request card
// beside it. It puts the avatar where the member last left it, remembers each new place after a
// drag, keeps ring and photo in step with the state, toggles the panel on a click and opens the
// panel by itself while a session runs.
class AvatarWindowController : public QObject
{
    Q_OBJECT
public:
    // Between the avatar and the corner of the screen it starts in.
    static constexpr int margin = 16;
    static constexpr char originKey[] = "avatarOrigin";

    struct Look
    {
        AvatarView::Ring ring = AvatarView::Ring::SignedOut;
        std::optional<QString> photo;
        bool operator==(const Look &) const = default;
    };

    // `settings` keeps the avatar's place and the ask form's choice; `makeRecognizer` makes the
    // panel's dictation recognisers; `scheduler` drives the panel's and the card's clocks;
    // `sound` plays the card's alert. The references must outlive the controller. The avatar is
    // not shown until showAvatar().
    AvatarWindowController(AppState &state, QSettings &settings,
                           PanelView::RecognizerFactory makeRecognizer
                           = PanelView::pocketSphinxRecognizers(),
                           Scheduler &scheduler = Scheduler::system(),
                           SystemSound &sound = SystemSound::system(), QObject *parent = nullptr);
    ~AvatarWindowController() override;

    void showAvatar();
    // Also closes the panel.
    void hideAvatar();
    bool isAvatarVisible() const;
    // Closes the panel when it is open, else opens it under the avatar.
    void togglePanel();
    bool isPanelShown() const;

    AvatarWindow *window() const { return m_window.get(); }
    PanelPopup *panelPopup() const { return m_popup.get(); }
    RequestCardWindowController *cardController() const { return m_cardController.get(); }

    // Ring and photo text for the state's member, availability, channel and phase.
    static Look look(const std::optional<Me> &user, bool available, Connection connection,
                     const Phase &phase);

    // Where the avatar starts: `stored` (the "avatarOrigin" text) when it reads as a point that
    // one of `screens` contains (left and top edges in, right and bottom edges out), else 16
    // inside the top-right corner of `primaryArea`, the usable area of the primary screen (a
    // 1440 × 900 area at the origin when there is none). Global coordinates, y downward.
    static QPoint restoredOrigin(const std::optional<QString> &stored,
                                 const std::optional<QRect> &primaryArea,
                                 const QList<QRect> &screens);
    // "{x, y}", the text the avatar's place is kept in.
    static QString originText(const QPoint &origin);

Q_SIGNALS:
    // A right press on the avatar: the status menu belongs at `sender`.
    void menuRequested(QWidget *sender);

private:
    void restorePosition();
    void savePosition(const QPoint &origin);
    void showLook();
    void openPanelWhenInSession();

    AppState &m_state;
    QSettings &m_settings;
    std::unique_ptr<AvatarWindow> m_window;
    std::unique_ptr<PanelPopup> m_popup;

    // The latest values delivered of what the avatar shows.
    std::optional<Me> m_user;
    bool m_available = false;
    Connection m_connection = Connection::Offline;
    Phase m_phase;
    std::optional<RequestCard> m_card;

    std::unique_ptr<RequestCardWindowController> m_cardController;
};

} // namespace quorl
