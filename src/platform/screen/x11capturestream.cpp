#include "platform/screen/x11capturestream.h"

#include "platform/screen/x11connection.h"
#include "platform/screen/x11displaysource.h"
#include "platform/screen/x11pointer.h"
#include "platform/screen/x11windowsource.h"

#include <QPainter>

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

namespace quorl {

namespace {

using Clock = std::chrono::steady_clock;

// A frame may come this much early after a late one, so one slow tick does not shift all later
// ones; the rate stays at most 15 a second on average.
constexpr auto tickSlack = std::chrono::milliseconds(5);
// Below this many pixels of difference a picture fills the frame instead of getting thin bars.
constexpr int barTolerance = 2;

// Copies a picture into the frame at a place, making its pixels opaque on the way.
void copyInto(QImage &frame, const QImage &picture, QPoint at)
{
    for (int y = 0; y < picture.height(); ++y)
        X11ImageGrabber::copyOpaque(
            reinterpret_cast<uint32_t *>(frame.scanLine(at.y() + y)) + at.x(),
            reinterpret_cast<const uint32_t *>(picture.constScanLine(y)), picture.width());
}

// Where a picture of `content` size lies in a frame of `output` size, aspect kept.
QRect placement(QSize content, QSize output)
{
    if (content.isEmpty() || output.isEmpty())
        return QRect(QPoint(), output);
    const QSize fitted = content.scaled(output, Qt::KeepAspectRatio);
    if (output.width() - fitted.width() <= barTolerance
        && output.height() - fitted.height() <= barTolerance)
        return QRect(QPoint(), output);
    const QSize size = fitted.expandedTo(QSize(1, 1));
    return QRect(QPoint((output.width() - size.width()) / 2, (output.height() - size.height()) / 2),
                 size);
}

// The frame loop's state; lives on the capture thread.
class Renderer
{
public:
    explicit Renderer(QSize output)
        : m_output(output)
    {
    }

    // Scales a new picture into the frame.
    void render(const QImage &picture)
    {
        const QRect target = placement(picture.size(), m_output);
        m_scale = qreal(target.width()) / picture.width();
        m_offset = target.topLeft();
        m_patch = QImage();
        if (target.size() == m_output) {
            if (picture.size() == m_output) {
                // The picture's memory is reused by the next read, so it is copied; a frame still
                // held by the sink's receiver is left alone.
                reuseFrame();
                copyInto(m_frame, picture, QPoint());
            } else {
                m_frame = picture.scaled(m_output, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
                X11ImageGrabber::makeOpaque(m_frame);
            }
            return;
        }
        reuseFrame();
        m_frame.fill(Qt::black);
        copyInto(m_frame,
                 picture.scaled(target.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation),
                 target.topLeft());
    }

    // Draws the pointer, first putting back what it covered in this frame before.
    void drawPointer(const X11Pointer &pointer)
    {
        if (!m_patch.isNull())
            copyInto(m_frame, m_patch, m_patchAt);
        const QRect area = pointer.area(m_frame.size(), m_scale, m_offset);
        m_patch = area.isEmpty() ? QImage() : m_frame.copy(area);
        m_patchAt = area.topLeft();
        pointer.draw(m_frame, m_scale, m_offset);
    }

    const QImage &frame() const { return m_frame; }
    bool hasFrame() const { return !m_frame.isNull(); }

private:
    void reuseFrame()
    {
        if (m_frame.size() != m_output || m_frame.format() != QImage::Format_RGB32
            || !m_frame.isDetached())
            m_frame = QImage(m_output, QImage::Format_RGB32);
    }

    QSize m_output;
    QImage m_frame;
    qreal m_scale = 1;
    QPoint m_offset;
    QImage m_patch;
    QPoint m_patchAt;
};

} // namespace

X11CaptureStream::X11CaptureStream(CaptureContent content, QSize outputSize, CaptureSink sink,
                                   X11ImageGrabber::Method method)
    : m_content(std::move(content))
    , m_outputSize(outputSize)
    , m_sink(std::move(sink))
    , m_method(method)
{
}

X11CaptureStream::~X11CaptureStream()
{
    stop();
}

void X11CaptureStream::start()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_started)
            return;
        m_started = true;
    }
    if (m_outputSize.isEmpty())
        throw std::runtime_error("the capture has no output size");
    std::promise<void> started;
    std::future<void> ready = started.get_future();
    m_thread = std::thread([this, &started] { run(started); });
    try {
        ready.get();
    } catch (...) {
        m_thread.join();
        throw;
    }
}

