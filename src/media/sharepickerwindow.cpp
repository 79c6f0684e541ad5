#include "media/sharepickerwindow.h"

#include "media/sharepickerview.h"
#include "media/sharesourceloader.h"

#include <QCloseEvent>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>

namespace quorl {

namespace {
constexpr QSize contentSize(760, 560);
constexpr QSize minimumContentSize(560, 400);
} // namespace

SharePickerWindow::SharePickerWindow(std::unique_ptr<ShareSourceLoader> loader, OnPick onPick,
                                     QWidget *parent)
    : QWidget(parent,
              Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                  | Qt::WindowMaximizeButtonHint | Qt::WindowStaysOnTopHint)
    , m_loader(std::move(loader))
{
    setWindowTitle(QStringLiteral("Share your screen"));
    // Hiding the picker must never end a program that has no other window.
    setAttribute(Qt::WA_QuitOnClose, false);
    setMinimumSize(minimumContentSize);
    resize(contentSize);

    const QPointer<SharePickerWindow> self(this);
    m_view = new SharePickerView(
        *m_loader,
        [self, onPick = std::move(onPick)](const ShareSource &source) {
            onPick(source);
            if (self)
                self->dismiss();
        },
        [self] {
            if (self)
                self->dismiss();
        });
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);

    if (const QScreen *display = screen()) {
        QRect frame(QPoint(), contentSize);
        frame.moveCenter(display->availableGeometry().center());
        move(frame.topLeft());
    }
}

SharePickerWindow::~SharePickerWindow() = default;

void SharePickerWindow::open()
{
    m_loader->start();
    show();
    raise();
    activateWindow();
}

void SharePickerWindow::dismiss()
{
    m_loader->stop();
    hide();
}

void SharePickerWindow::closeEvent(QCloseEvent *event)
{
    m_loader->stop();
    QWidget::closeEvent(event);
}

} // namespace quorl
