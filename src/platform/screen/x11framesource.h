#pragma once

#include <QImage>
#include <QPoint>

#include <xcb/xcb.h>

namespace quorl {

// What a capture or a screenshot reads its pictures from: one window, or one display with some
// windows left out. Lives on the thread that owns its connection.
class X11FrameSource
{
public:
    virtual ~X11FrameSource() = default;

    // Whether a picture can be read now (a window that is unmapped or gone cannot).
    virtual bool isAvailable() const = 0;
    // Whether the source can never show anything again (its window was destroyed).
    virtual bool hasEnded() const = 0;
    // Whether anything was drawn since the last grab(); true when the server cannot tell.
    virtual bool hasChanged() const = 0;
    // The current picture at its own pixel size; the image borrows memory that the next grab
    // reuses. Null when the source became unavailable meanwhile. Throws X11Error on other failures.
    virtual QImage grab() = 0;
    // Takes one event of the connection; answers whether it was the source's.
    virtual bool handle(const xcb_generic_event_t *event) = 0;

    // The window the pointer is located against, and where the picture's top-left corner lies
    // in that window's coordinates.
    virtual xcb_window_t pointerWindow() const = 0;
    virtual QPoint pointerOrigin() const = 0;
};

} // namespace quorl
