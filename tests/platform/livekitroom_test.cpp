#include "platform/room/livekitroom.h"
#include "platform/room/videoview.h"

#include "support/benchfigure.h"
#include "support/boundsockets.h"
#include "support/fakelivekitserver.h"
#include "support/liveelements.h"
#include "support/memoryuse.h"
#include "support/roommember.h"
#include "support/runtask.h"
#include "support/stillpages.h"

#include <QElapsedTimer>
#include <QPainter>
#include <QRegularExpression>

#include <atomic>
#include <thread>

#include <gst/gst.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

using namespace quorl;
using namespace std::chrono_literals;

namespace {

using test::alicesColours;
using test::bobsColours;
using test::carolsColours;
using Member = test::RoomMember;

const QString bobsShare = QStringLiteral("+bob/screen_share");
const QString bobsShareGone = QStringLiteral("-bob/screen_share");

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

    // Bob joins and shares his screen, then Alice joins and sees it.
    bool joinWhileBobShares(Member &alice, Member &bob)
    {
        bob.connect(server.url());
        bob.share();
        alice.connect(server.url());
        return test::waitUntil([&] { return alice.recorder.tracks == QStringList{bobsShare}; },
                               10s);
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
    // In the service's seconds (200 ms here). Only the scenario about it keeps it short: on a
    // busy machine a second of silence is nothing unusual.
    int pingTimeout = 300;
};

void PrintTo(const Scenario &scenario, std::ostream *out)
{
    *out << scenario.name;
}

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
         {bobsShare, bobsShareGone, bobsShare},
         false,
         true,
         25},
    };
}

class RoomScenario : public LiveKitRoomTest, public ::testing::WithParamInterface<Scenario>
{
};

} // namespace

