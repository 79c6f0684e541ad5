#pragma once

#include <QColor>
#include <QPalette>

namespace quorl {

// Colours told by what they mean, so light and dark desktop themes both work.
enum class ColorRole {
    Primary, // text, and the foreground levels below it at falling opacity
    Secondary,
    Tertiary,
    Quaternary,
    Red,
    Green,
    Orange,
    Blue,
    Gray,
    Accent, // the palette's highlight
    OnAccent, // text and symbols drawn on the accent
    White,
    Link,
    ControlBackground,
    TextBackground,
    WindowBackground,
};

// A role with an opacity, resolved against the palette the widget is painted with.
struct RoleColor
{
    ColorRole role = ColorRole::Primary;
    qreal opacity = 1.0;

    QColor resolve(const QPalette &palette) const;
};

namespace Colors {

QColor color(ColorRole role, const QPalette &palette, qreal opacity = 1.0);
// Whether the palette draws light text on dark windows.
bool isDark(const QPalette &palette);

} // namespace Colors

} // namespace quorl
