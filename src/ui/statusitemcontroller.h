#pragma once

#include "api/me.h"
#include "realtime/connection.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class QAction;
class QMenu;
class QSystemTrayIcon;
class QWidget;

namespace quorl {

class AppState;
class AvatarWindowController;

// The tray entry and its menu: the availability switch with a check mark, a status line for
// sign-in, channel, level and credits, sign-in or sign-out, hiding and showing the avatar,
// opening the panel and quitting. The same menu pops up at the avatar on a right press. Where
// the desktop has no tray the avatar's right press is the way to the menu.
class StatusItemController : public QObject
{
    Q_OBJECT
public:
    // What the menu and the icon show for a member (or none), availability and channel.
    struct Rendering
    {
        bool availableChecked = false;
        bool availableEnabled = false;
        QString accountTitle;
        QString statusLine;
        QString symbol;
        bool tinted = false; // green
        bool operator==(const Rendering &) const = default;
    };

    // `state` and `avatar` must outlive the controller.
    StatusItemController(AppState &state, AvatarWindowController &avatar,
                         QObject *parent = nullptr);
    ~StatusItemController() override;

    static Rendering rendering(const std::optional<Me> &user, bool available,
                               Connection connection);

    QMenu *menu() const { return m_menu.get(); }
    QSystemTrayIcon *trayIcon() const { return m_tray.get(); }
    // The symbol the tray icon shows now.
    QString symbol() const { return m_symbol; }

    // Pops the menu up with its top-left corner on `sender`'s; no sender, no menu.
    void showMenuFromAvatar(QWidget *sender);

private:
    void render();
    void showSymbol(const QString &name, bool tinted);
    void toggleAvailable();
    void account();
    void openPanel();
    void toggleAvatar();

    AppState &m_state;
    AvatarWindowController &m_avatar;
    std::unique_ptr<QMenu> m_menu;
    QAction *m_availableItem;
    QAction *m_statusLine;
    QAction *m_accountItem;
    QAction *m_avatarItem;
    std::unique_ptr<QSystemTrayIcon> m_tray;
    QString m_symbol;

    std::optional<Me> m_user;
    bool m_available = false;
    Connection m_connection = Connection::Offline;
};

} // namespace quorl
