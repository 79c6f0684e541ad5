#pragma once

#include "platform/screen/x11connection.h"

#include <QImage>
#include <QRect>

#include <xcb/shm.h>

namespace quorl {

// Reads rectangles of windows and pixmaps into 32-bit images, through a shared memory segment
// where the server offers one (MIT-SHM) and with plain GetImage otherwise.
class X11ImageGrabber
{
public:
    enum class Method { SharedMemory, GetImage };

    // SharedMemory falls back to GetImage when the server cannot attach a segment (a remote
    // display, another IPC namespace).
    explicit X11ImageGrabber(X11Connection &x, Method method = Method::SharedMemory);
    ~X11ImageGrabber();
    X11ImageGrabber(const X11ImageGrabber &) = delete;
    X11ImageGrabber &operator=(const X11ImageGrabber &) = delete;

    Method method() const { return m_method; }

    // Copies `count` pixels making each opaque (`to` may be `from`): depth 24 leaves the top byte
    // undefined, and premultiplied pixels over black are their colour channels as they are.
    static void copyOpaque(uint32_t *to, const uint32_t *from, qsizetype count);
    // Makes every pixel opaque and the image Format_RGB32.
    static void makeOpaque(QImage &image);

    // The rectangle of a drawable of depth 24 (Format_RGB32, but with the top byte undefined: see
    // copyOpaque) or 32 (ARGB32, premultiplied). The image borrows memory that the next grab
    // reuses. Throws X11Error when the server refuses (BadMatch for an unmapped window,
    // BadDrawable for one that is gone).
    QImage grab(xcb_drawable_t drawable, const QRect &rect, int depth);

private:
    bool reserve(size_t bytes);
    void release();

    X11Connection &m_x;
    Method m_method;
    xcb_shm_seg_t m_segment = 0;
    void *m_memory = nullptr;
    size_t m_size = 0;
    X11Connection::Reply<xcb_get_image_reply_t> m_reply;
};

} // namespace quorl
