#pragma once

#include "widgets/colors.h"

#include <QImage>
#include <QUrl>
#include <QWidget>

#include <qcoro/qcorotask.h>

namespace quorl {

class PhotoLoader;

// A photo from a URL at a fixed size, clipped to a circle or a rounded square. The shape is
// filled with the placeholder colour while the photo loads, without a URL and after a failure.
// Only the answer for the current URL is ever shown: a slow download for an earlier URL never
// replaces a newer photo.
class PhotoView : public QWidget
{
    Q_OBJECT
public:
    enum class Shape { Circle, RoundedSquare };
    enum class Scaling {
        Fill, // aspect kept, the excess cropped
        Stretch, // aspect ignored
    };

    explicit PhotoView(int side = 40, QWidget *parent = nullptr);

    void setShape(Shape shape, qreal cornerRadius = 8);
    void setScaling(Scaling scaling);
    void setPlaceholder(RoleColor color);
    // Downloads through `loader` instead of the shared one; it must outlive this view.
    void setLoader(PhotoLoader *loader);

    QUrl url() const { return m_url; }
    // Setting the URL it already has changes nothing; any other URL (an empty one included)
    // shows the placeholder until its photo arrives.
    void setUrl(const QUrl &url);
    // The photo shown; null while the placeholder is.
    QImage image() const { return m_image; }

    QSize sizeHint() const override;

Q_SIGNALS:
    void imageChanged();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QCoro::Task<> load(QUrl url);
    QPainterPath shapePath(const QRectF &bounds) const;
    QImage rendered(const QSize &pixels) const;

    int m_side;
    Shape m_shape = Shape::Circle;
    qreal m_cornerRadius = 8;
    Scaling m_scaling = Scaling::Fill;
    RoleColor m_placeholder{ColorRole::Blue, 0.3};
    PhotoLoader *m_loader = nullptr;
    QUrl m_url;
    QImage m_image;
    mutable QImage m_rendered; // the photo at the last painted size, clipped
};

} // namespace quorl