TEST_P(RoomScenario, ReportsStatesAndTracks)
{
    const Scenario &scenario = GetParam();
    server.setPingTimes(1, scenario.pingTimeout);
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
    ASSERT_TRUE(joinWhileBobShares(alice, bob));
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

// At protocol 16 the service gives a later track the subscriber m-line an ended one left (the same
// mid with a new SSRC, msid and track id, possibly from another participant), which webrtcbin
// cannot receive. We ask it not to; a service that reuses all the same gets a new join.
struct ReuseCase
{
    const char *name;
    test::FakeLiveKitServer::Reuse reuse;
    // The states after the first connect: none, or a new join for each reused line.
    QStringList rejoins;
};

class ReusedLine : public LiveKitRoomTest, public ::testing::WithParamInterface<ReuseCase>
{
};

void PrintTo(const ReuseCase &reuseCase, std::ostream *out)
{
    *out << reuseCase.name;
}

TEST_P(ReusedLine, AShareAfterAStopAndAnotherPartnersShareArrive)
{
    server.setReuseTransceivers(GetParam().reuse);
    server.addToken(QStringLiteral("token-c"), QStringLiteral("carol"));
    Member alice(QStringLiteral("token-a"));
    Member bob(QStringLiteral("token-b"));
    bob.connect(server.url());
    test::runTask(bob.room.setMicrophoneEnabled(true));
    bob.share(QSize(160, 90), bobsColours);
    alice.connect(server.url());
    const auto sharesSeen = [&] {
        QStringList shares = alice.recorder.tracks;
        shares.removeIf([](const QString &track) { return !track.endsWith(u"screen_share"); });
        return shares;
    };
    ASSERT_TRUE(test::waitUntil([&] { return sharesSeen() == QStringList{bobsShare}; }, 10s));
    EXPECT_TRUE(alice.seesPartner(bobsColours));

    test::runTask(bob.room.unpublish(bob.room.localParticipant()->videoPublications().value(0)));
    bob.share(QSize(160, 90), carolsColours);
    const QStringList again{bobsShare, bobsShareGone, bobsShare};
    ASSERT_TRUE(test::waitUntil([&] { return sharesSeen() == again; }, 15s))
        << sharesSeen().join(u", ").toStdString();
    EXPECT_TRUE(alice.seesPartner(carolsColours));

    test::runTask(bob.room.disconnect());
    Member carol(QStringLiteral("token-c"));
    carol.connect(server.url());
    carol.share(QSize(160, 90), alicesColours);
    ASSERT_TRUE(test::waitUntil(
        [&] { return sharesSeen().value(sharesSeen().size() - 1) == u"+carol/screen_share"; }, 15s))
        << sharesSeen().join(u", ").toStdString();
    EXPECT_TRUE(alice.seesPartner(alicesColours));
    ASSERT_EQ(alice.room.remoteParticipants().size(), 1);
    EXPECT_EQ(alice.room.remoteParticipants()[0]->identity(), u"carol");
    EXPECT_EQ(alice.recorder.states, QStringList({"connecting", "connected"}) + GetParam().rejoins);
}

INSTANTIATE_TEST_SUITE_P(
    Room, ReusedLine,
    ::testing::Values(ReuseCase{"AskedNotTo", test::FakeLiveKitServer::Reuse::AsTheService, {}},
                      ReuseCase{"ReusedAllTheSame",
                                test::FakeLiveKitServer::Reuse::Always,
                                {"reconnecting", "connected", "reconnecting", "connected"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(LiveKitRoomTest, AFailedNegotiationFailsTheJoinOrThePublishAtOnce)
{
    const QString failure = QStringLiteral("The media connection could not be set up: ");
    server.setUnacceptableSubscriberOffers(true);
    Member alice(QStringLiteral("token-a"));
    QElapsedTimer elapsed;
    elapsed.start();
    try {
        alice.connect(server.url());
        ADD_FAILURE() << "connected";
    } catch (const RoomError &error) {
        EXPECT_TRUE(error.description().startsWith(failure)) << error.description().toStdString();
    }
    // Well before the time a join may take.
    EXPECT_LT(elapsed.elapsed(), 10000);
    EXPECT_EQ(alice.recorder.states, QStringList({"connecting", "disconnected"}));

    server.setUnacceptableSubscriberOffers(false);
    server.setUnacceptablePublisherAnswers(true);
    alice.connect(server.url());
    try {
        alice.share();
        ADD_FAILURE() << "published";
    } catch (const RoomError &error) {
        EXPECT_TRUE(error.description().startsWith(failure)) << error.description().toStdString();
    }
    // The screen goes on capturing for a moment; what it captures then goes nowhere, since the
    // failed track's encoder is gone.
    alice.pump.reset();
    alice.track->capturer().pushFrame(test::pattern(QSize(160, 90), alicesColours));
    EXPECT_TRUE(alice.room.localParticipant()->publications().isEmpty());
    EXPECT_EQ(alice.room.connectionState(), ConnectionState::Connected);
}

// An offer this client cannot take, in every session: the room joins again a bounded number of
// times, then gives up.
TEST_F(LiveKitRoomTest, SessionsThatKeepFailingEndInDisconnected)
{
    Member alice(QStringLiteral("token-a"));
    Member bob(QStringLiteral("token-b"));
    alice.connect(server.url());
    bob.connect(server.url());
    server.setUnacceptableSubscriberOffers(true);
    bob.share();
    ASSERT_TRUE(test::waitUntil(
        [&] { return alice.room.connectionState() == ConnectionState::Disconnected; }, 20s));
    EXPECT_EQ(alice.recorder.states,
              QStringList({"connecting", "connected", "reconnecting", "disconnected"}));
    EXPECT_LE(server.joinCount(QStringLiteral("alice")), 1 + 3);
}

TEST_F(LiveKitRoomTest, AServiceThatKeepsAskingForANewJoinIsLeftAfterAFewTries)
{
    Member alice(QStringLiteral("token-a"));
    alice.connect(server.url());
    for (int leave = 0; leave < 3; ++leave) {
        ASSERT_TRUE(test::waitUntil(
            [&] { return alice.room.connectionState() == ConnectionState::Connected; }, 10s));
        server.sendLeave(QStringLiteral("alice"), signal::LeaveAction::Reconnect);
        ASSERT_TRUE(test::waitUntil(
            [&] { return alice.room.connectionState() != ConnectionState::Connected; }, 10s));
    }
    ASSERT_TRUE(test::waitUntil(
        [&] { return alice.room.connectionState() == ConnectionState::Disconnected; }, 10s));
    EXPECT_EQ(alice.recorder.states,
              QStringList({"connecting", "connected", "reconnecting", "connected", "reconnecting",
                           "connected", "disconnected"}));
    EXPECT_EQ(server.joinCount(QStringLiteral("alice")), 3);
}

// The service makes the publisher connection primary for a token that may not subscribe.
TEST_F(LiveKitRoomTest, AMemberWhoMayNotSubscribeConnectsOnThePublisher)
{
    server.addPublishOnlyToken(QStringLiteral("token-p"), QStringLiteral("presenter"));
    Member presenter(QStringLiteral("token-p"));
    Member alice(QStringLiteral("token-a"));
    alice.connect(server.url());
    QElapsedTimer elapsed;
    elapsed.start();
    presenter.connect(server.url());
    EXPECT_LT(elapsed.elapsed(), 10000);
    EXPECT_EQ(presenter.room.connectionState(), ConnectionState::Connected);
    EXPECT_EQ(server.subscriberOffersTo(QStringLiteral("presenter")), 0);
    presenter.share(QSize(160, 90), bobsColours);
    ASSERT_TRUE(
        eventually(alice, {"state connecting", "state connected", "+presenter/screen_share"}));
    EXPECT_TRUE(alice.seesPartner(bobsColours));
    EXPECT_TRUE(presenter.recorder.tracks.isEmpty());
}

// Leaving usually ends with the room's owner dropping it at once: the goodbye must still go out,
// or the service keeps a ghost of us until ICE times out.
TEST_F(LiveKitRoomTest, TheGoodbyeReachesTheServiceWhenTheRoomIsDroppedRightAfter)
{
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        auto alice = std::make_unique<Member>(QStringLiteral("token-a"));
        alice->connect(server.url());
        const int requestsBefore = server.requestsFrom(QStringLiteral("alice")).size();
        alice->room.disconnect();
        alice.reset();
        ASSERT_TRUE(test::waitUntil([&] { return !server.isJoined(QStringLiteral("alice")); }, 5s));
        const auto requests = server.requestsFrom(QStringLiteral("alice"));
        ASSERT_GT(requests.size(), requestsBefore);
        EXPECT_EQ(requests.last().kind, signal::Request::Kind::Leave);
    }
}

TEST_F(LiveKitRoomTest, IgnoresAnOutdatedParticipantUpdate)
{
    Member alice(QStringLiteral("token-a"));
    Member bob(QStringLiteral("token-b"));
    ASSERT_TRUE(joinWhileBobShares(alice, bob));
    server.sendStaleUpdate(QStringLiteral("alice"), QStringLiteral("bob"));
    test::waitUntil([] { return false; }, 300ms);
    EXPECT_EQ(alice.recorder.tracks, QStringList{bobsShare});
    ASSERT_EQ(alice.room.remoteParticipants().size(), 1);
    EXPECT_EQ(alice.room.remoteParticipants()[0]->videoPublications().size(), 1);
}

// A share that stopped keeps nothing running: its encoder, and the partner's decoder, go at once,
// not with the session, and the partner sees each new share.
TEST_F(LiveKitRoomTest, AStoppedShareLeavesNoEncoderOrDecoderBehind)
{
    const QString encoder = QStringLiteral("vp8enc");
    const QString decoder = QStringLiteral("vp8dec");
    test::LiveElements::watch(encoder);
    test::LiveElements::watch(decoder);
    Member alice(QStringLiteral("token-a"));
    Member bob(QStringLiteral("token-b"));
    alice.connect(server.url());
    bob.connect(server.url());
    const test::Colours *colours[] = {&alicesColours, &carolsColours, &alicesColours};
    QStringList expected;
    for (const test::Colours *picture : colours) {
        const auto publication = alice.share(QSize(160, 90), *picture);
        expected << QStringLiteral("+alice/screen_share");
        ASSERT_TRUE(test::waitUntil([&] { return bob.recorder.tracks == expected; }, 10s))
            << bob.recorder.tracks.join(u", ").toStdString();
        EXPECT_TRUE(bob.seesPartner(*picture));
        EXPECT_EQ(test::LiveElements::count(encoder), 1);
        EXPECT_EQ(test::LiveElements::count(decoder), 1);

        test::runTask(alice.room.unpublish(publication));
        alice.pump.reset();
        alice.track.reset();
        EXPECT_TRUE(test::waitUntil([&] { return test::LiveElements::count(encoder) == 0; }, 5s))
            << test::LiveElements::count(encoder) << " encoders left";
        expected << QStringLiteral("-alice/screen_share");
        ASSERT_TRUE(test::waitUntil([&] { return bob.recorder.tracks == expected; }, 10s))
            << bob.recorder.tracks.join(u", ").toStdString();
        EXPECT_TRUE(test::waitUntil([&] { return test::LiveElements::count(decoder) == 0; }, 5s))
            << test::LiveElements::count(decoder) << " decoders left";
    }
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

namespace {

std::optional<test::FakeLiveKitServer::ReceivedTrack>
receivedOfKind(const test::FakeLiveKitServer &server, const QString &identity,
               signal::TrackType type)
{
    for (const auto &track : server.receivedFrom(identity))
        if (track.info.type == type)
            return track;
    return std::nullopt;
}

int audioPacketsFrom(const test::FakeLiveKitServer &server, const QString &identity)
{
    const auto audio = receivedOfKind(server, identity, signal::TrackType::Audio);
    return audio ? audio->received.buffers : 0;
}

} // namespace

TEST_F(LiveKitRoomTest, FollowsAMuteAndAnUnpublishFromTheService)
{
    Member alice(QStringLiteral("token-a"));
    Member bob(QStringLiteral("token-b"));
    ASSERT_TRUE(joinWhileBobShares(alice, bob));
    test::runTask(bob.room.setMicrophoneEnabled(true));
    ASSERT_TRUE(
        test::waitUntil([&] { return audioPacketsFrom(server, QStringLiteral("bob")) > 10; }, 5s));
    const auto bobsMicrophone = [&]() -> std::shared_ptr<TrackPublication> {
        for (const auto &participant : alice.room.remoteParticipants())
            for (const auto &publication : participant->publications())
                if (publication->kind() == TrackKind::Audio)
                    return publication;
        return nullptr;
    };
    ASSERT_TRUE(test::waitUntil([&] { return bobsMicrophone() != nullptr; }, 5s));
    EXPECT_FALSE(bobsMicrophone()->isMuted());

    server.serverMute(QStringLiteral("bob"), signal::TrackType::Audio, true);
    const auto microphone = bob.room.localParticipant()->publications().value(1);
    ASSERT_TRUE(microphone && microphone->kind() == TrackKind::Audio);
    ASSERT_TRUE(test::waitUntil([&] { return microphone->isMuted(); }, 5s));
    EXPECT_TRUE(test::waitUntil([&] { return bobsMicrophone()->isMuted(); }, 5s));
    // Packets on their way may still arrive; then none.
    test::waitUntil([] { return false; }, 300ms);
    const int whileMuted = audioPacketsFrom(server, QStringLiteral("bob"));
    test::waitUntil([] { return false; }, 500ms);
    EXPECT_LE(audioPacketsFrom(server, QStringLiteral("bob")), whileMuted + 1);

    server.serverUnpublish(QStringLiteral("bob"), signal::TrackType::Video);
    ASSERT_TRUE(test::waitUntil(
        [&] { return bob.room.localParticipant()->videoPublications().isEmpty(); }, 5s));
    EXPECT_TRUE(test::waitUntil([&] { return alice.recorder.tracks.contains(bobsShareGone); }, 5s));
    // Bob's next offer no longer sends the taken track.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            const auto requests = server.requestsFrom(QStringLiteral("bob"));
            for (auto it = requests.rbegin(); it != requests.rend(); ++it)
                if (it->kind == signal::Request::Kind::Offer)
                    return it->description.sdp.count(u"a=sendonly") == 1;
            return false;
        },
        5s));
}

namespace {

// The lines of an SDP that say what is sent and how, with the values that change from run to run
// (SSRCs, participant sids, transceiver numbers) replaced.
QString sdpOutline(const QString &sdp)
{
    static const QRegularExpression kept(QStringLiteral(
        "^(m=|a=mid:|a=msid:|a=extmap|a=rtcp-fb|a=rtpmap|a=fmtp|a=sendonly|"
        "a=recvonly|a=inactive|a=sendrecv|a=group:|a=ssrc-group:|a=ssrc:\\d+ msid:)"));
    QStringList out;
    for (const QString &raw : sdp.split(u'\n')) {
        QString line = raw.trimmed();
        if (!kept.match(line).hasMatch())
            continue;
        line.replace(QRegularExpression(QStringLiteral("a=ssrc:\\d+")), QStringLiteral("a=ssrc:N"));
        line.replace(QRegularExpression(QStringLiteral("FID \\d+ \\d+")),
                     QStringLiteral("FID N M"));
        line.replace(QRegularExpression(QStringLiteral("PA_\\d+")), QStringLiteral("PA_x"));
        line.replace(QRegularExpression(QStringLiteral("webrtctransceiver\\d+")),
                     QStringLiteral("webrtctransceiverN"));
        out.append(line);
    }
    return out.join(u'\n');
}

} // namespace

// What our publisher offers with the microphone and a screen share, line by line: media-level
// msid, the mid extension and transport-cc feedback with its extension everywhere, the audio
// level on the microphone, and retransmission (NACK and RTX) on video.
TEST_F(LiveKitRoomTest, OffersMsidAndHeaderExtensionsAsTheSdksDo)
{
    Member alice(QStringLiteral("token-a"));
    alice.connect(server.url());
    test::runTask(alice.room.setMicrophoneEnabled(true));
    alice.share();
    QString offer;
    for (const auto &request : server.requestsFrom(QStringLiteral("alice")))
        if (request.kind == signal::Request::Kind::Offer)
            offer = request.description.sdp;
    const QString transportCc = QStringLiteral(
        "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01");
    const QStringList golden{
        "a=group:BUNDLE audio0 video1",
        "m=audio 9 UDP/TLS/RTP/SAVPF 111",
        "a=sendonly",
        "a=rtpmap:111 OPUS/48000/2",
        "a=rtcp-fb:111 transport-cc",
        "a=extmap:1 urn:ietf:params:rtp-hdrext:sdes:mid",
        "a=extmap:2 " + transportCc,
        "a=extmap:3 urn:ietf:params:rtp-hdrext:ssrc-audio-level",
        "a=ssrc:N msid:PA_x|microphone webrtctransceiverN",
        "a=mid:audio0",
        "a=msid:PA_x|microphone webrtctransceiverN",
        "m=video 0 UDP/TLS/RTP/SAVPF 96 97",
        "a=sendonly",
        "a=rtpmap:96 VP8/90000",
        "a=rtcp-fb:96 nack",
        "a=rtcp-fb:96 nack pli",
        "a=rtcp-fb:96 ccm fir",
        "a=rtcp-fb:96 transport-cc",
        "a=extmap:1 urn:ietf:params:rtp-hdrext:sdes:mid",
        "a=extmap:2 " + transportCc,
        "a=rtpmap:97 rtx/90000",
        "a=fmtp:97 apt=96",
        "a=ssrc-group:FID N M",
        "a=ssrc:N msid:PA_x|screen_share webrtctransceiverN",
        "a=ssrc:N msid:PA_x|screen_share webrtctransceiverN",
        "a=mid:video1",
        "a=msid:PA_x|screen_share webrtctransceiverN",
    };
    EXPECT_EQ(sdpOutline(offer).toStdString(), golden.join(u'\n').toStdString());

    // The packets carry them: the service reads the microphone's level, and routes by mid.
    const auto received = [&](signal::TrackType type) {
        for (const auto &track : server.receivedFrom(QStringLiteral("alice")))
            if (track.info.type == type)
                return track.received;
        return test::FakeLiveKitServer::Received();
    };
    EXPECT_TRUE(test::waitUntil(
        [&] {
            return received(signal::TrackType::Audio).withAudioLevel > 10
                && received(signal::TrackType::Audio).withMid > 10
                && received(signal::TrackType::Video).withMid > 10;
        },
        5s))
        << received(signal::TrackType::Audio).withAudioLevel << " "
        << received(signal::TrackType::Audio).withMid << " "
        << received(signal::TrackType::Video).withMid << " "
        << received(signal::TrackType::Audio).buffers;
}

TEST_F(LiveKitRoomTest, TwoMembersHearEachOtherAndSeeEachOthersScreen)
{
    Member alice(QStringLiteral("token-a"));
    Member bob(QStringLiteral("token-b"));
    alice.connect(server.url());
    bob.connect(server.url());
    test::runTask(alice.room.setMicrophoneEnabled(true));
    test::runTask(bob.room.setMicrophoneEnabled(true));
    const QSize size(320, 240);
    alice.share(size, alicesColours);
    bob.share(size, bobsColours);

    for (const QString &identity : {QStringLiteral("alice"), QStringLiteral("bob")}) {
        SCOPED_TRACE(identity.toStdString());
        const auto microphone = receivedOfKind(server, identity, signal::TrackType::Audio);
        ASSERT_TRUE(microphone);
        EXPECT_EQ(microphone->info.source, signal::TrackSource::Microphone);
        EXPECT_FALSE(microphone->info.muted);
        EXPECT_TRUE(test::waitUntil(
            [&] {
                return audioPacketsFrom(server, identity) > 10
                    && receivedOfKind(server, identity, signal::TrackType::Video)->received.buffers
                    > 0;
            },
            5s));
        EXPECT_EQ(receivedOfKind(server, identity, signal::TrackType::Audio)->received.encoding,
                  u"OPUS");
        EXPECT_EQ(receivedOfKind(server, identity, signal::TrackType::Video)->received.encoding,
                  u"VP8");
    }
    for (Member *member : {&alice, &bob}) {
        const auto local = member->room.localParticipant()->publications();
        ASSERT_EQ(local.size(), 2);
        EXPECT_EQ(local[0]->kind(), TrackKind::Audio);
        EXPECT_EQ(local[0]->source(), TrackSource::Microphone);
        EXPECT_TRUE(local[0]->sid().startsWith(u"TR_A"));
    }

    struct Viewer
    {
        Member &member;
        const char *partner;
        const std::array<QColor, 4> &colours;
    };
    for (const Viewer &viewer :
         {Viewer{alice, "bob", bobsColours}, Viewer{bob, "alice", alicesColours}}) {
        SCOPED_TRACE(viewer.partner);
        const QString partner = QString::fromUtf8(viewer.partner);
        ASSERT_TRUE(test::waitUntil(
            [&] {
                const QStringList &tracks = viewer.member.recorder.tracks;
                return tracks.contains(QStringLiteral("+%1/microphone").arg(partner))
                    && tracks.contains(QStringLiteral("+%1/screen_share").arg(partner));
            },
            10s))
            << viewer.member.recorder.tracks.join(u", ").toStdString();
        const std::shared_ptr<Track> video = viewer.member.partnersVideo();
        ASSERT_TRUE(video);
        VideoView view;
        view.resize(size);
        view.setTrack(video);
        EXPECT_TRUE(test::waitUntil(
            [&] { return test::showsPattern(view.grab().toImage(), viewer.colours); }, 10s));
        // The partner's voice reaches what plays it.
        EXPECT_TRUE(test::waitUntil([&] { return *viewer.member.heard > 10; }, 5s));
    }
    // The double offers redundancy audio and a video codec that is not decoded here before what
    // it sends; the answers take neither, so the service sends nothing that would be dropped.
    for (const QString &identity : {QStringLiteral("alice"), QStringLiteral("bob")}) {
        SCOPED_TRACE(identity.toStdString());
        QString answer;
        for (const auto &request : server.requestsFrom(identity))
            if (request.kind == signal::Request::Kind::Answer)
                answer = request.description.sdp;
        EXPECT_TRUE(answer.contains(u"OPUS/48000", Qt::CaseInsensitive));
        EXPECT_TRUE(answer.contains(u"VP8/90000", Qt::CaseInsensitive));
        EXPECT_FALSE(answer.contains(u"RED/48000", Qt::CaseInsensitive));
        EXPECT_FALSE(answer.contains(u"H265/90000", Qt::CaseInsensitive));
    }
    EXPECT_EQ(server.foreignCandidates(), 0);
    // Nothing of the room listens or sends beyond loopback: no UPnP discovery, no other address.
    const QStringList outside = test::socketsBoundOutsideLoopback();
    EXPECT_TRUE(outside.isEmpty()) << outside.join(u", ").toStdString();
}


// The microphones go out at the join and the shares come later, one after the other: each share
// arrives on a subscriber connection that already receives audio, through a renegotiation.
TEST_F(LiveKitRoomTest, SharesStartedLaterReachThePartnerBesideTheMicrophones)
{
    Member alice(QStringLiteral("token-a"));
    Member bob(QStringLiteral("token-b"));
    alice.connect(server.url());
    bob.connect(server.url());
    test::runTask(alice.room.setMicrophoneEnabled(true));
    test::runTask(bob.room.setMicrophoneEnabled(true));
    ASSERT_TRUE(test::waitUntil([&] { return *alice.heard > 10 && *bob.heard > 10; }, 10s));

    bob.share(QSize(160, 90), bobsColours);
    ASSERT_TRUE(test::waitUntil([&] { return alice.recorder.tracks.contains(bobsShare); }, 10s))
        << alice.recorder.tracks.join(u", ").toStdString();
    EXPECT_TRUE(alice.seesPartner(bobsColours));

    test::waitUntil([] { return false; }, 3s);
    alice.share(QSize(160, 90), alicesColours);
    ASSERT_TRUE(test::waitUntil(
        [&] { return bob.recorder.tracks.contains(QStringLiteral("+alice/screen_share")); }, 10s))
        << bob.recorder.tracks.join(u", ").toStdString();
    EXPECT_TRUE(bob.seesPartner(alicesColours));
    EXPECT_TRUE(alice.seesPartner(bobsColours));
}

namespace {

// The tasks are already running (QCoro tasks start when called); this waits for all three.
QCoro::Task<> all(QCoro::Task<> a, QCoro::Task<> b,
                  QCoro::Task<std::shared_ptr<TrackPublication>> c)
{
    co_await std::move(a);
    co_await std::move(b);
    co_await std::move(c);
}

} // namespace

// A member may press "Share…" the moment a session starts: the share and both microphones go out
// while the first negotiations of both members still run, and each reaches the partner.
TEST_F(LiveKitRoomTest, AShareStartedInTheSameTurnAsTheJoinReachesThePartner)
{
    Member alice(QStringLiteral("token-a"));
    Member bob(QStringLiteral("token-b"));
    alice.connect(server.url());
    bob.connect(server.url());
    const QSize size(160, 90);
    test::runTask(all(alice.room.setMicrophoneEnabled(true), bob.room.setMicrophoneEnabled(true),
                      alice.startShare(size, alicesColours, 30ms)));
    EXPECT_TRUE(test::waitUntil(
        [&] {
            return bob.recorder.tracks.contains(QStringLiteral("+alice/microphone"))
                && bob.recorder.tracks.contains(QStringLiteral("+alice/screen_share"))
                && alice.recorder.tracks.contains(QStringLiteral("+bob/microphone"));
        },
        10s))
        << "bob: " << bob.recorder.tracks.join(u", ").toStdString()
        << "; alice: " << alice.recorder.tracks.join(u", ").toStdString();
    EXPECT_TRUE(bob.seesPartner(alicesColours));
}

TEST_F(LiveKitRoomTest, MutingTheMicrophoneStopsItsPacketsAndTellsTheService)
{
    Member alice(QStringLiteral("token-a"));
    alice.connect(server.url());
    const auto isMuted = [&] {
        return receivedOfKind(server, QStringLiteral("alice"), signal::TrackType::Audio)
            ->info.muted;
    };
    const auto packets = [&] { return audioPacketsFrom(server, QStringLiteral("alice")); };
    // Until the first switch nothing is published; switching off then changes nothing.
    test::runTask(alice.room.setMicrophoneEnabled(false));
    EXPECT_TRUE(alice.room.localParticipant()->publications().isEmpty());

    test::runTask(alice.room.setMicrophoneEnabled(true));
    ASSERT_TRUE(test::waitUntil([&] { return packets() > 10; }, 5s));
    const QString sid = alice.room.localParticipant()->publications().value(0)->sid();

    test::runTask(alice.room.setMicrophoneEnabled(false));
    ASSERT_TRUE(test::waitUntil(isMuted, 5s));
    // Packets already on their way may still arrive; then nothing more.
    test::waitUntil([] { return false; }, 200ms);
    const int whileMuted = packets();
    test::waitUntil([] { return false; }, 500ms);
    EXPECT_LE(packets(), whileMuted + 1);

    test::runTask(alice.room.setMicrophoneEnabled(true));
    ASSERT_TRUE(test::waitUntil([&] { return !isMuted(); }, 5s));
    EXPECT_TRUE(test::waitUntil([&] { return packets() > whileMuted + 10; }, 5s));

    QList<signal::Mute> mutes;
    for (const auto &request : server.requestsFrom(QStringLiteral("alice")))
        if (request.kind == signal::Request::Kind::Mute)
            mutes.append(request.mute);
    EXPECT_EQ(mutes, QList<signal::Mute>({{sid, true}, {sid, false}}));
    // Still one microphone track.
    EXPECT_EQ(alice.room.localParticipant()->publications().size(), 1);
}

TEST_F(LiveKitRoomTest, AMutedMicrophoneStaysMutedThroughANewJoin)
{
    Member alice(QStringLiteral("token-a"));
    alice.connect(server.url());
    test::runTask(alice.room.setMicrophoneEnabled(true));
    test::runTask(alice.room.setMicrophoneEnabled(false));
    server.dropSocket(QStringLiteral("alice"));
    ASSERT_TRUE(test::waitUntil(
        [&] {
            return alice.recorder.states
                == QStringList({"connecting", "connected", "reconnecting", "connected"});
        },
        10s));
    ASSERT_TRUE(test::waitUntil(
        [&] {
            return receivedOfKind(server, QStringLiteral("alice"), signal::TrackType::Audio)
                .has_value();
        },
        5s));
    EXPECT_TRUE(
        receivedOfKind(server, QStringLiteral("alice"), signal::TrackType::Audio)->info.muted);
    test::waitUntil([] { return false; }, 300ms);
    EXPECT_EQ(audioPacketsFrom(server, QStringLiteral("alice")), 0);

    test::runTask(alice.room.setMicrophoneEnabled(true));
    EXPECT_TRUE(test::waitUntil(
        [&] { return audioPacketsFrom(server, QStringLiteral("alice")) > 10; }, 5s));
    const auto publications = alice.room.localParticipant()->publications();
    ASSERT_EQ(publications.size(), 1);
    EXPECT_EQ(publications[0]->sid(),
              receivedOfKind(server, QStringLiteral("alice"), signal::TrackType::Audio)->info.sid);
}

namespace {

// Whatever breaks a sharing member's connection, a new join sends the share and the microphone
// out again and the partner sees the share again. A share started while the room joins again
// goes out once it is back.
struct Break
{
    enum class When { BeforeTheMicrophone, OnceShared, BeforeTheShare };
    const char *name;
    When when;
    std::function<void(test::FakeLiveKitServer &)> cut;
    // Seconds without an answer to pings before the room gives its signalling up; 0 for the
    // server's default.
    int pingTimeout = 0;
};

void PrintTo(const Break &cut, std::ostream *out)
{
    *out << cut.name;
}

class SharerBreaks : public LiveKitRoomTest, public ::testing::WithParamInterface<Break>
{
};

} // namespace

TEST_P(SharerBreaks, TheShareAndTheMicrophoneGoOutAgain)
{
    using When = Break::When;
    const Break &cut = GetParam();
    Member alice(QStringLiteral("token-a"));
    Member bob(QStringLiteral("token-b"));
    if (cut.pingTimeout > 0)
        server.setPingTimes(1, cut.pingTimeout);
    alice.connect(server.url());
    bob.connect(server.url());
    if (cut.when == When::BeforeTheMicrophone)
        cut.cut(server);
    test::runTask(alice.room.setMicrophoneEnabled(true));
    test::runTask(alice.room.setMicrophoneEnabled(false));
    if (cut.when == When::BeforeTheShare) {
        cut.cut(server);
        ASSERT_TRUE(test::waitUntil(
            [&] { return alice.recorder.states.contains(u"reconnecting"_qs); }, 5s));
    }
    // The publish waits for a new join under way.
    alice.share(QSize(160, 90), alicesColours);
    if (cut.when == When::OnceShared) {
        ASSERT_TRUE(bob.seesPartner(alicesColours));
        cut.cut(server);
    }

    const QStringList rejoined{"connecting", "connected", "reconnecting", "connected"};
    ASSERT_TRUE(test::waitUntil([&] { return alice.recorder.states == rejoined; }, 20s))
        << alice.recorder.states.join(u", ").toStdString();
    EXPECT_TRUE(bob.seesPartner(alicesColours, QSize(160, 90), 15s))
        << bob.recorder.events.join(u", ").toStdString();
    const auto microphone
        = receivedOfKind(server, QStringLiteral("alice"), signal::TrackType::Audio);
    ASSERT_TRUE(microphone.has_value());
    EXPECT_TRUE(microphone->info.muted);
    EXPECT_EQ(alice.room.localParticipant()->publications().size(), 2);
    EXPECT_EQ(server.joinCount(QStringLiteral("alice")), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Room, SharerBreaks,
    ::testing::Values(
        Break{"SignallingDrops", Break::When::OnceShared,
              [](test::FakeLiveKitServer &server) { server.dropSocket(QStringLiteral("alice")); }},
        Break{"SignallingFallsSilent", Break::When::OnceShared,
              [](test::FakeLiveKitServer &server) {
                  server.stopAnsweringPings(QStringLiteral("alice"));
              },
              5},
        Break{"PublisherConnectionFails", Break::When::BeforeTheMicrophone,
              [](test::FakeLiveKitServer &server) {
                  server.blockNextPublisherConnection(QStringLiteral("alice"));
              }},
        Break{"ShareStartedWhileJoiningAgain", Break::When::BeforeTheShare,
              [](test::FakeLiveKitServer &server) {
                  server.dropSocket(QStringLiteral("alice"));
              }}),
    [](const auto &info) { return std::string(info.param.name); });

// A sound server's test tone hands its audio over in blocks of two seconds; a source like that
// opens and runs, and its first audio comes when it comes.
TEST_F(LiveKitRoomTest, AMicrophoneWhoseFirstAudioComesLateStarts)
{
    LiveKitRoom::Options options = test::testRoomOptions(nullptr, {"127.0.0.1"}, 200ms);
    // Its first audio comes six seconds after it started.
    options.microphone = [] {
        return gst_parse_bin_from_description(
            "audiotestsrc is-live=true ! queue min-threshold-time=6000000000 "
            "max-size-time=0 max-size-buffers=0 max-size-bytes=0",
            TRUE, nullptr);
    };
    LiveKitRoom room(options);
    test::runTask(room.connect(server.url(), QStringLiteral("token-a")));
    test::runTask(room.setMicrophoneEnabled(true));
    const auto local = room.localParticipant()->publications();
    ASSERT_EQ(local.size(), 1);
    EXPECT_EQ(local[0]->source(), TrackSource::Microphone);
    EXPECT_TRUE(test::waitUntil(
        [&] { return audioPacketsFrom(server, QStringLiteral("alice")) > 10; }, 10s));
}

TEST_F(LiveKitRoomTest, SwitchingOffWhileTheMicrophoneStartsMutesIt)
{
    Member alice(QStringLiteral("token-a"));
    alice.connect(server.url());
    QCoro::Task<> on = alice.room.setMicrophoneEnabled(true);
    test::runTask(alice.room.setMicrophoneEnabled(false));
    test::runTask(std::move(on));
    const auto publications = alice.room.localParticipant()->publications();
    ASSERT_EQ(publications.size(), 1);
    ASSERT_TRUE(test::waitUntil(
        [&] {
            const auto audio
                = receivedOfKind(server, QStringLiteral("alice"), signal::TrackType::Audio);
            return audio && audio->info.muted;
        },
        5s));
    EXPECT_EQ(server.receivedFrom(QStringLiteral("alice")).size(), 1);
}

TEST_F(LiveKitRoomTest, AMicrophoneThatCannotStartFailsWithWhatTheDeviceSaid)
{
    struct Device
    {
        const char *name;
        const char *pipeline;
        const char *description;
    };
    const Device devices[] = {
        {"fails to open", "filesrc location=/nonexistent/microphone",
         "The microphone could not start: Resource not found."},
        // Like a desktop's default source without a sound server: it fails once it runs.
        {"fails once running", "audiotestsrc is-live=true ! identity error-after=1",
         "The microphone could not start: Failed after iterations as requested."},
    };
    for (const Device &device : devices) {
        SCOPED_TRACE(device.name);
        LiveKitRoom::Options options = test::testRoomOptions(nullptr, {"127.0.0.1"}, 200ms);
        const QByteArray pipeline(device.pipeline);
        options.microphone = [pipeline] {
            return gst_parse_bin_from_description(pipeline.constData(), TRUE, nullptr);
        };
        LiveKitRoom room(options);
        test::runTask(room.connect(server.url(), QStringLiteral("token-a")));
        // Asking again tries again, and fails the same way.
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                test::runTask(room.setMicrophoneEnabled(true));
                ADD_FAILURE() << "the microphone started";
            } catch (const RoomError &error) {
                EXPECT_EQ(error.description(), QString::fromUtf8(device.description));
            }
        }
        EXPECT_EQ(room.connectionState(), ConnectionState::Connected);
        EXPECT_TRUE(room.localParticipant()->publications().isEmpty());
        EXPECT_TRUE(server.receivedFrom(QStringLiteral("alice")).isEmpty());
        test::runTask(room.disconnect());
    }
}

namespace {

std::chrono::microseconds cpuTime()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto of = [](const timeval &t) {
        return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
    };
    return of(usage.ru_utime) + of(usage.ru_stime);
}

// Runs the event loop for `duration`; returns the share of one core this process used and the
// longest the main thread went without handling a 5 ms timer.
std::pair<double, std::chrono::milliseconds> observe(std::chrono::milliseconds duration)
{
    QElapsedTimer sinceTick;
    std::chrono::milliseconds longest{};
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        longest = std::max(longest, std::chrono::milliseconds(sinceTick.restart()));
    });
    const auto cpuBefore = cpuTime();
    QElapsedTimer wall;
    wall.start();
    sinceTick.start();
    tick.start(5);
    test::waitUntil([] { return false; }, duration);
    const double share
        = double(
              std::chrono::duration_cast<std::chrono::microseconds>(cpuTime() - cpuBefore).count())
        / double(wall.nsecsElapsed() / 1000);
    return {share, longest};
}

} // namespace

