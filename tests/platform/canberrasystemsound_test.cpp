#include "platform/desktop/canberrasystemsound.h"

#include "support/printers.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace quorl;

namespace {

// Everything the process writes to stderr while `action` runs.
QByteArray stderrOf(const std::function<void()> &action)
{
    QTemporaryFile capture;
    if (!capture.open())
        return "cannot capture";
    fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    dup2(capture.handle(), STDERR_FILENO);
    action();
    fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    capture.seek(0);
    return capture.readAll();
}

} // namespace

TEST(CanberraSystemSound, GlassIsTheInstantMessageSoundWithTheBellToFallBackOn)
{
    EXPECT_EQ(CanberraSystemSound::eventIds(QStringLiteral("Glass")),
              (QList<QByteArray>{"message-new-instant", "bell"}));
    EXPECT_TRUE(CanberraSystemSound::eventIds(QStringLiteral("Submarine")).isEmpty());
}

TEST(CanberraSystemSound, WithoutADeviceOrThemeItPlaysNothingAndSaysNothing)
{
    // The test machines have no sound card; a second run also hides the sound theme.
    for (const QByteArray &dataDirs : {qgetenv("XDG_DATA_DIRS"), QByteArray("/nonexistent")}) {
        SCOPED_TRACE(dataDirs.toStdString());
        const QByteArray saved = qgetenv("XDG_DATA_DIRS");
        qputenv("XDG_DATA_DIRS", dataDirs);
        QElapsedTimer timer;
        timer.start();
        const QByteArray printed = stderrOf([] {
            CanberraSystemSound sound;
            sound.play(QStringLiteral("Glass"));
            sound.play(QStringLiteral("Glass"));
            sound.play(QStringLiteral("Submarine"));
        }); // the destructor waits for the player
        qputenv("XDG_DATA_DIRS", saved);
        EXPECT_EQ(printed, QByteArray());
        EXPECT_LT(timer.elapsed(), 10'000);
    }
}

TEST(CanberraSystemSound, PlayReturnsAtOnce)
{
    CanberraSystemSound sound;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < 5; ++i)
        sound.play(QStringLiteral("Glass"));
    // Queued to the player's own thread: no audio server can hold up the caller.
    EXPECT_LT(timer.elapsed(), 1000);
}
