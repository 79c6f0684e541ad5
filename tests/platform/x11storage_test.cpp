/*
 * Checks X11Storage::canHold against a table of window and screen sizes, naming each case so a
 * failure shows which one broke. The expectations set two bounds: a side may reach four times the
 * screen's longer side but not a pixel past it, and no side may pass 32767.
 */
#include "platform/screen/x11storage.h"

#include <gtest/gtest.h>

using namespace quorl;

namespace {

TEST(X11StorageTest, HoldsNoWindowPastXsCoordinatesOrFarPastTheScreens)
{
    struct Case
    {
        const char *name;
        QSize window;
        QSize root;
        bool held;
    };
    // Example: 300 by 7681 on a 1920 by 1080 screen exceeds 4 × 1920 = 7680 and is refused, while
    // 32767 on a 16384 screen stays under 65536 and is held.
    const Case cases[] = {
        {"as large as the screen", {1920, 1080}, {1920, 1080}, true},
        {"four screens wide", {7680, 300}, {1920, 1080}, true},
        {"four screens wide, counted on the longer side", {300, 7680}, {1920, 1080}, true},
        {"a pixel past four screens", {7681, 300}, {1920, 1080}, false},
        {"tall past four screens", {300, 7681}, {1920, 1080}, false},
        {"what a window manager gave a window asked for 65535",
         {65533, 65510},
         {1920, 1080},
         false},
        {"past the screens, though within X's coordinates", {20000, 20000}, {1920, 1080}, false},
        {"X's largest coordinate on a very large screen", {32767, 32767}, {16384, 16384}, true},
        {"a pixel past X's largest coordinate", {32768, 100}, {16384, 16384}, false},
        {"tiny", {1, 1}, {640, 480}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(X11Storage::canHold(c.window, c.root), c.held);
    }
}

} // namespace
