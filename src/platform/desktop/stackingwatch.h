#pragma once

#include <QObject>
#include <QSet>

#include <xcb/xcb.h>

class QSocketNotifier;

namespace quorl {

// Follows the windows the window manager manages on X11, from a connection of its own so that
// watching other programs' windows costs the application's connection nothing.
//
// Window managers that follow EWMH put a focused full-screen window above the layer of windows
// kept above, and some keep a full-screen window above the focused window too; only windows the
// manager does not manage (override-redirect) can stand over it. This watch tells when such a
// window is needed: while a full-screen window is shown on the current desktop.
class StackingWatch : public QObject
{
    Q_OBJECT
public:
    // The watch of this process; none without an X display.
    static StackingWatch *instance();

    ~StackingWatch() override;

    bool fullScreenShown() const { return m_fullScreenShown; }

Q_SIGNALS:
    void fullScreenShownChanged(bool shown);
    // Each time the window manager names the active window, the same one again included (it
    // does so when it gives that window the focus back); none is 0.
    void activeWindowNamed(quint32 window);

private:
    explicit StackingWatch(xcb_connection_t *connection);

    void readEvents();
    void update();
    void readActiveWindow();
    xcb_atom_t atom(const char *name);
    QList<xcb_atom_t> atoms(xcb_window_t window, xcb_atom_t property, xcb_atom_t type);
    void watchProperties(xcb_window_t window);

    struct Atoms
    {
        xcb_atom_t stackingList;
        xcb_atom_t currentDesktop;
        xcb_atom_t wmState;
        xcb_atom_t wmDesktop;
        xcb_atom_t fullScreen;
        xcb_atom_t hidden;
        xcb_atom_t activeWindow;
    };

    xcb_connection_t *m_connection;
    xcb_window_t m_root;
    QSocketNotifier *m_notifier;
    Atoms m_atoms;
    QSet<xcb_window_t> m_watched;
    bool m_fullScreenShown = false;
};

} // namespace quorl
