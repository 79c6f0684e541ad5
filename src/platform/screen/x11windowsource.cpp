#include "platform/screen/x11windowsource.h"

#include "platform/screen/x11storage.h"

#include <xcb/composite.h>

namespace quorl {

namespace {

constexpr char gone[] = "the window is gone";
constexpr char hidden[] = "the window is not on screen (minimised or on another desktop)";

QSize outerSize(QSize size, int border)
{
    return size + QSize(2 * border, 2 * border);
}

[[noreturn]] void rethrowReadable(const X11Error &error)
{
    if (error.code() == XCB_WINDOW || error.code() == XCB_DRAWABLE)
        throw X11Error(gone, error.code());
    if (error.code() == XCB_MATCH)
        throw X11Error(hidden, error.code());
    throw error;
}

} // namespace

X11WindowSource::X11WindowSource(X11Connection &x, X11ImageGrabber &grabber, xcb_window_t window,
                                 Mode mode)
    : m_x(x)
    , m_grabber(grabber)
    , m_window(window)
{
    if (!m_x.has(X11Connection::Extension::Composite, 0, 2))
        throw X11Error("the X server does not offer the Composite extension");
    try {
        // Watch first, so an unmapping right after the check still reaches us.
        if (mode == Mode::Capture) {
            const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
            m_x.check(
                xcb_change_window_attributes_checked(m_x.get(), m_window, XCB_CW_EVENT_MASK, &mask),
                "watching the window");
        }
        auto attributes
            = m_x.reply(xcb_get_window_attributes_reply,
                        xcb_get_window_attributes(m_x.get(), m_window), "reading the window");
        if (attributes->map_state != XCB_MAP_STATE_VIEWABLE)
            throw X11Error(hidden, XCB_MATCH);
        const auto geometryCookie = xcb_get_geometry(m_x.get(), m_window);
        const auto rootCookie = xcb_get_geometry(m_x.get(), m_x.root());
        auto geometry
            = m_x.reply(xcb_get_geometry_reply, geometryCookie, "reading the window's size");
        auto root = m_x.reply(xcb_get_geometry_reply, rootCookie, "reading the screen's size");
        m_size = QSize(geometry->width, geometry->height);
        m_border = geometry->border_width;
        m_depth = geometry->depth;
        m_root = QSize(root->width, root->height);
        const QSize outer = outerSize(m_size, m_border);
        if (!X11Storage::canHold(outer, m_root))
            throw X11Error("the window is too large to share (" + std::to_string(outer.width())
                           + " × " + std::to_string(outer.height()) + " pixels)");
        // Automatic redirection keeps the screen as it is and gives the window storage of its own.
        // A capture reads again whenever the program paints what the redirection exposed; a
        // screenshot waits for that painting once.
        if (mode == Mode::Capture)
            m_x.check(xcb_composite_redirect_window_checked(m_x.get(), m_window,
                                                            XCB_COMPOSITE_REDIRECT_AUTOMATIC),
                      "redirecting the window");
        else if (!X11Storage::redirectAndSettle(m_x, {m_window}).isEmpty())
            throw X11Error(gone, XCB_WINDOW);
        m_redirected = true;
        if (mode == Mode::Capture && m_x.has(X11Connection::Extension::Damage)) {
            m_damage = xcb_generate_id(m_x.get());
            m_x.check(xcb_damage_create_checked(m_x.get(), m_damage, m_window,
                                                XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY),
                      "watching the window's drawing");
        }
        nameStorage();
    } catch (const X11Error &error) {
        release();
        rethrowReadable(error);
    }
}

X11WindowSource::~X11WindowSource()
{
    release();
}

void X11WindowSource::release()
{
    freeStorage();
    // Leave the window as we found it; errors (the window is gone) do not matter here.
    auto discard = [&](xcb_void_cookie_t cookie) { xcb_discard_reply(m_x.get(), cookie.sequence); };
    if (m_damage)
        discard(xcb_damage_destroy_checked(m_x.get(), m_damage));
    m_damage = 0;
    if (!m_destroyed && m_redirected) {
        discard(xcb_composite_unredirect_window_checked(m_x.get(), m_window,
                                                        XCB_COMPOSITE_REDIRECT_AUTOMATIC));
        m_redirected = false;
    }
    if (!m_destroyed) {
        const uint32_t none = 0;
        discard(
            xcb_change_window_attributes_checked(m_x.get(), m_window, XCB_CW_EVENT_MASK, &none));
    }
    xcb_flush(m_x.get());
}

void X11WindowSource::resized(QSize size, int border)
{
    m_size = size;
    m_border = border;
    freeStorage();
    m_damaged = true;
    // The server made the grown window's storage as it resized it: giving that up frees the
    // server's memory, and the window is redirected again once it fits. Frames pause meanwhile.
    const bool fits = X11Storage::canHold(outerSize(m_size, m_border), m_root);
    if (fits == m_redirected)
        return;
    if (fits)
        xcb_composite_redirect_window(m_x.get(), m_window, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    else
        xcb_composite_unredirect_window(m_x.get(), m_window, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    // A capture reads nothing while the window does not fit, so nothing else sends this soon.
    xcb_flush(m_x.get());
    m_redirected = fits;
}

void X11WindowSource::nameStorage()
{
    freeStorage();
    // The server gives a window new storage each time it is mapped or resized.
    const xcb_pixmap_t pixmap = xcb_generate_id(m_x.get());
    m_x.check(xcb_composite_name_window_pixmap_checked(m_x.get(), m_window, pixmap),
              "naming the window's storage");
    m_pixmap = pixmap;
}

void X11WindowSource::freeStorage()
{
    if (!m_pixmap)
        return;
    xcb_discard_reply(m_x.get(), xcb_free_pixmap_checked(m_x.get(), m_pixmap).sequence);
    m_pixmap = 0;
}

QImage X11WindowSource::grab()
{
    if (!isAvailable())
        return {};
    // Clearing the damage before reading: whatever is drawn meanwhile shows in the next frame.
    if (m_damage)
        xcb_damage_subtract(m_x.get(), m_damage, XCB_NONE, XCB_NONE);
    m_damaged = false;
    try {
        if (!m_pixmap)
            nameStorage();
        return m_grabber.grab(m_pixmap, QRect(QPoint(m_border, m_border), m_size), m_depth);
    } catch (const X11Error &error) {
        freeStorage();
        rethrowReadable(error);
    }
}

bool X11WindowSource::handle(const xcb_generic_event_t *event)
{
    const uint8_t type = event->response_type & ~0x80;
    if (m_damage && type == m_x.firstEvent(X11Connection::Extension::Damage) + XCB_DAMAGE_NOTIFY) {
        const auto *notify = reinterpret_cast<const xcb_damage_notify_event_t *>(event);
        if (notify->damage != m_damage)
            return false;
        m_damaged = true;
        return true;
    }
    switch (type) {
    case XCB_CONFIGURE_NOTIFY: {
        const auto *configure = reinterpret_cast<const xcb_configure_notify_event_t *>(event);
        if (configure->window != m_window)
            return false;
        const QSize size(configure->width, configure->height);
        if (size != m_size || configure->border_width != m_border)
            resized(size, configure->border_width);
        return true;
    }
    case XCB_MAP_NOTIFY:
        if (reinterpret_cast<const xcb_map_notify_event_t *>(event)->window != m_window)
            return false;
        m_mapped = true;
        m_damaged = true;
        freeStorage();
        return true;
    case XCB_UNMAP_NOTIFY:
        if (reinterpret_cast<const xcb_unmap_notify_event_t *>(event)->window != m_window)
            return false;
        m_mapped = false;
        freeStorage();
        return true;
    case XCB_DESTROY_NOTIFY:
        if (reinterpret_cast<const xcb_destroy_notify_event_t *>(event)->window != m_window)
            return false;
        m_destroyed = true;
        freeStorage();
        return true;
    default:
        return false;
    }
}

} // namespace quorl
