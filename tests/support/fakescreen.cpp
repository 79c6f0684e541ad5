#include "support/fakescreen.h"

#include <QColor>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QWaitCondition>

#include <algorithm>
#include <coroutine>
#include <stdexcept>

namespace quorl::test {

namespace {

bool onMainThread()
{
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

QString sizeText(QSize size)
{
    return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

} // namespace

// What every capture shares with the fake: the hold on start() and the error it throws.
struct FakeScreen::Capture::Control
{
    QMutex mutex;
    QWaitCondition holdEnded;
    bool held = false;
    std::optional<QString> startError;
};

// An answer on its way to the coroutine that awaits it.
struct FakeScreen::Delivery
{
    std::coroutine_handle<> waiter;
    bool delivered = false;
    bool resumed = false;
    std::optional<QString> error;

    // Suspends until deliver() ran, then throws the error if there is one.
    auto wait()
    {
        struct Awaiter
        {
            Delivery &delivery;
            bool await_ready() const noexcept { return delivery.delivered; }
            void await_suspend(std::coroutine_handle<> waiter) noexcept
            {
                delivery.waiter = waiter;
            }
            void await_resume() const
            {
                if (delivery.error)
                    throw std::runtime_error(delivery.error->toStdString());
            }
        };
        return Awaiter{*this};
    }
};

struct FakeScreen::PendingListing : Delivery
{
    ShareableContent content;
};

struct FakeScreen::PendingScreenshot : Delivery
{
    int serial = 0;
    QImage image;
};

class FakeScreen::Stream : public CaptureStream
{
public:
    explicit Stream(std::shared_ptr<Capture> capture)
        : m_capture(std::move(capture))
    {
    }
    ~Stream() override { m_capture->release(); }

    void start() override { m_capture->start(); }
    void stop() override { m_capture->stop(); }

private:
    const std::shared_ptr<Capture> m_capture;
};

FakeScreen::Capture::Capture(CaptureContent content, QSize outputSize, CaptureSink sink,
                             std::shared_ptr<Control> control)
    : m_content(std::move(content))
    , m_outputSize(outputSize)
    , m_sink(std::move(sink))
    , m_control(std::move(control))
{
}

FakeScreen::Capture::State FakeScreen::Capture::state() const
{
    const QMutexLocker lock(&m_mutex);
    return m_state;
}

bool FakeScreen::Capture::released() const
{
    const QMutexLocker lock(&m_mutex);
    return m_released;
}

bool FakeScreen::Capture::startedOnMainThread() const
{
    const QMutexLocker lock(&m_mutex);
    return m_startedOnMainThread;
}

bool FakeScreen::Capture::stoppedOnMainThread() const
{
    const QMutexLocker lock(&m_mutex);
    return m_stoppedOnMainThread;
}

bool FakeScreen::Capture::push(const QImage &frame, FrameStatus status)
{
    // The lock is held while the sink runs, so stop() returns only after a frame in delivery.
    const QMutexLocker lock(&m_mutex);
    if (m_state != State::Running)
        return false;
    m_sink(frame, status);
    ++m_framesDelivered;
    return true;
}

int FakeScreen::Capture::framesDelivered() const
{
    const QMutexLocker lock(&m_mutex);
    return m_framesDelivered;
}

void FakeScreen::Capture::start()
{
    {
        const QMutexLocker lock(&m_mutex);
        m_state = State::Starting;
        m_startedOnMainThread = onMainThread();
    }
    std::optional<QString> error;
    {
        QMutexLocker lock(&m_control->mutex);
        while (m_control->held)
            m_control->holdEnded.wait(&m_control->mutex);
        error = m_control->startError;
    }
    const QMutexLocker lock(&m_mutex);
    if (error) {
        m_state = State::Failed;
        throw std::runtime_error(error->toStdString());
    }
    m_state = State::Running;
}

void FakeScreen::Capture::stop()
{
    const QMutexLocker lock(&m_mutex);
    m_state = State::Stopped;
    m_stoppedOnMainThread = onMainThread();
}

void FakeScreen::Capture::release()
{
    const QMutexLocker lock(&m_mutex);
    m_released = true;
}

FakeScreen::FakeScreen()
    : m_captureControl(std::make_shared<Capture::Control>())
{
}

FakeScreen::~FakeScreen()
{
    setCaptureStartsHeld(false);
    // Answers queued on m_context die with it: resume every coroutine still waiting, with a
    // failure, so none is left suspended (and leaked) when the test ends.
    m_closing = true;
    while (!m_deliveries.isEmpty()) {
        const std::shared_ptr<Delivery> delivery = m_deliveries.takeFirst().lock();
        if (!delivery || delivery->resumed || !delivery->waiter)
            continue;
        delivery->delivered = true;
        delivery->resumed = true;
        delivery->error = QStringLiteral("the screen is gone");
        delivery->waiter.resume();
    }
}

bool FakeScreen::track(const std::shared_ptr<Delivery> &delivery)
{
    m_deliveries.append(delivery);
    if (!m_closing)
        return true;
    delivery->delivered = true;
    delivery->error = QStringLiteral("the screen is gone");
    return false;
}

void FakeScreen::releaseListings()
{
    const auto held = std::exchange(m_heldListings, {});
    for (const auto &pending : held)
        answerListing(pending);
}

void FakeScreen::setApplicationIcon(qint64 processId, const QImage &icon)
{
    m_icons.insert(processId, icon);
}

QList<FakeScreen::ScreenshotCall> FakeScreen::pendingScreenshots() const
{
    QList<ScreenshotCall> pending;
    for (const auto &screenshot : m_pendingScreenshots)
        pending.append(m_screenshotCalls.at(screenshot->serial));
    return pending;
}

void FakeScreen::completeScreenshot(int serial, const std::optional<QImage> &image)
{
    const ScreenshotCall &call = m_screenshotCalls.at(serial);
    answerScreenshot(serial, image ? *image : cachedPicture(call.content, call.size), std::nullopt);
}

void FakeScreen::failScreenshot(int serial, const QString &error)
{
    answerScreenshot(serial, std::nullopt, error);
}

QImage FakeScreen::picture(const CaptureContent &content, QSize size)
{
    const bool isWindow = std::holds_alternative<ScreenWindow>(content);
    const quint32 id = isWindow ? std::get<ScreenWindow>(content).id
                                : std::get<DisplayCaptureContent>(content).display.id;
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor::fromHsv(int((id * 47 + (isWindow ? 0 : 180)) % 360), 120, 220));
    return image;
}

void FakeScreen::setCaptureStartsHeld(bool held)
{
    const QMutexLocker lock(&m_captureControl->mutex);
    m_captureControl->held = held;
    if (!held)
        m_captureControl->holdEnded.wakeAll();
}

void FakeScreen::setCaptureStartError(const std::optional<QString> &error)
{
    const QMutexLocker lock(&m_captureControl->mutex);
    m_captureControl->startError = error;
}

QList<std::shared_ptr<FakeScreen::Capture>> FakeScreen::captures() const
{
    const QMutexLocker lock(&m_mutex);
    return m_captures;
}

QStringList FakeScreen::calls() const
{
    const QMutexLocker lock(&m_mutex);
    return m_calls;
}

void FakeScreen::clearCalls()
{
    const QMutexLocker lock(&m_mutex);
    m_calls.clear();
}

QString FakeScreen::describe(const CaptureContent &content)
{
    if (const auto *window = std::get_if<ScreenWindow>(&content))
        return QStringLiteral("window %1").arg(window->id);
    const auto &display = std::get<DisplayCaptureContent>(content);
    QString text = QStringLiteral("display %1").arg(display.display.id);
    if (!display.excludedIdentities.isEmpty())
        text += QStringLiteral(" without ") + display.excludedIdentities.join(u',');
    return text;
}

QCoro::Task<ShareableContent> FakeScreen::shareableContent()
{
    record(QStringLiteral("shareableContent"));
    ++m_listingCount;
    ++m_listingsInFlight;
    const auto pending = std::make_shared<PendingListing>();
    if (!track(pending))
        co_await pending->wait();
    if (m_listingsHeld)
        m_heldListings.append(pending);
    else
        answerListing(pending);
    co_await pending->wait();
    co_return pending->content;
}

QImage FakeScreen::applicationIcon(const ScreenApplication &application)
{
    record(QStringLiteral("applicationIcon %1").arg(application.processId));
    return m_icons.value(application.processId);
}

QCoro::Task<QImage> FakeScreen::screenshot(CaptureContent content, QSize size)
{
    const int serial = int(m_screenshotCalls.size());
    record(QStringLiteral("screenshot %1 %2").arg(describe(content), sizeText(size)));
    m_screenshotCalls.append({serial, content, size});
    const auto pending = std::make_shared<PendingScreenshot>();
    pending->serial = serial;
    if (!track(pending))
        co_await pending->wait();
    m_pendingScreenshots.append(pending);
    m_maxScreenshotsInFlight = std::max(m_maxScreenshotsInFlight, ++m_screenshotsInFlight);
    if (!m_screenshotsHeld)
        answerScreenshot(serial, cachedPicture(content, size), std::nullopt);
    co_await pending->wait();
    co_return pending->image;
}

std::unique_ptr<CaptureStream> FakeScreen::createCapture(const CaptureContent &content,
                                                         QSize outputSize, CaptureSink sink)
{
    record(QStringLiteral("createCapture %1 %2").arg(describe(content), sizeText(outputSize)));
    const std::shared_ptr<Capture> capture(
        new Capture(content, outputSize, std::move(sink), m_captureControl));
    {
        const QMutexLocker lock(&m_mutex);
        m_captures.append(capture);
    }
    return std::make_unique<Stream>(capture);
}

bool FakeScreen::hasRecordingPermission()
{
    record(QStringLiteral("hasRecordingPermission"));
    return m_recordingPermission;
}

void FakeScreen::requestRecordingPermission()
{
    record(QStringLiteral("requestRecordingPermission"));
    ++m_permissionRequests;
}

void FakeScreen::record(const QString &call)
{
    const QMutexLocker lock(&m_mutex);
    m_calls.append(call);
}

void FakeScreen::answerListing(const std::shared_ptr<PendingListing> &pending)
{
    if (m_listingError)
        pending->error = m_listingError;
    else
        pending->content = m_content;
    deliver(pending, &m_listingsInFlight);
}

void FakeScreen::answerScreenshot(int serial, const std::optional<QImage> &image,
                                  const std::optional<QString> &error)
{
    const auto found
        = std::find_if(m_pendingScreenshots.begin(), m_pendingScreenshots.end(),
                       [serial](const auto &pending) { return pending->serial == serial; });
    if (found == m_pendingScreenshots.end())
        throw std::logic_error("no such screenshot waits for an answer");
    const std::shared_ptr<PendingScreenshot> pending = *found;
    m_pendingScreenshots.erase(found);
    pending->image = image.value_or(QImage());
    pending->error = error;
    deliver(pending, &m_screenshotsInFlight);
}

QImage FakeScreen::cachedPicture(const CaptureContent &content, QSize size)
{
    const QString key = describe(content) + u' ' + sizeText(size);
    const auto found = m_pictures.constFind(key);
    if (found != m_pictures.cend())
        return *found;
    return *m_pictures.insert(key, picture(content, size));
}

void FakeScreen::deliver(std::shared_ptr<Delivery> delivery, int *inFlight)
{
    QMetaObject::invokeMethod(
        &m_context,
        [this, delivery = std::move(delivery), inFlight] {
            --*inFlight;
            delivery->delivered = true;
            if (!delivery->waiter || delivery->resumed)
                return;
            delivery->resumed = true;
            QElapsedTimer resumed;
            resumed.start();
            delivery->waiter.resume();
            const qint64 elapsed = resumed.nsecsElapsed();
            ++m_resumeTimes.count;
            m_resumeTimes.totalNs += elapsed;
            m_resumeTimes.longestNs = std::max(m_resumeTimes.longestNs, elapsed);
        },
        Qt::QueuedConnection);
}

} // namespace quorl::test
