#include "media/viewerwindow.h"

#include "platform/room/videoview.h"

#include <QGridLayout>
#include <QLabel>
#include <QScreen>

namespace quorl {

ViewerWindow::ViewerWindow(const QString &title, QWidget *parent)
    : QWidget(parent,
              Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                  | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint)
    , m_videoView(new VideoView(this))
    , m_placeholder(new QLabel(QStringLiteral("Waiting for a shared screen…"), this))
{
    setWindowTitle(title);
    resize(960, 600);
    setMinimumSize(480, 300);
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);
    setAutoFillBackground(true);

    m_placeholder->setTextFormat(Qt::PlainText);
    m_placeholder->setAlignment(Qt::AlignCenter);
    QPalette grey = m_placeholder->palette();
    grey.setColor(QPalette::WindowText, Qt::lightGray);
    m_placeholder->setPalette(grey);

    // Both fill the window; the video lies above the placeholder and is hidden while it has
    // nothing to render, since an empty video view paints black.
    auto *layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_placeholder, 0, 0);
    layout->addWidget(m_videoView, 0, 0);
    m_videoView->hide();

    if (const QScreen *display = screen())
        move(display->availableGeometry().center() - rect().center());
}

ViewerWindow::~ViewerWindow() = default;

void ViewerWindow::showTrack(std::shared_ptr<Track> track)
{
    m_videoView->setTrack(std::move(track));
    m_placeholder->hide();
    m_videoView->show();
    show();
    raise();
    activateWindow();
}

void ViewerWindow::showPlaceholder()
{
    m_videoView->setTrack(nullptr);
    m_videoView->hide();
    m_placeholder->show();
}

} // namespace quorl
