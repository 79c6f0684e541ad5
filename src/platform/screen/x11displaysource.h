#pragma once

#include "platform/screen/capturestream.h"
#include "platform/screen/x11connection.h"
#include "platform/screen/x11framesource.h"
#include "platform/screen/x11imagegrabber.h"

#include <QHash>
#include <QList>
#include <QRect>
#include <QRegion>
#include <QSet>

#include <xcb/damage.h>

namespace quorl {

// One monitor's area of the screen with the windows of some applications left out: where such a
// window lies, the picture is painted again from the other windows' own storage (Composite), in
// stacking order over the desktop background, so what lies behind it shows. With no such window
// on the monitor the screen is read as it is.
class X11DisplaySource : public X11FrameSource
{
public:
    enum class Mode { Screenshot, Capture };

    // Throws X11Error with a readable text when the display is gone or the server has no
    // Composite extension. Windows of this process are left out as well.
    X11DisplaySource(X11Connection &x, X11ImageGrabber &grabber,
                     const DisplayCaptureContent &content, Mode mode);
    ~X11DisplaySource() override;

    bool isAvailable() const override { return true; }
    bool hasEnded() const override { return false; }
    bool hasChanged() const override { return m_damaged || !m_damage; }
    QImage grab() override;
    bool handle(const xcb_generic_event_t *event) override;
    xcb_window_t pointerWindow() const override { return m_x.root(); }
    QPoint pointerOrigin() const override { return m_rect.topLeft(); }

    // The monitor's area in root pixels.
    QRect area() const { return m_rect; }

private:
    // A child of the root: a window manager's frame, or a window that manages itself (menus,
    // tooltips, docks).
    struct TopLevel
    {
        xcb_window_t window = 0;
        QRect rect; // with the border, in root pixels
        int border = 0;
        int depth = 24;
        bool excluded = false;
        // Too large for storage of its own (X11Storage::canHold): never redirected, so never
        // painted where a left-out window lies.
        bool tooLarge = false;
        bool redirected = false;
        xcb_pixmap_t pixmap = 0;
        // A capture's record of the window's own drawing, which may be hidden on screen.
        xcb_damage_damage_t damage = 0;
        // Where the storage a capture gave the window still holds what the screen showed when it
        // was made (left-out windows over it included) because the program has not painted there
        // since; relative to `rect`.
        QRegion unpainted;
    };
    struct Owner
    {
        QString wmClass;
        qint64 processId = 0;
        xcb_window_t client = 0;
        xcb_window_t transientFor = 0;
    };

    void restack();
    // The part of the window at `index` in the stack that left-out windows above it cover,
    // relative to its rect.
    QRegion coveredByExcluded(qsizetype index) const;

    Owner ownerOf(xcb_window_t topLevel);
    xcb_window_t clientOf(xcb_window_t topLevel);
    void paintHidden(QImage &image, const QRegion &hidden);
    // Where each window shows, in root pixels: its storage outside that holds stale pixels.
    QList<QRegion> boundingShapes(const QList<const TopLevel *> &topLevels);
    bool nameStorage(TopLevel &topLevel);
    void freeStorage(TopLevel &topLevel);
    void forget(TopLevel &topLevel);

    X11Connection &m_x;
    X11ImageGrabber &m_grabber;
    X11ImageGrabber m_pieces;
    Mode m_mode;
    QRect m_rect;
    QStringList m_excludedIdentities;
    qint64 m_ownProcess;
    QList<TopLevel> m_stack;
    bool m_stackStale = true;
    QHash<xcb_window_t, Owner> m_owners;
    xcb_damage_damage_t m_damage = 0;
    bool m_damaged = true;
};

} // namespace quorl
