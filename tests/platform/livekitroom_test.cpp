#include "platform/room/livekitroom.h"

#include "support/fakelivekitserver.h"
#include "support/runtask.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

using namespace quorl;
using namespace std::chrono_literals;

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

// Writes down what the room reports, as "state <name>", "+<identity>/<track name>" and
// "-<identity>/<track name>", and checks each call comes on the test's (main) thread.
class Recorder : public RoomObserver
{
public:
    void trackSubscribed(Room &, const std::shared_ptr<Participant> &participant,
                         const std::shared_ptr<TrackPublication> &publication) override
    {
        EXPECT_EQ(std::this_thread::get_id(), m_thread);
        EXPECT_TRUE(publication->track());
        EXPECT_TRUE(publication->isRemote());
        events << u'+' + participant->identity() + u'/' + publication->name();
        tracks << events.last();
    }
    void trackUnsubscribed(Room &, const std::shared_ptr<Participant> &participant,
                           const std::shared_ptr<TrackPublication> &publication) override
    {
        EXPECT_EQ(std::this_thread::get_id(), m_thread);
        EXPECT_FALSE(publication->track());
        events << u'-' + participant->identity() + u'/' + publication->name();
        tracks << events.last();
    }
    void connectionStateChanged(Room &, ConnectionState state, ConnectionState) override
    {
        EXPECT_EQ(std::this_thread::get_id(), m_thread);
        events << QStringLiteral("state ") + QString::fromUtf8(stateName(state));
        states << QString::fromUtf8(stateName(state));
    }

    // Everything in order, and the two kinds on their own (media and connection callbacks may
    // interleave either way).
    QStringList events;
    QStringList states;
    QStringList tracks;

private:
    std::thread::id m_thread = std::this_thread::get_id();
};

// Pushes frames into a track's capturer from a thread of its own, as screen capture does.
class FramePump
{
public:
    explicit FramePump(std::shared_ptr<LocalVideoTrack> track)
        : m_thread([this, track] {
            QImage frame(track->size(), QImage::Format_ARGB32);
            frame.fill(Qt::darkMagenta);
            while (!m_stop) {
                track->capturer().pushFrame(frame);
                std::this_thread::sleep_for(30ms);
            }
        })
    {
    }
    ~FramePump()
    {
        m_stop = true;
        m_thread.join();
    }

private:
    std::atomic_bool m_stop = false;
    std::thread m_thread;
};

LiveKitRoom::Options fastLoopback()
{
    LiveKitRoom::Options options;
    options.localAddresses = {QStringLiteral("127.0.0.1")};
    options.second = 200ms;
    return options;
}

struct Member
{
    explicit Member(QString token)
        : token(std::move(token))
    {
        room.setObserver(&recorder);
    }

    void connect(const QUrl &url) { test::runTask(room.connect(url, token)); }

    std::shared_ptr<TrackPublication> share()
    {
        track = test::runTask(room.createFrameVideoTrack(
            QStringLiteral("screen_share"), TrackSource::ScreenShare, QSize(160, 90), 15));
        pump = std::make_unique<FramePump>(track);
        return test::runTask(room.publish(track));
    }

    QString token;
    Recorder recorder;
    LiveKitRoom room{fastLoopback()};
    std::shared_ptr<LocalVideoTrack> track;
    std::unique_ptr<FramePump> pump;
};

class LiveKitRoomTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.listen());
        server.addToken(QStringLiteral("token-a"), QStringLiteral("alice"));
        server.addToken(QStringLiteral("token-b"), QStringLiteral("bob"));
    }

    bool eventually(const Member &member, const QStringList &events)
    {
        const bool reached = test::waitUntil([&] { return member.recorder.events == events; }, 10s);
        EXPECT_EQ(member.recorder.events.join(u", ").toStdString(),
                  events.join(u", ").toStdString());
        return reached;
    }

    test::FakeLiveKitServer server;
};

} // namespace

