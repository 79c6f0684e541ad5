#pragma once

#include "platform/room/livekitroom.h"

#include <QCoroTask>
#include <QImage>
#include <QObject>
#include <QSize>
#include <QTimer>

#include <chrono>
#include <memory>

namespace quorl::local {

// The other member of a session: joins the session's room with our own room client, speaks (a
// tone) and shares a moving test pattern as its screen, and notes what it receives of the member's
// voice and screen. Main thread only.
class SimulatedPartner : public QObject, private RoomObserver
{
    Q_OBJECT
public:
    struct Options
    {
        QSize share{1280, 720};
        int fps = 15;
        // How often it tells what it receives.
        std::chrono::milliseconds reportInterval = std::chrono::seconds(10);
    };

    SimulatedPartner(const QString &name, const Options &options, QObject *parent = nullptr);
    ~SimulatedPartner() override;

    // Joins, speaks and shares; returns at once.
    void join(const QUrl &url, const QString &token);
    // Leaves the room and then deletes itself.
    void leave();

    QString name() const { return m_name; }
    bool isSharing() const { return m_publication != nullptr; }
    // Packets of the member's voice it has played, and frames of the member's screen it has
    // decoded.
    qint64 voicePacketsHeard() const;
    qint64 screenFramesSeen() const;
    // The newest frame of the member's screen; null before there is one.
    QImage lastScreenFrame() const;

    // Shared with the media threads; opaque outside the implementation.
    struct Reception;

Q_SIGNALS:
    void logged(const QString &line);

private:
    QCoro::Task<> run(QUrl url, QString token);
    QCoro::Task<> shutDown();
    void pushFrame();
    void report();

    void trackSubscribed(Room &room, const std::shared_ptr<Participant> &participant,
                         const std::shared_ptr<TrackPublication> &publication) override;
    void trackUnsubscribed(Room &room, const std::shared_ptr<Participant> &participant,
                           const std::shared_ptr<TrackPublication> &publication) override;
    void connectionStateChanged(Room &room, ConnectionState state,
                                ConnectionState oldState) override;

    QString m_name;
    Options m_options;
    std::shared_ptr<Reception> m_reception;
    std::unique_ptr<LiveKitRoom> m_room;
    std::shared_ptr<LocalVideoTrack> m_track;
    std::shared_ptr<TrackPublication> m_publication;
    std::shared_ptr<Track> m_screen;
    QTimer m_pump;
    QTimer m_reporter;
    int m_tick = 0;
    bool m_leaving = false;
};

} // namespace quorl::local
