#pragma once

#include <QString>

namespace quorl {

// Named alert sounds of the desktop ("Glass" when a request card appears).
class SystemSound
{
public:
    virtual ~SystemSound() = default;

    // Starts the sound and returns at once. An unknown name, a missing sound theme or a missing
    // audio device plays nothing and reports nothing.
    virtual void play(const QString &name) = 0;

    // The desktop's sound player of the running process.
    static SystemSound &system();
};

} // namespace quorl
