#include "simulatedpartner.h"

#include "testpattern.h"

#include "platform/room/remotevideotrack.h"

#include <atomic>

#include <gst/gst.h>

namespace quorl::local {

struct SimulatedPartner::Reception
{
    std::atomic<qint64> voicePackets = 0;
    std::atomic<qint64> screenFrames = 0;
};

namespace {

using ReceptionPtr = std::shared_ptr<SimulatedPartner::Reception>;

// The partner's voice: a quiet 440 Hz tone.
GstElement *tone()
{
    return gst_parse_bin_from_description("audiotestsrc is-live=true wave=sine freq=440 volume=0.2",
                                          TRUE, nullptr);
}

// Where the member's voice is played: nowhere, counting what arrives.
GstElement *countingSpeaker(const ReceptionPtr &reception)
{
    GstElement *sink = gst_element_factory_make("fakesink", nullptr);
    g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
    GstPad *pad = gst_element_get_static_pad(sink, "sink");
    gst_pad_add_probe(
        pad, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad *, GstPadProbeInfo *, gpointer data) {
            ++static_cast<ReceptionPtr *>(data)->get()->voicePackets;
            return GST_PAD_PROBE_OK;
        },
        new ReceptionPtr(reception),
        [](gpointer data) { delete static_cast<ReceptionPtr *>(data); });
    gst_object_unref(pad);
    return sink;
}

// "u-ada's voice", "u-ada's screen".
QString whatOf(const Participant &participant, const TrackPublication &publication)
{
    return participant.identity()
        + (publication.kind() == TrackKind::Audio ? QStringLiteral("'s voice")
                                                  : QStringLiteral("'s screen"));
}

} // namespace

SimulatedPartner::SimulatedPartner(const QString &name, const Options &options, QObject *parent)
    : QObject(parent)
    , m_name(name)
    , m_options(options)
    , m_reception(std::make_shared<Reception>())
{
    LiveKitRoom::Options room;
    room.localAddresses = {QStringLiteral("127.0.0.1")};
    room.microphone = tone;
    room.speaker = [reception = m_reception] { return countingSpeaker(reception); };
    m_room = std::make_unique<LiveKitRoom>(room);
    m_room->setObserver(this);
    m_pump.setInterval(1000 / std::max(1, m_options.fps));
    connect(&m_pump, &QTimer::timeout, this, &SimulatedPartner::pushFrame);
    m_reporter.setInterval(m_options.reportInterval);
    connect(&m_reporter, &QTimer::timeout, this, &SimulatedPartner::report);
}

SimulatedPartner::~SimulatedPartner()
{
    m_room->setObserver(nullptr);
    if (auto *screen = dynamic_cast<RemoteVideoTrack *>(m_screen.get()))
        screen->frames().removeSink(this);
}

void SimulatedPartner::join(const QUrl &url, const QString &token)
{
    run(url, token);
}

QCoro::Task<> SimulatedPartner::run(QUrl url, QString token)
{
    QPointer<SimulatedPartner> self(this);
    try {
        co_await m_room->connect(url, token);
        if (!self || m_leaving)
            co_return;
        co_await m_room->setMicrophoneEnabled(true);
        if (!self || m_leaving)
            co_return;
        Q_EMIT logged(m_name + QStringLiteral(" joined the room and speaks (a 440 Hz tone)"));
        m_track = co_await m_room->createFrameVideoTrack(
            QStringLiteral("screen"), TrackSource::ScreenShare, m_options.share, m_options.fps);
        if (!self || m_leaving)
            co_return;
        m_pump.start();
        const auto publication = co_await m_room->publish(m_track);
        if (!self || m_leaving)
            co_return;
        m_publication = publication;
        m_reporter.start();
        Q_EMIT logged(QStringLiteral("%1 shares a moving test pattern, %2×%3")
                          .arg(m_name)
                          .arg(m_options.share.width())
                          .arg(m_options.share.height()));
    } catch (const RoomError &error) {
        if (self)
            Q_EMIT logged(m_name + QStringLiteral(" could not join the room: ")
                          + error.description());
    } catch (...) {
        if (self)
            Q_EMIT logged(m_name + QStringLiteral(" could not join the room"));
    }
}

void SimulatedPartner::leave()
{
    if (m_leaving)
        return;
    m_leaving = true;
    m_pump.stop();
    m_reporter.stop();
    report();
    shutDown();
}

QCoro::Task<> SimulatedPartner::shutDown()
{
    QPointer<SimulatedPartner> self(this);
    co_await m_room->disconnect();
    if (self) {
        Q_EMIT logged(m_name + QStringLiteral(" left the room"));
        deleteLater();
    }
}

void SimulatedPartner::pushFrame()
{
    m_track->capturer().pushFrame(TestPattern::frame(m_options.share, m_tick++));
}

qint64 SimulatedPartner::voicePacketsHeard() const
{
    return m_reception->voicePackets;
}

qint64 SimulatedPartner::screenFramesSeen() const
{
    return m_reception->screenFrames;
}

QImage SimulatedPartner::lastScreenFrame() const
{
    auto *screen = dynamic_cast<RemoteVideoTrack *>(m_screen.get());
    return screen ? screen->frames().latestFrame() : QImage();
}

void SimulatedPartner::report()
{
    const QImage screen = lastScreenFrame();
    Q_EMIT logged(QStringLiteral("%1 has heard %2 voice packets; %3")
                      .arg(m_name)
                      .arg(voicePacketsHeard())
                      .arg(screen.isNull() ? QStringLiteral("no screen shared with them")
                                           : QStringLiteral("sees a screen of %1×%2 (%3 frames)")
                                                 .arg(screen.width())
                                                 .arg(screen.height())
                                                 .arg(screenFramesSeen())));
}

void SimulatedPartner::trackSubscribed(Room &, const std::shared_ptr<Participant> &participant,
                                       const std::shared_ptr<TrackPublication> &publication)
{
    Q_EMIT logged(QStringLiteral("%1 receives %2").arg(m_name, whatOf(*participant, *publication)));
    auto *screen = dynamic_cast<RemoteVideoTrack *>(publication->track().get());
    if (!screen)
        return;
    if (auto *previous = dynamic_cast<RemoteVideoTrack *>(m_screen.get()))
        previous->frames().removeSink(this);
    m_screen = publication->track();
    screen->frames().addSink(
        this, [reception = m_reception](const QImage &) { ++reception->screenFrames; });
}

void SimulatedPartner::trackUnsubscribed(Room &, const std::shared_ptr<Participant> &participant,
                                         const std::shared_ptr<TrackPublication> &publication)
{
    Q_EMIT logged(
        QStringLiteral("%1 no longer receives %2").arg(m_name, whatOf(*participant, *publication)));
    auto *screen = dynamic_cast<RemoteVideoTrack *>(m_screen.get());
    if (screen && publication->kind() == TrackKind::Video) {
        screen->frames().removeSink(this);
        m_screen.reset();
    }
}

void SimulatedPartner::connectionStateChanged(Room &, ConnectionState state, ConnectionState)
{
    if (state == ConnectionState::Reconnecting)
        Q_EMIT logged(m_name + QStringLiteral(" lost the room and joins again"));
}

} // namespace quorl::local
