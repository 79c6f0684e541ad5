#include "widgets/spinner.h"

#include "widgets/colors.h"

#include <QPainter>

#include <cmath>

namespace quorl {

namespace {
constexpr int spokes = 12;
constexpr int frameInterval = 80; // ms, about one turn a second
} // namespace

Spinner::Spinner(ControlSize size, QWidget *parent)
    : QWidget(parent)
    , m_size(size)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_timer.setInterval(frameInterval);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_step = (m_step + 1) % spokes;
        update();
    });
}

void Spinner::setControlSize(ControlSize size)
{
    m_size = size;
    updateGeometry();
    update();
}

QSize Spinner::sizeHint() const
{
    const int side = m_size == ControlSize::Small ? 16 : 32;
    return {side, side};
}

void Spinner::showEvent(QShowEvent *event)
{
    m_timer.start();
    QWidget::showEvent(event);
}

void Spinner::hideEvent(QHideEvent *event)
{
    m_timer.stop();
    QWidget::hideEvent(event);
}

void Spinner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal side = std::min(width(), height());
    const qreal outer = side / 2;
    const qreal inner = outer * 0.5;
    const qreal thickness = std::max(1.5, side / 11);
    painter.translate(rect().center() + QPointF(0.5, 0.5));
    for (int i = 0; i < spokes; ++i) {
        // The spoke at the current step is darkest; the ones behind it fade out.
        const int age = (m_step - i + spokes) % spokes;
        const qreal opacity = 0.85 - 0.65 * age / (spokes - 1);
        QPen pen(Colors::color(ColorRole::Primary, palette(), opacity), thickness);
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        const qreal angle = 2 * M_PI * i / spokes - M_PI / 2;
        const QPointF direction(std::cos(angle), std::sin(angle));
        painter.drawLine(direction * inner, direction * (outer - thickness / 2));
    }
}

} // namespace quorl