TEST_F(LiveKitRoomTest, PublishesAFrameFedTrackSeesItEchoedSurvivesADropAndLeaves)
{
    server.setEcho(true);
    Member alice(QStringLiteral("token-a"));
    alice.connect(server.url());
    EXPECT_EQ(alice.room.connectionState(), ConnectionState::Connected);
    EXPECT_EQ(alice.room.localParticipant()->sid(), server.sidOf(QStringLiteral("alice")));
    // The service drops a participant whose subscriber data channels do not open.
    EXPECT_TRUE(test::waitUntil(
        [&] { return server.openDataChannels(QStringLiteral("alice")).size() == 2; }, 5s));
    QStringList channels = server.openDataChannels(QStringLiteral("alice"));
    channels.sort();
    EXPECT_EQ(channels, QStringList({"_lossy", "_reliable"}));

    const auto publication = alice.share();
    EXPECT_TRUE(publication->sid().startsWith(u"TR_VS"));
    EXPECT_FALSE(publication->isRemote());
    EXPECT_EQ(alice.room.localParticipant()->videoPublications(), QList{publication});
    ASSERT_TRUE(eventually(alice, {"state connecting", "state connected", "+echo/screen_share"}));
    const auto echo = alice.room.remoteParticipants();
    ASSERT_EQ(echo.size(), 1);
    ASSERT_EQ(echo[0]->videoPublications().size(), 1);
    EXPECT_TRUE(echo[0]->videoPublications()[0]->track()->canRenderVideo());

    test::runTask(alice.room.unpublish(publication));
    ASSERT_TRUE(eventually(
        alice,
        {"state connecting", "state connected", "+echo/screen_share", "-echo/screen_share"}));
    EXPECT_TRUE(alice.room.localParticipant()->publications().isEmpty());

    const auto again = test::runTask(alice.room.publish(alice.track));
    ASSERT_TRUE(eventually(alice,
                           {"state connecting", "state connected", "+echo/screen_share",
                            "-echo/screen_share", "+echo/screen_share"}));

    // A new join, and the share goes out again on it.
    server.dropSocket(QStringLiteral("alice"));
    ASSERT_TRUE(eventually(alice,
                           {"state connecting", "state connected", "+echo/screen_share",
                            "-echo/screen_share", "+echo/screen_share", "state reconnecting",
                            "-echo/screen_share", "state connected", "+echo/screen_share"}));
    EXPECT_EQ(server.joinCount(QStringLiteral("alice")), 2);
    EXPECT_EQ(alice.room.localParticipant()->sid(), server.sidOf(QStringLiteral("alice")));

    test::runTask(alice.room.disconnect());
    EXPECT_EQ(alice.recorder.events.mid(9),
              QStringList({"state disconnecting", "-echo/screen_share", "state disconnected"}));
    ASSERT_TRUE(test::waitUntil([&] { return !server.isJoined(QStringLiteral("alice")); }, 5s));
    const auto requests = server.requestsFrom(QStringLiteral("alice"));
    ASSERT_FALSE(requests.isEmpty());
    EXPECT_EQ(requests.last().kind, signal::Request::Kind::Leave);
    EXPECT_EQ(requests.last().leave.reason, signal::DisconnectReason::ClientInitiated);
    EXPECT_EQ(requests.last().leave.action, signal::LeaveAction::Disconnect);
    const auto trickles = std::count_if(requests.begin(), requests.end(), [](const auto &r) {
        return r.kind == signal::Request::Kind::Trickle;
    });
    EXPECT_GT(trickles, 0);
    EXPECT_EQ(server.foreignCandidates(), 0);
}

TEST_F(LiveKitRoomTest, AFailedConnectExplainsItselfAndLeavesTheRoomDisconnected)
{
    Member mallory(QStringLiteral("forged"));
    try {
        mallory.connect(server.url());
        ADD_FAILURE() << "connected";
    } catch (const RoomError &error) {
        EXPECT_EQ(error.description(),
                  QStringLiteral("The media server refused to connect: invalid token"));
    }
    EXPECT_EQ(mallory.room.connectionState(), ConnectionState::Disconnected);
    EXPECT_EQ(mallory.recorder.states, QStringList({"connecting", "disconnected"}));
}

