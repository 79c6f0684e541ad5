#include "ui/appdelegate.h"

#include "api/log.h"
#include "api/scheduler.h"
#include "api/serviceurl.h"
#include "media/roomsessionmedia.h"
#include "media/sharepickerwindow.h"
#include "platform/desktop/desktopurlopener.h"
#include "platform/desktop/redirecturlopener.h"
#include "state/appstate.h"
#include "ui/avatarwindowcontroller.h"
#include "ui/panelview.h"
#include "ui/statusitemcontroller.h"

#include <QCoreApplication>

namespace quorl {

AppDelegate::AppDelegate(LiveKitRoom::Options room, SystemSound &sound, QObject *parent)
    : QObject(parent)
    , m_sound(sound)
{
    if (qEnvironmentVariable("QUORL_URL_OPENER") == QLatin1String("redirect")) {
        m_urlOpener = std::make_unique<RedirectUrlOpener>(
            [this](const QUrl &url) { openURLs({url.toString(QUrl::FullyEncoded)}); });
    } else {
        m_urlOpener = std::make_unique<DesktopUrlOpener>();
    }
    m_state = std::make_unique<AppState>(m_settings, Scheduler::system(),
                                         mediaFactory(m_screen, std::move(room)), *m_urlOpener);
    connect(qApp, &QCoreApplication::aboutToQuit, this, &AppDelegate::applicationWillTerminate);
}

AppDelegate::~AppDelegate() = default;

SessionMedia::Factory AppDelegate::mediaFactory(Screen &screen, LiveKitRoom::Options room)
{
    const SharePicker::Factory pickers = SharePickerWindow::factory(screen);
    // The media transport never gathers loopback addresses by itself, and a room on this machine
    // must not be reached through the machine's other addresses.
    LiveKitRoom::Options loopback = room;
    loopback.localAddresses = {QStringLiteral("127.0.0.1")};
    const SessionMedia::Factory desktop = RoomSessionMedia::factory(screen, pickers, room);
    const SessionMedia::Factory local = RoomSessionMedia::factory(screen, pickers, loopback);
    return [desktop, local](const SessionInfo &info, const SessionInfo::LiveKit &livekit) {
        return isLoopbackHost(QUrl(livekit.url).host()) ? local(info, livekit)
                                                        : desktop(info, livekit);
    };
}

void AppDelegate::applicationDidFinishLaunching()
{
    m_avatar = std::make_unique<AvatarWindowController>(
        *m_state, m_settings, PanelView::pocketSphinxRecognizers(), Scheduler::system(), m_sound);
    m_statusItem = std::make_unique<StatusItemController>(*m_state, *m_avatar);
    m_avatar->showAvatar();
    if (m_state->hasRefreshToken())
        m_state->start();
}

void AppDelegate::openURLs(const QStringList &urls)
{
    for (const QString &url : urls)
        m_state->handleIncomingURL(url);
}

void AppDelegate::applicationWillTerminate()
{
    if (m_terminated)
        return;
    m_terminated = true;
    qCInfo(Log::app(), "terminating");
    m_state->stop();
    // The partner should see this member leave rather than wait for the connection to time out.
    // Nothing uses the media after this.
    if (SessionMedia *media = m_state->media())
        media->leave();
}

} // namespace quorl
