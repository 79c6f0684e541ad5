#pragma once

#include <QColor>
#include <QImage>
#include <QSize>

#include <array>

namespace quorl::local::TestPattern {

// The colours of the four quadrants: top left, top right, bottom left, bottom right.
const std::array<QColor, 4> &quadrants();

// Frame `tick` of the simulated partner's screen: four plain quadrants that stay put, so a
// receiver can check what arrives, and a white square travelling along the middle line, with the
// frame's number beside it, so a person sees it move. Needs a QGuiApplication for the digits.
QImage frame(QSize size, int tick);

} // namespace quorl::local::TestPattern
