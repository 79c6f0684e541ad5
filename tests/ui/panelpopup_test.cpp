#include "ui/panelpopup.h"

#include <gtest/gtest.h>

#include <optional>

using namespace quorl;

namespace {

struct PlacementCase
{
    const char *name;
    QRect anchor;
    QSize size;
    QPoint origin;
    // The request card's frame, while one shows.
    std::optional<QRect> card = std::nullopt;
    // The screen's usable area.
    QRect area = QRect(0, 28, 1920, 1052);
};

class PanelPlacementTest : public ::testing::TestWithParam<PlacementCase>
{
};

// A 1920 × 1080 screen with a 28-high panel along its top, unless a case says otherwise.
const QSize panel(340, 420);

} // namespace

TEST_P(PanelPlacementTest, OpensBelowTheAvatarInsideItsScreen)
{
    const PlacementCase &c = GetParam();
    EXPECT_EQ(PanelPopup::placement(c.anchor, c.size, c.area, c.card), c.origin);
    if (c.size.height() <= c.area.height()) {
        EXPECT_TRUE(c.area.contains(QRect(c.origin, c.size)));
    }
    if (c.card) {
        EXPECT_FALSE(QRect(c.origin, c.size).intersects(*c.card));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Placements, PanelPlacementTest,
    ::testing::Values(
        // Centred: 800 + 28 − 170.
        PlacementCase{"CentredBelow", {800, 300, 56, 56}, panel, {658, 362}},
        PlacementCase{"ShiftedLeftAtTheRightEdge", {1848, 44, 56, 56}, panel, {1580, 106}},
        PlacementCase{"ShiftedRightAtTheLeftEdge", {10, 44, 56, 56}, panel, {0, 106}},
        PlacementCase{"AboveWithoutRoomBelow", {800, 900, 56, 56}, panel, {658, 474}},
        PlacementCase{"BelowWhenItJustFits", {800, 598, 56, 56}, panel, {658, 660}},
        PlacementCase{"OverTheAvatarWithoutRoomOnEitherSide",
                      {800, 300, 56, 56},
                      {340, 800},
                      {658, 1080 - 800}},
        PlacementCase{"TallerThanTheScreenFromItsTop", {800, 300, 56, 56}, {340, 1200}, {658, 28}},
        // With a card beside the avatar (340 × 136, tops aligned, 8 to its left).
        PlacementCase{"BelowTheCardInTheDefaultCorner",
                      {1848, 44, 56, 56},
                      panel,
                      {1580, 44 + 136 + 6},
                      QRect(1500, 44, 340, 136)},
        PlacementCase{"BelowTheCardRightOfAnAvatarAtTheLeftEdge",
                      {10, 44, 56, 56},
                      panel,
                      {0, 44 + 136 + 6},
                      QRect(74, 44, 340, 136)},
        PlacementCase{"AboveTheCardPushedUpNearTheBottom",
                      {1848, 1020, 56, 56},
                      panel,
                      {1580, 1080 - 136 - 6 - 420},
                      QRect(1500, 1080 - 136, 340, 136)},
        PlacementCase{"BelowTheAvatarWhenTheCardIsClear",
                      {800, 300, 56, 56},
                      panel,
                      {658, 362},
                      QRect(100, 300, 340, 136)},
        // A 1366 × 768 screen, a panel and a card at a large font: neither below nor above fits.
        PlacementCase{"RightOfCardAndAvatarMidScreen",
                      {655, 355, 56, 56},
                      {340, 458},
                      {655 + 56 + 6, 768 - 458},
                      QRect(306, 355, 340, 147),
                      QRect(0, 0, 1366, 768)},
        PlacementCase{"LeftOfCardAndAvatarAtTheRightEdge",
                      {1300, 355, 56, 56},
                      {340, 458},
                      {952 - 6 - 340, 768 - 458},
                      QRect(952, 355, 340, 147),
                      QRect(0, 0, 1366, 768)},
        // Too narrow for the panel beside both: beside the card, over the avatar.
        PlacementCase{"RightOfTheCardAloneOnANarrowScreen",
                      {380, 355, 56, 56},
                      {340, 458},
                      {32 + 340 + 6, 768 - 458},
                      QRect(32, 355, 340, 147),
                      QRect(0, 0, 760, 768)}),
    [](const ::testing::TestParamInfo<PlacementCase> &info) { return info.param.name; });
