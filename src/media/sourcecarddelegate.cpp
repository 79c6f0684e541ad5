#include "media/sourcecarddelegate.h"

#include "media/sharesource.h"
#include "media/sharesourcemodel.h"
#include "widgets/colors.h"
#include "widgets/symbols.h"
#include "widgets/typography.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace quorl {

namespace {

constexpr qreal padding = 6;
constexpr qreal stackSpacing = 6;
constexpr qreal cardRadius = 10;
constexpr qreal boxRadius = 8;
constexpr int placeholderSymbolSize = 28;
constexpr qreal badgeInset = 6;
constexpr qreal badgeHorizontalPadding = 6;
constexpr qreal badgeVerticalPadding = 2;
constexpr int iconSize = 16;
constexpr qreal iconSpacing = 6;
constexpr qreal lineSpacing = 1;
constexpr int thumbnailCacheKilobytes = 32 * 1024;

// Titles and names come from other programs: a line break in one must not start a second line,
// a control character would show as a box, and a direction override or isolate could show the
// text reversed.
QString shown(const QString &text)
{
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'\n' || u == u'\r' || u == 0x2028 || u == 0x2029)
            result += u' ';
        else if (c.category() != QChar::Other_Control && !(u >= 0x202a && u <= 0x202e)
                 && !(u >= 0x2066 && u <= 0x2069))
            result += c;
    }
    return result;
}

QPainterPath rounded(const QRectF &rect, qreal radius)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

} // namespace

size_t qHash(const SourceCardDelegate::ThumbnailKey &key, size_t seed) noexcept
{
    return qHashMulti(seed, key.image, key.pixels.width(), key.pixels.height());
}

SourceCardDelegate::SourceCardDelegate(QObject *parent)
    : QAbstractItemDelegate(parent)
    , m_thumbnails(thumbnailCacheKilobytes)
    , m_nameFont(Typography::font(TextStyle::Caption, QFont::Bold))
    , m_titleFont(Typography::font(TextStyle::Caption))
    , m_badgeFont(Typography::font(TextStyle::Caption2, QFont::Bold))
    , m_captionHeight(std::max<qreal>(iconSize,
                                      QFontMetricsF(m_nameFont).height() + lineSpacing
                                          + QFontMetricsF(m_titleFont).height()))
    , m_cardHeight(
          int(std::ceil(padding + thumbnailHeight + stackSpacing + m_captionHeight + padding)))
{
}

void SourceCardDelegate::setCardWidth(int width)
{
    m_cardWidth = width;
}

QSize SourceCardDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const
{
    return {m_cardWidth, m_cardHeight};
}

QRectF SourceCardDelegate::thumbnailBox(const QRectF &card)
{
    return {card.left() + padding, card.top() + padding, card.width() - 2 * padding,
            qreal(thumbnailHeight)};
}

QRectF SourceCardDelegate::fittedThumbnail(const QRectF &box, QSizeF image)
{
    if (image.isEmpty())
        return {};
    image.scale(box.size(), Qt::KeepAspectRatio);
    QRectF fitted(QPointF(), image);
    fitted.moveCenter(box.center());
    return fitted;
}

void SourceCardDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                               const QModelIndex &index) const
{
    const ShareSource source = index.data(ShareSourceModel::SourceRole).value<ShareSource>();
    const bool selected = index.data(ShareSourceModel::SelectedRole).toBool();
    const QPalette &palette = option.palette;
    const QRectF card = option.rect;

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    if (selected)
        painter->fillPath(rounded(card, cardRadius),
                          Colors::color(ColorRole::Accent, palette, 0.08));
    const QRectF box = thumbnailBox(card);
    paintThumbnailBox(painter, palette, box, source, selected);
    const QRectF row(card.left() + padding, box.bottom() + stackSpacing, card.width() - 2 * padding,
                     m_captionHeight);
    paintCaption(painter, palette, row, source);
    painter->restore();
}

