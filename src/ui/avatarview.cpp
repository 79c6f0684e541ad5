#include "ui/avatarview.h"

#include "widgets/colors.h"
#include "widgets/photoloader.h"

#include <QContextMenuEvent>
#include <QLineF>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QtMath>

#include <qcoro/qcorofuture.h>

namespace quorl {

AvatarView::AvatarView(QWidget *parent)
    : QWidget(parent)
{
    setFixedSize(side, side);
}

void AvatarView::setRing(Ring ring)
{
    m_ring = ring;
    update();
}

QColor AvatarView::ringColor(Ring ring, const QPalette &palette)
{
    switch (ring) {
    case Ring::SignedOut:
        return QColor::fromRgbF(0.75, 0.75, 0.75);
    case Ring::Offline:
        return Colors::color(ColorRole::Orange, palette);
    case Ring::Unavailable:
        return QColor::fromRgbF(0.55, 0.55, 0.55);
    case Ring::Available:
        return Colors::color(ColorRole::Green, palette);
    case Ring::Busy:
        return Colors::color(ColorRole::Blue, palette);
    }
    return {};
}

void AvatarView::setPhotoUrl(const QUrl &url)
{
    if (url == m_url)
        return;
    m_url = url;
    const bool hadPhoto = !m_photo.isNull();
    m_photo = {};
    update();
    if (hadPhoto)
        Q_EMIT photoChanged();
    if (!url.isEmpty())
        load(url);
}

QCoro::Task<> AvatarView::load(QUrl url)
{
    QPointer<AvatarView> self(this);
    const QImage image = co_await PhotoLoader::shared().load(url);
    if (!self || m_url != url || image.isNull())
        co_return;
    m_photo = image;
    update();
    Q_EMIT photoChanged();
}

QSize AvatarView::sizeHint() const
{
    return {side, side};
}

// The inside of the circle: the photo stretched over `r`, or the gradient with the emblem,
// antialiased at the circle's edge and transparent outside it.
QImage AvatarView::face(const QRectF &r) const
{
    const qreal ratio = devicePixelRatioF();
    QImage layer((QSizeF(size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(ratio);
    layer.fill(Qt::transparent);
    QPainter painter(&layer);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setPen(Qt::NoPen);
    QPainterPath oval;
    oval.addEllipse(r);
    painter.fillPath(oval, Qt::white);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    if (!m_photo.isNull()) {
        painter.drawImage(r, m_photo);
        return layer;
    }

    // Lighter at the upper left, darker at the lower right: the gradient line runs at 60° below
    // the x axis across the whole square.
    const qreal angle = qDegreesToRadians(60.0);
    const QPointF direction(qCos(angle), qSin(angle));
    const qreal reach = (r.width() * qCos(angle) + r.height() * qSin(angle)) / 2;
    QLinearGradient gradient(r.center() - direction * reach, r.center() + direction * reach);
    gradient.setColorAt(0, QColor::fromRgbF(0.12, 0.36, 1.0));
    gradient.setColorAt(1, QColor::fromRgbF(0.04, 0.18, 0.54));
    painter.fillRect(r, gradient);

    // The emblem: a lighthouse. Heights count up from the bottom of `r`.
    painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
    const qreal w = r.width();
    const qreal midX = r.center().x();
    const auto at = [&](qreal dx, qreal up) { return QPointF(midX + dx * w, r.bottom() - up * w); };
    const QPointF tower[] = {at(-0.13, 0.28), at(0.13, 0.28), at(0.07, 0.7), at(-0.07, 0.7)};
    painter.setBrush(Qt::white);
    painter.drawPolygon(tower, 4);
    painter.fillRect(QRectF(at(-0.105, 0.46), QSizeF(0.21 * w, 0.1 * w)),
                     QColor::fromRgbF(1.0, 0.3, 0.3));
    painter.setBrush(QColor::fromRgbF(1.0, 0.85, 0.3));
    painter.drawEllipse(QRectF(at(-0.07, 0.84), QSizeF(0.14 * w, 0.14 * w)));
    return layer;
}

void AvatarView::paintEvent(QPaintEvent *)
{
    const QRectF r = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    const QColor ring = ringColor(m_ring, palette());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A window cut to the circle shows its edge pixels whole: in the ring's colour, not the
    // window's background, they keep the ring's outline clean.
    if (!window()->mask().isEmpty())
        painter.fillRect(rect(), ring);
    painter.drawImage(QPointF(0, 0), face(r));
    painter.setPen(QPen(ring, ringWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(r);
}

void AvatarView::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    if (event->button() == Qt::RightButton) {
        Q_EMIT menuRequested(this);
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    m_dragStart = event->scenePosition();
    m_dragged = false;
}

void AvatarView::mouseMoveEvent(QMouseEvent *event)
{
    event->accept();
    if (!m_dragStart)
        return;
    if (!m_dragged) {
        if (QLineF(*m_dragStart, event->scenePosition()).length() <= dragThreshold)
            return;
        m_dragged = true;
    }
    follow(event->globalPosition());
}

// Moved by hand: some window managers report a stale position after a move of their own. The
// place comes from the pointer alone, never from the window's own idea of where it is, which lags
// behind the window system's answers to earlier moves.
QPoint AvatarView::follow(const QPointF &global)
{
    const QPoint origin = (global - *m_dragStart).toPoint();
    window()->move(origin);
    return origin;
}

void AvatarView::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    if (event->button() != Qt::LeftButton)
        return;
    const bool dragged = m_dragged;
    const QPoint origin = dragged ? follow(event->globalPosition()) : QPoint();
    m_dragStart.reset();
    m_dragged = false;
    if (dragged)
        Q_EMIT dragEnded(origin);
    else
        Q_EMIT clicked();
}

// The right press already asked for the status menu; no other menu opens.
void AvatarView::contextMenuEvent(QContextMenuEvent *event)
{
    event->accept();
}

} // namespace quorl
