#include "ui/panelpopup.h"

#include "platform/desktop/floatingwindow.h"
#include "platform/desktop/stackingwatch.h"
#include "ui/panelview.h"
#include "widgets/colors.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

namespace quorl {

PanelPopup::PanelPopup(PanelView *panel, QWidget *anchor)
    : m_panel(panel)
    , m_anchor(anchor)
{
    setWindowTitle(QStringLiteral("Quorl"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The popup follows the panel's size whenever a new branch changes it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(m_panel);
    FloatingWindow::apply(this, FloatingWindow::Focus::Accept);
    if (StackingWatch *watch = StackingWatch::instance())
        connect(watch, &StackingWatch::activeWindowNamed, this, &PanelPopup::activeWindowNamed);
}

PanelPopup::~PanelPopup() = default;

void PanelPopup::open(Keyboard keyboard)
{
    m_panel->fitContent();
    adjustSize();
    place();
    show();
    raise();
    if (keyboard == Keyboard::Leave)
        return;
    activateWindow();
    if (!focusWidget()) {
        if (auto *askText = findChild<QPlainTextEdit *>())
            askText->setFocus(Qt::ActiveWindowFocusReason);
    }
}

void PanelPopup::dismiss()
{
    hide();
}

void PanelPopup::setKeepClear(QWidget *window)
{
    if (m_keepClear)
        m_keepClear->removeEventFilter(this);
    m_keepClear = window;
    if (m_keepClear)
        m_keepClear->installEventFilter(this);
    if (isVisible())
        place();
}

bool PanelPopup::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (watched == m_keepClear && isVisible()
        && (type == QEvent::Show || type == QEvent::Hide || type == QEvent::Move
            || type == QEvent::Resize))
        place();
    // A press in another window of the application closes the popup and still goes where it was
    // aimed. The avatar's own click toggles the popup.
    if (type == QEvent::MouseButtonPress && watched->isWindowType() && watched != windowHandle()
        && !(m_anchor && watched == m_anchor->windowHandle()))
        dismiss();
    return false;
}

void PanelPopup::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_hadKeyboard = isActiveWindow();
    qApp->installEventFilter(this);
}

void PanelPopup::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    qApp->removeEventFilter(this);
}

void PanelPopup::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        m_hadKeyboard = true;
}

// The window manager gave the keyboard the popup had to another program: the member works
// elsewhere now. A window of the application (the viewer coming up, say) leaves it open, and so
// does none, which a window manager names for a moment while it moves the focus.
void PanelPopup::activeWindowNamed(quint32 window)
{
    if (!isVisible() || !m_hadKeyboard || window == 0)
        return;
    const QWindowList ours = QGuiApplication::allWindows();
    if (std::none_of(ours.begin(), ours.end(), [window](const QWindow *own) {
            return own->handle() && quint32(own->winId()) == window;
        }))
        dismiss();
}

void PanelPopup::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Cancel))
        dismiss();
    else
        QWidget::keyPressEvent(event);
}

QPoint PanelPopup::placement(const QRect &anchor, const QSize &size, const QRect &area,
                             const std::optional<QRect> &keepClear)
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
    if (!keepClear || !QRect(QPoint(x, y), size).intersects(*keepClear))
        return {x, y};

    const int underIt = keepClear->y() + keepClear->height() + gap;
    const int overIt = keepClear->y() - gap - size.height();
    if (underIt + size.height() <= areaBottom)
        return {x, underIt};
    if (overIt >= area.y())
        return {x, overIt};

    // Beside: right of the column that the window and the anchor make, or left of it; failing
    // both, right or left of the window alone, over the anchor.
    for (const QRect &column : {keepClear->united(anchor), *keepClear}) {
        const int right = column.x() + column.width() + gap;
        if (right + size.width() <= areaRight)
            return {right, y};
        const int left = column.x() - gap - size.width();
        if (left >= area.x())
            return {left, y};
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
    const bool clear = m_keepClear && m_keepClear->isVisible();
    move(placement(anchor, size(), area,
                   clear ? std::optional<QRect>(m_keepClear->geometry()) : std::nullopt));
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
