#pragma once

#include "platform/desktop/systemsound.h"

#include <QThreadPool>

#include <memory>

struct ca_context;

namespace quorl {

// Plays freedesktop theme sounds through libcanberra, on a thread of its own so a slow audio
// server never holds up the interface.
class CanberraSystemSound : public SystemSound
{
public:
    CanberraSystemSound();
    ~CanberraSystemSound() override;

    void play(const QString &name) override;

    // The theme's event ids for a sound name, in the order they are tried; empty when unknown.
    static QList<QByteArray> eventIds(const QString &name);

private:
    void playNow(const QList<QByteArray> &ids);

    ca_context *m_context = nullptr; // opened on the first sound, used on the pool's thread only
    QThreadPool m_pool;
};

} // namespace quorl