namespace {

struct Scenario
{
    const char *name;
    bool bobSharesFirst;
    // What happens once Alice is connected and sees Bob's share (if he shares).
    std::function<void(test::FakeLiveKitServer &, Member &alice, Member &bob)> act;
    QStringList states;
    QStringList tracks;
    bool trickleBeforeOffer = false;
    bool bobRemains = true;
};

void PrintTo(const Scenario &scenario, std::ostream *out)
{
    *out << scenario.name;
}

const QString bobsShare = QStringLiteral("+bob/screen_share");
const QString bobsShareGone = QStringLiteral("-bob/screen_share");

std::vector<Scenario> scenarios()
{
    const QStringList joined{"connecting", "connected"};
    const QStringList rejoined{"connecting", "connected", "reconnecting", "connected"};
    return {
        {"JoinWithAnAlreadyPublishedTrack", true, {}, joined, {bobsShare}},
        {"TrickleBeforeTheOffer", true, {}, joined, {bobsShare}, true},
        {"PartnerPublishesLater",
         false,
         [](test::FakeLiveKitServer &, Member &, Member &bob) { bob.share(); },
         joined,
         {bobsShare}},
        {"PartnerUnpublishes",
         true,
         [](test::FakeLiveKitServer &, Member &, Member &bob) {
             test::runTask(
                 bob.room.unpublish(bob.room.localParticipant()->videoPublications().value(0)));
         },
         joined,
         {bobsShare, bobsShareGone}},
        {"PartnerLeaves",
         true,
         [](test::FakeLiveKitServer &, Member &, Member &bob) {
             test::runTask(bob.room.disconnect());
         },
         joined,
         {bobsShare, bobsShareGone},
         false,
         false},
        {"ServerLeave",
         true,
         [](test::FakeLiveKitServer &server, Member &, Member &) {
             server.sendLeave(QStringLiteral("alice"), signal::LeaveAction::Disconnect);
         },
         {"connecting", "connected", "disconnected"},
         {bobsShare, bobsShareGone}},
        {"ServerAsksForANewJoin",
         true,
         [](test::FakeLiveKitServer &server, Member &, Member &) {
             server.sendLeave(QStringLiteral("alice"), signal::LeaveAction::Reconnect);
         },
         rejoined,
         {bobsShare, bobsShareGone, bobsShare}},
        {"SocketDrop",
         true,
         [](test::FakeLiveKitServer &server, Member &, Member &) {
             server.dropSocket(QStringLiteral("alice"));
         },
         rejoined,
         {bobsShare, bobsShareGone, bobsShare}},
        {"Disconnect",
         true,
         [](test::FakeLiveKitServer &, Member &alice, Member &) {
             test::runTask(alice.room.disconnect());
         },
         {"connecting", "connected", "disconnecting", "disconnected"},
         {bobsShare, bobsShareGone}},
        {"PingTimeout",
         true,
         [](test::FakeLiveKitServer &server, Member &, Member &) {
             server.stopAnsweringPings(QStringLiteral("alice"));
         },
         rejoined,
         {bobsShare, bobsShareGone, bobsShare}},
    };
}

class RoomScenario : public LiveKitRoomTest, public ::testing::WithParamInterface<Scenario>
{
};

} // namespace

