#pragma once

#include "platform/screen/x11connection.h"
#include "platform/screen/x11framesource.h"
#include "platform/screen/x11imagegrabber.h"

#include <QSize>

#include <xcb/damage.h>

namespace quorl {

// One window's own content, read from its Composite storage, so a covered window shows itself.
// A capture watches the window (resizes, unmapping, destruction) and its damage; a screenshot
// reads it once.
class X11WindowSource : public X11FrameSource
{
public:
    enum class Mode { Screenshot, Capture };

    // Throws X11Error with a readable text when the window is gone, not on screen, or too large
    // for the server to give it storage of its own (X11Storage::canHold), or when the server has
    // no Composite extension.
    X11WindowSource(X11Connection &x, X11ImageGrabber &grabber, xcb_window_t window, Mode mode);
    ~X11WindowSource() override;

    bool isAvailable() const override { return m_mapped && !m_destroyed && m_redirected; }
    bool hasEnded() const override { return m_destroyed; }
    bool hasChanged() const override { return m_damaged || !m_damage; }
    QImage grab() override;
    bool handle(const xcb_generic_event_t *event) override;
    xcb_window_t pointerWindow() const override { return m_window; }
    QPoint pointerOrigin() const override { return {}; }

private:
    void release();
    // Follows a new size: a window grown too large loses its storage until it fits again.
    void resized(QSize size, int border);
    void nameStorage();
    void freeStorage();

    X11Connection &m_x;
    X11ImageGrabber &m_grabber;
    xcb_window_t m_window;
    xcb_pixmap_t m_pixmap = 0;
    xcb_damage_damage_t m_damage = 0;
    QSize m_size;
    int m_border = 0;
    QSize m_root;
    bool m_redirected = false;
    int m_depth = 24;
    bool m_mapped = true;
    bool m_destroyed = false;
    bool m_damaged = true;
};

} // namespace quorl
