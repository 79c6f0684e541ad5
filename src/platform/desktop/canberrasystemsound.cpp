#include "platform/desktop/canberrasystemsound.h"

#include <alsa/asoundlib.h>
#include <canberra.h>

namespace quorl {

namespace {

// ALSA prints to stderr when there is no sound card; a missing device must stay silent.
void ignoreAlsaError(const char *, int, const char *, int, const char *, ...) { }

} // namespace

SystemSound &SystemSound::system()
{
    static CanberraSystemSound sound;
    return sound;
}

CanberraSystemSound::CanberraSystemSound()
{
    m_pool.setMaxThreadCount(1);
    m_pool.setExpiryTimeout(-1);
}

CanberraSystemSound::~CanberraSystemSound()
{
    m_pool.waitForDone();
    if (m_context)
        ca_context_destroy(m_context);
}

QList<QByteArray> CanberraSystemSound::eventIds(const QString &name)
{
    if (name == u"Glass")
        return {"message-new-instant", "bell"};
    return {};
}

void CanberraSystemSound::play(const QString &name)
{
    const QList<QByteArray> ids = eventIds(name);
    if (ids.isEmpty())
        return;
    m_pool.start([this, ids] { playNow(ids); });
}

void CanberraSystemSound::playNow(const QList<QByteArray> &ids)
{
    if (!m_context) {
        snd_lib_error_set_handler(ignoreAlsaError);
        if (ca_context_create(&m_context) != CA_SUCCESS) {
            m_context = nullptr;
            return;
        }
        ca_context_change_props(m_context, CA_PROP_APPLICATION_NAME, "Quorl",
                                CA_PROP_APPLICATION_ID, "com.quorl.app", nullptr);
    }
    for (const QByteArray &id : ids) {
        if (ca_context_play(m_context, 0, CA_PROP_EVENT_ID, id.constData(), nullptr) == CA_SUCCESS)
            return;
    }
}

} // namespace quorl
