#include "ui/avatarwindow.h"

#include "ui/avatarview.h"

#include <QLineF>

#include <gtest/gtest.h>

using namespace quorl;

// Without a compositing manager (as offscreen) the window is cut to the ring's outer circle: a
// pixel belongs to it exactly when its centre lies within that circle, so no pixel sticks out at
// the top, bottom or sides.
TEST(AvatarWindow, WithoutACompositorItIsCutAlongTheRingsOuterCircle)
{
    AvatarWindow window;
    const QRegion shape = window.mask();
    const QPointF centre(AvatarView::side / 2.0, AvatarView::side / 2.0);
    const qreal radius = AvatarView::side / 2.0 - AvatarView::inset + AvatarView::ringWidth / 2;
    for (int y = 0; y < AvatarView::side; ++y) {
        for (int x = 0; x < AvatarView::side; ++x) {
            SCOPED_TRACE(testing::Message() << "pixel " << x << "," << y);
            EXPECT_EQ(shape.contains(QPoint(x, y)),
                      QLineF(centre, QPointF(x + 0.5, y + 0.5)).length() <= radius);
        }
    }
}
