#pragma once

#include "platform/screen/x11connection.h"

#include <QList>
#include <QSize>

namespace quorl::X11Storage {

// Whether a window of this size (border included) may be given storage of its own on a screen
// whose root window has `root` size (it spans every monitor). Past 32767 pixels a side the
// server's 16-bit coordinates overflow, and redirecting such a window has crashed it; far past
// the screens its storage costs the server memory for a picture no share needs.
bool canHold(QSize window, QSize root);

// Gives each window storage of its own (Composite, automatic: the screen does not change), so its
// own pixels can be read even where it is covered. Redirecting exposes the covered parts, which
// hold nothing until the window's program paints them again; when that happened this waits, up to
// a fraction of a second, until the painting has settled. Only for a connection that reads no
// other events (screenshots). Answers the windows that could not be redirected (gone, unmapped).
QList<xcb_window_t> redirectAndSettle(X11Connection &x, const QList<xcb_window_t> &windows);

} // namespace quorl::X11Storage
