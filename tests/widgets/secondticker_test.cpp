#include "widgets/secondticker.h"

#include "api/clock.h"
#include "support/manualscheduler.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace quorl;
using namespace std::chrono_literals;

namespace {

class SecondTickerTest : public ::testing::Test
{
protected:
    SecondTickerTest()
    {
        Clock::setNowFunction([this] { return start.addMSecs(scheduler.now().count()); });
    }
    ~SecondTickerTest() override { Clock::setNowFunction({}); }

    const QDateTime start
        = QDateTime::fromString(QStringLiteral("2025-01-01T10:00:00.000Z"), Qt::ISODateWithMs);
    test::ManualScheduler scheduler;
};

} // namespace

TEST_F(SecondTickerTest, TicksEverySecondWithTheClocksTime)
{
    SecondTicker ticker(scheduler);
    QSignalSpy ticked(&ticker, &SecondTicker::ticked);
    EXPECT_EQ(ticker.now(), start);

    ticker.start();
    scheduler.advance(999ms);
    EXPECT_EQ(ticked.size(), 0);
    EXPECT_EQ(ticker.now(), start);
    scheduler.advance(1ms);
    ASSERT_EQ(ticked.size(), 1);
    EXPECT_EQ(ticker.now(), start.addSecs(1));
    EXPECT_EQ(ticked.at(0).at(0).toDateTime(), start.addSecs(1));
    scheduler.advance(2s);
    EXPECT_EQ(ticked.size(), 3);
    EXPECT_EQ(ticker.now(), start.addSecs(3));
}

TEST_F(SecondTickerTest, StoppedItKeepsTheLastTickAndStartingTwiceTicksOnce)
{
    SecondTicker ticker(scheduler);
    QSignalSpy ticked(&ticker, &SecondTicker::ticked);
    ticker.start();
    ticker.start();
    scheduler.advance(1s);
    EXPECT_EQ(ticked.size(), 1);
    ticker.stop();
    EXPECT_FALSE(ticker.isRunning());
    scheduler.advance(5s);
    EXPECT_EQ(ticked.size(), 1);
    EXPECT_EQ(ticker.now(), start.addSecs(1));
}
