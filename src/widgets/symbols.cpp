#include "widgets/symbols.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <algorithm>

namespace quorl {

namespace {

const QString symbolFolder = QStringLiteral(":/quorl/symbols");

QString pathOf(const QString &name)
{
    return symbolFolder + QLatin1Char('/') + name + QStringLiteral(".svg");
}

// Black ink stays, white paint punches holes: the ink left in a pixel is its coverage minus its
// lightness, which becomes the tint's opacity.
void tint(QImage &image, const QColor &color)
{
    const QRgb rgb = color.rgb();
    const int alpha = color.alpha();
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = line[x];
            const int ink = qAlpha(pixel) - qGreen(pixel);
            line[x] = ink <= 0
                ? 0u
                : qPremultiply(qRgba(qRed(rgb), qGreen(rgb), qBlue(rgb), ink * alpha / 255));
        }
    }
}

} // namespace

QStringList Symbols::names()
{
    QStringList result;
    const QFileInfoList files
        = QDir(symbolFolder).entryInfoList({QStringLiteral("*.svg")}, QDir::Files);
    for (const QFileInfo &file : files)
        result.append(file.completeBaseName());
    result.sort();
    return result;
}

bool Symbols::contains(const QString &name)
{
    static const QStringList known = names();
    return known.contains(name);
}

QPixmap Symbols::pixmap(const QString &name, const QSize &size, const QColor &color,
                        qreal devicePixelRatio)
{
    if (size.isEmpty() || !contains(name))
        return {};
    QSvgRenderer renderer(pathOf(name));
    if (!renderer.isValid())
        return {};

    const QSize pixels = (QSizeF(size) * devicePixelRatio).toSize();
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    const qreal side = std::min(pixels.width(), pixels.height());
    const QRectF target((pixels.width() - side) / 2, (pixels.height() - side) / 2, side, side);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, target);
    }
    tint(image, color);

    QPixmap result = QPixmap::fromImage(image);
    result.setDevicePixelRatio(devicePixelRatio);
    return result;
}

} // namespace quorl
