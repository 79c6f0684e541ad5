// The room client between network namespaces: run by run-in-namespaces.sh inside the client's
// namespace, with the double in its own. Skipped when run any other way.

#include "platform/room/participant.h"
#include "platform/room/remotevideotrack.h"
#include "platform/room/trackpublication.h"

#include "support/roommember.h"
#include "support/runtask.h"
#include "support/stillpages.h"

#include <QElapsedTimer>

#include <iostream>
#include <mutex>

#include <gtest/gtest.h>

using namespace quorl;
using namespace std::chrono_literals;

namespace {

QUrl serviceUrl()
{
    return QUrl(qEnvironmentVariable("QUORL_LIVEKIT_URL"));
}

QString networkPath()
{
    return qEnvironmentVariable("QUORL_NETWORK_PATH");
}

// ICE on the namespace's own interfaces, as on a member's machine; real seconds.
test::RoomMember member(const char *token)
{
    return test::RoomMember(QString::fromUtf8(token), {}, 1s);
}

// Counts the frames a remote video delivers and the longest wait for one.
class FrameWatch
{
public:
    explicit FrameWatch(const std::shared_ptr<Track> &track)
        : m_track(std::dynamic_pointer_cast<RemoteVideoTrack>(track))
    {
        m_since.start();
        if (m_track)
            m_track->frames().addSink(this, [this](const QImage &) {
                std::lock_guard lock(m_mutex);
                m_longest = std::max(m_longest, m_since.restart());
                ++m_frames;
            });
    }
    ~FrameWatch()
    {
        if (m_track)
            m_track->frames().removeSink(this);
    }

    int frames() const
    {
        std::lock_guard lock(m_mutex);
        return m_frames;
    }
    // The wait still going on counts too: a picture that froze for good is the longest freeze.
    qint64 longestGap() const
    {
        std::lock_guard lock(m_mutex);
        return std::max(m_longest, m_since.elapsed());
    }

private:
    std::shared_ptr<RemoteVideoTrack> m_track;
    mutable std::mutex m_mutex;
    QElapsedTimer m_since;
    qint64 m_longest = 0;
    int m_frames = 0;
};

constexpr QSize shareSize(320, 180);

} // namespace

TEST(RoomOnANetwork, JoinsPublishesReceivesAndSharesAgain)
{
    if (serviceUrl().isEmpty())
        GTEST_SKIP() << "runs inside the namespaces that tests/network/run-in-namespaces.sh makes";
    SCOPED_TRACE(networkPath().toStdString());
    auto alice = member("token-a");
    auto bob = member("token-b");
    alice.connect(serviceUrl());
    bob.connect(serviceUrl());
    test::runTask(alice.room.setMicrophoneEnabled(true));
    const auto share = alice.share(shareSize, test::alicesColours);
    EXPECT_TRUE(bob.seesPartner(test::alicesColours, shareSize, 20s));
    EXPECT_TRUE(test::waitUntil([&] { return *bob.heard > 10; }, 20s))
        << bob.recorder.events.join(u", ").toStdString();

    // Stop and share again: the service gives the new track the freed m-line.
    test::runTask(alice.room.unpublish(share));
    alice.pump.reset();
    ASSERT_TRUE(test::waitUntil(
        [&] { return bob.recorder.tracks.contains(QStringLiteral("-alice/screen_share")); }, 10s));
    alice.share(shareSize, test::carolsColours);
    EXPECT_TRUE(bob.seesPartner(test::carolsColours, shareSize, 20s));

    bob.share(shareSize, test::bobsColours);
    EXPECT_TRUE(alice.seesPartner(test::bobsColours, shareSize, 20s));

    if (networkPath() == u"lossy") {
        // The picture keeps moving through the loss (the benchmark counts what retransmission
        // saves); bounds loose enough for a loaded machine.
        FrameWatch watch(bob.partnersVideo());
        test::waitUntil([] { return false; }, 10s);
        EXPECT_GT(watch.frames(), 10 * 15 / 4);
        EXPECT_LT(watch.longestGap(), 4000);
    }
    test::runTask(alice.room.disconnect());
    test::runTask(bob.room.disconnect());
}

// Not a check: numbers for the benchmark, printed when QUORL_MEASURE is set.
TEST(RoomOnANetwork, Measures)
{
    if (serviceUrl().isEmpty() || qEnvironmentVariableIsEmpty("QUORL_MEASURE"))
        GTEST_SKIP() << "set QUORL_MEASURE=1 and run through run-in-namespaces.sh";
    auto alice = member("token-a");
    auto bob = member("token-b");
    alice.connect(serviceUrl());
    alice.share(shareSize, test::alicesColours, 66ms);
    QElapsedTimer sinceJoin;
    sinceJoin.start();
    bob.connect(serviceUrl());
    const qint64 connected = sinceJoin.elapsed();
    ASSERT_TRUE(test::waitUntil([&] { return bob.partnersVideo() != nullptr; }, 20s));
    FrameWatch first(bob.partnersVideo());
    ASSERT_TRUE(test::waitUntil([&] { return first.frames() > 0; }, 20s));
    const qint64 firstFrame = sinceJoin.elapsed();

    // Frames that did not come, counted against 15 a second, scaled to a minute.
    FrameWatch watch(bob.partnersVideo());
    QElapsedTimer watched;
    watched.start();
    test::waitUntil([] { return false; }, 20s);
    const double seconds = double(watched.elapsed()) / 1000.0;
    const double missing = std::max(0.0, seconds * 15 - watch.frames());
    // One line for measure.sh, which sets each path beside its reference path:
    // connected ms, first remote frame ms, frames missing a minute, longest freeze ms.
    std::cout << "MEASURE\t" << networkPath().toStdString() << "\t" << connected << "\t"
              << firstFrame << "\t" << missing * 60 / seconds << "\t" << watch.longestGap()
              << std::endl;
}

// Not a check: how soon the partner sees each of six still pages of text over this path, for
// the benchmark, printed when QUORL_MEASURE is set.
TEST(RoomOnANetwork, MeasuresStillPages)
{
    if (serviceUrl().isEmpty() || qEnvironmentVariableIsEmpty("QUORL_MEASURE"))
        GTEST_SKIP() << "set QUORL_MEASURE=1 and run through run-in-namespaces.sh";
    auto alice = member("token-a");
    auto bob = member("token-b");
    alice.connect(serviceUrl());
    bob.connect(serviceUrl());
    const test::PageFigures figures
        = test::pageFiguresOf(test::turnPages(alice, bob, QSize(1280, 720), 6));
    // One line for measure.sh: pages matched, longest wait ms, lowest best likeness.
    std::cout << "PAGES\t" << networkPath().toStdString() << "\t" << figures.matched << "\t"
              << figures.longest << "\t" << figures.worstLikeness << std::endl;
}
