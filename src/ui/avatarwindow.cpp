#include "ui/avatarwindow.h"

#include "platform/desktop/floatingwindow.h"
#include "ui/avatarview.h"

#include <QRegion>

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
        // The ring's outer edge lies 1.5 inside the window; a shape cut just inside it shows
        // none of the window's own background.
        setMask(QRegion(rect().adjusted(2, 2, -2, -2), QRegion::Ellipse));
    }
    FloatingWindow::apply(this, FloatingWindow::Focus::Refuse);
}

} // namespace quorl
