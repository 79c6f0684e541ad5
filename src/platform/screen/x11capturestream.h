#pragma once

#include "platform/screen/capturestream.h"
#include "platform/screen/x11imagegrabber.h"

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace quorl {

class X11FrameSource;

// A capture on a thread of its own with an X connection of its own. Each tick (at most 15 a
// second) it reads the content where something was drawn since the last tick (Damage), scales it
// into the output size (letterboxed when the aspect differs, as after a window was resized), draws
// the pointer in, and hands the frame to the sink as complete. A tick with nothing new hands the
// last frame as idle, and about once a second as complete again, so a viewer who joins late still
// gets a picture. While the window is unmapped frames pause; when it is destroyed the sink hears
// that the capture ended, and nothing follows.
class X11CaptureStream : public CaptureStream
{
public:
    X11CaptureStream(CaptureContent content, QSize outputSize, CaptureSink sink,
                     X11ImageGrabber::Method method = X11ImageGrabber::Method::SharedMemory);
    ~X11CaptureStream() override;

    void start() override;
    void stop() override;

    // How many frames a second at most, and how often a still picture is handed again.
    static constexpr int framesPerSecond = 15;
    static constexpr int repeatMs = 1000;

private:
    void run(std::promise<void> &started);
    std::unique_ptr<X11FrameSource> open(X11Connection &x, X11ImageGrabber &grabber) const;
    bool waitForTick(std::chrono::steady_clock::time_point until);

    const CaptureContent m_content;
    const QSize m_outputSize;
    const CaptureSink m_sink;
    const X11ImageGrabber::Method m_method;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_started = false;
    bool m_stopping = false;
};

} // namespace quorl
