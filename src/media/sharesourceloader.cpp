#include "media/sharesourceloader.h"

#include "api/log.h"
#include "media/aidetector.h"
#include "platform/screen/screen.h"

#include <QCollator>
#include <QCoreApplication>
#include <QHash>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <coroutine>
#include <exception>
#include <utility>

namespace quorl {

namespace {

using namespace std::chrono_literals;

constexpr auto refreshInterval = 3s;
constexpr int maxScreenshotsInFlight = 6;

// X11 has no screen-recording permission: a listing fails when no X display can be reached.
const QString problemText = QStringLiteral(
    "Quorl can't see your windows. Screen sharing needs an X11 desktop session: log in with an X11 "
    "(Xorg) session, or start Quorl under XWayland, then press Try again.");

QString describe(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

// Stable; AI windows first, then by application name, then by title, both compared localized and
// case-insensitively. Names that differ only in case compare as equal, so their titles decide.
void sortSources(QList<ShareSource> &sources)
{
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(sources.begin(), sources.end(),
                     [&collator](const ShareSource &a, const ShareSource &b) {
                         if (a.aiLabel.has_value() != b.aiLabel.has_value())
                             return a.aiLabel.has_value();
                         const int byName = collator.compare(a.appName, b.appName);
                         if (byName != 0)
                             return byName < 0;
                         return collator.compare(a.title, b.title) < 0;
                     });
}

struct Screenshot
{
    QString id;
    std::optional<QImage> image;
};

// The screenshots of one refresh that arrived and were not applied yet, and the refresh waiting
// for the next of them.
class Arrivals
{
public:
    void push(Screenshot screenshot)
    {
        m_ready.append(std::move(screenshot));
        if (m_waiter)
            std::exchange(m_waiter, {}).resume();
    }

    auto next()
    {
        struct Awaiter
        {
            Arrivals &arrivals;
            bool await_ready() const noexcept { return !arrivals.m_ready.isEmpty(); }
            void await_suspend(std::coroutine_handle<> waiter) noexcept
            {
                arrivals.m_waiter = waiter;
            }
            Screenshot await_resume() { return arrivals.m_ready.takeFirst(); }
        };
        return Awaiter{*this};
    }

private:
    QList<Screenshot> m_ready;
    std::coroutine_handle<> m_waiter;
};

// Any failure leaves the source with the thumbnail it had.
QCoro::Task<> takeScreenshot(Screen &screen, CaptureContent content, QSize size, QString id,
                             std::shared_ptr<Arrivals> arrivals)
{
    std::optional<QImage> image;
    try {
        QImage picture = co_await screen.screenshot(std::move(content), size);
        if (!picture.isNull())
            image = std::move(picture);
    } catch (...) {
    }
    arrivals->push({std::move(id), std::move(image)});
}

} // namespace

ShareSourceLoader::ShareSourceLoader(Screen &screen, Scheduler &scheduler, QObject *parent)
    : QObject(parent)
    , m_screen(screen)
    , m_scheduler(scheduler)
{
}

ShareSourceLoader::~ShareSourceLoader() = default;

void ShareSourceLoader::start()
{
    reload();
    // Replacing the timer cancels the one before: never more than one runs.
    m_refreshTimer = m_scheduler.every(refreshInterval, [self = QPointer(this)] {
        if (self)
            self->refreshThumbnails();
    });
}

QCoro::Task<> ShareSourceLoader::reload()
{
    const QPointer<ShareSourceLoader> self(this);
    setLoading(m_sources.isEmpty());
    setPermissionProblem(std::nullopt);
    ShareableContent content;
    std::exception_ptr failure;
    try {
        content = co_await m_screen.shareableContent();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        fail(describe(failure));
        co_return;
    }
    setSources(listed(content));
    const auto aiCount = std::count_if(m_sources.cbegin(), m_sources.cend(),
                                       [](const ShareSource &s) { return s.aiLabel.has_value(); });
    qCInfo(Log::media(), "picker: %lld sources, %lld AI", qint64(m_sources.size()),
           qint64(aiCount));
    co_await refreshThumbnails();
    if (self)
        setLoading(false);
}

void ShareSourceLoader::stop()
{
    m_refreshTimer.reset();
}

QSize ShareSourceLoader::thumbnailSize(QSizeF size)
{
    const double width = size.width();
    const double height = size.height();
    const double scale = width <= 1 ? 1.0 : std::min(320.0 / width, 1.0);
    return {std::max(int(std::trunc(width * scale)), 16),
            std::max(int(std::trunc(height * scale)), 16)};
}

QList<ShareSource> ShareSourceLoader::listed(const ShareableContent &content) const
{
    QHash<QString, std::optional<QImage>> previousThumbnails;
    for (const ShareSource &source : m_sources) {
        if (!previousThumbnails.contains(source.id))
            previousThumbnails.insert(source.id, source.thumbnail);
    }
    const qint64 ownProcess = QCoreApplication::applicationPid();
    // Icons belong to processes; several windows of one program share one lookup.
    QHash<qint64, QImage> icons;

    QList<ShareSource> sources;
    for (const ScreenWindow &window : content.windows) {
        if (!window.owningApplication)
            continue;
        const ScreenApplication &application = *window.owningApplication;
        if (application.processId == ownProcess || window.layer != 0 || window.frame.width() < 200
            || window.frame.height() < 120 || !window.title || window.title->isEmpty())
            continue;
        const auto cached = icons.constFind(application.processId);
        const QImage icon = cached != icons.cend()
            ? *cached
            : *icons.insert(application.processId, m_screen.applicationIcon(application));
        ShareSource source;
        source.id = u'w' + QString::number(window.id);
        source.kind = window;
        source.appName = application.name;
        source.title = *window.title;
        if (!icon.isNull())
            source.icon = icon;
        source.aiLabel = AIDetector::label(application.identity, *window.title);
        source.thumbnail = previousThumbnails.value(source.id);
        sources.append(std::move(source));
    }
    for (qsizetype i = 0; i < content.displays.size(); ++i) {
        const ScreenDisplay &display = content.displays.at(i);
        ShareSource source;
        source.id = u'd' + QString::number(display.id);
        source.kind = display;
        source.appName = ShareSource::displayName(i + 1);
        source.title = QStringLiteral("%1 \u00D7 %2").arg(display.width).arg(display.height);
        source.icon = ShareSource::Symbol{QStringLiteral("display")};
        source.thumbnail = previousThumbnails.value(source.id);
        sources.append(std::move(source));
    }
    sortSources(sources);
    return sources;
}

void ShareSourceLoader::fail(const QString &description)
{
    qCWarning(Log::media(), "picker failed: %s", qUtf8Printable(description));
    if (!m_screen.hasRecordingPermission())
        m_screen.requestRecordingPermission();
    setPermissionProblem(problemText);
    setLoading(false);
}

QCoro::Task<> ShareSourceLoader::refreshThumbnails()
{
    const QList<ShareSource> snapshot = m_sources;
    if (snapshot.isEmpty())
        co_return;
    const QPointer<ShareSourceLoader> self(this);
    const auto arrivals = std::make_shared<Arrivals>();
    int inFlight = 0;
    for (const ShareSource &source : snapshot) {
        if (const auto *display = std::get_if<ScreenDisplay>(&source.kind)) {
            takeScreenshot(m_screen, DisplayCaptureContent{*display, {}},
                           thumbnailSize(QSizeF(display->width, display->height)), source.id,
                           arrivals);
        } else {
            const auto &window = std::get<ScreenWindow>(source.kind);
            takeScreenshot(m_screen, window, thumbnailSize(window.frame.size()), source.id,
                           arrivals);
        }
        if (++inFlight < maxScreenshotsInFlight)
            continue;
        const Screenshot screenshot = co_await arrivals->next();
        --inFlight;
        if (!self)
            co_return;
        apply(screenshot.id, screenshot.image);
    }
    while (inFlight > 0) {
        const Screenshot screenshot = co_await arrivals->next();
        --inFlight;
        if (!self)
            co_return;
        apply(screenshot.id, screenshot.image);
    }
}

void ShareSourceLoader::apply(const QString &id, const std::optional<QImage> &image)
{
    if (!image)
        return;
    const auto found = std::find_if(m_sources.cbegin(), m_sources.cend(),
                                    [&id](const ShareSource &source) { return source.id == id; });
    if (found == m_sources.cend())
        return;
    QList<ShareSource> sources = m_sources;
    sources[found - m_sources.cbegin()].thumbnail = *image;
    setSources(sources);
}

void ShareSourceLoader::setSources(const QList<ShareSource> &sources)
{
    m_sources = sources;
    Q_EMIT sourcesChanged(m_sources);
}

void ShareSourceLoader::setLoading(bool loading)
{
    m_loading = loading;
    Q_EMIT loadingChanged(m_loading);
}

void ShareSourceLoader::setPermissionProblem(const std::optional<QString> &problem)
{
    m_permissionProblem = problem;
    Q_EMIT permissionProblemChanged(m_permissionProblem);
}

} // namespace quorl
