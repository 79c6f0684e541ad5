#pragma once

#include <QColor>
#include <QDateTime>
#include <QImage>
#include <QPainter>
#include <QRect>

#include <array>
#include <cstdint>
#include <optional>

namespace quorl::test::ClockPattern {

// The wall clock's milliseconds, 20 bits of them, drawn as white and black blocks on a 1920 × 1080
// screen, so a picture of the screen that travelled through a video codec still tells when it was
// drawn. A hash of the stamp is drawn beside it as more blocks: a picture caught while the screen
// changed mixes blocks of two stamps, and its stamp then no longer matches its hash.
inline constexpr int stampBits = 20;
inline constexpr int checkBits = 16;
inline constexpr int blocks = stampBits + checkBits;
inline constexpr qint64 mask = (qint64(1) << stampBits) - 1;
inline constexpr QSize canvas(1920, 1080);

// Nine blocks a row, stamp first, so the hash spans the lower rows: a horizontal tear always
// separates part of the stamp from part of its hash. 120 pixels survive VP8 at a quarter of the
// size.
inline QRect block(int index)
{
    return QRect(100 + (index % 9) * 160, 100 + (index / 9) * 160, 120, 120);
}

inline quint32 check(qint64 stamp)
{
    // The 32-bit finalizer of MurmurHash3: stamps a few milliseconds apart get unrelated hashes.
    auto h = quint32(stamp);
    h ^= h >> 16;
    h *= 0x85ebca6bu;
    h ^= h >> 13;
    h *= 0xc2b2ae35u;
    h ^= h >> 16;
    return h & ((1u << checkBits) - 1);
}

inline qint64 now()
{
    return QDateTime::currentMSecsSinceEpoch() & mask;
}

inline void draw(QPainter &painter, qint64 stamp)
{
    const quint64 word = quint64(stamp & mask) | quint64(check(stamp)) << stampBits;
    for (int index = 0; index < blocks; ++index)
        painter.fillRect(block(index), (word >> index) & 1 ? Qt::white : Qt::black);
}

// The stamp a picture of the canvas (at any size) shows; none when a block is neither clearly
// white nor clearly black throughout, or the hash does not match the stamp.
inline std::optional<qint64> read(const QImage &picture)
{
    const double sx = double(picture.width()) / canvas.width();
    const double sy = double(picture.height()) / canvas.height();
    quint64 word = 0;
    for (int index = 0; index < blocks; ++index) {
        const QRect area = block(index);
        const QPoint centre = area.center();
        const int reach = area.width() * 3 / 10;
        // Each block's middle and four points around it: a tear through the block or the blur
        // between blocks shows as points that disagree.
        const std::array<QPoint, 5> points{
            centre, centre + QPoint(-reach, -reach), centre + QPoint(reach, -reach),
            centre + QPoint(-reach, reach), centre + QPoint(reach, reach)};
        int white = 0;
        for (const QPoint &point : points) {
            const QPoint at(int(point.x() * sx), int(point.y() * sy));
            if (!picture.rect().contains(at))
                return std::nullopt;
            const int grey = qGray(picture.pixel(at));
            if (grey > 64 && grey < 192)
                return std::nullopt;
            white += grey >= 192;
        }
        if (white != 0 && white != int(points.size()))
            return std::nullopt;
        if (white)
            word |= quint64(1) << index;
    }
    const qint64 stamp = qint64(word) & mask;
    if (quint32(word >> stampBits) != check(stamp))
        return std::nullopt;
    return stamp;
}

// How long ago a stamp was drawn, in milliseconds; none for a stamp ahead of the clock, which no
// drawing can give (the clock wraps every 17 minutes: ahead is any stamp over half of that old).
inline std::optional<qint64> age(qint64 stamp)
{
    const qint64 elapsed = (now() - stamp) & mask;
    if (elapsed > mask / 2)
        return std::nullopt;
    return elapsed;
}

} // namespace quorl::test::ClockPattern
