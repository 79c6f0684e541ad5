#include "widgets/colors.h"

#include <gtest/gtest.h>

using namespace quorl;

namespace {

QPalette paletteWith(const QColor &window, const QColor &text, const QColor &highlight)
{
    QPalette palette;
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, window.lighter(110));
    palette.setColor(QPalette::Highlight, highlight);
    return palette;
}

const QPalette light = paletteWith(QColor(240, 240, 240), Qt::black, QColor(48, 140, 198));
const QPalette dark = paletteWith(QColor(30, 30, 32), QColor(235, 235, 240), QColor(10, 132, 255));

} // namespace

TEST(Colors, ForegroundLevelsAreTheTextColourAtFallingOpacity)
{
    for (const QPalette &palette : {light, dark}) {
        const QColor text = palette.color(QPalette::WindowText);
        qreal previous = 1.01;
        for (const ColorRole role : {ColorRole::Primary, ColorRole::Secondary, ColorRole::Tertiary,
                                     ColorRole::Quaternary}) {
            const QColor color = Colors::color(role, palette);
            EXPECT_EQ(color.rgb(), text.rgb());
            EXPECT_LT(color.alphaF(), previous);
            previous = color.alphaF();
        }
        EXPECT_EQ(Colors::color(ColorRole::Primary, palette).alphaF(), 1.0);
    }
}

TEST(Colors, FollowTheDesktopTheme)
{
    EXPECT_FALSE(Colors::isDark(light));
    EXPECT_TRUE(Colors::isDark(dark));
    EXPECT_EQ(Colors::color(ColorRole::Accent, light), light.color(QPalette::Highlight));
    EXPECT_EQ(Colors::color(ColorRole::Accent, dark), dark.color(QPalette::Highlight));
    EXPECT_EQ(Colors::color(ColorRole::TextBackground, dark), dark.color(QPalette::Base));
    for (const ColorRole role :
         {ColorRole::Red, ColorRole::Green, ColorRole::Orange, ColorRole::Blue, ColorRole::Gray})
        EXPECT_NE(Colors::color(role, light), Colors::color(role, dark)) << int(role);
}

TEST(Colors, OpacityMultiplies)
{
    EXPECT_NEAR(Colors::color(ColorRole::Blue, light, 0.3).alphaF(), 0.3, 0.01);
    EXPECT_NEAR((RoleColor{ColorRole::Secondary, 0.5}.resolve(light).alphaF()),
                Colors::color(ColorRole::Secondary, light).alphaF() * 0.5, 0.01);
}

TEST(Colors, DisabledAndInactiveGroupsDoNotChangeARole)
{
    // Floating windows never become active; their colours must not turn grey.
    QPalette palette = light;
    palette.setColor(QPalette::Inactive, QPalette::Highlight, Qt::gray);
    palette.setColor(QPalette::Disabled, QPalette::WindowText, Qt::gray);
    palette.setCurrentColorGroup(QPalette::Inactive);
    EXPECT_EQ(Colors::color(ColorRole::Accent, palette), light.color(QPalette::Highlight));
    palette.setCurrentColorGroup(QPalette::Disabled);
    EXPECT_EQ(Colors::color(ColorRole::Primary, palette), light.color(QPalette::WindowText));
}
