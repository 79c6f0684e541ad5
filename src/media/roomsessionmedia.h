#pragma once

#include "media/screencapture.h"
#include "media/sessionmedia.h"
#include "media/sharepicker.h"

#include "platform/room/livekitroom.h"
#include "platform/room/room.h"
#include "platform/screen/screen.h"

#include <QCoroTask>
#include <QSizeF>
#include <QStringList>

#include <exception>
#include <functional>
#include <memory>

namespace quorl {

class ViewerWindow;

// The media of one live session over a real-time room: joining with the session's credentials,
// the microphone, this member's screen share (a window, or a display with private applications
// left out) published as the "screen_share" track, and the partner's shared screen in the viewer
// window. Main thread only.
//
// Work that finishes after leave() changes nothing and reports nothing: a connect that succeeds
// then disconnects at once, a late subscription opens no viewer, a late failure is only logged.
// Overlapping shares: every new pick and every stopSharing() outdates the starts in flight, and a
// start that finds itself outdated after any wait stops what it made and publishes nothing.
class RoomSessionMedia : public SessionMedia, private RoomObserver
{
    Q_OBJECT
public:
    // `screen` must outlive the object and the tasks it starts. `pickers` makes the share picker
    // the first time it is opened; without one, opening the picker does nothing.
    RoomSessionMedia(const SessionInfo &info, const SessionInfo::LiveKit &livekit,
                     std::shared_ptr<Room> room, Screen &screen, SharePicker::Factory pickers,
                     QObject *parent = nullptr);
    ~RoomSessionMedia() override;

    // The application's session media: each session joins its own room on the LiveKit service,
    // with the desktop's own devices unless `options` say otherwise.
    static SessionMedia::Factory factory(Screen &screen, SharePicker::Factory pickers,
                                         LiveKitRoom::Options options = {});

    void join() override;
    void leave() override;
    void setMicrophone(bool enabled) override;
    void openSharePicker() override;
    void stopSharing() override;

    // Shares what the member picked: one window, or one whole display; a running share is
    // replaced. Return at once.
    void share(const ShareSource &source);
    void share(const ScreenWindow &window);
    void share(const ScreenDisplay &display);

    // The partner's screen: none until the first one arrives, and none again after leave().
    ViewerWindow *viewer() const { return m_viewer.get(); }

    // What a share is called while it runs: "{application} — {title}", or "Display {n}" as the
    // share picker calls the display, by its place among the listed displays.
    static QString shareName(const ScreenWindow &window);
    static QString shareName(const ScreenDisplay &display, const QList<ScreenDisplay> &displays);
    // The applications whose windows a display share leaves out, by identity (this process's own
    // windows are always left out by the screen layer).
    static QStringList excludedIdentities();

private:
    void trackSubscribed(Room &room, const std::shared_ptr<Participant> &participant,
                         const std::shared_ptr<TrackPublication> &publication) override;
    void trackUnsubscribed(Room &room, const std::shared_ptr<Participant> &participant,
                           const std::shared_ptr<TrackPublication> &publication) override;
    void connectionStateChanged(Room &room, ConnectionState state,
                                ConnectionState oldState) override;

    // Runs `step` as a main-thread step of its own, unless the media was left by then.
    void later(std::function<void()> step);
    void attachRemote(const std::shared_ptr<TrackPublication> &publication);
    void detachRemote(const std::shared_ptr<TrackPublication> &publication);
    void applyConnectionState(ConnectionState state);
    void checkPublishedAfterRejoin();

    QCoro::Task<> connectRoom();
    QCoro::Task<> switchMicrophone(bool enabled);
    QCoro::Task<> shareDisplay(ScreenDisplay display);
    QCoro::Task<> start(CaptureContent content, QSizeF size, QString name);
    // Whether the start running under `generation` is still the one wanted.
    bool current(quint64 generation) const { return !m_left && m_shareGeneration == generation; }
    // Takes the capture out of the share's fields if it is still there.
    std::unique_ptr<ScreenCapture> reclaim(const ScreenCapture *capture);
    void shareFailed(const std::exception_ptr &failure);
    // The shared window was destroyed: the share ends as if the member had stopped it.
    void endIfClosed();
    void report(const QString &text);

    // Tasks that outlive the object: they hold what they work on.
    static QCoro::Task<> finishStopping(std::shared_ptr<Room> room,
                                        std::unique_ptr<ScreenCapture> capture,
                                        std::shared_ptr<TrackPublication> publication);
    static QCoro::Task<> disconnectRoom(std::shared_ptr<Room> room);
    // Whether the picked window's id now belongs to another program: X reuses window ids.
    static QCoro::Task<bool> replaced(Screen &screen, ScreenWindow window);

    // Shared with the tasks that wait on it, so a disconnect can finish after this object went.
    const std::shared_ptr<Room> m_room;
    Screen &m_screen;
    const SharePicker::Factory m_pickers;
    std::unique_ptr<SharePicker> m_picker;
    std::unique_ptr<ViewerWindow> m_viewer;

    std::unique_ptr<ScreenCapture> m_capture;
    std::shared_ptr<LocalVideoTrack> m_screenTrack;
    std::shared_ptr<TrackPublication> m_screenPublication;
    // Advanced by every pick and every stopSharing().
    quint64 m_shareGeneration = 0;
    bool m_left = false;
};

} // namespace quorl
