// Our room client and the official LiveKit Node SDK in one room, through the double, inside the
// network namespaces of tests/network/run-in-namespaces.sh (the SDK ignores loopback). Skipped when
// run any other way.

#include "platform/room/participant.h"
#include "platform/room/trackpublication.h"

#include "support/roommember.h"
#include "support/runtask.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

using namespace quorl;
using namespace std::chrono_literals;

namespace {

// The SDK's side: a node process taking commands on stdin and reporting events as JSON lines.
class SdkPeer
{
public:
    explicit SdkPeer(const QUrl &url)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
            while (m_process.canReadLine()) {
                const QJsonObject event = QJsonDocument::fromJson(m_process.readLine()).object();
                const QString key = event.value(u"participant").toString() + u'/'
                    + event.value(u"kind").toString();
                // A new subscription counts its frames from nothing.
                if (event.value(u"event").toString() == u"subscribed")
                    m_frames.remove(key);
                if (event.value(u"event").toString() == u"frames")
                    m_frames.insert(event.value(u"participant").toString() + u'/'
                                        + event.value(u"kind").toString(),
                                    event.value(u"count").toInt());
                else if (!event.isEmpty())
                    m_events.append(event);
            }
        });
        m_process.start(
            QStringLiteral("node"),
            {qEnvironmentVariable("QUORL_SDK_PEER"), url.toString(), QStringLiteral("token-b")});
    }
    ~SdkPeer()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }

    void send(const char *command) { m_process.write(QByteArray(command) + '\n'); }

    // Whether an event with these members came, within the deadline.
    bool saw(const QJsonObject &wanted, std::chrono::milliseconds deadline = 15s) const
    {
        return test::waitUntil(
            [&] {
                return std::any_of(m_events.begin(), m_events.end(), [&](const QJsonObject &event) {
                    for (auto it = wanted.begin(); it != wanted.end(); ++it)
                        if (event.value(it.key()) != it.value())
                            return false;
                    return true;
                });
            },
            deadline);
    }
    int frames(const QString &key) const { return m_frames.value(key); }
    QString events() const
    {
        QStringList lines;
        for (const QJsonObject &event : m_events)
            lines.append(QString::fromUtf8(QJsonDocument(event).toJson(QJsonDocument::Compact)));
        return lines.join(u'\n');
    }
    void forget() { m_events.clear(); }

private:
    QProcess m_process;
    QList<QJsonObject> m_events;
    QMap<QString, int> m_frames;
};

QJsonObject event(const char *name, const char *participant = nullptr, const char *kind = nullptr)
{
    QJsonObject object{{QStringLiteral("event"), QString::fromUtf8(name)}};
    if (participant)
        object.insert(QStringLiteral("participant"), QString::fromUtf8(participant));
    if (kind)
        object.insert(QStringLiteral("kind"), QString::fromUtf8(kind));
    return object;
}

const test::Colours sdksColours{Qt::red, Qt::green, Qt::blue, Qt::white};
constexpr QSize shareSize(320, 180);

} // namespace

TEST(SdkInterop, ScreenAndAudioBothWaysShareAgainMuteAndLeave)
{
    const QUrl url(qEnvironmentVariable("QUORL_LIVEKIT_URL"));
    if (url.isEmpty() || qEnvironmentVariableIsEmpty("QUORL_SDK_PEER"))
        GTEST_SKIP() << "runs inside the namespaces that tests/network/run-in-namespaces.sh makes";
    test::RoomMember alice(QStringLiteral("token-a"), {}, 1s);
    alice.connect(url);
    test::runTask(alice.room.setMicrophoneEnabled(true));
    const auto share = alice.share(shareSize, test::alicesColours);

    // The SDK receives our screen and our audio.
    SdkPeer sdk(url);
    ASSERT_TRUE(sdk.saw(event("connected"))) << sdk.events().toStdString();
    EXPECT_TRUE(sdk.saw(event("subscribed", "alice", "video"))) << sdk.events().toStdString();
    EXPECT_TRUE(sdk.saw(event("subscribed", "alice", "audio"))) << sdk.events().toStdString();
    EXPECT_TRUE(test::waitUntil(
        [&] { return sdk.frames("alice/video") > 10 && sdk.frames("alice/audio") > 10; }, 15s));

    // We receive the SDK's video (one layer: the double's webrtcbin cannot receive simulcast) and
    // its audio.
    sdk.send("publish-video");
    sdk.send("publish-audio");
    EXPECT_TRUE(test::waitUntil(
        [&] {
            return alice.recorder.tracks.contains(QStringLiteral("+bob/sdk-camera"))
                && alice.recorder.tracks.contains(QStringLiteral("+bob/sdk-microphone"));
        },
        15s))
        << alice.recorder.tracks.join(u", ").toStdString();
    EXPECT_TRUE(alice.seesPartner(sdksColours, QSize(320, 180), 15s));
    EXPECT_TRUE(test::waitUntil([&] { return *alice.heard > 10; }, 10s));

    // Share, stop, share again: ours.
    test::runTask(alice.room.unpublish(share));
    alice.pump.reset();
    EXPECT_TRUE(sdk.saw(event("unsubscribed", "alice", "video"))) << sdk.events().toStdString();
    sdk.forget();
    alice.share(shareSize, test::carolsColours);
    EXPECT_TRUE(sdk.saw(event("subscribed", "alice", "video"))) << sdk.events().toStdString();
    EXPECT_TRUE(test::waitUntil([&] { return sdk.frames("alice/video") > 10; }, 15s));

    // Theirs stops; a second share of theirs would come on the m-line the first one left, which
    // the double's webrtcbin cannot receive again.
    sdk.send("unpublish-video");
    EXPECT_TRUE(test::waitUntil(
        [&] { return alice.recorder.tracks.contains(QStringLiteral("-bob/sdk-camera")); }, 15s))
        << alice.recorder.tracks.join(u", ").toStdString();

    // Our mute reaches the SDK (its local tracks have no mute of their own to try the other way).
    test::runTask(alice.room.setMicrophoneEnabled(false));
    EXPECT_TRUE(sdk.saw(event("muted", "alice"))) << sdk.events().toStdString();

    // Leave both ways.
    sdk.send("leave");
    EXPECT_TRUE(test::waitUntil([&] { return alice.room.remoteParticipants().isEmpty(); }, 15s));
    SdkPeer again(url);
    ASSERT_TRUE(again.saw(event("connected"))) << again.events().toStdString();
    test::runTask(alice.room.disconnect());
    EXPECT_TRUE(again.saw(event("participant-left", "alice"))) << again.events().toStdString();
}
