#include "widgets/symbolview.h"

#include "widgets/symbols.h"

#include <QPainter>

namespace quorl {

SymbolView::SymbolView(const QString &name, int size, RoleColor color, QWidget *parent)
    : QWidget(parent)
    , m_name(name)
    , m_size(size)
    , m_color(color)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SymbolView::setName(const QString &name)
{
    m_name = name;
    update();
}

void SymbolView::setSymbolSize(int size)
{
    m_size = size;
    updateGeometry();
    update();
}

void SymbolView::setColor(RoleColor color)
{
    m_color = color;
    update();
}

QSize SymbolView::sizeHint() const
{
    return {m_size, m_size};
}

void SymbolView::paintEvent(QPaintEvent *)
{
    QColor color = m_color.resolve(palette());
    if (!isEnabled())
        color.setAlphaF(color.alphaF() * 0.4);
    const QPixmap symbol = Symbols::pixmap(m_name, {m_size, m_size}, color, devicePixelRatioF());
    if (symbol.isNull())
        return;
    QPainter painter(this);
    const QRect target(QPoint(0, 0), QSize(m_size, m_size));
    painter.drawPixmap(target.translated(rect().center() - target.center()), symbol);
}

} // namespace quorl
