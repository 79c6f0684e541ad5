#include "platform/room/signalcodec.h"

#include <QProcess>

#include <gtest/gtest.h>

using namespace quorl;
using namespace quorl::signal;

namespace {

// The generic protobuf decoder prints field numbers and raw values, independent of our .proto, so
// a wrong number, wire type or oneof tag shows up as a different line.
QString decodeRaw(const QByteArray &bytes)
{
    QProcess protoc;
    protoc.start(QStringLiteral(QUORL_PROTOC), {QStringLiteral("--decode_raw")});
    protoc.write(bytes);
    protoc.closeWriteChannel();
    protoc.waitForFinished();
    return QString::fromUtf8(protoc.readAllStandardOutput());
}

QString lines(std::initializer_list<const char *> parts)
{
    QString text;
    for (const char *part : parts)
        text += QString::fromUtf8(part) + u'\n';
    return text;
}

Request request(Request::Kind kind)
{
    Request r;
    r.kind = kind;
    return r;
}

Response response(Response::Kind kind)
{
    Response r;
    r.kind = kind;
    return r;
}

SessionDescription offerWithMap()
{
    return {"offer", "v=0\r\n", 7, {{"0", "TR_VSabc"}, {"1", "TR_AMdef"}}};
}

ParticipantInfo partner()
{
    return {
        "PA_2",
        "bob",
        ParticipantState::Active,
        {{"TR_VS1", TrackType::Video, "screen_share", false, 1280, 720, TrackSource::ScreenShare}},
        "Bob",
        4};
}

struct RequestCase
{
    const char *name;
    Request request;
    QString decoded;
};

std::vector<RequestCase> requestCases()
{
    Request offer = request(Request::Kind::Offer);
    offer.description = offerWithMap();
    Request answer = request(Request::Kind::Answer);
    answer.description = {"answer", "v=0\r\n", 3, {}};
    Request trickle = request(Request::Kind::Trickle);
    trickle.trickle = {R"({"candidate":"c"})", Target::Subscriber, true};
    Request addTrack = request(Request::Kind::AddTrack);
    addTrack.addTrack
        = {"cid-1", "screen_share", TrackType::Video,         1920,
           1080,    false,          TrackSource::ScreenShare, {{VideoQuality::High, 1920, 1080}},
           false};
    Request mute = request(Request::Kind::Mute);
    mute.mute = {"TR_AM1", true};
    Request leave = request(Request::Kind::Leave);
    leave.leave = {false, DisconnectReason::ClientInitiated, LeaveAction::Disconnect};
    Request ping = request(Request::Kind::Ping);
    ping.ping = {1700000000123, 42};

    return {
        {"offer", offer,
         lines({"1 {", "  1: \"offer\"", "  2: \"v=0\\r\\n\"", "  3: 7", "  4 {", "    1: \"0\"",
                "    2: \"TR_VSabc\"", "  }", "  4 {", "    1: \"1\"", "    2: \"TR_AMdef\"", "  }",
                "}"})},
        {"answer", answer, lines({"2 {", "  1: \"answer\"", "  2: \"v=0\\r\\n\"", "  3: 3", "}"})},
        {"trickle", trickle,
         lines({"3 {", "  1: \"{\\\"candidate\\\":\\\"c\\\"}\"", "  2: 1", "  3: 1", "}"})},
        {"add track", addTrack,
         lines({"4 {", "  1: \"cid-1\"", "  2: \"screen_share\"", "  3: 1", "  4: 1920",
                "  5: 1080", "  8: 3", "  9 {", "    1: 2", "    2: 1920", "    3: 1080", "  }",
                "}"})},
        {"mute", mute, lines({"5 {", "  1: \"TR_AM1\"", "  2: 1", "}"})},
        // Leave with DISCONNECT: the action is the default value and is not written.
        {"leave", leave, lines({"8 {", "  2: 1", "}"})},
        {"ping", ping, lines({"16 {", "  1: 1700000000123", "  2: 42", "}"})},
    };
}

struct ResponseCase
{
    const char *name;
    Response response;
    QString decoded;
};

std::vector<ResponseCase> responseCases()
{
    Response join = response(Response::Kind::Join);
    join.join.roomSid = "RM_1";
    join.join.roomName = "room";
    join.join.participant = {"PA_1", "alice", ParticipantState::Joined, {}, "", 1};
    join.join.otherParticipants = {partner()};
    join.join.iceServers = {{{"stun:127.0.0.1:3478"}, "u", "p"}};
    join.join.subscriberPrimary = true;
    join.join.forceRelay = true;
    join.join.pingTimeout = 15;
    join.join.pingInterval = 5;
    Response offer = response(Response::Kind::Offer);
    offer.description = offerWithMap();
    Response answer = response(Response::Kind::Answer);
    answer.description = {"answer", "v=0\r\n", 0, {}};
    Response trickle = response(Response::Kind::Trickle);
    trickle.trickle = {"{}", Target::Publisher, false};
    Response update = response(Response::Kind::Update);
    update.participants = {partner()};
    Response published = response(Response::Kind::TrackPublished);
    published.trackPublished
        = {"cid-1",
           {"TR_VS9", TrackType::Video, "screen_share", false, 640, 480, TrackSource::ScreenShare}};
    Response leave = response(Response::Kind::Leave);
    leave.leave = {true, DisconnectReason::ServerShutdown, LeaveAction::Reconnect};
    Response mute = response(Response::Kind::Mute);
    mute.mute = {"TR_AM1", true};
    Response refresh = response(Response::Kind::RefreshToken);
    refresh.text = "jwt";
    Response unpublished = response(Response::Kind::TrackUnpublished);
    unpublished.text = "TR_VS9";
    Response pong = response(Response::Kind::Pong);
    pong.pong = {1700000000123, 1700000000200};

    // The partner record as it appears nested under `field`.
    const auto partnerLines = [](const char *field) {
        QString out = QStringLiteral("  %1 {\n").arg(QString::fromUtf8(field));
        for (const char *line :
             {"  1: \"PA_2\"", "  2: \"bob\"", "  3: 2", "  4 {", "    1: \"TR_VS1\"", "    2: 1",
              "    3: \"screen_share\"", "    5: 1280", "    6: 720", "    9: 3", "  }",
              "  9: \"Bob\"", "  10: 4", "}"})
            out += QStringLiteral("  ") + QString::fromUtf8(line) + u'\n';
        return out;
    };

    return {
        {"join", join,
         lines({"1 {", "  1 {", "    1: \"RM_1\"", "    2: \"room\"", "  }", "  2 {",
                "    1: \"PA_1\"", "    2: \"alice\"", "    3: 1", "    10: 1", "  }"})
             + partnerLines("3")
             + lines({"  5 {", "    1: \"stun:127.0.0.1:3478\"", "    2: \"u\"", "    3: \"p\"",
                      "  }", "  6: 1", "  8 {", "    5: 2", "  }", "  10: 15", "  11: 5", "}"})},
        {"offer", offer,
         lines({"3 {", "  1: \"offer\"", "  2: \"v=0\\r\\n\"", "  3: 7", "  4 {", "    1: \"0\"",
                "    2: \"TR_VSabc\"", "  }", "  4 {", "    1: \"1\"", "    2: \"TR_AMdef\"", "  }",
                "}"})},
        {"answer", answer, lines({"2 {", "  1: \"answer\"", "  2: \"v=0\\r\\n\"", "}"})},
        {"trickle", trickle, lines({"4 {", "  1: \"{}\"", "}"})},
        {"update", update, lines({"5 {"}) + partnerLines("1") + lines({"}"})},
        {"track published", published,
         lines({"6 {", "  1: \"cid-1\"", "  2 {", "    1: \"TR_VS9\"", "    2: 1",
                "    3: \"screen_share\"", "    5: 640", "    6: 480", "    9: 3", "  }", "}"})},
        {"leave", leave, lines({"8 {", "  1: 1", "  2: 3", "  3: 2", "}"})},
        {"mute", mute, lines({"9 {", "  1: \"TR_AM1\"", "  2: 1", "}"})},
        {"refresh token", refresh, lines({"16: \"jwt\""})},
        {"track unpublished", unpublished, lines({"17 {", "  1: \"TR_VS9\"", "}"})},
        {"pong", pong, lines({"20 {", "  1: 1700000000123", "  2: 1700000000200", "}"})},
    };
}

} // namespace