// Not a check: numbers for tuning, printed when QUORL_MEASURE is set. Each figure stands beside
// a reference measured in the same run.
TEST_F(LiveKitRoomTest, MeasuresAFullHdShare)
{
    using test::printFigure;
    if (qEnvironmentVariableIsEmpty("QUORL_MEASURE"))
        GTEST_SKIP() << "set QUORL_MEASURE=1 to measure";
    const auto [bare, bareStall] = observe(3s);
    Member alice(QStringLiteral("token-a"));
    QElapsedTimer sinceAlicesConnect;
    sinceAlicesConnect.start();
    alice.connect(server.url());
    const qint64 alicesConnected = sinceAlicesConnect.elapsed();
    const auto [idle, idleStall] = observe(3s);

    alice.share(QSize(1920, 1080), alicesColours, 66ms);
    observe(1s);
    const auto [sending, sendingStall] = observe(10s);

    Member bob(QStringLiteral("token-b"));
    VideoView view;
    view.resize(960, 540);
    view.show();
    QElapsedTimer sinceConnect;
    sinceConnect.start();
    bob.connect(server.url());
    const qint64 connected = sinceConnect.elapsed();
    ASSERT_TRUE(test::waitUntil([&] { return bob.partnersVideo() != nullptr; }, 10s));
    const qint64 subscribed = sinceConnect.elapsed();
    view.setTrack(bob.partnersVideo());
    ASSERT_TRUE(test::waitUntil([&] { return !view.frame().isNull(); }, 10s));
    const qint64 firstFrame = sinceConnect.elapsed();
    observe(1s);
    const auto [both, bothStall] = observe(10s);

    const QString ms = QStringLiteral("ms");
    const QString core = QStringLiteral("% of a core");
    printFigure(u"room: second member connected, a 1920x1080 share running"_qs, connected, ms,
                u"first member connected, the first in this process"_qs, alicesConnected);
    printFigure(u"room: second member subscribed to the share, from its connect"_qs, subscribed, ms,
                u"its connect alone"_qs, connected);
    printFigure(u"room: first remote frame shown, from the connect"_qs, firstFrame, ms,
                u"subscribed, from the connect"_qs, subscribed);
    printFigure(u"room: cpu connected, idle"_qs, idle * 100, core,
                u"this process without a room"_qs, bare * 100);
    printFigure(u"room: cpu sending 1920x1080 at 15 fps"_qs, sending * 100, core,
                u"connected, idle"_qs, idle * 100);
    printFigure(u"room: cpu sending and showing it to a second member"_qs, both * 100, core,
                u"sending alone"_qs, sending * 100);
    printFigure(u"room: longest main-thread stall, connected, idle"_qs, idleStall.count(), ms,
                u"this process without a room"_qs, bareStall.count());
    printFigure(u"room: longest main-thread stall, sending"_qs, sendingStall.count(), ms,
                u"this process without a room"_qs, bareStall.count());
    printFigure(u"room: longest main-thread stall, sending and showing"_qs, bothStall.count(), ms,
                u"this process without a room"_qs, bareStall.count());
}

