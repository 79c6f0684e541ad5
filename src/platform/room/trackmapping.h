#pragma once

#include <QMap>
#include <QString>

// Which participant and track a received media line belongs to.
namespace quorl::TrackMapping {

struct RemoteTrackId
{
    QString participantSid;
    QString trackSid;
    bool operator==(const RemoteTrackId &) const = default;
};

struct Msid
{
    QString streamId;
    QString trackId;
    bool operator==(const Msid &) const = default;
};

// The msid of the m-section with `mid` in an SDP: its "a=msid:" line, else an "a=ssrc: … msid:".
Msid msidOf(const QString &sdp, const QString &mid);

// The direction of the m-section with `mid` ("sendrecv" when it names none); empty when there is
// no such section.
QString directionOf(const QString &sdp, const QString &mid);

// The SSRCs each m-section announces, by mid.
QMap<QString, QStringList> ssrcsByMid(const QString &sdp);

// The SDP with an "a=msid:" line added to each m-section that names its stream and track only
// on an "a=ssrc:" line.
QString withMediaMsid(const QString &sdp);

// The mid of the m-section whose msid names `trackId` (our own offers name the transceiver).
QString midOfTrack(const QString &sdp, const QString &trackId);

// The participant is the stream id's left half ("PA_x|TR_y" or, from older services, "PA_x").
// The track is the service's mid map entry, else the msid track id when it is a track sid, else
// the stream id's right half when that is one.
RemoteTrackId resolve(const QString &mid, const Msid &msid,
                      const QMap<QString, QString> &midToTrackId);

} // namespace quorl::TrackMapping