TEST(SignalCodec, RequestsHaveTheServiceFieldNumbers)
{
    for (const RequestCase &c : requestCases()) {
        SCOPED_TRACE(c.name);
        const QByteArray bytes = SignalCodec::encode(c.request);
        ASSERT_FALSE(bytes.isEmpty());
        EXPECT_EQ(decodeRaw(bytes).toStdString(), c.decoded.toStdString());
        EXPECT_EQ(SignalCodec::decodeRequest(bytes), c.request);
    }
}

TEST(SignalCodec, ResponsesHaveTheServiceFieldNumbers)
{
    for (const ResponseCase &c : responseCases()) {
        SCOPED_TRACE(c.name);
        const QByteArray bytes = SignalCodec::encode(c.response);
        ASSERT_FALSE(bytes.isEmpty());
        EXPECT_EQ(decodeRaw(bytes).toStdString(), c.decoded.toStdString());
        EXPECT_EQ(SignalCodec::decodeResponse(bytes), c.response);
    }
}

TEST(SignalCodec, SkipsWhatItDoesNotKnowAndRejectsBrokenFrames)
{
    // speakers_changed (10) is a message the client has no use for.
    EXPECT_EQ(SignalCodec::decodeResponse(QByteArray::fromHex("5200"))->kind,
              Response::Kind::Other);
    // A pong with an unknown field 9 (varint 5) in front of its timestamp.
    const auto pong = SignalCodec::decodeResponse(QByteArray::fromHex("a2010448051001"));
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->kind, Response::Kind::Pong);
    EXPECT_EQ(pong->pong.timestamp, 1);
    // A string field whose length runs past the end of the frame.
    EXPECT_FALSE(SignalCodec::decodeResponse(QByteArray::fromHex("1a050a03")));
    EXPECT_FALSE(SignalCodec::decodeRequest(QByteArray::fromHex("0a")));
    EXPECT_FALSE(SignalCodec::decodeRequest(QByteArray::fromHex("5200")));
}

