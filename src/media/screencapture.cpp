#include "media/screencapture.h"

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <exception>

namespace quorl {

namespace {

constexpr double longestOutputSide = 1920;

// What a frame handed on carries along: the frame it shows, kept alive, and the count it leaves
// when its last copy goes.
struct FrameLease
{
    QImage frame;
    std::shared_ptr<std::atomic_int> inFlight;
};

} // namespace

// Lives on the capture thread's side: the stream calls it for every frame.
struct ScreenCapture::Filter
{
    Sink sink;
    Ended ended;
    std::shared_ptr<std::atomic_bool> hasEnded;
    std::shared_ptr<std::atomic_int> inFlight = std::make_shared<std::atomic_int>(0);

    void operator()(const QImage &frame, FrameStatus status) const
    {
        if (status == FrameStatus::Ended) {
            if (!hasEnded->exchange(true) && ended)
                ended();
            return;
        }
        // Only frames in which something changed; the stream repeats a still picture as
        // complete frames on its own.
        if (status != FrameStatus::Complete || frame.isNull())
            return;
        if (inFlight->fetch_add(1) >= queueDepth) {
            --*inFlight;
            return;
        }
        // The same pixels, no copy; the lease goes when the encoder lets go of its last copy.
        auto *lease = new FrameLease{frame, inFlight};
        const QImage handed(
            frame.constBits(), frame.width(), frame.height(), frame.bytesPerLine(), frame.format(),
            [](void *info) {
                auto *lease = static_cast<FrameLease *>(info);
                --*lease->inFlight;
                delete lease;
            },
            lease);
        sink(handed);
    }
};

QSize ScreenCapture::outputDimensions(QSizeF size)
{
    const auto usable = [](double side) { return std::isfinite(side) && side > 0 ? side : 0.0; };
    const double width = usable(size.width());
    const double height = usable(size.height());
    const double longest = std::max(width, height);
    const double scale = longest > longestOutputSide ? longestOutputSide / longest : 1.0;
    const auto side = [scale](double points) {
        const auto pixels = static_cast<qint32>(std::floor(points * scale)) & ~qint32(1);
        return std::max(pixels, qint32(2));
    };
    return QSize(side(width), side(height));
}

ScreenCapture::ScreenCapture(Screen &screen, const CaptureContent &content, QSize dimensions,
                             Sink sink, Ended ended)
    : m_stream(screen.createCapture(content, dimensions,
                                    Filter{std::move(sink), std::move(ended), m_ended}))
{
}

ScreenCapture::~ScreenCapture() = default;

QCoro::Task<> ScreenCapture::start()
{
    // Named objects rather than temporaries inside co_await, which GCC 12 mishandles.
    const auto run = [stream = m_stream]() -> std::exception_ptr {
        try {
            stream->start();
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    };
    QFuture<std::exception_ptr> started = QtConcurrent::run(run);
    const std::exception_ptr failure = co_await started;
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> ScreenCapture::stop()
{
    const auto run = [stream = m_stream] {
        try {
            stream->stop();
        } catch (...) {
        }
    };
    QFuture<void> stopped = QtConcurrent::run(run);
    co_await stopped;
}

} // namespace quorl
