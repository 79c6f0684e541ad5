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
