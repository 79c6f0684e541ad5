#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QPointF>
#include <QUrl>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

namespace quorl {

// The round face of the floating avatar: the member's (or partner's) photo, or the built-in
// emblem on a blue gradient while there is none, clipped to a circle inside a ring whose colour
// tells the state. It turns the mouse into three gestures: a click, a drag that moves the window
// by hand, and a right press that asks for the status menu. It knows nothing of the state object.
class AvatarView : public QWidget
{
    Q_OBJECT
public:
    enum class Ring { SignedOut, Offline, Unavailable, Available, Busy };
    Q_ENUM(Ring)

    static constexpr int side = 56;
    static constexpr qreal inset = 3;
    static constexpr qreal ringWidth = 3;
    // A press becomes a drag once the pointer is farther than this from where it went down.
    static constexpr qreal dragThreshold = 3.0;

    explicit AvatarView(QWidget *parent = nullptr);

    Ring ring() const { return m_ring; }
    // Redraws with the new colour.
    void setRing(Ring ring);
    static QColor ringColor(Ring ring, const QPalette &palette);

    QUrl photoUrl() const { return m_url; }
    // A different URL (none included) shows the emblem until its photo arrives; the same URL
    // again changes nothing. Only the photo of the newest URL is ever shown.
    void setPhotoUrl(const QUrl &url);
    // The photo drawn; null while the emblem is.
    QImage photo() const { return m_photo; }

    QSize sizeHint() const override;

Q_SIGNALS:
    void clicked();
    // The drag left the window with its top-left at `origin`; the window's own position may lag
    // behind while the window system catches up.
    void dragEnded(const QPoint &origin);
    // A right press: the status menu belongs at `sender`, this view.
    void menuRequested(QWidget *sender);
    void photoChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    QCoro::Task<> load(QUrl url);
    QImage face(const QRectF &r) const;
    // Moves the window so the pointer at `global` holds the spot the press took.
    QPoint follow(const QPointF &global);

    Ring m_ring = Ring::SignedOut;
    QUrl m_url;
    QImage m_photo;
    // Where the last left press went down, in window coordinates; none while no button is down.
    std::optional<QPointF> m_dragStart;
    bool m_dragged = false;
};

} // namespace quorl
