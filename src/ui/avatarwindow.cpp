#include "ui/avatarwindow.h"

#include "platform/desktop/floatingwindow.h"
#include "ui/avatarview.h"

#include <QRegion>

#include <cmath>

namespace quorl {

AvatarWindow::AvatarWindow(QWidget *parent)
    : QWidget(parent)
    , m_view(new AvatarView(this))
{
    setFixedSize(AvatarView::side, AvatarView::side);
    setWindowTitle(QStringLiteral("Quorl"));
    if (FloatingWindow::compositorRunning()) {
        setAttribute(Qt::WA_TranslucentBackground);
    } else {
        setMask(outline());
    }
    FloatingWindow::apply(this, FloatingWindow::Focus::Refuse);
}

QRegion AvatarWindow::outline()
{
    // Row by row, the pixels whose centres lie within the ring's outer edge: a circle alike on
    // all four sides. (An ellipse region sticks out by a pixel at its top, bottom and sides.)
    const qreal centre = AvatarView::side / 2.0;
    const qreal radius = centre - AvatarView::inset + AvatarView::ringWidth / 2;
    QRegion shape;
    for (int y = 0; y < AvatarView::side; ++y) {
        const qreal dy = y + 0.5 - centre;
        if (dy * dy > radius * radius)
            continue;
        const qreal half = std::sqrt(radius * radius - dy * dy);
        const int left = int(std::ceil(centre - half - 0.5));
        const int right = int(std::floor(centre + half - 0.5));
        shape += QRect(left, y, right - left + 1, 1);
    }
    return shape;
}

} // namespace quorl
