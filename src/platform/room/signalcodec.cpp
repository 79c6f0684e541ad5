#include "signalcodec.h"

#include "roomsignal.pb.h"

#include <pb_decode.h>
#include <pb_encode.h>

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <optional>
#include <vector>

namespace quorl::SignalCodec {

using namespace signal;

namespace {

// Keeps the strings and arrays that the nanopb structs point at alive while one message is
// encoded.
class Arena
{
public:
    // Empty text is left out (as protobuf leaves out default values) unless `evenEmpty`.
    char *text(const QString &value, bool evenEmpty = false)
    {
        if (value.isEmpty() && !evenEmpty)
            return nullptr;
        const QByteArray utf8 = value.toUtf8();
        char *copy = array<char>(utf8.size() + 1);
        std::copy(utf8.begin(), utf8.end(), copy);
        return copy;
    }

    template<typename T> T *array(qsizetype count)
    {
        if (count == 0)
            return nullptr;
        m_blocks.push_back(std::make_unique<std::byte[]>(sizeof(T) * count));
        return reinterpret_cast<T *>(m_blocks.back().get());
    }

private:
    std::vector<std::unique_ptr<std::byte[]>> m_blocks;
};

QString fromPb(const char *text)
{
    return text ? QString::fromUtf8(text) : QString();
}

// Enumerated fields arrive as plain integers: a value this client does not know becomes
// `unknown` rather than an enumerator that does not exist.
template<typename Enum> Enum known(int32_t value, std::initializer_list<Enum> values, Enum unknown)
{
    for (const Enum candidate : values) {
        if (int32_t(candidate) == value)
            return candidate;
    }
    return unknown;
}

// A type that is neither sound nor picture.
TrackType trackTypeOf(int32_t value)
{
    return known(value, {TrackType::Audio, TrackType::Video, TrackType::Data}, TrackType::Data);
}

TrackSource trackSourceOf(int32_t value)
{
    return known(value,
                 {TrackSource::Camera, TrackSource::Microphone, TrackSource::ScreenShare,
                  TrackSource::ScreenShareAudio},
                 TrackSource::Unknown);
}

// None for a transport that does not exist.
std::optional<Target> targetOf(int32_t value)
{
    if (value == roomsignal_SignalTarget_PUBLISHER)
        return Target::Publisher;
    if (value == roomsignal_SignalTarget_SUBSCRIBER)
        return Target::Subscriber;
    return std::nullopt;
}

roomsignal_SessionDescription toPb(const SessionDescription &d, Arena &arena)
{
    roomsignal_SessionDescription pb = roomsignal_SessionDescription_init_zero;
    pb.type = arena.text(d.type);
    pb.sdp = arena.text(d.sdp);
    pb.id = d.id;
    pb.mid_to_track_id_count = pb_size_t(d.midToTrackId.size());
    pb.mid_to_track_id
        = arena.array<roomsignal_SessionDescription_MidToTrackIdEntry>(d.midToTrackId.size());
    int i = 0;
    for (auto it = d.midToTrackId.begin(); it != d.midToTrackId.end(); ++it, ++i) {
        pb.mid_to_track_id[i].key = arena.text(it.key());
        pb.mid_to_track_id[i].value = arena.text(it.value());
    }
    return pb;
}

SessionDescription fromPb(const roomsignal_SessionDescription &pb)
{
    SessionDescription d;
    d.type = fromPb(pb.type);
    d.sdp = fromPb(pb.sdp);
    d.id = pb.id;
    for (pb_size_t i = 0; i < pb.mid_to_track_id_count; ++i)
        d.midToTrackId.insert(fromPb(pb.mid_to_track_id[i].key),
                              fromPb(pb.mid_to_track_id[i].value));
    return d;
}

roomsignal_TrickleRequest toPb(const Trickle &t, Arena &arena)
{
    return {arena.text(t.candidateInit), int32_t(t.target), t.final};
}

std::optional<Trickle> fromPb(const roomsignal_TrickleRequest &pb)
{
    const std::optional<Target> target = targetOf(pb.target);
    if (!target)
        return std::nullopt;
    return Trickle{fromPb(pb.candidateInit), *target, pb.final};
}

roomsignal_AddTrackRequest toPb(const AddTrack &t, Arena &arena)
{
    roomsignal_AddTrackRequest pb = roomsignal_AddTrackRequest_init_zero;
    pb.cid = arena.text(t.cid);
    pb.name = arena.text(t.name);
    pb.type = int32_t(t.type);
    pb.width = t.width;
    pb.height = t.height;
    pb.muted = t.muted;
    pb.source = int32_t(t.source);
    pb.layers_count = pb_size_t(t.layers.size());
    pb.layers = arena.array<roomsignal_VideoLayer>(t.layers.size());
    for (qsizetype i = 0; i < t.layers.size(); ++i)
        pb.layers[i] = {int32_t(t.layers[i].quality), t.layers[i].width, t.layers[i].height};
    pb.disable_red = t.disableRed;
    return pb;
}

AddTrack fromPb(const roomsignal_AddTrackRequest &pb)
{
    AddTrack t;
    t.cid = fromPb(pb.cid);
    t.name = fromPb(pb.name);
    t.type = trackTypeOf(pb.type);
    t.width = pb.width;
    t.height = pb.height;
    t.muted = pb.muted;
    t.source = trackSourceOf(pb.source);
    for (pb_size_t i = 0; i < pb.layers_count; ++i) {
        const VideoQuality quality = known(
            pb.layers[i].quality,
            {VideoQuality::Low, VideoQuality::Medium, VideoQuality::High, VideoQuality::Off},
            VideoQuality::Low);
        t.layers.append({quality, pb.layers[i].width, pb.layers[i].height});
    }
    t.disableRed = pb.disable_red;
    return t;
}

roomsignal_MuteTrackRequest toPb(const Mute &m, Arena &arena)
{
    return {arena.text(m.sid), m.muted};
}

Mute fromPb(const roomsignal_MuteTrackRequest &pb)
{
    return {fromPb(pb.sid), pb.muted};
}

roomsignal_LeaveRequest toPb(const Leave &l)
{
    return {l.canReconnect, uint32_t(l.reason), int32_t(l.action)};
}

// A leave that is not understood is taken for the plain one: the service wants this client gone.
Leave fromPb(const roomsignal_LeaveRequest &pb)
{
    const LeaveAction action
        = known(pb.action, {LeaveAction::Disconnect, LeaveAction::Resume, LeaveAction::Reconnect},
                LeaveAction::Disconnect);
    return {pb.can_reconnect, DisconnectReason(pb.reason), action};
}

roomsignal_TrackInfo toPb(const TrackInfo &t, Arena &arena)
{
    return {arena.text(t.sid), int32_t(t.type), arena.text(t.name), t.muted,
            t.width,           t.height,        int32_t(t.source)};
}

TrackInfo fromPb(const roomsignal_TrackInfo &pb)
{
    return {fromPb(pb.sid), trackTypeOf(pb.type),    fromPb(pb.name), pb.muted, pb.width,
            pb.height,      trackSourceOf(pb.source)};
}

roomsignal_ParticipantInfo toPb(const ParticipantInfo &p, Arena &arena)
{
    roomsignal_ParticipantInfo pb = roomsignal_ParticipantInfo_init_zero;
    pb.sid = arena.text(p.sid);
    pb.identity = arena.text(p.identity);
    pb.state = int32_t(p.state);
    pb.tracks_count = pb_size_t(p.tracks.size());
    pb.tracks = arena.array<roomsignal_TrackInfo>(p.tracks.size());
    for (qsizetype i = 0; i < p.tracks.size(); ++i)
        pb.tracks[i] = toPb(p.tracks[i], arena);
    pb.name = arena.text(p.name);
    pb.version = p.version;
    return pb;
}

ParticipantInfo fromPb(const roomsignal_ParticipantInfo &pb)
{
    ParticipantInfo p;
    p.sid = fromPb(pb.sid);
    p.identity = fromPb(pb.identity);
    // A state not known here still means the participant is there.
    p.state = known(pb.state,
                    {ParticipantState::Joining, ParticipantState::Joined, ParticipantState::Active,
                     ParticipantState::Disconnected},
                    ParticipantState::Joined);
    for (pb_size_t i = 0; i < pb.tracks_count; ++i)
        p.tracks.append(fromPb(pb.tracks[i]));
    p.name = fromPb(pb.name);
    p.version = pb.version;
    return p;
}

void toPb(const QList<ParticipantInfo> &list, pb_size_t &count, roomsignal_ParticipantInfo *&items,
          Arena &arena)
{
    count = pb_size_t(list.size());
    items = arena.array<roomsignal_ParticipantInfo>(list.size());
    for (qsizetype i = 0; i < list.size(); ++i)
        items[i] = toPb(list[i], arena);
}

QList<ParticipantInfo> fromPb(pb_size_t count, const roomsignal_ParticipantInfo *items)
{
    QList<ParticipantInfo> list;
    for (pb_size_t i = 0; i < count; ++i)
        list.append(fromPb(items[i]));
    return list;
}

roomsignal_JoinResponse toPb(const Join &j, Arena &arena)
{
    roomsignal_JoinResponse pb = roomsignal_JoinResponse_init_zero;
    pb.has_room = true;
    pb.room = {arena.text(j.roomSid), arena.text(j.roomName)};
    pb.has_participant = true;
    pb.participant = toPb(j.participant, arena);
    toPb(j.otherParticipants, pb.other_participants_count, pb.other_participants, arena);
    pb.ice_servers_count = pb_size_t(j.iceServers.size());
    pb.ice_servers = arena.array<roomsignal_ICEServer>(j.iceServers.size());
    for (qsizetype i = 0; i < j.iceServers.size(); ++i) {
        const IceServer &server = j.iceServers[i];
        roomsignal_ICEServer &out = pb.ice_servers[i];
        out.urls_count = pb_size_t(server.urls.size());
        out.urls = arena.array<char *>(server.urls.size());
        for (qsizetype u = 0; u < server.urls.size(); ++u)
            out.urls[u] = arena.text(server.urls[u]);
        out.username = arena.text(server.username);
        out.credential = arena.text(server.credential);
    }
    pb.subscriber_primary = j.subscriberPrimary;
    pb.has_client_configuration = j.forceRelay;
    pb.client_configuration.force_relay = j.forceRelay ? roomsignal_ClientConfigSetting_ENABLED
                                                       : roomsignal_ClientConfigSetting_UNSET;
    pb.ping_timeout = j.pingTimeout;
    pb.ping_interval = j.pingInterval;
    return pb;
}

Join fromPb(const roomsignal_JoinResponse &pb)
{
    Join j;
    j.roomSid = fromPb(pb.room.sid);
    j.roomName = fromPb(pb.room.name);
    j.participant = fromPb(pb.participant);
    j.otherParticipants = fromPb(pb.other_participants_count, pb.other_participants);
    for (pb_size_t i = 0; i < pb.ice_servers_count; ++i) {
        IceServer server;
        for (pb_size_t u = 0; u < pb.ice_servers[i].urls_count; ++u)
            server.urls.append(fromPb(pb.ice_servers[i].urls[u]));
        server.username = fromPb(pb.ice_servers[i].username);
        server.credential = fromPb(pb.ice_servers[i].credential);
        j.iceServers.append(server);
    }
    j.subscriberPrimary = pb.subscriber_primary;
    j.forceRelay = pb.has_client_configuration
        && pb.client_configuration.force_relay == roomsignal_ClientConfigSetting_ENABLED;
    j.pingTimeout = pb.ping_timeout;
    j.pingInterval = pb.ping_interval;
    return j;
}

QByteArray encodeMessage(const pb_msgdesc_t *fields, const void *message)
{
    size_t size = 0;
    if (!pb_get_encoded_size(&size, fields, message))
        return {};
    QByteArray out(qsizetype(size), Qt::Uninitialized);
    pb_ostream_t stream = pb_ostream_from_buffer(reinterpret_cast<pb_byte_t *>(out.data()), size);
    if (!pb_encode(&stream, fields, message))
        return {};
    return out;
}

// Decodes into a zeroed message and hands it to `convert`; the allocations are released after.
template<typename Pb, typename Convert>
auto decodeMessage(const QByteArray &frame, const pb_msgdesc_t *fields, Convert convert)
    -> std::optional<decltype(convert(std::declval<const Pb &>()))>
{
    Pb pb{};
    pb_istream_t stream = pb_istream_from_buffer(
        reinterpret_cast<const pb_byte_t *>(frame.constData()), size_t(frame.size()));
    const bool ok = pb_decode(&stream, fields, &pb);
    std::optional<decltype(convert(pb))> result;
    if (ok)
        result = convert(pb);
    pb_release(fields, &pb);
    return result;
}

} // namespace

QByteArray encode(const Request &r)
{
    Arena arena;
    roomsignal_SignalRequest pb = roomsignal_SignalRequest_init_zero;
    switch (r.kind) {
    case Request::Kind::Offer:
        pb.which_message = roomsignal_SignalRequest_offer_tag;
        pb.message.offer = toPb(r.description, arena);
        break;
    case Request::Kind::Answer:
        pb.which_message = roomsignal_SignalRequest_answer_tag;
        pb.message.answer = toPb(r.description, arena);
        break;
    case Request::Kind::Trickle:
        pb.which_message = roomsignal_SignalRequest_trickle_tag;
        pb.message.trickle = toPb(r.trickle, arena);
        break;
    case Request::Kind::AddTrack:
        pb.which_message = roomsignal_SignalRequest_add_track_tag;
        pb.message.add_track = toPb(r.addTrack, arena);
        break;
    case Request::Kind::Mute:
        pb.which_message = roomsignal_SignalRequest_mute_tag;
        pb.message.mute = toPb(r.mute, arena);
        break;
    case Request::Kind::Leave:
        pb.which_message = roomsignal_SignalRequest_leave_tag;
        pb.message.leave = toPb(r.leave);
        break;
    case Request::Kind::Ping:
        pb.which_message = roomsignal_SignalRequest_ping_req_tag;
        pb.message.ping_req = {r.ping.timestamp, r.ping.rtt};
        break;
    }
    return encodeMessage(roomsignal_SignalRequest_fields, &pb);
}

QByteArray encode(const Response &r)
{
    Arena arena;
    roomsignal_SignalResponse pb = roomsignal_SignalResponse_init_zero;
    switch (r.kind) {
    case Response::Kind::Other:
        break;
    case Response::Kind::Join:
        pb.which_message = roomsignal_SignalResponse_join_tag;
        pb.message.join = toPb(r.join, arena);
        break;
    case Response::Kind::Answer:
        pb.which_message = roomsignal_SignalResponse_answer_tag;
        pb.message.answer = toPb(r.description, arena);
        break;
    case Response::Kind::Offer:
        pb.which_message = roomsignal_SignalResponse_offer_tag;
        pb.message.offer = toPb(r.description, arena);
        break;
    case Response::Kind::Trickle:
        pb.which_message = roomsignal_SignalResponse_trickle_tag;
        pb.message.trickle = toPb(r.trickle, arena);
        break;
    case Response::Kind::Update:
        pb.which_message = roomsignal_SignalResponse_update_tag;
        toPb(r.participants, pb.message.update.participants_count, pb.message.update.participants,
             arena);
        break;
    case Response::Kind::TrackPublished:
        pb.which_message = roomsignal_SignalResponse_track_published_tag;
        pb.message.track_published.cid = arena.text(r.trackPublished.cid);
        pb.message.track_published.has_track = true;
        pb.message.track_published.track = toPb(r.trackPublished.track, arena);
        break;
    case Response::Kind::Leave:
        pb.which_message = roomsignal_SignalResponse_leave_tag;
        pb.message.leave = toPb(r.leave);
        break;
    case Response::Kind::Mute:
        pb.which_message = roomsignal_SignalResponse_mute_tag;
        pb.message.mute = toPb(r.mute, arena);
        break;
    case Response::Kind::RefreshToken:
        pb.which_message = roomsignal_SignalResponse_refresh_token_tag;
        // Written even when empty: a oneof member left out would lose the message's kind.
        pb.message.refresh_token = arena.text(r.text, true);
        break;
    case Response::Kind::TrackUnpublished:
        pb.which_message = roomsignal_SignalResponse_track_unpublished_tag;
        pb.message.track_unpublished.track_sid = arena.text(r.text);
        break;
    case Response::Kind::Pong:
        pb.which_message = roomsignal_SignalResponse_pong_resp_tag;
        pb.message.pong_resp = {r.pong.lastPingTimestamp, r.pong.timestamp};
        break;
    }
    return encodeMessage(roomsignal_SignalResponse_fields, &pb);
}

std::optional<Request> decodeRequest(const QByteArray &frame)
{
    auto convert = [](const roomsignal_SignalRequest &pb) -> std::optional<Request> {
        Request r;
        switch (pb.which_message) {
        case roomsignal_SignalRequest_offer_tag:
            r.kind = Request::Kind::Offer;
            r.description = fromPb(pb.message.offer);
            break;
        case roomsignal_SignalRequest_answer_tag:
            r.kind = Request::Kind::Answer;
            r.description = fromPb(pb.message.answer);
            break;
        case roomsignal_SignalRequest_trickle_tag:
            if (const std::optional<Trickle> trickle = fromPb(pb.message.trickle)) {
                r.kind = Request::Kind::Trickle;
                r.trickle = *trickle;
                break;
            }
            return std::nullopt;
        case roomsignal_SignalRequest_add_track_tag:
            r.kind = Request::Kind::AddTrack;
            r.addTrack = fromPb(pb.message.add_track);
            break;
        case roomsignal_SignalRequest_mute_tag:
            r.kind = Request::Kind::Mute;
            r.mute = fromPb(pb.message.mute);
            break;
        case roomsignal_SignalRequest_leave_tag:
            r.kind = Request::Kind::Leave;
            r.leave = fromPb(pb.message.leave);
            break;
        case roomsignal_SignalRequest_ping_req_tag:
            r.kind = Request::Kind::Ping;
            r.ping = {pb.message.ping_req.timestamp, pb.message.ping_req.rtt};
            break;
        default:
            return std::nullopt;
        }
        return r;
    };
    auto decoded
        = decodeMessage<roomsignal_SignalRequest>(frame, roomsignal_SignalRequest_fields, convert);
    return decoded ? *decoded : std::nullopt;
}

std::optional<Response> decodeResponse(const QByteArray &frame)
{
    auto convert = [](const roomsignal_SignalResponse &pb) {
        Response r;
        switch (pb.which_message) {
        case roomsignal_SignalResponse_join_tag:
            r.kind = Response::Kind::Join;
            r.join = fromPb(pb.message.join);
            break;
        case roomsignal_SignalResponse_answer_tag:
            r.kind = Response::Kind::Answer;
            r.description = fromPb(pb.message.answer);
            break;
        case roomsignal_SignalResponse_offer_tag:
            r.kind = Response::Kind::Offer;
            r.description = fromPb(pb.message.offer);
            break;
        case roomsignal_SignalResponse_trickle_tag:
            // A candidate for a transport that does not exist is for nobody.
            if (const std::optional<Trickle> trickle = fromPb(pb.message.trickle)) {
                r.kind = Response::Kind::Trickle;
                r.trickle = *trickle;
            }
            break;
        case roomsignal_SignalResponse_update_tag:
            r.kind = Response::Kind::Update;
            r.participants
                = fromPb(pb.message.update.participants_count, pb.message.update.participants);
            break;
        case roomsignal_SignalResponse_track_published_tag:
            r.kind = Response::Kind::TrackPublished;
            r.trackPublished = {fromPb(pb.message.track_published.cid),
                                fromPb(pb.message.track_published.track)};
            break;
        case roomsignal_SignalResponse_leave_tag:
            r.kind = Response::Kind::Leave;
            r.leave = fromPb(pb.message.leave);
            break;
        case roomsignal_SignalResponse_mute_tag:
            r.kind = Response::Kind::Mute;
            r.mute = fromPb(pb.message.mute);
            break;
        case roomsignal_SignalResponse_refresh_token_tag:
            r.kind = Response::Kind::RefreshToken;
            r.text = fromPb(pb.message.refresh_token);
            break;
        case roomsignal_SignalResponse_track_unpublished_tag:
            r.kind = Response::Kind::TrackUnpublished;
            r.text = fromPb(pb.message.track_unpublished.track_sid);
            break;
        case roomsignal_SignalResponse_pong_resp_tag:
            r.kind = Response::Kind::Pong;
            r.pong = {pb.message.pong_resp.last_ping_timestamp, pb.message.pong_resp.timestamp};
            break;
        default:
            break;
        }
        return r;
    };
    return decodeMessage<roomsignal_SignalResponse>(frame, roomsignal_SignalResponse_fields,
                                                    convert);
}

} // namespace quorl::SignalCodec
