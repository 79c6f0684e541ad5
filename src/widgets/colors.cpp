#include "widgets/colors.h"

namespace quorl {

namespace {

struct SystemColor
{
    QColor light;
    QColor dark;
};

// The usual system hues, a little brighter on dark windows so they keep their contrast.
const SystemColor red{QColor(255, 59, 48), QColor(255, 69, 58)};
const SystemColor green{QColor(40, 180, 75), QColor(48, 209, 88)};
const SystemColor orange{QColor(255, 149, 0), QColor(255, 159, 10)};
const SystemColor blue{QColor(0, 122, 255), QColor(10, 132, 255)};
const SystemColor gray{QColor(142, 142, 147), QColor(152, 152, 157)};

QColor pick(const SystemColor &color, const QPalette &palette)
{
    return Colors::isDark(palette) ? color.dark : color.light;
}

QColor withOpacity(QColor color, qreal opacity)
{
    color.setAlphaF(std::clamp(color.alphaF() * opacity, 0.0, 1.0));
    return color;
}

} // namespace

QColor RoleColor::resolve(const QPalette &palette) const
{
    return Colors::color(role, palette, opacity);
}

QColor Colors::color(ColorRole role, const QPalette &palette, qreal opacity)
{
    // Always the active group: the floating windows are never active, and disabled controls
    // fade themselves the same way in every style.
    const auto active = [&palette](QPalette::ColorRole paletteRole) {
        return palette.color(QPalette::Active, paletteRole);
    };
    const QColor text = active(QPalette::WindowText);
    switch (role) {
    case ColorRole::Primary:
        return withOpacity(text, opacity);
    case ColorRole::Secondary:
        return withOpacity(text, 0.62 * opacity);
    case ColorRole::Tertiary:
        return withOpacity(text, 0.4 * opacity);
    case ColorRole::Quaternary:
        return withOpacity(text, 0.2 * opacity);
    case ColorRole::Red:
        return withOpacity(pick(red, palette), opacity);
    case ColorRole::Green:
        return withOpacity(pick(green, palette), opacity);
    case ColorRole::Orange:
        return withOpacity(pick(orange, palette), opacity);
    case ColorRole::Blue:
    case ColorRole::Link: // the default palettes' pure blue links glare
        return withOpacity(pick(blue, palette), opacity);
    case ColorRole::Gray:
        return withOpacity(pick(gray, palette), opacity);
    case ColorRole::Accent:
        return withOpacity(active(QPalette::Highlight), opacity);
    case ColorRole::OnAccent:
        return withOpacity(active(QPalette::HighlightedText), opacity);
    case ColorRole::White:
        return withOpacity(Qt::white, opacity);
    case ColorRole::ControlBackground:
    case ColorRole::TextBackground:
        return withOpacity(active(QPalette::Base), opacity);
    case ColorRole::WindowBackground:
        return withOpacity(active(QPalette::Window), opacity);
    }
    return text;
}

bool Colors::isDark(const QPalette &palette)
{
    return palette.color(QPalette::Active, QPalette::Window).lightnessF() < 0.5;
}

} // namespace quorl