void X11CaptureStream::stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

std::unique_ptr<X11FrameSource> X11CaptureStream::open(X11Connection &x,
                                                       X11ImageGrabber &grabber) const
{
    if (const auto *window = std::get_if<ScreenWindow>(&m_content))
        return std::make_unique<X11WindowSource>(x, grabber, window->id,
                                                 X11WindowSource::Mode::Capture);
    return std::make_unique<X11DisplaySource>(
        x, grabber, std::get<DisplayCaptureContent>(m_content), X11DisplaySource::Mode::Capture);
}

bool X11CaptureStream::waitForTick(Clock::time_point until)
{
    std::unique_lock lock(m_mutex);
    return !m_wake.wait_until(lock, until, [this] { return m_stopping; });
}

void X11CaptureStream::run(std::promise<void> &started)
{
    pthread_setname_np(pthread_self(), "quorl.capture");
    // A higher priority where the system allows it; an ordinary user may not raise it, and the
    // capture then runs at the normal one.
    setpriority(PRIO_PROCESS, gettid(), -5);

    std::unique_ptr<X11Connection> x;
    std::unique_ptr<X11ImageGrabber> grabber;
    std::unique_ptr<X11FrameSource> source;
    std::unique_ptr<X11Pointer> pointer;
    try {
        x = std::make_unique<X11Connection>();
        grabber = std::make_unique<X11ImageGrabber>(*x, m_method);
        source = open(*x, *grabber);
        pointer = std::make_unique<X11Pointer>(*x);
        xcb_flush(x->get());
    } catch (...) {
        source.reset();
        started.set_exception(std::current_exception());
        return;
    }
    started.set_value();

    const auto interval = std::chrono::microseconds(1'000'000 / framesPerSecond);
    const auto repeat = std::chrono::milliseconds(repeatMs);
    Renderer renderer(m_outputSize);
    Clock::time_point next = Clock::now();
    Clock::time_point lastComplete;
    auto deliver = [&](FrameStatus status) {
        if (status == FrameStatus::Complete)
            lastComplete = Clock::now();
        try {
            m_sink(status == FrameStatus::Ended ? QImage() : renderer.frame(), status);
        } catch (...) {
            // The sink's receiver failing must not end the capture thread (or the process).
        }
    };
    while (waitForTick(next)) {
        const Clock::time_point now = Clock::now();
        next = std::max(next + interval, now + interval - tickSlack);
        while (xcb_generic_event_t *event = xcb_poll_for_event(x->get())) {
            if (!pointer->handle(event))
                source->handle(event);
            std::free(event);
        }
        // Frames stop for good when the server or the window is gone, and while it is unmapped.
        if (source->hasEnded()) {
            deliver(FrameStatus::Ended);
            break;
        }
        if (x->isBroken())
            break;
        if (!source->isAvailable())
            continue;
        const bool pointerChanged
            = pointer->update(source->pointerWindow(), source->pointerOrigin());
        if (!renderer.hasFrame() || source->hasChanged()) {
            QImage picture;
            try {
                picture = source->grab();
            } catch (const X11Error &) {
                // Unmapped or resized between the events and the read: the next tick tries again.
            }
            if (picture.isNull())
                continue;
            renderer.render(picture);
            renderer.drawPointer(*pointer);
            deliver(FrameStatus::Complete);
        } else if (pointerChanged) {
            renderer.drawPointer(*pointer);
            deliver(FrameStatus::Complete);
        } else {
            deliver(now - lastComplete >= repeat ? FrameStatus::Complete : FrameStatus::Idle);
        }
        xcb_flush(x->get());
    }
    // The source undoes its redirection and damage on this thread's connection before it closes.
    source.reset();
}

} // namespace quorl
