#pragma once

#include <QColor>
#include <QList>
#include <QRect>
#include <QString>

#include <xcb/xcb.h>

#include <optional>

namespace quorl::test {

// What a person does on the X display, from a connection of its own: finds the windows of a
// program by their class, and clicks and types through the XTEST extension, so the events reach
// the program exactly as a real pointer's and keyboard's would. Needs a running X server.
class X11Desktop
{
public:
    struct Window
    {
        xcb_window_t id = 0;
        QRect geometry; // in root coordinates
        bool overrideRedirect = false; // popups and menus
    };

    X11Desktop();
    ~X11Desktop();
    X11Desktop(const X11Desktop &) = delete;
    X11Desktop &operator=(const X11Desktop &) = delete;

    // The viewable windows whose WM_CLASS class part is `className`, at any depth of the tree
    // (menus and popups included).
    QList<Window> viewableWindows(const QString &className) const;

    void click(QPoint at, int button = 1);
    // A drag in parts: the pointer goes to a place, the button goes down, the pointer moves, the
    // button comes up. Each returns once the X server has taken it.
    void moveTo(QPoint at);
    void press(int button = 1);
    void release(int button = 1);
    // What the screen shows at `at` (root coordinates), as 0xRRGGBB.
    QRgb shownAt(QPoint at) const;
    // A key by its keysym (XK_Down, XK_Return…), pressed and released.
    void pressKey(quint32 keysym);

private:
    void walk(xcb_window_t window, const QString &className, QList<Window> &found) const;
    std::optional<QString> classOf(xcb_window_t window) const;
    QRect rootGeometry(xcb_window_t window) const;
    quint8 keycodeOf(quint32 keysym) const;
    void fake(quint8 type, quint8 detail);
    void sync() const;

    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_root = 0;
};

} // namespace quorl::test
