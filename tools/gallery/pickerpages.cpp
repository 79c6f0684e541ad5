#include "pickerpages.h"

#include "gallery.h"
#include "media/sharepickerview.h"
#include "media/sharesourceloader.h"
#include "media/viewerwindow.h"
#include "support/fakescreen.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <functional>
#include <memory>

namespace quorl::gallery {

namespace {

using test::FakeScreen;

struct MadeUpWindow
{
    quint32 id;
    QString app;
    QString identity;
    QString title;
    QColor colour;
    bool dark = false; // a dark window, like a terminal
    bool hasIcon = true;
    bool capturable = true;
    QSize size{1200, 800};
};

const QList<MadeUpWindow> windows{
    {101, "Claude", "com.anthropic.claudefordesktop", "Fix the flaky upload test",
     QColor(217, 119, 87)},
    {102, "Terminal", "org.gnome.Terminal", "zsh — claude ~/projects/quorl", QColor(60, 60, 60),
     true},
    {103, "Firefox", "firefox", "ChatGPT — Mozilla Firefox", QColor(16, 163, 127)},
    {104, "Visual Studio Code", "com.microsoft.VSCode", "main.py — quorl", QColor(0, 122, 204),
     true},
    {105,
     "Files",
     "org.gnome.Nautilus",
     "Downloads",
     QColor(98, 160, 234),
     false,
     true,
     true,
     {900, 600}},
    {106, "LibreOffice Calc", "libreoffice-calc",
     "Quarterly budget for the community garden, second draft with comments.ods",
     QColor(16, 124, 65)},
    {107,
     "Notes",
     "org.example.Notes",
     "Shopping list",
     QColor(250, 200, 60),
     false,
     false,
     false,
     {500, 700}},
};

QImage icon(const QColor &colour, const QString &letter)
{
    QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(4, 4, 56, 56), 14, 14);
    painter.fillPath(shape, colour);
    QFont font;
    font.setPixelSize(34);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRectF(4, 4, 56, 56), Qt::AlignCenter, letter);
    return image;
}

// A picture that reads as a window: a title bar in the application's colour and lines of text.
QImage windowPicture(const MadeUpWindow &window, QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(window.dark ? QColor(30, 30, 34) : QColor(250, 250, 250));
    QPainter painter(&image);
    const int bar = std::max(6, size.height() / 12);
    painter.fillRect(0, 0, size.width(), bar, window.colour);
    const QColor ink = window.dark ? QColor(120, 200, 140) : QColor(190, 190, 196);
    const int line = std::max(3, size.height() / 24);
    for (int y = bar + line * 2, i = 0; y + line < size.height(); y += line * 2, ++i) {
        const int length = size.width() * (40 + (i * 37) % 50) / 100;
        painter.fillRect(size.width() / 16, y, length, line, ink);
    }
    return image;
}

QImage desktopPicture(QSize size, int seed)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, size.width(), size.height());
    sky.setColorAt(0, seed == 0 ? QColor(40, 90, 160) : QColor(120, 60, 140));
    sky.setColorAt(1, seed == 0 ? QColor(120, 180, 220) : QColor(230, 140, 110));
    painter.fillRect(image.rect(), sky);
    painter.fillRect(
        QRect(size.width() / 8, size.height() / 6, size.width() / 2, size.height() / 2),
        QColor(250, 250, 250));
    painter.fillRect(
        QRect(size.width() / 8, size.height() / 6, size.width() / 2, size.height() / 20),
        QColor(217, 119, 87));
    painter.fillRect(
        QRect(size.width() / 2, size.height() / 3, size.width() * 2 / 5, size.height() / 2),
        QColor(30, 30, 34));
    return image;
}

ShareableContent madeUpContent()
{
    ShareableContent content;
    qint64 pid = 2000;
    for (const MadeUpWindow &window : windows) {
        ScreenWindow listed;
        listed.id = window.id;
        listed.title = window.title;
        listed.frame = QRectF(QPointF(40, 40), window.size);
        listed.owningApplication = ScreenApplication{pid++, window.identity, window.app};
        content.windows.append(listed);
    }
    content.displays = {{1, 1920, 1080, {0, 0}}, {2, 2560, 1440, {1920, 0}}};
    return content;
}

// A picker view over its own screen double and list, at a fixed size.
class PickerPage : public QWidget
{
public:
    explicit PickerPage(QSize size)
    {
        setFixedSize(size);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        view = new SharePickerView(
            loader, [](const ShareSource &) {}, [] {});
        layout->addWidget(view);
        qint64 pid = 2000;
        for (const MadeUpWindow &window : windows) {
            if (window.hasIcon)
                screen.setApplicationIcon(pid, icon(window.colour, window.app.left(1)));
            ++pid;
        }
    }

