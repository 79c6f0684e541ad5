#include "ui/panelpopup.h"

#include <gtest/gtest.h>

using namespace quorl;

namespace {

struct PlacementCase
{
    const char *name;
    QRect anchor;
    QSize size;
    QPoint origin;
};

class PanelPlacementTest : public ::testing::TestWithParam<PlacementCase>
{
};

// A 1920 × 1080 screen with a 28-high panel along its top.
const QRect area(0, 28, 1920, 1052);
const QSize panel(340, 420);

} // namespace

TEST_P(PanelPlacementTest, OpensBelowTheAvatarInsideItsScreen)
{
    const PlacementCase &c = GetParam();
    EXPECT_EQ(PanelPopup::placement(c.anchor, c.size, area), c.origin);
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
        PlacementCase{"TallerThanTheScreenFromItsTop", {800, 300, 56, 56}, {340, 1200}, {658, 28}}),
    [](const ::testing::TestParamInfo<PlacementCase> &info) { return info.param.name; });
