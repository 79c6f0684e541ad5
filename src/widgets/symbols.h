#pragma once

#include <QColor>
#include <QPixmap>
#include <QSize>
#include <QStringList>

namespace quorl {

// Our own monochrome symbols, named as the views name them ("mic.fill", "hand.thumbsup"…).
// Each is drawn in black on a 24-unit square; white parts of a drawing are holes.
namespace Symbols {

QStringList names();
bool contains(const QString &name);
// `name` in `color`, fitted into `size` (device-independent pixels) at `devicePixelRatio`.
// Null for an unknown name or an empty size.
QPixmap pixmap(const QString &name, const QSize &size, const QColor &color,
               qreal devicePixelRatio = 1.0);

} // namespace Symbols

} // namespace quorl
