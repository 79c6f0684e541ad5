#include "ui/requestcardwindow.h"

#include "platform/desktop/floatingwindow.h"
#include "ui/requestcardview.h"

#include <QLayout>
#include <QPainterPath>
#include <QRegion>

namespace quorl {

RequestCardWindow::RequestCardWindow(Scheduler &scheduler, QWidget *parent)
    : QWidget(parent)
    , m_view(new RequestCardView(scheduler, this))
    , m_shaped(!FloatingWindow::compositorRunning())
{
    setWindowTitle(QStringLiteral("Quorl"));
    if (!m_shaped)
        setAttribute(Qt::WA_TranslucentBackground);
    FloatingWindow::apply(this, FloatingWindow::Focus::Accept);
    fitToContent();
}

void RequestCardWindow::fitToContent()
{
    if (QLayout *layout = m_view->layout())
        layout->activate();
    const QSize size = m_view->sizeHint();
    m_view->setGeometry(QRect(QPoint(0, 0), size));
    setFixedSize(size);
}

void RequestCardWindow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (!m_shaped)
        return;
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), m_view->cornerRadius(), m_view->cornerRadius());
    setMask(QRegion(shape.toFillPolygon().toPolygon()));
}

} // namespace quorl
