#include "widgets/roundedframe.h"

#include <QPainter>
#include <QPainterPath>

namespace quorl {

RoundedFrame::RoundedFrame(QWidget *parent)
    : QWidget(parent)
{
}

void RoundedFrame::setCornerRadius(qreal radius)
{
    m_cornerRadius = radius;
    update();
}

void RoundedFrame::setFill(std::optional<RoleColor> fill)
{
    m_fill = fill;
    update();
}

void RoundedFrame::setStroke(std::optional<RoleColor> stroke, qreal width)
{
    m_stroke = stroke;
    m_strokeWidth = width;
    update();
}

void RoundedFrame::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal inset = m_stroke ? m_strokeWidth / 2 : 0;
    const QRectF bounds = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    QPainterPath shape;
    shape.addRoundedRect(bounds, m_cornerRadius, m_cornerRadius);
    if (m_fill)
        painter.fillPath(shape, m_fill->resolve(palette()));
    if (m_stroke) {
        painter.setPen(QPen(m_stroke->resolve(palette()), m_strokeWidth));
        painter.drawPath(shape);
    }
}

} // namespace quorl
