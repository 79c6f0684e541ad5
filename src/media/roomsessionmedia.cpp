#include "media/roomsessionmedia.h"

#include "media/sharesource.h"
#include "media/viewerwindow.h"

#include "api/log.h"
#include "api/serviceurl.h"
#include "platform/room/videoview.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QUrl>

#include <algorithm>
#include <stdexcept>

namespace quorl {

namespace {

const QString separator = QStringLiteral(" — ");

QString describe(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const RoomError &error) {
        return error.description();
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
    }
    return QStringLiteral("unknown error");
}

// Every task the object starts and nobody awaits ends here, whatever it throws.
QCoro::Task<> settle(QCoro::Task<> task)
{
    try {
        co_await std::move(task);
    } catch (const std::exception &error) {
        qCWarning(Log::media(), "media task failed: %s", error.what());
    }
}

} // namespace

RoomSessionMedia::RoomSessionMedia(const SessionInfo &info, const SessionInfo::LiveKit &livekit,
                                   std::shared_ptr<Room> room, Screen &screen,
                                   SharePicker::Factory pickers, QObject *parent)
    : SessionMedia(info, livekit, parent)
    , m_room(std::move(room))
    , m_screen(screen)
    , m_pickers(std::move(pickers))
{
    m_room->setObserver(this);
}

RoomSessionMedia::~RoomSessionMedia()
{
    m_room->setObserver(nullptr);
    // Dropped without leave(): the capture must still stop.
    if (m_capture || m_screenPublication)
        settle(finishStopping(m_room, std::move(m_capture), std::move(m_screenPublication)));
}

SessionMedia::Factory RoomSessionMedia::factory(Screen &screen, SharePicker::Factory pickers,
                                                LiveKitRoom::Options options)
{
    return [&screen, pickers, options](const SessionInfo &info,
                                       const SessionInfo::LiveKit &livekit) {
        // The room may finish its disconnection inside one of its own callbacks.
        std::shared_ptr<Room> room(new LiveKitRoom(options),
                                   [](Room *room) { room->deleteLater(); });
        return std::unique_ptr<SessionMedia>(
            std::make_unique<RoomSessionMedia>(info, livekit, std::move(room), screen, pickers));
    };
}

QString RoomSessionMedia::shareName(const ScreenWindow &window)
{
    const QString application
        = window.owningApplication ? window.owningApplication->name : QStringLiteral("App");
    return application + separator + window.title.value_or(QString());
}

QString RoomSessionMedia::shareName(const ScreenDisplay &display,
                                    const QList<ScreenDisplay> &displays)
{
    const auto place = std::find_if(displays.begin(), displays.end(),
                                    [&](const ScreenDisplay &d) { return d.id == display.id; });
    // A display no longer listed cannot be captured: the start fails before the name shows.
    if (place == displays.end())
        return QStringLiteral("Display");
    return ShareSource::displayName(place - displays.begin() + 1);
}

QStringList RoomSessionMedia::excludedIdentities()
{
    return {
        // As other desktops name them; a port or a Flatpak may set these.
        QStringLiteral("com.1password.1password"),
        QStringLiteral("com.bitwarden.desktop"),
        QStringLiteral("com.apple.keychainaccess"),
        QStringLiteral("com.apple.MobileSMS"),
        QStringLiteral("com.apple.mail"),
        // Password managers and key rings.
        QStringLiteral("1Password"),
        QStringLiteral("1password"),
        QStringLiteral("com.onepassword.OnePassword"),
        QStringLiteral("Bitwarden"),
        QStringLiteral("bitwarden"),
        QStringLiteral("KeePassXC"),
        QStringLiteral("keepassxc"),
        QStringLiteral("org.keepassxc.KeePassXC"),
        QStringLiteral("org.gnome.World.Secrets"),
        QStringLiteral("Secrets"),
        QStringLiteral("secrets"),
        QStringLiteral("Seahorse"),
        QStringLiteral("seahorse"),
        QStringLiteral("org.gnome.seahorse.Application"),
        QStringLiteral("org.gnome.Seahorse"),
        QStringLiteral("KWalletManager"),
        QStringLiteral("kwalletmanager"),
        QStringLiteral("kwalletmanager5"),
        QStringLiteral("org.kde.kwalletmanager"),
        QStringLiteral("org.kde.kwalletmanager5"),
        // Mail.
        QStringLiteral("Thunderbird"),
        QStringLiteral("thunderbird"),
        QStringLiteral("thunderbird-default"),
        QStringLiteral("Mail"),
        QStringLiteral("org.mozilla.Thunderbird"),
        QStringLiteral("eu.betterbird.Betterbird"),
        QStringLiteral("Evolution"),
        QStringLiteral("evolution"),
        QStringLiteral("evolution.bin"),
        QStringLiteral("org.gnome.Evolution"),
        QStringLiteral("Geary"),
        QStringLiteral("geary"),
        QStringLiteral("org.gnome.Geary"),
        QStringLiteral("KMail"),
        QStringLiteral("kmail"),
        QStringLiteral("kmail2"),
        QStringLiteral("org.kde.kmail2"),
        QStringLiteral("Kontact"),
        QStringLiteral("kontact"),
        QStringLiteral("org.kde.kontact"),
        // Messaging.
        QStringLiteral("Signal"),
        QStringLiteral("signal"),
        QStringLiteral("org.signal.Signal"),
        QStringLiteral("TelegramDesktop"),
        QStringLiteral("telegram-desktop"),
        QStringLiteral("org.telegram.desktop"),
        QStringLiteral("Element"),
        QStringLiteral("element"),
        QStringLiteral("im.riot.Riot"),
        QStringLiteral("whatsapp-for-linux"),
        QStringLiteral("com.github.eneshecan.WhatsAppForLinux"),
        QStringLiteral("zapzap"),
        QStringLiteral("com.rtosta.zapzap"),
        QStringLiteral("Slack"),
        QStringLiteral("slack"),
        QStringLiteral("com.slack.Slack"),
        QStringLiteral("discord"),
        QStringLiteral("Discord"),
        QStringLiteral("com.discordapp.Discord"),
        QStringLiteral("Mattermost"),
        QStringLiteral("com.mattermost.Desktop"),
        QStringLiteral("Pidgin"),
        QStringLiteral("pidgin"),
        QStringLiteral("org.gnome.Polari"),
        QStringLiteral("org.kde.neochat"),
        QStringLiteral("sm.puri.Chatty"),
    };
}

