#pragma once

#include "platform/screen/x11connection.h"

#include <QList>

namespace quorl::X11Storage {

// Gives each window storage of its own (Composite, automatic: the screen does not change), so its
// own pixels can be read even where it is covered. Redirecting exposes the covered parts, which
// hold nothing until the window's program paints them again; when that happened this waits, up to
// a fraction of a second, until the painting has settled. Only for a connection that reads no
// other events (screenshots). Answers the windows that could not be redirected (gone, unmapped).
QList<xcb_window_t> redirectAndSettle(X11Connection &x, const QList<xcb_window_t> &windows);

} // namespace quorl::X11Storage
