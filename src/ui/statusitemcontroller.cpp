#include "ui/statusitemcontroller.h"

#include "api/log.h"
#include "state/appstate.h"
#include "ui/avatarwindowcontroller.h"
#include "ui/deliveries.h"
#include "widgets/colors.h"
#include "widgets/symbols.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

namespace quorl {

StatusItemController::StatusItemController(AppState &state, AvatarWindowController &avatar,
                                           QObject *parent)
    : QObject(parent)
    , m_state(state)
    , m_avatar(avatar)
    , m_menu(std::make_unique<QMenu>())
    , m_tray(std::make_unique<QSystemTrayIcon>())
{
    m_availableItem = m_menu->addAction(QStringLiteral("Available to help"), this,
                                        &StatusItemController::toggleAvailable);
    m_availableItem->setCheckable(true);
    m_menu->addSeparator();
    m_statusLine = m_menu->addAction(QStringLiteral("Offline"));
    m_statusLine->setEnabled(false);
    m_accountItem = m_menu->addAction(QStringLiteral("Sign in with LinkedIn…"), this,
                                      &StatusItemController::account);
    m_menu->addSeparator();
    m_avatarItem = m_menu->addAction(QStringLiteral("Hide avatar"), this,
                                     &StatusItemController::toggleAvatar);
    m_menu->addAction(QStringLiteral("Open panel"), this, &StatusItemController::openPanel);
    m_menu->addSeparator();
    QAction *quit = m_menu->addAction(QStringLiteral("Quit Quorl"), QCoreApplication::instance(),
                                      &QCoreApplication::quit);
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setShortcutVisibleInContextMenu(true);

    showSymbol(QStringLiteral("lifepreserver"), false);
    m_tray->setToolTip(QStringLiteral("Quorl"));
    m_tray->setContextMenu(m_menu.get());
    // Some tray hosts report a left click only as activation: the menu opens on that too.
    connect(m_tray.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger)
                    m_menu->popup(QCursor::pos());
            });
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        qCInfo(Log::app(), "no system tray: the menu opens on a right click on the avatar");
    m_tray->show();

    connect(&m_avatar, &AvatarWindowController::menuRequested, this,
            &StatusItemController::showMenuFromAvatar);

    // The first delivery brings the values of now; each assignment delivers again.
    const auto render = [this] { this->render(); };
    Deliveries::keep(m_state, &AppState::userChanged, this, m_user, render);
    Deliveries::keep(m_state, &AppState::availableChanged, this, m_available, render);
    Deliveries::keep(m_state, &AppState::connectionChanged, this, m_connection, render);
    Deliveries::soon(this,
                     [this, user = m_state.user(), available = m_state.available(),
                      connection = m_state.connection()] {
                         m_user = user;
                         m_available = available;
                         m_connection = connection;
                         this->render();
                     });
}

StatusItemController::~StatusItemController() = default;

StatusItemController::Rendering StatusItemController::rendering(const std::optional<Me> &user,
                                                                bool available,
                                                                Connection connection)
{
    Rendering result;
    result.availableChecked = available;
    result.availableEnabled = user.has_value();
    if (!user) {
        result.accountTitle = QStringLiteral("Sign in with LinkedIn…");
        result.statusLine = QStringLiteral("Not signed in");
    } else {
        result.accountTitle
            = QStringLiteral("Sign out ") + user->firstName.value_or(user->displayName);
        result.statusLine = connection == Connection::Online
            ? QStringLiteral("Connected · Level %1 · %2 credits")
                  .arg(user->level)
                  .arg(user->credits.total)
            : QStringLiteral("Reconnecting…");
    }
    result.tinted = user && available;
    result.symbol
        = result.tinted ? QStringLiteral("lifepreserver.fill") : QStringLiteral("lifepreserver");
    return result;
}

void StatusItemController::render()
{
    const Rendering shown = rendering(m_user, m_available, m_connection);
    m_availableItem->setChecked(shown.availableChecked);
    m_availableItem->setEnabled(shown.availableEnabled);
    m_accountItem->setText(shown.accountTitle);
    m_statusLine->setText(shown.statusLine);
    showSymbol(shown.symbol, shown.tinted);
}

void StatusItemController::showSymbol(const QString &name, bool tinted)
{
    m_symbol = name;
    const QPalette palette = QGuiApplication::palette();
    const QColor color = Colors::color(tinted ? ColorRole::Green : ColorRole::Primary, palette);
    QIcon icon;
    for (const int side : {16, 22, 24, 32, 48, 64})
        icon.addPixmap(Symbols::pixmap(name, QSize(side, side), color));
    m_tray->setIcon(icon);
}

void StatusItemController::showMenuFromAvatar(QWidget *sender)
{
    if (sender)
        m_menu->popup(sender->mapToGlobal(QPoint(0, 0)));
}

void StatusItemController::toggleAvailable()
{
    m_state.setAvailable(!m_state.available());
}

void StatusItemController::account()
{
    if (m_state.isSignedIn())
        m_state.signOut();
    else
        m_state.signIn();
}

void StatusItemController::openPanel()
{
    if (!m_avatar.isAvatarVisible())
        m_avatar.showAvatar();
    m_avatar.togglePanel();
}

void StatusItemController::toggleAvatar()
{
    if (m_avatar.isAvatarVisible()) {
        m_avatar.hideAvatar();
        m_avatarItem->setText(QStringLiteral("Show avatar"));
    } else {
        m_avatar.showAvatar();
        m_avatarItem->setText(QStringLiteral("Hide avatar"));
    }
}

} // namespace quorl
