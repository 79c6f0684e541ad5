#include "platform/room/trackmapping.h"

#include <gtest/gtest.h>

using namespace quorl;
using TrackMapping::Msid;
using TrackMapping::RemoteTrackId;

TEST(TrackMapping, ResolvesParticipantAndTrackOfAMediaLine)
{
    struct Case
    {
        const char *name;
        Msid msid;
        QMap<QString, QString> midToTrackId;
        RemoteTrackId expected;
    };
    const QMap<QString, QString> map{{"1", "TR_VSmapped"}};
    const Case cases[] = {
        {"PA|TR TR without a map", {"PA_a|TR_VSx", "TR_VSx"}, {}, {"PA_a", "TR_VSx"}},
        {"PA|TR TR with a map", {"PA_a|TR_VSx", "TR_VSx"}, map, {"PA_a", "TR_VSmapped"}},
        {"PA|screen TR without a map", {"PA_a|screen", "TR_VSx"}, {}, {"PA_a", "TR_VSx"}},
        {"PA|screen TR with a map", {"PA_a|screen", "TR_VSx"}, map, {"PA_a", "TR_VSmapped"}},
        {"PA|TR with a foreign track id",
         {"PA_a|TR_VSx", "webrtctransceiver3"},
         {},
         {"PA_a", "TR_VSx"}},
        {"legacy PA TR", {"PA_a", "TR_VSx"}, {}, {"PA_a", "TR_VSx"}},
        {"PA|screen and nothing else", {"PA_a|screen", "video"}, {}, {"PA_a", ""}},
        {"a map entry for another mid",
         {"PA_a|TR_VSx", "TR_VSx"},
         {{"7", "TR_other"}},
         {"PA_a", "TR_VSx"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const RemoteTrackId id = TrackMapping::resolve(QStringLiteral("1"), c.msid, c.midToTrackId);
        EXPECT_EQ(id.participantSid, c.expected.participantSid);
        EXPECT_EQ(id.trackSid, c.expected.trackSid);
    }
}

TEST(TrackMapping, ReadsTheMsidOfOneMediaSection)
{
    const QString sdp = QStringLiteral("v=0\r\n"
                                       "a=group:BUNDLE 0 1 2\r\n"
                                       "m=video 9 UDP/TLS/RTP/SAVPF 96\r\n"
                                       "a=mid:0\r\n"
                                       "a=msid:PA_a|TR_VS0 TR_VS0\r\n"
                                       "a=ssrc:11 msid:PA_a|TR_VS0 webrtctransceiver0\r\n"
                                       "m=video 0 UDP/TLS/RTP/SAVPF 96\r\n"
                                       "a=ssrc:22 msid:PA_b|TR_VS1 webrtctransceiver1\r\n"
                                       "a=mid:1\r\n"
                                       "m=application 0 UDP/DTLS/SCTP webrtc-datachannel\r\n"
                                       "a=mid:2\r\n");
    EXPECT_EQ(TrackMapping::msidOf(sdp, "0"), (Msid{"PA_a|TR_VS0", "TR_VS0"}));
    EXPECT_EQ(TrackMapping::msidOf(sdp, "1"), (Msid{"PA_b|TR_VS1", "webrtctransceiver1"}));
    EXPECT_EQ(TrackMapping::msidOf(sdp, "2"), Msid{});
    EXPECT_EQ(TrackMapping::msidOf(sdp, "9"), Msid{});
    EXPECT_EQ(TrackMapping::midOfTrack(sdp, "webrtctransceiver1"), u"1");
    EXPECT_EQ(TrackMapping::midOfTrack(sdp, "TR_VS0"), u"0");
    EXPECT_EQ(TrackMapping::midOfTrack(sdp, "webrtctransceiver7"), u"");
}

TEST(TrackMapping, ReadsTheDirectionOfOneMediaSection)
{
    const QString sdp = QStringLiteral("v=0\r\n"
                                       "m=video 9 UDP/TLS/RTP/SAVPF 96\r\n"
                                       "a=sendonly\r\n"
                                       "a=mid:0\r\n"
                                       "m=video 0 UDP/TLS/RTP/SAVPF 96\r\n"
                                       "a=mid:1\r\n"
                                       "a=inactive\r\n"
                                       "m=audio 0 UDP/TLS/RTP/SAVPF 111\r\n"
                                       "a=recvonly\r\n"
                                       "a=mid:2\r\n"
                                       "m=audio 0 UDP/TLS/RTP/SAVPF 111\r\n"
                                       "a=mid:3\r\n");
    EXPECT_EQ(TrackMapping::directionOf(sdp, "0"), u"sendonly");
    EXPECT_EQ(TrackMapping::directionOf(sdp, "1"), u"inactive");
    EXPECT_EQ(TrackMapping::directionOf(sdp, "2"), u"recvonly");
    EXPECT_EQ(TrackMapping::directionOf(sdp, "3"), u"sendrecv");
    EXPECT_EQ(TrackMapping::directionOf(sdp, "4"), u"");
}

TEST(TrackMapping, AddsAMediaLevelMsidWhereOnlyAnSsrcLineNamesTheTrack)
{
    const QString sdp = QStringLiteral("v=0\r\n"
                                       "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"
                                       "a=ssrc:11 msid:PA_a|microphone webrtctransceiver0\r\n"
                                       "a=ssrc:11 cname:x\r\n"
                                       "a=mid:audio0\r\n"
                                       "m=video 0 UDP/TLS/RTP/SAVPF 96\r\n"
                                       "a=mid:video1\r\n"
                                       "a=msid:PA_a|screen webrtctransceiver1\r\n"
                                       "a=ssrc:22 msid:PA_a|screen webrtctransceiver1\r\n"
                                       "m=application 0 UDP/DTLS/SCTP webrtc-datachannel\r\n"
                                       "a=mid:2\r\n");
    // Only the microphone's section lacks one.
    const QString expected = QString(sdp).replace(
        QStringLiteral("a=mid:audio0\r\n"),
        QStringLiteral("a=mid:audio0\r\na=msid:PA_a|microphone webrtctransceiver0\r\n"));
    EXPECT_EQ(TrackMapping::withMediaMsid(sdp), expected);
    EXPECT_EQ(TrackMapping::withMediaMsid(expected), expected);
    EXPECT_EQ(TrackMapping::ssrcsByMid(sdp),
              (QMap<QString, QStringList>{{"audio0", {"11"}}, {"video1", {"22"}}, {"2", {}}}));
}
