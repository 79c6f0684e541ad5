#pragma once

#include "platform/room/livekitroom.h"
#include "platform/room/roomobserver.h"

#include <QCoroTask>
#include <QImage>
#include <QStringList>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

// A member of a room in tests: a LiveKitRoom with a test tone for a microphone, a speaker that
// counts what it plays, a recorder of what the room reports, and a screen share fed with a
// four-colour pattern from a thread of its own.
namespace quorl::test {

// Writes down what the room reports, as "state <name>", "+<identity>/<track name>" and
// "-<identity>/<track name>", and checks each call comes on the creating (main) thread.
class RoomRecorder : public RoomObserver
{
public:
    void trackSubscribed(Room &, const std::shared_ptr<Participant> &participant,
                         const std::shared_ptr<TrackPublication> &publication) override;
    void trackUnsubscribed(Room &, const std::shared_ptr<Participant> &participant,
                           const std::shared_ptr<TrackPublication> &publication) override;
    void connectionStateChanged(Room &, ConnectionState state, ConnectionState) override;

    // Everything in order, and the two kinds on their own (media and connection callbacks may
    // interleave either way).
    QStringList events;
    QStringList states;
    QStringList tracks;

private:
    std::thread::id m_thread = std::this_thread::get_id();
};

using Colours = std::array<QColor, 4>;

// Four quadrants of plain colours, and whether the middle of each quadrant of `shown` has that
// quadrant's colour within what the video codec changes.
QImage pattern(QSize size, const Colours &colours);
bool showsPattern(const QImage &shown, const Colours &colours);

extern const Colours alicesColours;
extern const Colours bobsColours;
extern const Colours carolsColours;

// Pushes frames into a track's capturer from a thread of its own, as screen capture does.
class FramePump
{
public:
    FramePump(std::shared_ptr<LocalVideoTrack> track, QImage picture,
              std::chrono::milliseconds interval);
    ~FramePump();

private:
    // The pump stops at once rather than after its interval: the next picture starts then.
    std::mutex m_mutex;
    std::condition_variable m_stopped;
    bool m_stop = false;
    std::thread m_thread;
};

// Room options with the test tone and the counting speaker; ICE on `localAddresses` (all of the
// machine's when empty).
LiveKitRoom::Options testRoomOptions(std::shared_ptr<std::atomic_int> heard,
                                     const QStringList &localAddresses,
                                     std::chrono::milliseconds second);

struct RoomMember
{
    explicit RoomMember(QString token, const QStringList &localAddresses = {"127.0.0.1"},
                        std::chrono::milliseconds second = std::chrono::milliseconds(200));

    void connect(const QUrl &url);
    std::shared_ptr<TrackPublication>
    share(QSize size = QSize(160, 90), const Colours &colours = alicesColours,
          std::chrono::milliseconds interval = std::chrono::milliseconds(30));
    // The same, as a task that runs beside others.
    QCoro::Task<std::shared_ptr<TrackPublication>>
    startShare(QSize size, const Colours &colours, std::chrono::milliseconds interval);
    // The partner's subscribed video, if any.
    std::shared_ptr<Track> partnersVideo() const;
    // Whether the partner's subscribed video comes to show `colours` within `deadline`.
    bool seesPartner(const Colours &colours, QSize size = QSize(160, 90),
                     std::chrono::milliseconds deadline = std::chrono::seconds(10)) const;

    QString token;
    RoomRecorder recorder;
    std::shared_ptr<std::atomic_int> heard = std::make_shared<std::atomic_int>(0);
    LiveKitRoom room;
    std::shared_ptr<LocalVideoTrack> track;
    std::unique_ptr<FramePump> pump;
};

} // namespace quorl::test
