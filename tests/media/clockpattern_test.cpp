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

// Part of one picture over another, as a capture that reads the screen while it is redrawn sees
// it: the redraw reaches the screen in pieces.
QImage torn(const QImage &over, const QImage &under, const QRect &part)
{
    QImage picture = under.copy();
    QPainter painter(&picture);
    painter.drawImage(part.topLeft(), over, part);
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
        // The newer drawing above a line across the blocks or left of one down them: between
        // blocks and through them.
        QList<QRect> parts;
        for (int y = 180; y <= 720; y += 40)
            parts << QRect(0, 0, 1920, y);
        for (int x = 140; x <= 1500; x += 60)
            parts << QRect(0, 0, x, 1080);
        for (const QRect &part : parts) {
            SCOPED_TRACE(testing::Message()
                         << std::hex << pair.newer << " over " << pair.older << std::dec << " in "
                         << part.width() << "x" << part.height());
            const std::optional<qint64> stamp = ClockPattern::read(torn(newer, older, part));
            // A tear that only crosses blocks both stamps draw alike is a true picture of one.
            if (stamp) {
                EXPECT_TRUE(*stamp == pair.older || *stamp == pair.newer) << std::hex << *stamp;
            }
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
        if (age) {
            EXPECT_LT(*age, 1000);
        }
    }
}
