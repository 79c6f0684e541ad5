#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <cstdint>

// The signalling records of the room service that this client exchanges, as plain values. The
// codec (SignalCodec) turns them into protobuf frames and back.
namespace quorl::signal {

enum class Target { Publisher = 0, Subscriber = 1 };
enum class TrackType { Audio = 0, Video = 1, Data = 2 };
enum class TrackSource {
    Unknown = 0,
    Camera = 1,
    Microphone = 2,
    ScreenShare = 3,
    ScreenShareAudio = 4
};
enum class VideoQuality { Low = 0, Medium = 1, High = 2, Off = 3 };
enum class LeaveAction { Disconnect = 0, Resume = 1, Reconnect = 2 };
enum class DisconnectReason : uint32_t {
    Unknown = 0,
    ClientInitiated = 1,
    ServerShutdown = 3,
    ParticipantRemoved = 4
};
enum class ParticipantState { Joining = 0, Joined = 1, Active = 2, Disconnected = 3 };

struct SessionDescription
{
    QString type;
    QString sdp;
    uint32_t id = 0;
    QMap<QString, QString> midToTrackId;
    bool operator==(const SessionDescription &) const = default;
};

struct Trickle
{
    QString candidateInit;
    Target target = Target::Publisher;
    bool final = false;
    bool operator==(const Trickle &) const = default;
};

struct VideoLayer
{
    VideoQuality quality = VideoQuality::Low;
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const VideoLayer &) const = default;
};

struct AddTrack
{
    QString cid;
    QString name;
    TrackType type = TrackType::Audio;
    uint32_t width = 0;
    uint32_t height = 0;
    bool muted = false;
    TrackSource source = TrackSource::Unknown;
    QList<VideoLayer> layers;
    bool disableRed = false;
    bool operator==(const AddTrack &) const = default;
};

struct Mute
{
    QString sid;
    bool muted = false;
    bool operator==(const Mute &) const = default;
};

struct Leave
{
    bool canReconnect = false;
    DisconnectReason reason = DisconnectReason::Unknown;
    LeaveAction action = LeaveAction::Disconnect;
    bool operator==(const Leave &) const = default;
};

struct Ping
{
    int64_t timestamp = 0;
    int64_t rtt = 0;
    bool operator==(const Ping &) const = default;
};

struct Pong
{
    int64_t lastPingTimestamp = 0;
    int64_t timestamp = 0;
    bool operator==(const Pong &) const = default;
};

struct TrackInfo
{
    QString sid;
    TrackType type = TrackType::Audio;
    QString name;
    bool muted = false;
    uint32_t width = 0;
    uint32_t height = 0;
    TrackSource source = TrackSource::Unknown;
    bool operator==(const TrackInfo &) const = default;
};

struct ParticipantInfo
{
    QString sid;
    QString identity;
    ParticipantState state = ParticipantState::Joining;
    QList<TrackInfo> tracks;
    QString name;
    uint32_t version = 0;
    bool operator==(const ParticipantInfo &) const = default;
};

struct IceServer
{
    QStringList urls;
    QString username;
    QString credential;
    bool operator==(const IceServer &) const = default;
};

struct Join
{
    QString roomSid;
    QString roomName;
    ParticipantInfo participant;
    QList<ParticipantInfo> otherParticipants;
    QList<IceServer> iceServers;
    bool subscriberPrimary = false;
    // Only relayed ICE candidates may be used.
    bool forceRelay = false;
    int32_t pingTimeout = 0;
    int32_t pingInterval = 0;
    bool operator==(const Join &) const = default;
};

struct TrackPublished
{
    QString cid;
    TrackInfo track;
    bool operator==(const TrackPublished &) const = default;
};

// What the client sends; `kind` tells which member carries the message.
struct Request
{
    enum class Kind { Offer, Answer, Trickle, AddTrack, Mute, Leave, Ping };
    Kind kind = Kind::Ping;
    SessionDescription description;
    signal::Trickle trickle;
    signal::AddTrack addTrack;
    signal::Mute mute;
    signal::Leave leave;
    signal::Ping ping;
    bool operator==(const Request &) const = default;
};

// What the service sends; `Other` stands for messages this client has no use for.
struct Response
{
    enum class Kind {
        Other,
        Join,
        Answer,
        Offer,
        Trickle,
        Update,
        TrackPublished,
        Leave,
        Mute,
        RefreshToken,
        TrackUnpublished,
        Pong
    };
    Kind kind = Kind::Other;
    signal::Join join;
    SessionDescription description;
    signal::Trickle trickle;
    QList<ParticipantInfo> participants;
    signal::TrackPublished trackPublished;
    signal::Leave leave;
    signal::Mute mute;
    QString text;
    signal::Pong pong;
    bool operator==(const Response &) const = default;
};

} // namespace quorl::signal
