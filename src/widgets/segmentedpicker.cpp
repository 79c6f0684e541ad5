#include "widgets/segmentedpicker.h"

#include "widgets/colors.h"
#include "widgets/typography.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace quorl {

namespace {
constexpr int segmentPadding = 10;
constexpr int verticalPadding = 4;
constexpr int labelSpacing = 8;
constexpr qreal trackRadius = 6;
constexpr int trackInset = 2;
} // namespace

SegmentedPicker::SegmentedPicker(QWidget *parent)
    : QWidget(parent)
{
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setFont(Typography::font(TextStyle::Body));
}

void SegmentedPicker::addSegment(const QString &title, const QVariant &value)
{
    m_segments.append({title, value});
    updateGeometry();
    update();
}

QString SegmentedPicker::segmentTitle(int index) const
{
    return index >= 0 && index < count() ? m_segments[index].title : QString();
}

void SegmentedPicker::setSegmentTitle(int index, const QString &title)
{
    if (index < 0 || index >= count())
        return;
    m_segments[index].title = title;
    updateGeometry();
    update();
}

QVariant SegmentedPicker::segmentValue(int index) const
{
    return index >= 0 && index < count() ? m_segments[index].value : QVariant();
}

void SegmentedPicker::setLabel(const QString &label)
{
    m_label = label;
    setAccessibleName(label);
    updateGeometry();
    update();
}

void SegmentedPicker::setLabelVisible(bool visible)
{
    m_labelVisible = visible;
    updateGeometry();
    update();
}

void SegmentedPicker::setCurrentIndex(int index)
{
    m_currentIndex = index >= 0 && index < count() ? index : -1;
    update();
    Q_EMIT currentIndexChanged(m_currentIndex);
}

QVariant SegmentedPicker::currentValue() const
{
    return segmentValue(m_currentIndex);
}

void SegmentedPicker::setCurrentValue(const QVariant &value)
{
    int index = -1;
    for (int i = 0; i < count() && index < 0; ++i) {
        if (m_segments[i].value == value)
            index = i;
    }
    setCurrentIndex(index);
}

QRect SegmentedPicker::labelRect() const
{
    if (!m_labelVisible || m_label.isEmpty())
        return {};
    const int width = int(std::ceil(QFontMetricsF(font()).horizontalAdvance(m_label)));
    return {0, 0, width, height()};
}

QRect SegmentedPicker::trackRect() const
{
    const QRect label = labelRect();
    const int left = label.isNull() ? 0 : label.right() + 1 + labelSpacing;
    return QRect(left, 0, width() - left, height());
}

int SegmentedPicker::segmentWidth() const
{
    const QFontMetricsF metrics(font());
    qreal widest = 0;
    for (const Segment &segment : m_segments)
        widest = std::max(widest, metrics.horizontalAdvance(segment.title));
    return int(std::ceil(widest)) + 2 * segmentPadding;
}

QRect SegmentedPicker::segmentRect(int index) const
{
    if (index < 0 || index >= count())
        return {};
    const QRect track = trackRect().adjusted(trackInset, trackInset, -trackInset, -trackInset);
    // Segments share the track equally, like the platform's segmented control.
    const int left = track.left() + track.width() * index / count();
    const int right = track.left() + track.width() * (index + 1) / count();
    return QRect(left, track.top(), right - left, track.height());
}

int SegmentedPicker::segmentAt(const QPoint &position) const
{
    for (int i = 0; i < count(); ++i) {
        if (segmentRect(i).contains(position))
            return i;
    }
    return -1;
}

QSize SegmentedPicker::sizeHint() const
{
    const QFontMetricsF metrics(font());
    int width = segmentWidth() * int(std::max<qsizetype>(1, m_segments.size())) + 2 * trackInset;
    if (m_labelVisible && !m_label.isEmpty())
        width += int(std::ceil(metrics.horizontalAdvance(m_label))) + labelSpacing;
    return {width, int(std::ceil(metrics.height())) + 2 * (verticalPadding + trackInset)};
}

