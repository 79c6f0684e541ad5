#pragma once

#include "api/sessioninfo.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace quorl {

// The media of one live session as the rest of the application sees it: the room's voice, this
// member's screen share and the partner's. Created by the state object when a session with media
// credentials begins; main thread only. Every published field notifies on each assignment, also
// of an unchanged value.
class SessionMedia : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool connected READ connected NOTIFY connectedChanged)
    Q_PROPERTY(bool micMuted READ micMuted NOTIFY micMutedChanged)
    Q_PROPERTY(bool sharing READ sharing NOTIFY sharingChanged)
    Q_PROPERTY(std::optional<QString> sharingName READ sharingName NOTIFY sharingNameChanged)
    Q_PROPERTY(bool remoteSharing READ remoteSharing NOTIFY remoteSharingChanged)
public:
    // Makes the media of a session from its record and the record's media credentials.
    using Factory = std::function<std::unique_ptr<SessionMedia>(
        const SessionInfo &info, const SessionInfo::LiveKit &livekit)>;

    SessionMedia(const SessionInfo &info, const SessionInfo::LiveKit &livekit,
                 QObject *parent = nullptr);
    ~SessionMedia() override;

    bool connected() const { return m_connected; }
    bool micMuted() const { return m_micMuted; }
    bool sharing() const { return m_sharing; }
    std::optional<QString> sharingName() const { return m_sharingName; }
    bool remoteSharing() const { return m_remoteSharing; }

    // The partner's first name, fixed at creation.
    QString otherName() const { return m_info.other.firstName; }
    const SessionInfo &info() const { return m_info; }
    const SessionInfo::LiveKit &livekit() const { return m_livekit; }

    // Where failures go ("Media failed: …", "Mic: …", "Share failed: …"); set by the owner right
    // after creation. A failure never ends the session.
    std::function<void(const QString &text)> onError;

    // Connects the room and turns the microphone on; returns at once. Called once.
    virtual void join() = 0;
    // Tears everything down; the published state changes at once. The owner calls it once, as
    // its last call, and then drops the object with deleteLater(), so teardown that finishes
    // later must not rely on this object staying alive.
    virtual void leave() = 0;
    // Returns at once; micMuted follows when the switch succeeded.
    virtual void setMicrophone(bool enabled) = 0;
    virtual void openSharePicker() = 0;
    virtual void stopSharing() = 0;

Q_SIGNALS:
    void connectedChanged(bool connected);
    void micMutedChanged(bool micMuted);
    void sharingChanged(bool sharing);
    void sharingNameChanged(const std::optional<QString> &sharingName);
    void remoteSharingChanged(bool remoteSharing);

protected:
    void setConnected(bool connected);
    void setMicMuted(bool micMuted);
    void setSharing(bool sharing);
    void setSharingName(const std::optional<QString> &sharingName);
    void setRemoteSharing(bool remoteSharing);

private:
    const SessionInfo m_info;
    const SessionInfo::LiveKit m_livekit;
    bool m_connected = false;
    bool m_micMuted = false;
    bool m_sharing = false;
    std::optional<QString> m_sharingName;
    bool m_remoteSharing = false;
};

} // namespace quorl
