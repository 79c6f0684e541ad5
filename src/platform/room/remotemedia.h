#pragma once

#include "peerconnection.h"
#include "videoframefeed.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

typedef struct _GstElement GstElement;

namespace quorl {

// What happens to the media the subscriber connection receives: the partner's audio is decoded
// and played on the speaker, video is decoded into frames for views. Codecs without a decoder
// here are received and dropped.
class RemoteMedia
{
public:
    // Makes the element audio is played on; without one, the desktop's default output.
    using SpeakerFactory = std::function<GstElement *()>;

    explicit RemoteMedia(SpeakerFactory speaker);

    // The RTP encoding names this client plays or decodes, as far as the installed plugins go.
    static QStringList playableEncodings();

    // For the subscriber connection; runs on streaming threads.
    PeerConnection::PadHandler padHandler() const;
    // The frames of the video that started on `mid`, once; null for audio, for a codec this
    // client cannot decode, or before the media started.
    std::shared_ptr<VideoFrameFeed> takeVideo(const QString &mid);

    // Shared with the pad handler; opaque outside the implementation.
    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
};

} // namespace quorl