QSize SegmentedPicker::minimumSizeHint() const
{
    return sizeHint();
}

void SegmentedPicker::pick(int index)
{
    setCurrentIndex(index);
    Q_EMIT activated(m_currentIndex);
}

void SegmentedPicker::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    m_pressedIndex = segmentAt(event->position().toPoint());
    update();
}

void SegmentedPicker::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    const int pressed = m_pressedIndex;
    m_pressedIndex = -1;
    update();
    if (pressed >= 0 && segmentAt(event->position().toPoint()) == pressed)
        pick(pressed);
}

void SegmentedPicker::keyPressEvent(QKeyEvent *event)
{
    if (count() == 0) {
        QWidget::keyPressEvent(event);
        return;
    }
    const bool leftToRight = layoutDirection() == Qt::LeftToRight;
    int target = -2;
    switch (event->key()) {
    case Qt::Key_Left:
        target = leftToRight ? m_currentIndex - 1 : m_currentIndex + 1;
        break;
    case Qt::Key_Right:
        target = leftToRight ? m_currentIndex + 1 : m_currentIndex - 1;
        break;
    case Qt::Key_Home:
        target = 0;
        break;
    case Qt::Key_End:
        target = count() - 1;
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    // From "no segment" either arrow enters at its own end.
    if (m_currentIndex < 0 && (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right))
        target = (event->key() == Qt::Key_Right) == leftToRight ? 0 : count() - 1;
    if (target >= 0 && target < count() && target != m_currentIndex)
        pick(target);
}

void SegmentedPicker::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        painter.setOpacity(0.45);
    const QPalette &colors = palette();
    const bool dark = Colors::isDark(colors);
    painter.setFont(font());

    const QRect label = labelRect();
    if (!label.isNull()) {
        painter.setPen(Colors::color(ColorRole::Primary, colors));
        painter.drawText(label, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_label);
    }

    const QRectF track = QRectF(trackRect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath trackPath;
    trackPath.addRoundedRect(track, trackRadius, trackRadius);
    painter.fillPath(trackPath, Colors::color(ColorRole::Primary, colors, dark ? 0.1 : 0.07));
    if (hasFocus()) {
        painter.setPen(QPen(Colors::color(ColorRole::Accent, colors, 0.6), 2));
        painter.drawPath(trackPath);
    }

    for (int i = 0; i < count(); ++i) {
        const QRectF segment = segmentRect(i);
        const bool selected = i == m_currentIndex;
        if (selected) {
            QPainterPath chip;
            chip.addRoundedRect(segment, trackRadius - trackInset, trackRadius - trackInset);
            painter.fillPath(chip,
                             dark ? Colors::color(ColorRole::Primary, colors, 0.24)
                                  : Colors::color(ColorRole::ControlBackground, colors));
            painter.setPen(QPen(Colors::color(ColorRole::Primary, colors, dark ? 0.08 : 0.16), 1));
            painter.drawPath(chip);
        } else if (i == m_pressedIndex) {
            QPainterPath chip;
            chip.addRoundedRect(segment, trackRadius - trackInset, trackRadius - trackInset);
            painter.fillPath(chip, Colors::color(ColorRole::Primary, colors, 0.08));
        }
        // A thin divider between two segments that are both unselected.
        if (i > 0 && !selected && i - 1 != m_currentIndex) {
            painter.setPen(QPen(Colors::color(ColorRole::Primary, colors, 0.15), 1));
            const qreal x = std::round(segment.left()) + 0.5;
            painter.drawLine(QPointF(x, segment.top() + 4), QPointF(x, segment.bottom() - 4));
        }
        painter.setPen(Colors::color(ColorRole::Primary, colors));
        const QString title = QFontMetrics(font()).elidedText(m_segments[i].title, Qt::ElideRight,
                                                              int(segment.width()) - 4);
        painter.drawText(segment, Qt::AlignCenter | Qt::TextSingleLine, title);
    }
}

} // namespace quorl
