#include "ui/panelpopup.h"

#include "ui/panelview.h"
#include "widgets/colors.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace quorl {

PanelPopup::PanelPopup(PanelView *panel, QWidget *anchor)
    : QWidget(nullptr, Qt::Popup | Qt::FramelessWindowHint)
    , m_panel(panel)
    , m_anchor(anchor)
{
    setWindowTitle(QStringLiteral("Quorl"));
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

// Without a compositor's shadow, a hairline keeps the popup apart from the windows under it.
void PanelPopup::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Colors::color(ColorRole::WindowBackground, palette()));
    painter.setPen(Colors::color(ColorRole::Quaternary, palette()));
    painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

void PanelPopup::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (isVisible())
        place();
}

} // namespace quorl
