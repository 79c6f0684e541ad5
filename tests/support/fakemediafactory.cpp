#include "support/fakemediafactory.h"

namespace quorl::test {

FakeMediaFactory::Media::Media(const SessionInfo &info, const SessionInfo::LiveKit &livekit,
                               std::shared_ptr<QStringList> events)
    : SessionMedia(info, livekit)
    , m_events(std::move(events))
{
}

void FakeMediaFactory::Media::record(const QString &what)
{
    m_events->append(what + QLatin1Char(' ') + info().sessionId);
}

void FakeMediaFactory::Media::join()
{
    record(QStringLiteral("join"));
    setConnected(true);
}

void FakeMediaFactory::Media::leave()
{
    record(QStringLiteral("leave"));
    setSharing(false);
    setConnected(false);
}

void FakeMediaFactory::Media::setMicrophone(bool enabled)
{
    record(enabled ? QStringLiteral("mic on") : QStringLiteral("mic off"));
    setMicMuted(!enabled);
}

void FakeMediaFactory::Media::openSharePicker()
{
    record(QStringLiteral("picker"));
}

void FakeMediaFactory::Media::stopSharing()
{
    record(QStringLiteral("stop sharing"));
    setSharing(false);
}

void FakeMediaFactory::Media::fail(const QString &text)
{
    if (onError)
        onError(text);
}

SessionMedia::Factory FakeMediaFactory::factory()
{
    return [this](const SessionInfo &info, const SessionInfo::LiveKit &livekit) {
        auto media = std::make_unique<Media>(info, livekit, m_events);
        m_created.append(media.get());
        return std::unique_ptr<SessionMedia>(std::move(media));
    };
}

} // namespace quorl::test
