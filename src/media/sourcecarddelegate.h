#pragma once

#include <QAbstractItemDelegate>
#include <QCache>
#include <QFont>
#include <QPixmap>
#include <QSize>

namespace quorl {

struct ShareSource;

// Paints the card of one share source in the picker's grid: the thumbnail box with the picture
// (or a window symbol), the AI badge and the outline, and under it the application's icon, name
// and the source's title; the whole card is tinted when selected. Reads ShareSourceModel's roles.
class SourceCardDelegate : public QAbstractItemDelegate
{
    Q_OBJECT
public:
    static constexpr int thumbnailHeight = 130;

    explicit SourceCardDelegate(QObject *parent = nullptr);

    int cardWidth() const { return m_cardWidth; }
    // The grid decides the width; the height follows from the caption's fonts.
    void setCardWidth(int width);
    int cardHeight() const { return m_cardHeight; }

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // Where the parts of a card at `card` lie, for painting and for the tests.
    static QRectF thumbnailBox(const QRectF &card);
    static QRectF fittedThumbnail(const QRectF &box, QSizeF image);

    // A thumbnail scaled to the pixels it covers, with its corners rounded.
    struct ThumbnailKey
    {
        qint64 image;
        QSize pixels;

        bool operator==(const ThumbnailKey &) const = default;
    };

private:
    QPixmap roundedThumbnail(const QImage &image, QSizeF size, qreal ratio) const;
    void paintThumbnailBox(QPainter *painter, const QPalette &palette, const QRectF &box,
                           const ShareSource &source, bool selected) const;
    void paintCaption(QPainter *painter, const QPalette &palette, const QRectF &row,
                      const ShareSource &source) const;

    mutable QCache<ThumbnailKey, QPixmap> m_thumbnails;
    int m_cardWidth = 240;
    // The caption's fonts, taken from the application font when the grid is made.
    const QFont m_nameFont;
    const QFont m_titleFont;
    const QFont m_badgeFont;
    const qreal m_captionHeight;
    const int m_cardHeight;
};

size_t qHash(const SourceCardDelegate::ThumbnailKey &key, size_t seed = 0) noexcept;

} // namespace quorl
