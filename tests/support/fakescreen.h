#pragma once

#include "platform/screen/screen.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSize>
#include <QStringList>

#include <memory>
#include <optional>

namespace quorl::test {

// A screen layer the test programs: what listings answer or fail with, application icons,
// screenshots that answer themselves or wait for the test to answer them in any order, capture
// streams the test pushes frames through, and the permission. Every call is recorded. Listings
// and screenshots resume their awaiting coroutine on a later turn of the event loop, as the real
// layer's do. Created and used on the main thread, except the capture streams and `Capture`,
// which any thread may use.
class FakeScreen : public Screen
{
public:
    // One screenshot asked for; serials count from 0 in the order asked.
    struct ScreenshotCall
    {
        int serial = 0;
        CaptureContent content;
        QSize size;
    };

    // One capture made by createCapture. It outlives its stream, so the test can look at it after
    // the owner dropped the stream.
    class Capture
    {
    public:
        enum class State {
            Created,
            Starting, // start() was called and has not returned
            Running,
            Failed, // start() threw
            Stopped,
        };

        const CaptureContent &content() const { return m_content; }
        QSize outputSize() const { return m_outputSize; }
        State state() const;
        // Whether the owner destroyed the stream.
        bool released() const;
        // Whether start() and stop() ran on the application's main thread (they should not).
        bool startedOnMainThread() const;
        bool stoppedOnMainThread() const;

        // Hands a frame to the sink on the calling thread, as the capture thread would, and
        // returns whether the sink got it: only while running, never once stop() returned.
        bool push(const QImage &frame, FrameStatus status = FrameStatus::Complete);
        int framesDelivered() const;

    private:
        friend class FakeScreen;
        struct Control;

        Capture(CaptureContent content, QSize outputSize, CaptureSink sink,
                std::shared_ptr<Control> control);
        void start();
        void stop();
        void release();

        const CaptureContent m_content;
        const QSize m_outputSize;
        const CaptureSink m_sink;
        const std::shared_ptr<Control> m_control;
        mutable QMutex m_mutex;
        State m_state = State::Created;
        bool m_released = false;
        bool m_startedOnMainThread = false;
        bool m_stoppedOnMainThread = false;
        int m_framesDelivered = 0;
    };

    FakeScreen();
    ~FakeScreen() override;

    // What listings answer: the content, or, while an error is set, that error.
    void setContent(const ShareableContent &content) { m_content = content; }
    const ShareableContent &content() const { return m_content; }
    void setListingError(const std::optional<QString> &error) { m_listingError = error; }
    // Held listings wait until released; they answer what is set at the moment of release.
    void setListingsHeld(bool held) { m_listingsHeld = held; }
    void releaseListings();
    int listingCount() const { return m_listingCount; }
    // Listings asked for (held or not) whose awaiting coroutine has not resumed yet.
    int listingsInFlight() const { return m_listingsInFlight; }

    // The icon applicationIcon() gives for a process; a null image when none was set.
    void setApplicationIcon(qint64 processId, const QImage &icon);

    // Held screenshots wait for completeScreenshot() or failScreenshot(); the others answer with
    // picture() by themselves.
    void setScreenshotsHeld(bool held) { m_screenshotsHeld = held; }
    // Every screenshot asked for, answered or not.
    const QList<ScreenshotCall> &screenshotCalls() const { return m_screenshotCalls; }
    // The held screenshots not answered yet, oldest first.
    QList<ScreenshotCall> pendingScreenshots() const;
    // Answers a held screenshot with `image`, or with picture() when none is given.
    void completeScreenshot(int serial, const std::optional<QImage> &image = std::nullopt);
    void failScreenshot(int serial, const QString &error);
    // Screenshots asked for whose awaiting coroutine has not resumed yet, and the most at once.
    int screenshotsInFlight() const { return m_screenshotsInFlight; }
    int maxScreenshotsInFlight() const { return m_maxScreenshotsInFlight; }
    // How long the main thread ran the awaiting code each time a listing or screenshot was
    // delivered, up to its next suspension: what the caller holds the event loop for.
    struct ResumeTimes
    {
        int count = 0;
        qint64 totalNs = 0;
        qint64 longestNs = 0;
    };
    ResumeTimes resumeTimes() const { return m_resumeTimes; }
    void resetResumeTimes() { m_resumeTimes = {}; }
    // The picture an unheld screenshot answers: the size asked for, one colour per content.
    static QImage picture(const CaptureContent &content, QSize size);

    void setRecordingPermission(bool granted) { m_recordingPermission = granted; }
    int permissionRequestCount() const { return m_permissionRequests; }

    // While held, every capture's start() blocks until the hold ends. While an error is set,
    // start() throws std::runtime_error with it.
    void setCaptureStartsHeld(bool held);
    void setCaptureStartError(const std::optional<QString> &error);
    QList<std::shared_ptr<Capture>> captures() const;

    // Every call of the interface in order, as "shareableContent", "applicationIcon 42",
    // "screenshot window 7 320x200", "createCapture display 1 without Slack 1920x1080",
    // "hasRecordingPermission", "requestRecordingPermission".
    QStringList calls() const;
    void clearCalls();
    // "window 7", "display 1", "display 1 without Slack,Signal".
    static QString describe(const CaptureContent &content);

    QCoro::Task<ShareableContent> shareableContent() override;
    QImage applicationIcon(const ScreenApplication &application) override;
    QCoro::Task<QImage> screenshot(CaptureContent content, QSize size) override;
    std::unique_ptr<CaptureStream> createCapture(const CaptureContent &content, QSize outputSize,
                                                 CaptureSink sink) override;
    bool hasRecordingPermission() override;
    void requestRecordingPermission() override;

private:
    class Stream;
    struct Delivery;
    struct PendingListing;
    struct PendingScreenshot;

    void record(const QString &call);
    void answerListing(const std::shared_ptr<PendingListing> &pending);
    void answerScreenshot(int serial, const std::optional<QImage> &image,
                          const std::optional<QString> &error);
    void deliver(std::shared_ptr<Delivery> delivery, int *inFlight);
    // Follows an answer until its coroutine resumed; a screen that goes away fails what still
    // waits.
    bool track(const std::shared_ptr<Delivery> &delivery);
    QImage cachedPicture(const CaptureContent &content, QSize size);

    // Posted deliveries die with the fake.
    QObject m_context;
    bool m_closing = false;
    QList<std::weak_ptr<Delivery>> m_deliveries;

    ShareableContent m_content;
    std::optional<QString> m_listingError;
    bool m_listingsHeld = false;
    int m_listingCount = 0;
    int m_listingsInFlight = 0;
    QList<std::shared_ptr<PendingListing>> m_heldListings;

    QHash<qint64, QImage> m_icons;

    bool m_screenshotsHeld = false;
    QList<ScreenshotCall> m_screenshotCalls;
    QList<std::shared_ptr<PendingScreenshot>> m_pendingScreenshots;
    int m_screenshotsInFlight = 0;
    int m_maxScreenshotsInFlight = 0;
    ResumeTimes m_resumeTimes;
    // Made once per content and size, so answering costs the main thread no drawing.
    QHash<QString, QImage> m_pictures;

    bool m_recordingPermission = true;
    int m_permissionRequests = 0;

    const std::shared_ptr<Capture::Control> m_captureControl;
    mutable QMutex m_mutex; // guards the calls and the captures, which other threads may add
    QStringList m_calls;
    QList<std::shared_ptr<Capture>> m_captures;
};

} // namespace quorl::test
