#pragma once

#include "platform/screen/x11connection.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>

namespace quorl::X11Properties {

// Asks for a property of up to `longs` 32-bit units of any type; pair with value() and friends.
xcb_get_property_cookie_t request(X11Connection &x, xcb_window_t window, xcb_atom_t property,
                                  uint32_t longs = 1024);
// The property's answer, or null when the window is gone or has no such property.
X11Connection::Reply<xcb_get_property_reply_t> answer(X11Connection &x,
                                                      xcb_get_property_cookie_t cookie);

QByteArray bytes(const xcb_get_property_reply_t *reply);
// The 32-bit values of a property of format 32 (CARDINAL, WINDOW, ATOM lists).
QList<uint32_t> values(const xcb_get_property_reply_t *reply);
// A text property decoded by its type: UTF8_STRING, STRING (Latin-1) or COMPOUND_TEXT.
QString text(const X11Connection &x, const xcb_get_property_reply_t *reply);

// The class (second) string of a WM_CLASS value, read by length since some clients leave out the
// final NUL.
QString wmClass(const QByteArray &value);
// The process that created the window, as the X server knows it (X-Resource); 0 when unknown
// (a remote client, or no such extension).
qint64 serverProcessId(X11Connection &x, xcb_window_t window);
// The image among the sizes of a _NET_WM_ICON value whose side is closest to `side` pixels.
QImage icon(const xcb_get_property_reply_t *reply, int side);

} // namespace quorl::X11Properties
