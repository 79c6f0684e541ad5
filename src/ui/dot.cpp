#include "ui/dot.h"

#include <QPainter>

namespace quorl {

Dot::Dot(RoleColor color, QWidget *parent)
    : QWidget(parent)
    , m_color(color)
{
    setFixedSize(side, side);
}

void Dot::setColor(RoleColor color)
{
    m_color = color;
    update();
}

void Dot::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_color.resolve(palette()));
    painter.drawEllipse(QRectF(rect()));
}

} // namespace quorl
