#pragma once

#include "platform/screen/desktopentries.h"
#include "platform/screen/screen.h"
#include "platform/screen/x11contentreader.h"

#include <QHash>
#include <QMutex>
#include <QThreadPool>

#include <functional>

namespace quorl {

// The screen layer on X11, through xcb. Listings and screenshots run on a small pool of threads,
// each with an X connection of its own (never Qt's); each capture runs on a thread of its own.
// X11 asks no permission to read the screen.
class X11Screen : public Screen
{
public:
    // Points are device pixels divided by the primary screen's device pixel ratio.
    X11Screen();
    // With an explicit number of device pixels per point.
    explicit X11Screen(qreal scale);
    ~X11Screen() override;

    QCoro::Task<ShareableContent> shareableContent() override;
    // Call on the main thread: the desktop entry's icon comes from the icon theme. The entry's
    // icon first, then the icon the window carries.
    QImage applicationIcon(const ScreenApplication &application) override;
    QCoro::Task<QImage> screenshot(CaptureContent content, QSize size) override;
    std::unique_ptr<CaptureStream> createCapture(const CaptureContent &content, QSize outputSize,
                                                 CaptureSink sink) override;
    bool hasRecordingPermission() override { return true; }
    void requestRecordingPermission() override { }

    // The most screenshots and listings that run at once.
    static constexpr int threads = 6;

private:
    template<typename T> QCoro::Task<T> offMainThread(std::function<T()> work);
    QImage desktopIcon(const QString &identity);

    qreal m_scale;
    DesktopEntries m_entries;
    QMutex m_iconsMutex;
    QHash<X11ContentReader::ApplicationKey, QImage> m_windowIcons;
    // Declared last: destroyed first, so no worker outlives what it uses.
    QThreadPool m_pool;
};

} // namespace quorl