void RoomSessionMedia::report(const QString &text)
{
    if (onError)
        onError(text);
}

// Joining

void RoomSessionMedia::join()
{
    if (m_left)
        return;
    // The token must not cross a network in the clear; a refused address is never contacted.
    if (!isSafeForCredentials(QUrl(livekit().url))) {
        const QString reason = QStringLiteral("The media server's address is not secure.");
        report(QStringLiteral("Media failed: ") + reason);
        qCInfo(Log::media(), "media connect failed: %s", qUtf8Printable(reason));
        return;
    }
    settle(connectRoom());
}

QCoro::Task<> RoomSessionMedia::connectRoom()
{
    QPointer<RoomSessionMedia> self(this);
    const std::shared_ptr<Room> room = m_room;
    const SessionInfo::LiveKit livekit = this->livekit();
    const QUrl url(livekit.url);
    std::exception_ptr failure;
    try {
        co_await room->connect(url, livekit.token);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (self && !m_left)
            report(QStringLiteral("Media failed: ") + describe(failure));
        qCInfo(Log::media(), "media connect failed: %s", qUtf8Printable(describe(failure)));
        co_return;
    }
    if (!self || m_left) {
        co_await room->disconnect();
        co_return;
    }
    setConnected(true);
    qCInfo(Log::media(), "media connected to %s", qUtf8Printable(livekit.room));

    try {
        co_await room->setMicrophoneEnabled(true);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || m_left)
        co_return;
    if (failure) {
        report(QStringLiteral("Media failed: ") + describe(failure));
        qCInfo(Log::media(), "media connect failed: %s", qUtf8Printable(describe(failure)));
        co_return;
    }
    // What the partner already shares; each match is shown in turn, so the last one stays.
    for (const auto &participant : room->remoteParticipants())
        for (const auto &publication : participant->videoPublications())
            if (publication->isRemote())
                attachRemote(publication);
}

void RoomSessionMedia::setMicrophone(bool enabled)
{
    if (m_left)
        return;
    settle(switchMicrophone(enabled));
}

QCoro::Task<> RoomSessionMedia::switchMicrophone(bool enabled)
{
    QPointer<RoomSessionMedia> self(this);
    const std::shared_ptr<Room> room = m_room;
    std::exception_ptr failure;
    try {
        co_await room->setMicrophoneEnabled(enabled);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || m_left)
        co_return;
    if (failure)
        report(QStringLiteral("Mic: ") + describe(failure));
    else
        setMicMuted(!enabled);
}

// The partner's screen and the connection. The room calls on the main thread already; each call
// still runs as its own step once the room's own work is done.

void RoomSessionMedia::later(std::function<void()> step)
{
    QMetaObject::invokeMethod(
        this,
        [this, step = std::move(step)] {
            if (!m_left)
                step();
        },
        Qt::QueuedConnection);
}

void RoomSessionMedia::trackSubscribed(Room &, const std::shared_ptr<Participant> &,
                                       const std::shared_ptr<TrackPublication> &publication)
{
    later([this, publication] { attachRemote(publication); });
}