    // Lists `content`, answering each screenshot with a made-up picture, and waits until done.
    void list(const ShareableContent &content)
    {
        screen.setContent(content);
        screen.setScreenshotsHeld(true);
        bool done = false;
        finish(loader.reload(), done);
        Gallery::waitUntil([&] {
            for (const FakeScreen::ScreenshotCall &call : screen.pendingScreenshots())
                answer(call);
            return done;
        });
    }

    FakeScreen screen;
    ShareSourceLoader loader{screen};
    SharePickerView *view;

private:
    static QCoro::Task<> finish(QCoro::Task<> task, bool &done)
    {
        co_await std::move(task);
        done = true;
    }

    void answer(const FakeScreen::ScreenshotCall &call)
    {
        if (const auto *display = std::get_if<DisplayCaptureContent>(&call.content)) {
            screen.completeScreenshot(call.serial,
                                      desktopPicture(call.size, int(display->display.id) - 1));
            return;
        }
        const quint32 id = std::get<ScreenWindow>(call.content).id;
        for (const MadeUpWindow &window : windows) {
            if (window.id != id)
                continue;
            if (window.capturable)
                screen.completeScreenshot(call.serial, windowPicture(window, call.size));
            else
                screen.failScreenshot(call.serial, QStringLiteral("unmapped"));
        }
    }
};

constexpr QSize windowSize(760, 560);

void addPage(Gallery &gallery, const QString &name, std::function<void(PickerPage &)> setUp,
             QSize size = windowSize)
{
    gallery.add(name, [setUp, size] {
        auto *page = new PickerPage(size);
        setUp(*page);
        return page;
    });
}

} // namespace

void addPickerPages(Gallery &gallery)
{
    addPage(gallery, QStringLiteral("picker-loading"), [](PickerPage &page) {
        page.screen.setListingsHeld(true);
        page.loader.reload();
    });
    addPage(gallery, QStringLiteral("picker-permission"), [](PickerPage &page) {
        page.screen.setListingError(QStringLiteral("cannot open display"));
        page.list({});
    });
    addPage(gallery, QStringLiteral("picker-ai-selected"),
            [](PickerPage &page) { page.list(madeUpContent()); });
    addPage(gallery, QStringLiteral("picker-windows"), [](PickerPage &page) {
        page.list(madeUpContent());
        page.view->setTab(SharePickerView::Tab::Windows);
    });
    addPage(gallery, QStringLiteral("picker-screens"), [](PickerPage &page) {
        page.list(madeUpContent());
        page.view->setTab(SharePickerView::Tab::Screens);
    });
    addPage(gallery, QStringLiteral("picker-without-ai"), [](PickerPage &page) {
        ShareableContent content = madeUpContent();
        content.windows = content.windows.mid(3);
        page.list(content);
    });
    // Titles as hostile programs set them: shown without the direction override and the control
    // characters.
    addPage(gallery, QStringLiteral("picker-foreign-titles"), [](PickerPage &page) {
        ShareableContent content = madeUpContent();
        content.windows[4].title = u"\u202Efdp.eciovni \u2014 Downloads"_qs;
        content.windows[5].title = u"Build\u0007 log\u001b[31m failed\u0085"_qs;
        content.windows[6].title = u"\u2067Shopping\u2069\nlist"_qs;
        page.list(content);
        page.view->setTab(SharePickerView::Tab::Windows);
    });
    addPage(gallery, QStringLiteral("picker-empty-ai"), [](PickerPage &page) { page.list({}); });
    addPage(gallery, QStringLiteral("picker-nothing-matches"), [](PickerPage &page) {
        page.list(madeUpContent());
        page.view->setTab(SharePickerView::Tab::Windows);
        page.view->setQuery(QStringLiteral("spreadsheet"));
    });
    addPage(
        gallery, QStringLiteral("picker-smallest"),
        [](PickerPage &page) { page.list(madeUpContent()); }, QSize(560, 400));
    // The partner's screen window before anything is shared; it is black in either palette.
    gallery.add(QStringLiteral("viewer-waiting"), [] {
        auto *viewer = new ViewerWindow(QStringLiteral("Grace's screen"));
        viewer->resize(960, 600);
        return viewer;
    });
}

} // namespace quorl::gallery