TEST_P(RoomScenario, ReportsStatesAndTracks)
{
    const Scenario &scenario = GetParam();
    server.setPingTimes(1, 5);
    server.setTrickleBeforeOffer(scenario.trickleBeforeOffer);
    Member alice(QStringLiteral("token-a"));
    Member bob(QStringLiteral("token-b"));
    bob.connect(server.url());
    if (scenario.bobSharesFirst)
        bob.share();
    alice.connect(server.url());
    if (scenario.bobSharesFirst) {
        ASSERT_TRUE(
            test::waitUntil([&] { return alice.recorder.tracks == QStringList{bobsShare}; }, 10s));
    }
    if (scenario.act)
        scenario.act(server, alice, bob);

    test::waitUntil(
        [&] {
            return alice.recorder.states == scenario.states
                && alice.recorder.tracks == scenario.tracks;
        },
        10s);
    EXPECT_EQ(alice.recorder.states, scenario.states);
    EXPECT_EQ(alice.recorder.tracks, scenario.tracks);
    EXPECT_TRUE(bob.recorder.tracks.isEmpty());
    if (scenario.states.last() == u"connected") {
        const auto partners = alice.room.remoteParticipants();
        ASSERT_EQ(partners.size(), scenario.bobRemains ? 1 : 0);
        if (scenario.bobRemains) {
            EXPECT_EQ(partners[0]->identity(), u"bob");
            EXPECT_EQ(partners[0]->sid(), server.sidOf(QStringLiteral("bob")));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Room, RoomScenario, ::testing::ValuesIn(scenarios()),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(LiveKitRoomTest, DisconnectSaysGoodbyeToTheService)
{
    Member alice(QStringLiteral("token-a"));
    Member bob(QStringLiteral("token-b"));
    bob.connect(server.url());
    bob.share();
    alice.connect(server.url());
    ASSERT_TRUE(
        test::waitUntil([&] { return alice.recorder.tracks == QStringList{bobsShare}; }, 10s));
    test::runTask(alice.room.disconnect());
    EXPECT_EQ(alice.recorder.states,
              QStringList({"connecting", "connected", "disconnecting", "disconnected"}));
    EXPECT_EQ(alice.recorder.tracks, QStringList({bobsShare, bobsShareGone}));
    EXPECT_TRUE(alice.room.remoteParticipants().isEmpty());
    ASSERT_TRUE(test::waitUntil([&] { return !server.isJoined(QStringLiteral("alice")); }, 5s));
    const auto requests = server.requestsFrom(QStringLiteral("alice"));
    ASSERT_FALSE(requests.isEmpty());
    EXPECT_EQ(requests.last().kind, signal::Request::Kind::Leave);
    // Disconnecting twice is harmless.
    test::runTask(alice.room.disconnect());
    EXPECT_EQ(alice.recorder.states.size(), 4);
}

TEST_F(LiveKitRoomTest, IgnoresAnOutdatedParticipantUpdate)
{
    Member alice(QStringLiteral("token-a"));
    Member bob(QStringLiteral("token-b"));
    bob.connect(server.url());
    bob.share();
    alice.connect(server.url());
    ASSERT_TRUE(
        test::waitUntil([&] { return alice.recorder.tracks == QStringList{bobsShare}; }, 10s));
    server.sendStaleUpdate(QStringLiteral("alice"), QStringLiteral("bob"));
    test::waitUntil([] { return false; }, 300ms);
    EXPECT_EQ(alice.recorder.tracks, QStringList{bobsShare});
    ASSERT_EQ(alice.room.remoteParticipants().size(), 1);
    EXPECT_EQ(alice.room.remoteParticipants()[0]->videoPublications().size(), 1);
}

TEST_F(LiveKitRoomTest, ARefusedTrackFailsThePublish)
{
    server.setRefusePublisherOffers(true);
    Member alice(QStringLiteral("token-a"));
    alice.connect(server.url());
    try {
        alice.share();
        ADD_FAILURE() << "published";
    } catch (const RoomError &error) {
        EXPECT_EQ(error.description(), QStringLiteral("The media server refused the track."));
    }
    EXPECT_TRUE(alice.room.localParticipant()->publications().isEmpty());
    EXPECT_EQ(server.rejectedOffers(), 1);
    EXPECT_EQ(alice.room.connectionState(), ConnectionState::Connected);
}
