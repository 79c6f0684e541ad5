#include "ui/divider.h"

#include "widgets/colors.h"

#include <QPainter>

namespace quorl {

Divider::Divider(QWidget *parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(1);
}

QSize Divider::sizeHint() const
{
    return {1, 1};
}

void Divider::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Colors::color(ColorRole::Quaternary, palette()));
}

} // namespace quorl
