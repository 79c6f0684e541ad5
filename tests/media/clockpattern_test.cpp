// The clock the display share's latency is measured with: a picture of it either tells when it
// was drawn, or is refused; it never tells a wrong time.
#include "clockpattern.h"

#include <gtest/gtest.h>

using namespace quorl::test;

namespace {

QImage drawn(qint64 stamp)
{
    QImage picture(QSize(1920, 1080), QImage::Format_RGB32);
    picture.fill(Qt::black);
    QPainter painter(&picture);
    ClockPattern::draw(painter, stamp);
    return picture;
}

// The upper rows of one picture over the lower rows of another, as a capture that reads the
// screen while it is redrawn sees it.
QImage torn(const QImage &above, const QImage &below, int row)
{
    QImage picture = below.copy();
    QPainter painter(&picture);
    painter.drawImage(QPoint(0, 0), above, QRect(0, 0, above.width(), row));
    return picture;
}

QImage blurred(const QImage &picture, QSize through)
{
    return picture.scaled(through, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .scaled(picture.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

} // namespace

TEST(ClockPattern, ReadsBackWhatItDrewAtTheShareSizeAndThroughBlur)
{
    for (const qint64 stamp : {qint64(0), qint64(1), qint64(0x3fffc), qint64(0x80000),
                               qint64(0x12345), ClockPattern::mask}) {
        SCOPED_TRACE(stamp);
        const QImage picture = drawn(stamp);
        EXPECT_EQ(ClockPattern::read(picture), stamp);
        EXPECT_EQ(ClockPattern::read(
                      picture.scaled(1280, 720, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)),
                  stamp);
        EXPECT_EQ(ClockPattern::read(blurred(picture, QSize(480, 270))), stamp);
    }
}

TEST(ClockPattern, RefusesAPictureMixingTwoStamps)
{
    struct Pair
    {
        qint64 older;
        qint64 newer;
    };
    // Frames drawn a few milliseconds apart, carries through many bits, and the wrap.
    const Pair pairs[] = {{0x12345, 0x12346},
                          {0x3fffc, 0x40000},
                          {0x7fffe, 0x80002},
                          {ClockPattern::mask - 1, 2},
                          {0x0ffff, 0x10003}};
    for (const Pair &pair : pairs) {
        const QImage older = drawn(pair.older);
        const QImage newer = drawn(pair.newer);
        // Between two rows of blocks, and through each row.
        for (int row = 180; row <= 720; row += 40) {
            SCOPED_TRACE(testing::Message() << std::hex << pair.older << " below " << pair.newer
                                            << " above row " << std::dec << row);
            const std::optional<qint64> stamp = ClockPattern::read(torn(newer, older, row));
            // A tear that only crosses blocks both stamps draw alike is a true picture of one.
            if (stamp)
                EXPECT_TRUE(*stamp == pair.older || *stamp == pair.newer) << std::hex << *stamp;
        }
    }
}

TEST(ClockPattern, RefusesABlockThatIsNeitherWhiteNorBlack)
{
    QImage picture = drawn(0x5a5a5);
    QPainter(&picture).fillRect(ClockPattern::block(7), QColor(128, 128, 128));
    EXPECT_EQ(ClockPattern::read(picture), std::nullopt);
}

TEST(ClockPattern, AStampAheadOfTheClockHasNoAge)
{
    const qint64 now = ClockPattern::now();
    const std::optional<qint64> past = ClockPattern::age((now - 5000) & ClockPattern::mask);
    ASSERT_TRUE(past);
    EXPECT_GE(*past, 5000);
    // Loose enough for a loaded machine, far below a wrapped age.
    EXPECT_LT(*past, 65000);

    for (const qint64 ahead : {2, 1000, 60000}) {
        SCOPED_TRACE(ahead);
        const std::optional<qint64> age
            = ClockPattern::age((ClockPattern::now() + ahead) & ClockPattern::mask);
        // Just ahead may have become the present by the time it is asked.
        if (age)
            EXPECT_LT(*age, 1000);
    }
}
