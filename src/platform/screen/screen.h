#pragma once

#include "capturestream.h"
#include "shareablecontent.h"

#include <QCoroTask>
#include <QImage>
#include <QSize>

#include <memory>

namespace quorl {

// What the application needs of the desktop's screens: the list of shareable windows and displays,
// application icons, screenshots for thumbnails, capture streams and the screen-recording
// permission. The listing and the screenshots run off the main thread; their results resume the
// awaiting coroutine on the thread that awaited them.
class Screen
{
public:
    virtual ~Screen() = default;

    // Windows that are mapped on the current desktop (or on all desktops) and not minimised,
    // desktop elements left out, and every display. Throws std::runtime_error when the display
    // server cannot be reached.
    virtual QCoro::Task<ShareableContent> shareableContent() = 0;

    // The icon of the application owning a window, or a null image.
    virtual QImage applicationIcon(const ScreenApplication &application) = 0;

    // A picture of the content scaled to the size in pixels, without the pointer; throws
    // std::runtime_error when the window is gone, unmapped or minimised.
    virtual QCoro::Task<QImage> screenshot(CaptureContent content, QSize size) = 0;

    // A capture of the content at the output size in pixels; nothing runs until start().
    virtual std::unique_ptr<CaptureStream> createCapture(const CaptureContent &content,
                                                         QSize outputSize, CaptureSink sink) = 0;

    // Whether this process may record the screen, and asking the person for it.
    virtual bool hasRecordingPermission() = 0;
    virtual void requestRecordingPermission() = 0;
};

} // namespace quorl
