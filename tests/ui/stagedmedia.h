#pragma once

#include "media/sessionmedia.h"

#include <QStringList>

namespace quorl::test {

// Session media whose published state the test sets by hand; the operations only record that
// they were called ("join", "leave", "mic on", "mic off", "picker", "stop sharing") and change
// nothing, the way a room that has not answered yet behaves.
class StagedMedia : public SessionMedia
{
    Q_OBJECT
public:
    explicit StagedMedia(const SessionInfo &info,
                         const SessionInfo::LiveKit &livekit = SessionInfo::LiveKit{});

    using SessionMedia::setConnected;
    using SessionMedia::setMicMuted;
    using SessionMedia::setRemoteSharing;
    using SessionMedia::setSharing;
    using SessionMedia::setSharingName;

    void join() override;
    void leave() override;
    void setMicrophone(bool enabled) override;
    void openSharePicker() override;
    void stopSharing() override;

    const QStringList &calls() const { return m_calls; }

    // Makes staged media for the state object; `made` receives each one.
    static Factory factory(std::function<void(StagedMedia *)> made = {});

private:
    QStringList m_calls;
};

} // namespace quorl::test
