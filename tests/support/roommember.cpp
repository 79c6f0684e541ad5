#include "roommember.h"

#include "runtask.h"

#include "platform/room/participant.h"
#include "platform/room/trackpublication.h"
#include "platform/room/videoview.h"

#include <gst/gst.h>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace quorl::test {

namespace {

const char *stateName(ConnectionState state)
{
    switch (state) {
    case ConnectionState::Disconnected:
        return "disconnected";
    case ConnectionState::Connecting:
        return "connecting";
    case ConnectionState::Reconnecting:
        return "reconnecting";
    case ConnectionState::Connected:
        return "connected";
    case ConnectionState::Disconnecting:
        return "disconnecting";
    }
    return "?";
}

} // namespace

void RoomRecorder::trackSubscribed(Room &, const std::shared_ptr<Participant> &participant,
                                   const std::shared_ptr<TrackPublication> &publication)
{
    EXPECT_EQ(std::this_thread::get_id(), m_thread);
    EXPECT_TRUE(publication->track());
    EXPECT_TRUE(publication->isRemote());
    events << u'+' + participant->identity() + u'/' + publication->name();
    tracks << events.last();
}

void RoomRecorder::trackUnsubscribed(Room &, const std::shared_ptr<Participant> &participant,
                                     const std::shared_ptr<TrackPublication> &publication)
{
    EXPECT_EQ(std::this_thread::get_id(), m_thread);
    EXPECT_FALSE(publication->track());
    events << u'-' + participant->identity() + u'/' + publication->name();
    tracks << events.last();
}

void RoomRecorder::connectionStateChanged(Room &, ConnectionState state, ConnectionState)
{
    EXPECT_EQ(std::this_thread::get_id(), m_thread);
    events << QStringLiteral("state ") + QString::fromUtf8(stateName(state));
    states << QString::fromUtf8(stateName(state));
}

const Colours alicesColours{Qt::red, Qt::green, Qt::blue, Qt::white};
const Colours bobsColours{Qt::yellow, Qt::black, Qt::cyan, Qt::magenta};
const Colours carolsColours{Qt::magenta, Qt::blue, Qt::white, Qt::red};

QImage pattern(QSize size, const Colours &colours)
{
    QImage picture(size, QImage::Format_ARGB32);
    const int w = size.width() / 2;
    const int h = size.height() / 2;
    for (int i = 0; i < 4; ++i)
        for (int y = (i / 2) * h; y < (i / 2 + 1) * h; ++y)
            for (int x = (i % 2) * w; x < (i % 2 + 1) * w; ++x)
                picture.setPixelColor(x, y, colours[i]);
    return picture;
}

bool showsPattern(const QImage &shown, const Colours &colours)
{
    const int w = shown.width() / 2;
    const int h = shown.height() / 2;
    for (int i = 0; i < 4; ++i) {
        const QPoint centre((i % 2) * w + w / 2, (i / 2) * h + h / 2);
        for (int dy = -10; dy <= 10; dy += 5) {
            for (int dx = -10; dx <= 10; dx += 5) {
                const QColor pixel = shown.pixelColor(centre + QPoint(dx, dy));
                const QColor &want = colours[i];
                if (std::abs(pixel.red() - want.red()) > 40
                    || std::abs(pixel.green() - want.green()) > 40
                    || std::abs(pixel.blue() - want.blue()) > 40)
                    return false;
            }
        }
    }
    return true;
}

FramePump::FramePump(std::shared_ptr<LocalVideoTrack> track, QImage picture,
                     std::chrono::milliseconds interval)
    : m_thread([this, track, picture, interval] {
        std::unique_lock lock(m_mutex);
        while (!m_stop) {
            // Fresh memory for every frame, as a capturer gives.
            QImage frame = picture.copy();
            track->capturer().pushFrame(frame);
            m_stopped.wait_for(lock, interval, [this] { return m_stop; });
        }
    })
{
}

FramePump::~FramePump()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_stopped.notify_all();
    m_thread.join();
}

LiveKitRoom::Options testRoomOptions(std::shared_ptr<std::atomic_int> heard,
                                     const QStringList &localAddresses,
                                     std::chrono::milliseconds second)
{
    LiveKitRoom::Options options;
    options.localAddresses = localAddresses;
    options.second = second;
    options.microphone = [] {
        return gst_parse_bin_from_description("audiotestsrc is-live=true wave=sine", TRUE, nullptr);
    };
    options.speaker = [heard] {
        GstElement *sink = gst_element_factory_make("fakesink", nullptr);
        g_object_set(sink, "sync", FALSE, "signal-handoffs", TRUE, nullptr);
        g_signal_connect_data(
            sink, "handoff", G_CALLBACK(+[](GstElement *, GstBuffer *, GstPad *, gpointer data) {
                if (auto *counter = static_cast<std::shared_ptr<std::atomic_int> *>(data); *counter)
                    ++**counter;
            }),
            new std::shared_ptr<std::atomic_int>(heard),
            [](gpointer data, GClosure *) {
                delete static_cast<std::shared_ptr<std::atomic_int> *>(data);
            },
            GConnectFlags(0));
        return sink;
    };
    return options;
}

RoomMember::RoomMember(QString token, const QStringList &localAddresses,
                       std::chrono::milliseconds second)
    : token(std::move(token))
    , room(testRoomOptions(heard, localAddresses, second))
{
    room.setObserver(&recorder);
}

void RoomMember::connect(const QUrl &url)
{
    runTask(room.connect(url, token));
}

std::shared_ptr<TrackPublication> RoomMember::share(QSize size, const Colours &colours,
                                                    std::chrono::milliseconds interval)
{
    return runTask(startShare(size, colours, interval), std::chrono::seconds(20));
}

QCoro::Task<std::shared_ptr<TrackPublication>>
RoomMember::startShare(QSize size, const Colours &colours, std::chrono::milliseconds interval)
{
    track = co_await room.createFrameVideoTrack(QStringLiteral("screen_share"),
                                                TrackSource::ScreenShare, size, 15);
    pump = std::make_unique<FramePump>(track, pattern(size, colours), interval);
    std::shared_ptr<TrackPublication> publication = co_await room.publish(track);
    co_return publication;
}

std::shared_ptr<Track> RoomMember::partnersVideo() const
{
    for (const auto &participant : room.remoteParticipants())
        for (const auto &publication : participant->videoPublications())
            if (publication->track() && publication->track()->canRenderVideo())
                return publication->track();
    return nullptr;
}

bool RoomMember::seesPartner(const Colours &colours, QSize size,
                             std::chrono::milliseconds deadline) const
{
    return waitUntil(
        [&] {
            const std::shared_ptr<Track> video = partnersVideo();
            if (!video)
                return false;
            VideoView view;
            view.resize(size);
            view.setTrack(video);
            return waitUntil([&] { return showsPattern(view.grab().toImage(), colours); }, 2s);
        },
        deadline);
}

} // namespace quorl::test