void RoomSessionMedia::trackUnsubscribed(Room &, const std::shared_ptr<Participant> &,
                                         const std::shared_ptr<TrackPublication> &publication)
{
    later([this, publication] { detachRemote(publication); });
}

void RoomSessionMedia::connectionStateChanged(Room &, ConnectionState state, ConnectionState)
{
    later([this, state] { applyConnectionState(state); });
}

void RoomSessionMedia::attachRemote(const std::shared_ptr<TrackPublication> &publication)
{
    const std::shared_ptr<Track> track = publication->track();
    if (publication->kind() != TrackKind::Video || !track || !track->canRenderVideo())
        return;
    if (!m_viewer)
        m_viewer = std::make_unique<ViewerWindow>(otherName() + QStringLiteral("'s screen"));
    m_viewer->showTrack(track);
    setRemoteSharing(true);
}

void RoomSessionMedia::detachRemote(const std::shared_ptr<TrackPublication> &publication)
{
    // Any video going clears the viewer, not only the one shown.
    if (publication->kind() != TrackKind::Video)
        return;
    if (m_viewer)
        m_viewer->showPlaceholder();
    setRemoteSharing(false);
}

void RoomSessionMedia::applyConnectionState(ConnectionState state)
{
    setConnected(state == ConnectionState::Connected);
    if (state == ConnectionState::Disconnected)
        setRemoteSharing(false);
    if (state == ConnectionState::Connected)
        checkPublishedAfterRejoin();
}

// The room publishes the member's share again when it joins again, and drops it if the service
// would not take it back: the share then ends with an error line.
void RoomSessionMedia::checkPublishedAfterRejoin()
{
    const std::shared_ptr<Participant> local = m_room->localParticipant();
    if (!local || !m_screenPublication || local->publications().contains(m_screenPublication))
        return;
    shareFailed(std::make_exception_ptr(RoomError(
        QStringLiteral("The share did not go out again after the connection came back."))));
}

// Leaving

void RoomSessionMedia::leave()
{
    if (m_left)
        return;
    stopSharing();
    m_left = true;
    if (m_picker) {
        m_picker->dismiss();
        m_picker.reset();
    }
    if (m_viewer) {
        m_viewer->videoView()->setTrack(nullptr);
        m_viewer->close();
        m_viewer.reset();
    }
    settle(disconnectRoom(m_room));
    setConnected(false);
}

QCoro::Task<> RoomSessionMedia::disconnectRoom(std::shared_ptr<Room> room)
{
    co_await room->disconnect();
}

// Sharing

void RoomSessionMedia::openSharePicker()
{
    if (m_left || !m_pickers)
        return;
    if (!m_picker) {
        QPointer<RoomSessionMedia> self(this);
        m_picker = m_pickers([self](const ShareSource &source) {
            if (self)
                self->share(source);
        });
    }
    if (m_picker)
        m_picker->open();
}

void RoomSessionMedia::share(const ShareSource &source)
{
    std::visit([this](const auto &content) { share(content); }, source.kind);
}

void RoomSessionMedia::share(const ScreenWindow &window)
{
    if (m_left)
        return;
    const QString name = shareName(window);
    stopSharing();
    settle(start(window, window.frame.size(), name));
}

void RoomSessionMedia::share(const ScreenDisplay &display)
{
    if (m_left)
        return;
    // A pick outdates every start in flight at once; what runs already goes on until the
    // display's content is known.
    ++m_shareGeneration;
    settle(shareDisplay(display));
}

QCoro::Task<> RoomSessionMedia::shareDisplay(ScreenDisplay display)
{
    QPointer<RoomSessionMedia> self(this);
    const quint64 generation = m_shareGeneration;
    ShareableContent listing;
    try {
        listing = co_await m_screen.shareableContent();
    } catch (const std::exception &error) {
        qCInfo(Log::media(), "display share not started: %s", error.what());
        co_return;
    }
    if (!self || !current(generation))
        co_return;
    // Every listed application is left out, running or not: one that opens a window during the
    // share is matched then.
    const DisplayCaptureContent content{display, excludedIdentities()};
    const QString name = shareName(display, listing.displays);
    stopSharing();
    settle(start(content, QSizeF(display.width, display.height), name));
}

void RoomSessionMedia::stopSharing()
{
    ++m_shareGeneration;
    if (!sharing() && !m_capture)
        return;
    std::unique_ptr<ScreenCapture> capture = std::move(m_capture);
    std::shared_ptr<TrackPublication> publication = std::move(m_screenPublication);
    m_screenTrack.reset();
    setSharing(false);
    setSharingName(std::nullopt);
    settle(finishStopping(m_room, std::move(capture), std::move(publication)));
}

