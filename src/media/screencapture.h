#pragma once

#include "platform/screen/screen.h"

#include <QCoroTask>
#include <QImage>
#include <QSize>
#include <QSizeF>

#include <atomic>
#include <functional>
#include <memory>

namespace quorl {

// Captures one window, or one display minus some applications, at a capped output size and at
// most 15 frames a second, pointer drawn in, and hands every complete frame to a sink on the
// capture thread. Created on the main thread, started once, stopped once, then dropped.
class ScreenCapture
{
public:
    using Sink = std::function<void(const QImage &frame)>;
    // Called once, on the capture thread, when the content can never show anything again (the
    // window was destroyed); no frame follows.
    using Ended = std::function<void()>;

    static constexpr int framesPerSecond = 15;
    // Frames handed to the sink and not yet let go by whoever took them; a frame arriving while
    // this many are out is dropped, so a slow encoder cannot pile up memory.
    static constexpr int queueDepth = 5;

    // The size in pixels of the frames and of the track for a window's or display's size in
    // points: the longest side capped at 1920 (the scale is a computed quotient, so it may come
    // out a pixel short), each side even and at least 2.
    static QSize outputDimensions(QSizeF size);

    ScreenCapture(Screen &screen, const CaptureContent &content, QSize dimensions, Sink sink,
                  Ended ended = {});
    ~ScreenCapture();
    ScreenCapture(const ScreenCapture &) = delete;
    ScreenCapture &operator=(const ScreenCapture &) = delete;

    // Starts the capture off the main thread; throws std::runtime_error with the screen layer's
    // text when it refuses.
    QCoro::Task<> start();
    // Stops it off the main thread; never fails. No frame reaches the sink once it returned.
    QCoro::Task<> stop();

    // Whether the content can never show anything again; any thread.
    bool hasEnded() const { return *m_ended; }

private:
    struct Filter;

    const std::shared_ptr<std::atomic_bool> m_ended = std::make_shared<std::atomic_bool>(false);
    std::shared_ptr<CaptureStream> m_stream;
};

} // namespace quorl
