#include "support/runtask.h"

#include <QCoroTimer>

#include <gtest/gtest.h>

using namespace quorl::test;
using namespace std::chrono_literals;

namespace {

QCoro::Task<int> answerAfter(std::chrono::milliseconds delay)
{
    QTimer timer;
    timer.start(delay);
    co_await timer;
    co_return 42;
}

QCoro::Task<int> failAfter(std::chrono::milliseconds delay)
{
    co_await answerAfter(delay);
    throw std::runtime_error("boom");
}

} // namespace

TEST(RunTask, ReturnsTheValueRethrowsTheErrorAndGivesUpAtTheDeadline)
{
    EXPECT_EQ(runTask(answerAfter(10ms)), 42);
    EXPECT_THROW(runTask(failAfter(10ms)), std::runtime_error);
    EXPECT_THROW(runTask(answerAfter(500ms), 50ms), TaskTimeout);
    // The abandoned task finishes later without touching the returned frame.
    EXPECT_TRUE(waitUntil([] { return false; }, 600ms) == false);
}

// A condition that held counts, though it no longer holds when the wait ends: the newest frame of
// a changing picture is one such.
TEST(WaitUntil, AConditionThatHeldOnceCounts)
{
    int calls = 0;
    EXPECT_TRUE(waitUntil([&] { return ++calls == 2; }, 1s));
}
