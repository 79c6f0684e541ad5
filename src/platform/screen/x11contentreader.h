#pragma once

#include "platform/screen/desktopentries.h"
#include "platform/screen/shareablecontent.h"
#include "platform/screen/x11connection.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QPair>
#include <QRect>

namespace quorl {

// Reads what may be shared from the X server: the window manager's client windows (EWMH), their
// titles, frames, layers and owners, and the RandR monitors. Runs on the thread that owns the
// connection.
class X11ContentReader
{
public:
    struct Monitor
    {
        quint32 id = 0;
        QRect rect; // in the root window's pixels
    };
    // An application by process and identity.
    using ApplicationKey = QPair<qint64, QString>;

    // `scale` is device pixels per point.
    X11ContentReader(X11Connection &x, qreal scale, DesktopEntries &entries);

    // Throws X11Error when the connection to the server is lost.
    ShareableContent read();
    // The window icon of each application of the last read(), from its topmost window.
    const QHash<ApplicationKey, QImage> &icons() const { return m_icons; }

    // RandR monitors in the server's order; one covering the root when the server has none.
    static QList<Monitor> monitors(X11Connection &x);
    // The client windows, topmost first; none without an EWMH window manager.
    static QList<xcb_window_t> clientWindows(X11Connection &x);

private:
    std::optional<ScreenApplication> owner(const QString &wmClass, qint64 processId);
    xcb_atom_t windowType(const QList<uint32_t> &types) const;
    int layer(xcb_atom_t type, const QList<uint32_t> &states) const;
    void readIcons(const QList<QPair<ApplicationKey, xcb_window_t>> &windows);

    X11Connection &m_x;
    qreal m_scale;
    DesktopEntries &m_entries;
    QHash<ApplicationKey, QImage> m_icons;
};

} // namespace quorl
