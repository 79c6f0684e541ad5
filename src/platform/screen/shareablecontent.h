#pragma once

#include <QList>
#include <QPoint>
#include <QRectF>
#include <QString>

#include <optional>

namespace quorl {

// The program that owns a window. `identity` is the window's WM_CLASS class exactly as the window
// sets it (what other desktops call the bundle identifier); `name` is the application's display
// name (its desktop entry's Name=, else the class).
struct ScreenApplication
{
    qint64 processId = 0;
    QString identity;
    QString name;

    bool operator==(const ScreenApplication &) const = default;
};

// One top-level window. The frame is in points (device pixels divided by the screen's scale);
// layer 0 is an ordinary application window, anything else floats (docks, menus, kept-above…).
struct ScreenWindow
{
    quint32 id = 0;
    std::optional<QString> title;
    QRectF frame;
    int layer = 0;
    std::optional<ScreenApplication> owningApplication;

    bool operator==(const ScreenWindow &) const = default;
};

// One monitor. `id` stays the same for the life of the display server's session; width and height
// are in points, `origin` is its top-left in the root window's device pixels.
struct ScreenDisplay
{
    quint32 id = 0;
    int width = 0;
    int height = 0;
    QPoint origin;

    bool operator==(const ScreenDisplay &) const = default;
};

// What may be shared right now: windows topmost first, displays in the server's order, and the
// distinct owning applications of the listed windows.
struct ShareableContent
{
    QList<ScreenWindow> windows;
    QList<ScreenDisplay> displays;
    QList<ScreenApplication> applications;
};

} // namespace quorl
