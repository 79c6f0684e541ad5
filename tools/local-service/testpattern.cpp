#include "testpattern.h"

#include <QPainter>

namespace quorl::local::TestPattern {

const std::array<QColor, 4> &quadrants()
{
    static const std::array<QColor, 4> colours{QColor(220, 40, 40), QColor(40, 180, 60),
                                               QColor(40, 80, 220), QColor(230, 200, 40)};
    return colours;
}

QImage frame(QSize size, int tick)
{
    QImage image(size, QImage::Format_RGB32);
    const int w = size.width() / 2;
    const int h = size.height() / 2;
    QPainter painter(&image);
    for (int i = 0; i < 4; ++i) {
        const bool right = i % 2 == 1;
        const bool bottom = i / 2 == 1;
        painter.fillRect(right ? w : 0, bottom ? h : 0, right ? size.width() - w : w,
                         bottom ? size.height() - h : h, quadrants()[i]);
    }
    // The square stays within a band around the middle line, away from the quadrants' centres.
    const int side = std::max(4, size.height() / 10);
    const int travel = std::max(1, size.width() - side);
    const int step = std::max(1, size.width() / 90);
    const int x = (tick * step) % (2 * travel);
    const QRect square(x < travel ? x : 2 * travel - x, h - side / 2, side, side);
    painter.fillRect(square, Qt::white);
    QFont font = painter.font();
    font.setPixelSize(std::max(6, side * 2 / 3));
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(square, Qt::AlignCenter, QString::number(tick % 100));
    return image;
}

} // namespace quorl::local::TestPattern
