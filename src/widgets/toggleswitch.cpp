#include "widgets/toggleswitch.h"

#include "widgets/colors.h"

#include <QPainter>
#include <QPainterPath>

namespace quorl {

namespace {
constexpr QSize trackSize(36, 20);
constexpr int knobInset = 2;
constexpr int focusMargin = 2;
} // namespace

ToggleSwitch::ToggleSwitch(QWidget *parent)
    : QAbstractButton(parent)
{
    setCheckable(true);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize ToggleSwitch::sizeHint() const
{
    return trackSize.grownBy({focusMargin, focusMargin, focusMargin, focusMargin});
}

QSize ToggleSwitch::minimumSizeHint() const
{
    return sizeHint();
}

bool ToggleSwitch::hitButton(const QPoint &position) const
{
    return rect().contains(position);
}

void ToggleSwitch::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        painter.setOpacity(0.45);

    const QPalette &colors = palette();
    QRectF track(QPointF(0, 0), QSizeF(trackSize));
    track.moveCenter(QRectF(rect()).center());
    const qreal radius = track.height() / 2;
    QPainterPath trackPath;
    trackPath.addRoundedRect(track, radius, radius);

    QColor fill = isChecked()
        ? Colors::color(ColorRole::Accent, colors)
        : Colors::color(ColorRole::Primary, colors, Colors::isDark(colors) ? 0.25 : 0.16);
    if (isDown())
        fill = fill.darker(112);
    painter.fillPath(trackPath, fill);

    if (hasFocus()) {
        painter.setPen(QPen(Colors::color(ColorRole::Accent, colors, 0.6), 2));
        painter.drawPath(trackPath);
    }

    const qreal knobDiameter = track.height() - 2 * knobInset;
    const qreal knobX
        = isChecked() ? track.right() - knobInset - knobDiameter : track.left() + knobInset;
    const QRectF knob(knobX, track.top() + knobInset, knobDiameter, knobDiameter);
    painter.setPen(QPen(QColor(0, 0, 0, 40), 0.5));
    painter.setBrush(Qt::white);
    painter.drawEllipse(knob);
}

} // namespace quorl