void SourceCardDelegate::paintThumbnailBox(QPainter *painter, const QPalette &palette,
                                           const QRectF &box, const ShareSource &source,
                                           bool selected) const
{
    const QPainterPath boxPath = rounded(box, boxRadius);
    painter->fillPath(boxPath, Colors::color(ColorRole::ControlBackground, palette));

    if (source.thumbnail && !source.thumbnail->isNull()) {
        const QRectF fitted = fittedThumbnail(box, source.thumbnail->size());
        painter->drawPixmap(fitted.topLeft(),
                            roundedThumbnail(*source.thumbnail, fitted.size(),
                                             painter->device()->devicePixelRatioF()));
    } else {
        const qreal ratio = painter->device()->devicePixelRatioF();
        const QPixmap symbol = Symbols::pixmap(QStringLiteral("macwindow"),
                                               {placeholderSymbolSize, placeholderSymbolSize},
                                               Colors::color(ColorRole::Tertiary, palette), ratio);
        QRectF target(0, 0, placeholderSymbolSize, placeholderSymbolSize);
        target.moveCenter(box.center());
        painter->drawPixmap(target, symbol, QRectF(symbol.rect()));
    }

    if (source.aiLabel) {
        const QFontMetricsF metrics(m_badgeFont);
        const QString label = shown(*source.aiLabel);
        const qreal height = metrics.height() + 2 * badgeVerticalPadding;
        // A label longer than the box is cut rather than drawn over the card's edge.
        const qreal room = box.width() - 2 * badgeInset - 2 * badgeHorizontalPadding;
        const QString shown = metrics.elidedText(label, Qt::ElideRight, room);
        const qreal width = metrics.horizontalAdvance(shown) + 2 * badgeHorizontalPadding;
        const QRectF badge(box.right() - badgeInset - width, box.top() + badgeInset, width, height);
        painter->fillPath(rounded(badge, height / 2), Colors::color(ColorRole::Blue, palette));
        painter->setFont(m_badgeFont);
        painter->setPen(Colors::color(ColorRole::White, palette));
        painter->drawText(badge, Qt::AlignCenter | Qt::TextSingleLine, shown);
    }

    const QPen outline = selected ? QPen(Colors::color(ColorRole::Accent, palette), 3)
                                  : QPen(Colors::color(ColorRole::Gray, palette, 0.25), 1);
    painter->setPen(outline);
    painter->setBrush(Qt::NoBrush);
    painter->drawPath(boxPath);
}

QPixmap SourceCardDelegate::roundedThumbnail(const QImage &image, QSizeF size, qreal ratio) const
{
    const QSize pixels = (size * ratio).toSize();
    const ThumbnailKey key{image.cacheKey(), pixels};
    if (const QPixmap *cached = m_thumbnails.object(key))
        return *cached;
    // Scaled once and clipped once for as long as the picture is shown, rather than at every
    // paint: a keystroke in the search field repaints every card in view.
    QImage clipped(pixels, QImage::Format_ARGB32_Premultiplied);
    clipped.fill(Qt::transparent);
    QPainter painter(&clipped);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(image.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    painter.drawPath(rounded(QRectF(QPointF(), QSizeF(pixels)), boxRadius * ratio));
    painter.end();
    auto *pixmap = new QPixmap(QPixmap::fromImage(clipped));
    pixmap->setDevicePixelRatio(ratio);
    const QPixmap result = *pixmap;
    m_thumbnails.insert(key, pixmap, int(pixels.width() * pixels.height() * 4 / 1024));
    return result;
}

void SourceCardDelegate::paintCaption(QPainter *painter, const QPalette &palette, const QRectF &row,
                                      const ShareSource &source) const
{
    qreal left = row.left();
    if (source.icon) {
        const QRectF target(left, row.center().y() - iconSize / 2.0, iconSize, iconSize);
        if (const auto *image = std::get_if<QImage>(&*source.icon)) {
            painter->drawImage(target, *image);
        } else {
            const auto &symbol = std::get<ShareSource::Symbol>(*source.icon);
            const QPixmap pixmap = Symbols::pixmap(symbol.name, {iconSize, iconSize},
                                                   Colors::color(ColorRole::Primary, palette),
                                                   painter->device()->devicePixelRatioF());
            painter->drawPixmap(target, pixmap, QRectF(pixmap.rect()));
        }
        left += iconSize + iconSpacing;
    }

    const QFontMetricsF nameMetrics(m_nameFont);
    const QFontMetricsF titleMetrics(m_titleFont);
    const qreal width = std::max<qreal>(0, row.right() - left);
    const qreal block = nameMetrics.height() + lineSpacing + titleMetrics.height();
    const qreal top = row.top() + (row.height() - block) / 2;

    painter->setFont(m_nameFont);
    painter->setPen(Colors::color(ColorRole::Primary, palette));
    painter->drawText(QRectF(left, top, width, nameMetrics.height()),
                      Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      nameMetrics.elidedText(shown(source.appName), Qt::ElideRight, width));
    painter->setFont(m_titleFont);
    painter->setPen(Colors::color(ColorRole::Secondary, palette));
    painter->drawText(
        QRectF(left, top + nameMetrics.height() + lineSpacing, width, titleMetrics.height()),
        Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
        titleMetrics.elidedText(shown(source.title), Qt::ElideRight, width));
}

} // namespace quorl