namespace {

// Protobuf by hand, so a frame can carry values our own encoder never writes.
QByteArray varint(quint64 value)
{
    QByteArray out;
    do {
        out.append(char((value & 0x7f) | (value > 0x7f ? 0x80 : 0)));
        value >>= 7;
    } while (value);
    return out;
}

QByteArray field(int number, qint64 value)
{
    return varint(quint64(number) << 3) + varint(quint64(value));
}

QByteArray field(int number, const QByteArray &message)
{
    return varint(quint64(number) << 3 | 2) + varint(quint64(message.size())) + message;
}

} // namespace

TEST(SignalCodec, MapsEnumerationValuesItDoesNotKnow)
{
    const auto track = [](qint64 type, qint64 source) {
        return field(1, QByteArray("TR_1")) + field(2, type) + field(9, source);
    };
    const auto participant = [&](qint64 state) {
        return field(1, QByteArray("PA_1")) + field(3, state) + field(4, track(7, 9));
    };
    for (const qint64 unknown : {7LL, 1000LL, -1LL}) {
        SCOPED_TRACE(unknown);
        const auto trickle
            = SignalCodec::decodeResponse(field(4, field(1, QByteArray("{}")) + field(2, unknown)));
        ASSERT_TRUE(trickle);
        // A candidate for a transport that does not exist is for nobody.
        EXPECT_EQ(trickle->kind, Response::Kind::Other);
        EXPECT_FALSE(SignalCodec::decodeRequest(field(3, field(2, unknown))));

        // A leave that is not understood is taken for the plain one: no coming back.
        const auto leave = SignalCodec::decodeResponse(field(8, field(3, unknown)));
        ASSERT_TRUE(leave);
        EXPECT_EQ(leave->leave.action, LeaveAction::Disconnect);

        const auto update = SignalCodec::decodeResponse(field(5, field(1, participant(unknown))));
        ASSERT_TRUE(update);
        ASSERT_EQ(update->participants.size(), 1);
        EXPECT_EQ(update->participants[0].state, ParticipantState::Joined);
        ASSERT_EQ(update->participants[0].tracks.size(), 1);
        EXPECT_EQ(update->participants[0].tracks[0].type, TrackType::Data);
        EXPECT_EQ(update->participants[0].tracks[0].source, TrackSource::Unknown);

        const auto published
            = SignalCodec::decodeResponse(field(6, field(2, track(unknown, unknown))));
        ASSERT_TRUE(published);
        EXPECT_EQ(published->trackPublished.track.type, TrackType::Data);
        EXPECT_EQ(published->trackPublished.track.source, TrackSource::Unknown);

        const auto join = SignalCodec::decodeResponse(
            field(1, field(2, participant(unknown)) + field(8, field(5, unknown))));
        ASSERT_TRUE(join);
        EXPECT_FALSE(join->join.forceRelay);
        EXPECT_EQ(join->join.participant.state, ParticipantState::Joined);

        const auto added = SignalCodec::decodeRequest(
            field(4, field(3, unknown) + field(8, unknown) + field(9, field(1, unknown))));
        ASSERT_TRUE(added);
        EXPECT_EQ(added->addTrack.type, TrackType::Data);
        EXPECT_EQ(added->addTrack.source, TrackSource::Unknown);
        ASSERT_EQ(added->addTrack.layers.size(), 1);
        EXPECT_EQ(added->addTrack.layers[0].quality, VideoQuality::Low);
    }
}

TEST(SignalCodec, AnEmptyRefreshTokenKeepsItsKind)
{
    // Found by the fuzzer: an empty text left out of the frame made an empty message of it.
    Response refresh = response(Response::Kind::RefreshToken);
    EXPECT_EQ(SignalCodec::decodeResponse(SignalCodec::encode(refresh)), refresh);
}
