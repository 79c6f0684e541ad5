#include "platform/screen/x11screen.h"

#include "platform/screen/x11capturestream.h"
#include "platform/screen/x11displaysource.h"
#include "platform/screen/x11imagegrabber.h"
#include "platform/screen/x11windowsource.h"

#include <QCoroFuture>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QPromise>
#include <QScreen>

#include <cmath>
#include <exception>
#include <variant>

namespace quorl {

namespace {

// A pool thread's own connection, made on first use and again after the old one broke.
struct ThreadConnection
{
    X11Connection x;
    X11ImageGrabber grabber{x};
};

ThreadConnection &threadConnection()
{
    thread_local std::unique_ptr<ThreadConnection> connection;
    if (!connection || connection->x.isBroken()) {
        connection.reset();
        connection = std::make_unique<ThreadConnection>();
    }
    // Nothing on this connection reads events; errors of requests nobody waited for land here.
    while (xcb_generic_event_t *event = xcb_poll_for_event(connection->x.get()))
        std::free(event);
    return *connection;
}

qreal primaryScale()
{
    const QScreen *screen = qGuiApp ? QGuiApplication::primaryScreen() : nullptr;
    return screen ? screen->devicePixelRatio() : 1.0;
}

QImage opaque(QImage image)
{
    X11ImageGrabber::makeOpaque(image);
    return image;
}

constexpr int iconSide = 32;
// Pool threads keep their connection this long after their last job.
constexpr int threadExpiryMs = 10000;

} // namespace

X11Screen::X11Screen()
    : X11Screen(primaryScale())
{
}

X11Screen::X11Screen(qreal scale)
    : m_scale(scale > 0 ? scale : 1.0)
{
    m_pool.setMaxThreadCount(threads);
    m_pool.setExpiryTimeout(threadExpiryMs);
}

X11Screen::~X11Screen()
{
    m_pool.waitForDone();
}

template<typename T> QCoro::Task<T> X11Screen::offMainThread(std::function<T()> work)
{
    using Outcome = std::variant<T, std::exception_ptr>;
    auto promise = std::make_shared<QPromise<Outcome>>();
    QFuture<Outcome> future = promise->future();
    promise->start();
    m_pool.start([promise, work = std::move(work)] {
        try {
            promise->addResult(Outcome(work()));
        } catch (...) {
            promise->addResult(Outcome(std::current_exception()));
        }
        promise->finish();
    });
    // Only the outcome is used after the wait: this object may be gone by then.
    Outcome outcome = co_await future;
    if (auto *error = std::get_if<std::exception_ptr>(&outcome))
        std::rethrow_exception(*error);
    co_return std::get<T>(std::move(outcome));
}

QCoro::Task<ShareableContent> X11Screen::shareableContent()
{
    return offMainThread<ShareableContent>([this] {
        X11ContentReader reader(threadConnection().x, m_scale, m_entries);
        ShareableContent content = reader.read();
        QMutexLocker lock(&m_iconsMutex);
        m_windowIcons = reader.icons();
        return content;
    });
}

QImage X11Screen::applicationIcon(const ScreenApplication &application)
{
    // The desktop entry's icon first: window managers put a generic icon on windows that set none.
    const QImage icon = desktopIcon(application.identity);
    if (!icon.isNull())
        return icon;
    QMutexLocker lock(&m_iconsMutex);
    return m_windowIcons.value({application.processId, application.identity});
}

QImage X11Screen::desktopIcon(const QString &identity)
{
    const auto entry = m_entries.find(identity);
    if (!entry || entry->icon.isEmpty())
        return {};
    const int side = int(std::lround(iconSide * m_scale));
    QIcon icon;
    if (QFileInfo(entry->icon).isAbsolute()) {
        icon = QIcon(entry->icon);
    } else if (qGuiApp) {
        icon = QIcon::fromTheme(entry->icon);
        // Applications that install no theme icon put one here.
        for (const char *suffix : {".png", ".svg", ".xpm"}) {
            const QString legacy = QStringLiteral("/usr/share/pixmaps/") + entry->icon + suffix;
            if (icon.isNull() && QFileInfo::exists(legacy))
                icon = QIcon(legacy);
        }
    }
    if (icon.isNull())
        return {};
    return icon.pixmap(QSize(side, side)).toImage();
}

QCoro::Task<QImage> X11Screen::screenshot(CaptureContent content, QSize size)
{
    return offMainThread<QImage>([content = std::move(content), size] {
        if (size.isEmpty())
            throw std::runtime_error("a screenshot needs a size");
        ThreadConnection &connection = threadConnection();
        std::unique_ptr<X11FrameSource> source;
        if (const auto *window = std::get_if<ScreenWindow>(&content))
            source = std::make_unique<X11WindowSource>(connection.x, connection.grabber,
                                                       window->id,
                                                       X11WindowSource::Mode::Screenshot);
        else
            source = std::make_unique<X11DisplaySource>(connection.x, connection.grabber,
                                                        std::get<DisplayCaptureContent>(content),
                                                        X11DisplaySource::Mode::Screenshot);
        const QImage picture = source->grab();
        // The picture borrows the grabber's memory: scaling or copying takes it out.
        if (picture.size() != size)
            return opaque(picture.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        QImage copy(size, QImage::Format_RGB32);
        for (int y = 0; y < size.height(); ++y)
            X11ImageGrabber::copyOpaque(reinterpret_cast<uint32_t *>(copy.scanLine(y)),
                                        reinterpret_cast<const uint32_t *>(picture.constScanLine(y)),
                                        size.width());
        return copy;
    });
}

std::unique_ptr<CaptureStream> X11Screen::createCapture(const CaptureContent &content,
                                                        QSize outputSize, CaptureSink sink)
{
    return std::make_unique<X11CaptureStream>(content, outputSize, std::move(sink));
}

} // namespace quorl
