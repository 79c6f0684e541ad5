#pragma once

#include "platform/screen/x11connection.h"

#include <QImage>
#include <QPoint>
#include <QRect>

#include <optional>

namespace quorl {

// The mouse pointer as a capture draws it into its frames: its shape from XFixes (read again only
// when the shape changes) and its position, asked once a frame. Without XFixes nothing is drawn.
class X11Pointer
{
public:
    explicit X11Pointer(X11Connection &x);

    // Takes a cursor-change event; answers whether it was one.
    bool handle(const xcb_generic_event_t *event);
    // Reads where the pointer is, against `window` with the picture's corner at `origin`;
    // answers whether its position or shape changed since the last update.
    bool update(xcb_window_t window, QPoint origin);
    // The part of a frame the pointer covers when the frame shows the picture scaled by `scale`
    // and placed at `offset`; empty when the pointer is elsewhere.
    QRect area(QSize frame, qreal scale, QPoint offset) const;
    // Draws the pointer into such a frame.
    void draw(QImage &frame, qreal scale, QPoint offset) const;

private:
    void readShape();
    QRectF target(qreal scale, QPoint offset) const;

    X11Connection &m_x;
    bool m_available = false;
    bool m_shapeStale = true;
    QImage m_shape;
    QPoint m_hotspot;
    std::optional<QPoint> m_position;
};

} // namespace quorl
