#include "widgets/badge.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace quorl {

namespace {
constexpr int horizontalPadding = 6;
constexpr int verticalPadding = 2;
} // namespace

Badge::Badge(const QString &text, QWidget *parent)
    : QWidget(parent)
    , m_text(text)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setTextStyle(TextStyle::Caption2);
    setAccessibleName(text);
}

void Badge::setText(const QString &text)
{
    m_text = text;
    setAccessibleName(text);
    updateGeometry();
    update();
}

void Badge::setTextStyle(TextStyle style, QFont::Weight weight)
{
    setFont(Typography::font(style, weight));
    updateGeometry();
}

void Badge::setFill(RoleColor fill)
{
    m_fill = fill;
    update();
}

void Badge::setForeground(RoleColor foreground)
{
    m_foreground = foreground;
    update();
}

QSize Badge::sizeHint() const
{
    const QFontMetricsF metrics(font());
    return {int(std::ceil(metrics.horizontalAdvance(m_text))) + 2 * horizontalPadding,
            int(std::ceil(metrics.height())) + 2 * verticalPadding};
}

QSize Badge::minimumSizeHint() const
{
    return sizeHint();
}

void Badge::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    QPainterPath capsule;
    capsule.addRoundedRect(bounds, bounds.height() / 2, bounds.height() / 2);
    painter.fillPath(capsule, m_fill.resolve(palette()));
    painter.setPen(m_foreground.resolve(palette()));
    painter.setFont(font());
    painter.drawText(bounds, Qt::AlignCenter | Qt::TextSingleLine, m_text);
}

} // namespace quorl
