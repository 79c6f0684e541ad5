#include "stagedmedia.h"

namespace quorl::test {

StagedMedia::StagedMedia(const SessionInfo &info, const SessionInfo::LiveKit &livekit)
    : SessionMedia(info, livekit)
{
}

void StagedMedia::join()
{
    m_calls.append(QStringLiteral("join"));
}

void StagedMedia::leave()
{
    m_calls.append(QStringLiteral("leave"));
}

void StagedMedia::setMicrophone(bool enabled)
{
    m_calls.append(enabled ? QStringLiteral("mic on") : QStringLiteral("mic off"));
}

void StagedMedia::openSharePicker()
{
    m_calls.append(QStringLiteral("picker"));
}

void StagedMedia::stopSharing()
{
    m_calls.append(QStringLiteral("stop sharing"));
}

SessionMedia::Factory StagedMedia::factory(std::function<void(StagedMedia *)> made)
{
    return [made](const SessionInfo &info, const SessionInfo::LiveKit &livekit) {
        auto media = std::make_unique<StagedMedia>(info, livekit);
        if (made)
            made(media.get());
        return std::unique_ptr<SessionMedia>(std::move(media));
    };
}

} // namespace quorl::test
