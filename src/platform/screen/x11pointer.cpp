#include "platform/screen/x11pointer.h"

#include <QPainter>

#include <xcb/xfixes.h>

#include <cstring>

namespace quorl {

X11Pointer::X11Pointer(X11Connection &x)
    : m_x(x)
    , m_available(x.has(X11Connection::Extension::XFixes, 2))
{
    if (m_available)
        xcb_xfixes_select_cursor_input(m_x.get(), m_x.root(),
                                       XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR);
}

bool X11Pointer::handle(const xcb_generic_event_t *event)
{
    if (!m_available
        || (event->response_type & ~0x80)
            != m_x.firstEvent(X11Connection::Extension::XFixes) + XCB_XFIXES_CURSOR_NOTIFY)
        return false;
    m_shapeStale = true;
    return true;
}

bool X11Pointer::update(xcb_window_t window, QPoint origin)
{
    if (!m_available)
        return false;
    const bool shapeChanged = m_shapeStale;
    if (m_shapeStale)
        readShape();
    auto reply = m_x.tryReply(xcb_query_pointer_reply, xcb_query_pointer(m_x.get(), window));
    std::optional<QPoint> position;
    if (reply && reply->same_screen)
        position = QPoint(reply->win_x, reply->win_y) - origin;
    const bool moved = position != m_position;
    m_position = position;
    return moved || (shapeChanged && m_position);
}

void X11Pointer::readShape()
{
    m_shapeStale = false;
    auto reply = m_x.tryReply(xcb_xfixes_get_cursor_image_reply,
                              xcb_xfixes_get_cursor_image(m_x.get()));
    if (!reply || reply->width == 0 || reply->height == 0
        || xcb_xfixes_get_cursor_image_cursor_image_length(reply.get())
            < int(reply->width) * int(reply->height)) {
        m_shape = QImage();
        return;
    }
    // Cursor pixels are premultiplied ARGB, one 32-bit value each.
    m_shape = QImage(reply->width, reply->height, QImage::Format_ARGB32_Premultiplied);
    const uint32_t *pixels = xcb_xfixes_get_cursor_image_cursor_image(reply.get());
    for (int y = 0; y < reply->height; ++y)
        std::memcpy(m_shape.scanLine(y), pixels + y * reply->width, size_t(reply->width) * 4);
    m_hotspot = QPoint(std::min<int>(reply->xhot, reply->width - 1),
                       std::min<int>(reply->yhot, reply->height - 1));
}

QRectF X11Pointer::target(qreal scale, QPoint offset) const
{
    const QPointF topLeft = QPointF(*m_position - m_hotspot) * scale + offset;
    return QRectF(topLeft, QSizeF(m_shape.size()) * scale);
}

QRect X11Pointer::area(QSize frame, qreal scale, QPoint offset) const
{
    if (!m_position || m_shape.isNull())
        return {};
    return target(scale, offset).toAlignedRect() & QRect(QPoint(), frame);
}

void X11Pointer::draw(QImage &frame, qreal scale, QPoint offset) const
{
    if (area(frame.size(), scale, offset).isEmpty())
        return;
    QPainter painter(&frame);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target(scale, offset), m_shape);
}

} // namespace quorl