// Not a check: the memory a share leaves behind once stopped, printed when QUORL_MEASURE is set.
TEST_F(LiveKitRoomTest, MeasuresMemoryOverShareCycles)
{
    if (qEnvironmentVariableIsEmpty("QUORL_MEASURE"))
        GTEST_SKIP() << "set QUORL_MEASURE=1 to measure";
    Member alice(QStringLiteral("token-a"));
    Member bob(QStringLiteral("token-b"));
    alice.connect(server.url());
    bob.connect(server.url());
    const QSize size(1920, 1080);
    const double mebibyte = 1024.0 * 1024.0;
    // A full HD share watched by the partner for a few seconds, then stopped; all three (sharer,
    // partner and double) live in this process.
    const auto cycle = [&](int n) {
        const auto publication = alice.share(size, n % 2 ? alicesColours : carolsColours, 66ms);
        EXPECT_TRUE(test::waitUntil([&] { return bob.partnersVideo() != nullptr; }, 10s));
        test::waitUntil([] { return false; }, 3s);
        test::runTask(alice.room.unpublish(publication));
        alice.pump.reset();
        alice.track.reset();
        EXPECT_TRUE(test::waitUntil([&] { return bob.partnersVideo() == nullptr; }, 10s));
        test::waitUntil([] { return false; }, 1s);
    };
    const qint64 heapBefore = test::MemoryUse::liveHeapBytes();
    const qint64 residentBefore = test::MemoryUse::residentBytes();
    cycle(0);
    const qint64 heapAfterOne = test::MemoryUse::liveHeapBytes();
    const qint64 residentAfterOne = test::MemoryUse::residentBytes();
    for (int n = 1; n < 10; ++n)
        cycle(n);
    const qint64 heapAfterTen = test::MemoryUse::liveHeapBytes();
    const qint64 residentAfterTen = test::MemoryUse::residentBytes();
    test::printFigure(QStringLiteral("heap in use after 10 share start/stop cycles (1080p)"),
                      heapAfterTen / mebibyte, QStringLiteral("MB"),
                      QStringLiteral("after 1 cycle"), heapAfterOne / mebibyte,
                      QStringLiteral("within 10 MB of after 1"));
    test::printFigure(QStringLiteral("resident memory after 10 share start/stop cycles (1080p)"),
                      residentAfterTen / mebibyte, QStringLiteral("MB"),
                      QStringLiteral("after 1 cycle"), residentAfterOne / mebibyte,
                      QStringLiteral("within 10 MB of after 1"));
    test::printFigure(QStringLiteral("heap in use after 1 share start/stop cycle (1080p)"),
                      heapAfterOne / mebibyte, QStringLiteral("MB"),
                      QStringLiteral("before any share"), heapBefore / mebibyte);
    test::printFigure(QStringLiteral("resident memory after 1 share start/stop cycle (1080p)"),
                      residentAfterOne / mebibyte, QStringLiteral("MB"),
                      QStringLiteral("before any share"), residentBefore / mebibyte);
}

