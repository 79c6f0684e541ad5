#pragma once

#include <QColor>
#include <QDateTime>
#include <QImage>
#include <QPainter>
#include <QRect>

#include <optional>

namespace quorl::test::ClockPattern {

// The wall clock's milliseconds, 20 bits of them, drawn as white and black blocks, so a picture
// of the screen that travelled through a video codec still tells when it was drawn.
inline constexpr int bits = 20;
inline constexpr qint64 mask = (qint64(1) << bits) - 1;

inline QRect block(int bit)
{
    return QRect(100 + (bit % 5) * 160, 100 + (bit / 5) * 160, 120, 120);
}

inline qint64 now()
{
    return QDateTime::currentMSecsSinceEpoch() & mask;
}

inline void draw(QPainter &painter, qint64 stamp)
{
    for (int bit = 0; bit < bits; ++bit)
        painter.fillRect(block(bit), (stamp >> bit) & 1 ? Qt::white : Qt::black);
}

// The stamp a picture shows; none when a block is neither clearly white nor clearly black.
inline std::optional<qint64> read(const QImage &picture)
{
    qint64 stamp = 0;
    for (int bit = 0; bit < bits; ++bit) {
        const QPoint centre = block(bit).center();
        if (!picture.rect().contains(centre))
            return std::nullopt;
        const int grey = qGray(picture.pixel(centre));
        if (grey > 64 && grey < 192)
            return std::nullopt;
        if (grey >= 192)
            stamp |= qint64(1) << bit;
    }
    return stamp;
}

// How long ago a stamp was drawn, in milliseconds.
inline qint64 age(qint64 stamp)
{
    return (now() - stamp) & mask;
}

} // namespace quorl::test::ClockPattern
