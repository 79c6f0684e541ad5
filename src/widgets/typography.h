#pragma once

#include <QFont>

namespace quorl {

// Text styles by role. Sizes follow the application font, so the desktop's font setting scales
// every view.
enum class TextStyle {
    Title2,
    Headline,
    Body,
    Callout,
    Caption,
    Caption2,
};

namespace Typography {

// The font of `style`, derived from `base` (the application font when omitted), in the style's
// own weight unless `weight` is given.
QFont font(TextStyle style);
QFont font(TextStyle style, QFont::Weight weight);
QFont font(TextStyle style, const QFont &base);
// `font` with digits of equal width, for numbers that count (clocks, countdowns).
QFont withMonospacedDigits(const QFont &font);
// `font` in a fixed-pitch face of the same size and weight.
QFont monospaced(const QFont &font);

} // namespace Typography

} // namespace quorl
