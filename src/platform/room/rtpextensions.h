#pragma once

#include <QString>

typedef struct _GstElement GstElement;

// The RTP header extensions our sending tracks carry, as the official SDKs send them: the mid (so
// the service can route media whose SSRC it has not seen yet), transport-wide sequence numbers
// (the extension that goes with the transport-cc feedback webrtcbin offers) and the audio level on
// the microphone (so the service can tell when we speak). The ids are the same on every
// m-line of the bundle.
namespace quorl::RtpExtensions {

// Adds them to a payloader; returns the mid extension (owned by the payloader), whose mid is
// known only once the offer is made.
GstElement *addToVideo(GstElement *payloader);
GstElement *addToAudio(GstElement *payloader);
void setMid(GstElement *midExtension, const QString &mid);

// The caps fields that announce them (",extmap-1=…"), for RTP caps written by hand.
QString videoCapsFields();
QString audioCapsFields();

} // namespace quorl::RtpExtensions
