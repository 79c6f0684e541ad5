#include "gallery.h"

#include <QApplication>
#include <QDir>
#include <QPalette>
#include <QPixmap>
#include <QStyle>
#include <QTextStream>
#include <QThread>
#include <QWidget>

#include <memory>

namespace quorl::gallery {

namespace {

QPalette lightPalette()
{
    return QApplication::style()->standardPalette();
}

QPalette darkPalette()
{
    QPalette palette;
    const QColor window(30, 30, 32);
    const QColor text(235, 235, 240);
    const QColor base(44, 44, 48);
    const QColor button(58, 58, 62);
    const QColor accent(10, 132, 255);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, button);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, button);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, Qt::white);
    palette.setColor(QPalette::Highlight, accent);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, QColor(64, 156, 255));
    palette.setColor(QPalette::LinkVisited, QColor(160, 120, 255));
    palette.setColor(QPalette::ToolTipBase, base);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, QColor(235, 235, 240, 100));
    palette.setColor(QPalette::Light, QColor(80, 80, 86));
    palette.setColor(QPalette::Midlight, QColor(66, 66, 70));
    palette.setColor(QPalette::Mid, QColor(48, 48, 52));
    palette.setColor(QPalette::Dark, QColor(20, 20, 22));
    palette.setColor(QPalette::Shadow, Qt::black);
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, QColor(235, 235, 240, 90));
    return palette;
}

} // namespace

void Gallery::add(const QString &name, Page page)
{
    m_pages.append({name, std::move(page)});
}

QStringList Gallery::render(const QString &folder) const
{
    QStringList written;
    if (!QDir().mkpath(folder))
        return {};
    const QList<std::pair<QString, QPalette>> palettes{{QStringLiteral("light"), lightPalette()},
                                                       {QStringLiteral("dark"), darkPalette()}};
    for (const auto &[paletteName, palette] : palettes) {
        QApplication::setPalette(palette);
        for (const Entry &entry : m_pages) {
            std::unique_ptr<QWidget> view(entry.page());
            view->setAttribute(Qt::WA_DontShowOnScreen);
            view->setAutoFillBackground(true);
            // The preferred size, not adjustSize(): that keeps a window within part of the
            // (small) offscreen screen.
            QSize size
                = view->sizeHint().expandedTo(view->minimumSize()).boundedTo(view->maximumSize());
            if (view->hasHeightForWidth())
                size.setHeight(view->heightForWidth(size.width()));
            view->resize(size);
            view->show();
            // Let layouts settle and queued updates run before the picture is taken.
            waitUntil([] { return false; }, QDeadlineTimer(50));
            const QString path
                = QDir(folder).filePath(entry.name + u'-' + paletteName + QStringLiteral(".png"));
            if (!view->grab().save(path)) {
                QTextStream(stderr) << "gallery: cannot write " << path << '\n';
                return {};
            }
            written.append(path);
        }
    }
    return written;
}

bool Gallery::waitUntil(const std::function<bool()> &ready, QDeadlineTimer timeout)
{
    while (!ready()) {
        if (timeout.hasExpired())
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

} // namespace quorl::gallery
