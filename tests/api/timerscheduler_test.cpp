/*
 * Tests how the scheduler behind after() and every() keeps time. Delays too long for QTimer's int
 * milliseconds must neither fire during the wait nor log anything. Waits built from steps must not
 * end early, a repeating timer resumes once after a stall instead of catching up, and a negative
 * delay fires as if it were zero. Each test holds the returned ScheduledAction handles, and the
 * second test shows that dropping a handle stops its action.
 */
#include "api/timerscheduler.h"

#include "support/logcapture.h"
#include "support/runtask.h"

#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

using namespace quorl;
using namespace quorl::test;
using namespace std::chrono_literals;

namespace {

// QTimer's milliseconds are an int: 2^32 ms (about 49.7 days) wrapped to zero, and 2^31 ms and
// more turned negative.
constexpr std::chrono::milliseconds wrapsAround{(1LL << 32)};

} // namespace

TEST(TimerScheduler, DelaysBeyondWhatQTimerHoldsNeitherFireEarlyNorGetLost)
{
    const struct
    {
        const char *name;
        std::chrono::milliseconds delay;
    } delays[] = {
        {"49.7 days and one second", wrapsAround + 1s},
        {"25 days", std::chrono::days(25)},
        {"the longest there is", std::chrono::milliseconds::max()},
    };
    LogCapture log;
    int fired = 0;
    // The handles stay alive until the end so every action remains scheduled through the wait.
    std::vector<std::unique_ptr<ScheduledAction>> pending;
    for (const auto &delay : delays) {
        pending.push_back(Scheduler::system().after(delay.delay, [&] { ++fired; }));
        pending.push_back(Scheduler::system().every(delay.delay, [&] { ++fired; }));
    }
    // The condition never holds, so this simply runs the event loop for 1.5 s, giving any wrongly
    // short timer the chance to fire.
    waitUntil([] { return false; }, 1500ms);
    EXPECT_EQ(fired, 0);
    // Any captured log line counts as a failure, so the long delays must also pass without
    // warnings.
    for (const LogCapture::Line &line : log.lines())
        ADD_FAILURE() << line.text.toStdString();
}

TEST(TimerScheduler, LongWaitsAreMadeOfStepsAndEndOnTime)
{
    // The 40ms given to the scheduler is shorter than both waits below, so each wait is made of
    // several steps, as the test's name describes.
    TimerScheduler scheduler(40ms);
    QElapsedTimer clock;
    clock.start();
    qint64 once = -1;
    QList<qint64> repeats;
    auto single = scheduler.after(250ms, [&] { once = clock.elapsed(); });
    auto repeating = scheduler.every(150ms, [&] { repeats.append(clock.elapsed()); });
    ASSERT_TRUE(waitUntil([&] { return once >= 0 && repeats.size() >= 3; }, 10s));
    EXPECT_GE(once, 250);
    // The i-th repeat must come no earlier than 150·(i+1) ms (150, 300, 450), so neither the steps
    // nor drift let an interval end early.
    for (qsizetype i = 0; i < 3; ++i)
        EXPECT_GE(repeats[i], 150 * (i + 1)) << i;

    // Stopping is still stopping, also between steps.
    repeating.reset();
    // Counts the repeats at the moment of reset; the 400 ms wait that follows, longer than two
    // intervals, must add none.
    const qsizetype count = repeats.size();
    waitUntil([] { return false; }, 400ms);
    EXPECT_EQ(repeats.size(), count);
}

TEST(TimerScheduler, AfterAStallARepeatingTimerFiresOnceThenAnIntervalLater)
{
    TimerScheduler scheduler;
    QElapsedTimer clock;
    clock.start();
    QList<qint64> fired;
    auto repeating = scheduler.every(100ms, [&] { fired.append(clock.elapsed()); });
    // The process stands still for more than three intervals, as if it had been stopped.
    QThread::msleep(350);
    ASSERT_TRUE(waitUntil([&] { return fired.size() >= 2; }, 10s));
    // The loop can run the timer only after the sleep, so the first firing comes at 350 ms or
    // later. A second firing at least 100 ms after it shows the missed intervals collapsed into
    // one firing rather than a burst of firings back to back.
    EXPECT_GE(fired[0], 350);
    EXPECT_GE(fired[1] - fired[0], 100);
}

TEST(TimerScheduler, ANegativeDelayCountsAsZero)
{
    bool fired = false;
    // Five seconds in the past must be treated as an immediate action and still run within the
    // wait.
    auto action = Scheduler::system().after(-5s, [&] { fired = true; });
    EXPECT_TRUE(waitUntil([&] { return fired; }, 5s));
}