QCoro::Task<> RoomSessionMedia::finishStopping(std::shared_ptr<Room> room,
                                               std::unique_ptr<ScreenCapture> capture,
                                               std::shared_ptr<TrackPublication> publication)
{
    // The capture stops before the track goes, so no frame is pushed into an unpublished track.
    if (capture)
        co_await capture->stop();
    if (!publication)
        co_return;
    try {
        co_await room->unpublish(publication);
    } catch (const std::exception &) {
    }
}

std::unique_ptr<ScreenCapture> RoomSessionMedia::reclaim(const ScreenCapture *capture)
{
    if (!capture || m_capture.get() != capture)
        return nullptr;
    m_screenTrack.reset();
    return std::move(m_capture);
}

void RoomSessionMedia::shareFailed(const std::exception_ptr &failure)
{
    report(QStringLiteral("Share failed: ") + describe(failure));
    qCInfo(Log::media(), "share failed: %s", qUtf8Printable(describe(failure)));
    stopSharing();
}

void RoomSessionMedia::endIfClosed()
{
    if (m_left || !m_capture || !m_capture->hasEnded())
        return;
    stopSharing();
    report(QStringLiteral("Sharing stopped: the shared window was closed."));
    qCInfo(Log::media(), "share ended: the shared window was closed");
}

QCoro::Task<bool> RoomSessionMedia::replaced(Screen &screen, ScreenWindow window)
{
    const ShareableContent content = co_await screen.shareableContent();
    for (const ScreenWindow &listed : content.windows) {
        if (listed.id != window.id)
            continue;
        const auto &now = listed.owningApplication;
        const auto &then = window.owningApplication;
        co_return now.has_value() != then.has_value()
            || (now && (now->processId != then->processId || now->identity != then->identity));
    }
    // Not listed: gone, minimised or on another desktop; the capture tells which.
    co_return false;
}

QCoro::Task<> RoomSessionMedia::start(CaptureContent content, QSizeF size, QString name)
{
    QPointer<RoomSessionMedia> self(this);
    const quint64 generation = m_shareGeneration;
    const std::shared_ptr<Room> room = m_room;
    Screen &screen = m_screen;
    const auto wanted = [&] { return self && current(generation); };

    const QSize dimensions = ScreenCapture::outputDimensions(size);
    const QString trackName = QStringLiteral("screen_share");
    std::unique_ptr<ScreenCapture> capture;
    bool running = false;
    const ScreenCapture *stored = nullptr;
    std::shared_ptr<TrackPublication> publication;
    std::exception_ptr failure;
    try {
        const std::shared_ptr<LocalVideoTrack> track = co_await room->createFrameVideoTrack(
            trackName, TrackSource::ScreenShare, dimensions, ScreenCapture::framesPerSecond);
        if (!wanted())
            co_return;
        if (!track->capturer().acceptsFrames())
            throw std::runtime_error("no buffer capturer");
        if (const auto *window = std::get_if<ScreenWindow>(&content)) {
            const bool other = co_await replaced(screen, *window);
            if (!wanted())
                co_return;
            if (other)
                throw std::runtime_error("the window is gone");
        }
        const std::weak_ptr<LocalVideoTrack> target = track;
        capture = std::make_unique<ScreenCapture>(
            screen, content, dimensions,
            [target](const QImage &frame) {
                if (const auto track = target.lock())
                    track->capturer().pushFrame(frame);
            },
            [self] {
                // From the capture thread; the application object outlives every session.
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [self] {
                        if (self)
                            self->endIfClosed();
                    },
                    Qt::QueuedConnection);
            });
        co_await capture->start();
        running = true;
        if (wanted()) {
            stored = capture.get();
            m_capture = std::move(capture);
            m_screenTrack = track;
            publication = co_await room->publish(track);
        }
    } catch (...) {
        failure = std::current_exception();
    }

    if (self && current(generation)) {
        if (failure) {
            shareFailed(failure);
            co_return;
        }
        m_screenPublication = publication;
        setSharing(true);
        setSharingName(name);
        qCInfo(Log::media(), "sharing %s at %ldx%ld", qUtf8Printable(name),
               long(dimensions.width()), long(dimensions.height()));
        // Closed before the share was stored, when nobody was there to hear it.
        endIfClosed();
        co_return;
    }
    // Outdated by a newer pick, a stop or leave(): stop whatever this start made and is still
    // holding, and take back a publication that went out meanwhile.
    if (failure)
        qCInfo(Log::media(), "outdated share failed: %s", qUtf8Printable(describe(failure)));
    if (self && stored)
        capture = reclaim(stored);
    else if (!running)
        capture.reset();
    co_await finishStopping(room, std::move(capture), publication);
}

} // namespace quorl
