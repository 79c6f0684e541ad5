#pragma once

#include "media/sessionmedia.h"

#include <QList>
#include <QPointer>
#include <QStringList>

#include <memory>

namespace quorl::test {

// Makes session media that only record what they are asked to do, as "join <session id>",
// "leave <session id>", "mic on|off <session id>".
class FakeMediaFactory
{
public:
    class Media : public SessionMedia
    {
    public:
        Media(const SessionInfo &info, const SessionInfo::LiveKit &livekit,
              std::shared_ptr<QStringList> events);

        void join() override;
        void leave() override;
        void setMicrophone(bool enabled) override;
        void openSharePicker() override;
        void stopSharing() override;

        // Reports a failure the way a real room would.
        void fail(const QString &text);

    private:
        void record(const QString &what);

        std::shared_ptr<QStringList> m_events;
    };

    SessionMedia::Factory factory();

    QStringList events() const { return *m_events; }
    void clearEvents() { m_events->clear(); }
    // Every media made so far, in order; an entry turns null once the owner deleted it.
    const QList<QPointer<Media>> &created() const { return m_created; }
    Media *latest() const { return m_created.isEmpty() ? nullptr : m_created.last().data(); }

private:
    std::shared_ptr<QStringList> m_events = std::make_shared<QStringList>();
    QList<QPointer<Media>> m_created;
};

} // namespace quorl::test
