#pragma once

#include "shareablecontent.h"

#include <QImage>
#include <QSize>
#include <QStringList>

#include <functional>
#include <variant>

namespace quorl {

// One whole display with the windows of some applications left out of the picture (what lies
// behind them shows instead).
struct DisplayCaptureContent
{
    ScreenDisplay display;
    // Applications matched by identity; windows of this process are always left out as well.
    QStringList excludedIdentities;
};

// What one capture or screenshot shows: a single window, or a display.
using CaptureContent = std::variant<ScreenWindow, DisplayCaptureContent>;

enum class FrameStatus {
    Complete, // something changed since the last frame
    Idle, // nothing changed; repeated now and then so late subscribers still get a picture
    Ended, // the content can never show anything again (its window was destroyed): no picture,
           // and nothing follows
};

// Called on the capture thread with frames of exactly the output size, 32-bit BGRA in memory
// (QImage::Format_RGB32 or ARGB32 on little-endian), and a null image once the capture ended.
using CaptureSink = std::function<void(const QImage &frame, FrameStatus status)>;

// A running capture of one content at a fixed output size, at most 15 frames a second, pointer
// drawn in. Created stopped; started and stopped at most once each.
class CaptureStream
{
public:
    virtual ~CaptureStream() = default;

    // Blocks until the capture runs; throws std::runtime_error with a readable text when the
    // display server refuses (the window is gone, an extension is missing). Call off the main
    // thread.
    virtual void start() = 0;
    // Never fails; returns once no further frame can reach the sink. Call off the main thread.
    virtual void stop() = 0;
};

} // namespace quorl