namespace {

// The pages of text the partner saw when the double loses `loss` percent of what reaches it.
test::PageFigures pageFigures(int loss, int pages)
{
    test::FakeLiveKitServer server;
    EXPECT_TRUE(server.listen());
    server.addToken(QStringLiteral("token-a"), QStringLiteral("alice"));
    server.addToken(QStringLiteral("token-b"), QStringLiteral("bob"));
    server.setPacketLoss(loss);
    Member alice(QStringLiteral("token-a"));
    Member bob(QStringLiteral("token-b"));
    alice.connect(server.url());
    bob.connect(server.url());
    return test::pageFiguresOf(test::turnPages(alice, bob, QSize(1280, 720), pages));
}

} // namespace

// Not a check: how soon a still page of text reaches the partner through packet loss, beside a
// loss-free run, printed when QUORL_MEASURE is set.
TEST_F(LiveKitRoomTest, MeasuresAStillPageThroughPacketLoss)
{
    if (qEnvironmentVariableIsEmpty("QUORL_MEASURE"))
        GTEST_SKIP() << "set QUORL_MEASURE=1 to measure";
    constexpr int pages = 6;
    const test::PageFigures clean = pageFigures(0, pages);
    const test::PageFigures lossy = pageFigures(5, pages);
    test::printFigure(QStringLiteral("still 1280x720 pages of 11 px text the partner saw match "
                                     "(SSIM >= 0.95) within 10 s, 5 % loss"),
                      lossy.matched, QStringLiteral("of 6"), QStringLiteral("loss-free"),
                      clean.matched, QStringLiteral("6 of 6"));
    test::printFigure(QStringLiteral("longest wait for a page to match, 5 % loss (10000: never)"),
                      lossy.longest, QStringLiteral("ms"), QStringLiteral("loss-free"),
                      clean.longest, QStringLiteral("<= 1000 ms"));
    test::printFigure(QStringLiteral("lowest best likeness (SSIM) of a page, 5 % loss"),
                      lossy.worstLikeness, QString(), QStringLiteral("loss-free"),
                      clean.worstLikeness, QStringLiteral(">= 0.95"));
}
