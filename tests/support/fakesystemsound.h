#pragma once

#include "platform/desktop/systemsound.h"

#include <QStringList>

namespace quorl::test {

// Records the names of the sounds played instead of playing them.
class FakeSystemSound : public SystemSound
{
public:
    void play(const QString &name) override { played.append(name); }

    QStringList played;
};

} // namespace quorl::test
