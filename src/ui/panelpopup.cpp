#include "ui/panelpopup.h"

#include "ui/panelview.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace quorl {

PanelPopup::PanelPopup(PanelView *panel, QWidget *anchor)
    : QWidget(nullptr, Qt::Popup)
    , m_panel(panel)
    , m_anchor(anchor)
{
    setWindowTitle(QStringLiteral("Quorl"));
    setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The popup follows the panel's size whenever a new branch changes it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(m_panel);
}

void PanelPopup::open()
{
    adjustSize();
    place();
    show();
    raise();
    activateWindow();
    if (!focusWidget()) {
        if (auto *askText = findChild<QPlainTextEdit *>())
            askText->setFocus(Qt::PopupFocusReason);
    }
}

QPoint PanelPopup::placement(const QRect &anchor, const QSize &size, const QRect &area)
{
    const int areaRight = area.x() + area.width();
    const int areaBottom = area.y() + area.height();
    int x = anchor.x() + (anchor.width() - size.width()) / 2;
    x = std::max(area.x(), std::min(x, areaRight - size.width()));

    const int below = anchor.y() + anchor.height() + gap;
    const int above = anchor.y() - gap - size.height();
    int y = below;
    if (below + size.height() > areaBottom) {
        // Without room on either side, it stays inside the area over the anchor.
        y = above >= area.y() ? above
                              : std::max(area.y(), std::min(below, areaBottom - size.height()));
    }
    return {x, y};
}

void PanelPopup::place()
{
    if (!m_anchor)
        return;
    const QRect anchor = m_anchor->geometry();
    QScreen *screen = QGuiApplication::screenAt(anchor.center());
    if (!screen)
        screen = m_anchor->screen();
    const QRect area = screen ? screen->availableGeometry() : anchor;
    move(placement(anchor, size(), area));
}

void PanelPopup::mousePressEvent(QMouseEvent *event)
{
    // A popup closes on the press outside it, and the release would then reach the avatar as a
    // click that opens the popup again. On the avatar it closes on the release instead.
    if (!rect().contains(event->position().toPoint()) && m_anchor && m_anchor->isVisible()
        && m_anchor->geometry().contains(event->globalPosition().toPoint())) {
        m_closeOnRelease = true;
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void PanelPopup::mouseReleaseEvent(QMouseEvent *event)
{
    if (m_closeOnRelease) {
        m_closeOnRelease = false;
        event->accept();
        close();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void PanelPopup::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (isVisible())
        place();
}

void PanelPopup::hideEvent(QHideEvent *event)
{
    m_closeOnRelease = false;
    QWidget::hideEvent(event);
}

} // namespace quorl
