#include "widgets/photoview.h"

#include "widgets/photoloader.h"

#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <qcoro/qcorofuture.h>

namespace quorl {

PhotoView::PhotoView(int side, QWidget *parent)
    : QWidget(parent)
    , m_side(side)
{
    setFixedSize(side, side);
}

void PhotoView::setShape(Shape shape, qreal cornerRadius)
{
    m_shape = shape;
    m_cornerRadius = cornerRadius;
    m_rendered = {};
    update();
}

void PhotoView::setScaling(Scaling scaling)
{
    m_scaling = scaling;
    m_rendered = {};
    update();
}

void PhotoView::setPlaceholder(RoleColor color)
{
    m_placeholder = color;
    update();
}

void PhotoView::setLoader(PhotoLoader *loader)
{
    m_loader = loader;
}

void PhotoView::setUrl(const QUrl &url)
{
    if (url == m_url)
        return;
    m_url = url;
    const bool hadImage = !m_image.isNull();
    m_image = {};
    m_rendered = {};
    update();
    if (hadImage)
        Q_EMIT imageChanged();
    if (!url.isEmpty())
        load(url);
}

QCoro::Task<> PhotoView::load(QUrl url)
{
    QPointer<PhotoView> self(this);
    PhotoLoader &loader = m_loader ? *m_loader : PhotoLoader::shared();
    const QImage image = co_await loader.load(url);
    if (!self || m_url != url || image.isNull())
        co_return;
    m_image = image;
    m_rendered = {};
    update();
    Q_EMIT imageChanged();
}

QSize PhotoView::sizeHint() const
{
    return {m_side, m_side};
}

QPainterPath PhotoView::shapePath(const QRectF &bounds) const
{
    QPainterPath path;
    if (m_shape == Shape::Circle)
        path.addEllipse(bounds);
    else
        path.addRoundedRect(bounds, m_cornerRadius, m_cornerRadius);
    return path;
}

QImage PhotoView::rendered(const QSize &pixels) const
{
    if (m_rendered.size() == pixels)
        return m_rendered;
    const QImage scaled = m_image.scaled(
        pixels, m_scaling == Scaling::Fill ? Qt::KeepAspectRatioByExpanding : Qt::IgnoreAspectRatio,
        Qt::SmoothTransformation);
    QImage result(pixels, QImage::Format_ARGB32_Premultiplied);
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::Antialiasing);
    // An antialiased mask, then the photo through it, centred so a fill crops evenly.
    painter.fillPath(shapePath(QRectF(QPointF(0, 0), QSizeF(pixels))), Qt::white);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.drawImage(
        QPointF((pixels.width() - scaled.width()) / 2.0, (pixels.height() - scaled.height()) / 2.0),
        scaled);
    painter.end();
    m_rendered = result;
    return m_rendered;
}

void PhotoView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_image.isNull()) {
        painter.fillPath(shapePath(rect()), m_placeholder.resolve(palette()));
        return;
    }
    const qreal ratio = devicePixelRatioF();
    QImage photo = rendered((QSizeF(size()) * ratio).toSize());
    photo.setDevicePixelRatio(ratio);
    painter.drawImage(QPointF(0, 0), photo);
}

} // namespace quorl
