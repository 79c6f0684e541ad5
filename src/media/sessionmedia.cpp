#include "media/sessionmedia.h"

namespace quorl {

SessionMedia::SessionMedia(const SessionInfo &info, const SessionInfo::LiveKit &livekit,
                           QObject *parent)
    : QObject(parent)
    , m_info(info)
    , m_livekit(livekit)
{
}

SessionMedia::~SessionMedia() = default;

void SessionMedia::setConnected(bool connected)
{
    m_connected = connected;
    Q_EMIT connectedChanged(m_connected);
}

void SessionMedia::setMicMuted(bool micMuted)
{
    m_micMuted = micMuted;
    Q_EMIT micMutedChanged(m_micMuted);
}

void SessionMedia::setSharing(bool sharing)
{
    m_sharing = sharing;
    Q_EMIT sharingChanged(m_sharing);
}

void SessionMedia::setSharingName(const std::optional<QString> &sharingName)
{
    m_sharingName = sharingName;
    Q_EMIT sharingNameChanged(m_sharingName);
}

void SessionMedia::setRemoteSharing(bool remoteSharing)
{
    m_remoteSharing = remoteSharing;
    Q_EMIT remoteSharingChanged(m_remoteSharing);
}

} // namespace quorl
