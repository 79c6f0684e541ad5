#pragma once

#include "media/sessionmedia.h"
#include "platform/desktop/systemsound.h"
#include "platform/room/livekitroom.h"
#include "platform/screen/x11screen.h"

#include <QList>
#include <QObject>
#include <QSettings>
#include <QUrl>

#include <memory>

namespace quorl {

class AppState;
class AvatarWindowController;
class StatusItemController;
class UrlOpener;

// The application's shell: it makes the one state object before any window, builds the parts of
// the interface that live for the whole run, starts the launch sequence when a sign-in is stored,
// hands every "quorl:" URL the application is opened with to the state object, and closes the
// channel when the application ends. Main thread only; needs a QApplication on X11.
class AppDelegate : public QObject
{
    Q_OBJECT
public:
    // `room` sets what the rooms of sessions use for sound (the desktop's own microphone and
    // speaker unless set); `sound` plays the request card's alert. Sign-in pages open in the
    // desktop's browser, or, with QUORL_URL_OPENER=redirect in the environment, through a stand-in
    // that follows the page's redirect on this machine and hands the "quorl:" URL back (for the
    // local service's demo).
    explicit AppDelegate(LiveKitRoom::Options room = {}, SystemSound &sound = SystemSound::system(),
                         QObject *parent = nullptr);
    ~AppDelegate() override;

    AppState &state() const { return *m_state; }
    // Both none until launching has finished.
    AvatarWindowController *avatar() const { return m_avatar.get(); }
    StatusItemController *statusItem() const { return m_statusItem.get(); }

    // Builds the avatar with its panel and the tray menu, puts the avatar on screen and, with a
    // stored sign-in, starts the launch sequence. Called once.
    void applicationDidFinishLaunching();
    // Each URL, in order, to the state object's callback handler.
    void openURLs(const QStringList &urls);
    // The shutdown step, run once whichever way the application ends (it is connected to the
    // application's aboutToQuit): closes the channel, stops the statistics poll and leaves the
    // room of a running session.
    void applicationWillTerminate();

    // The session media of the application: each session joins its own room, on loopback only
    // when the room is on this machine.
    static SessionMedia::Factory mediaFactory(Screen &screen, LiveKitRoom::Options room);

private:
    QSettings m_settings;
    X11Screen m_screen;
    SystemSound &m_sound;
    std::unique_ptr<UrlOpener> m_urlOpener;
    // Each declared after what it uses, so it goes first.
    std::unique_ptr<AppState> m_state;
    std::unique_ptr<AvatarWindowController> m_avatar;
    std::unique_ptr<StatusItemController> m_statusItem;
    bool m_terminated = false;
};

} // namespace quorl
