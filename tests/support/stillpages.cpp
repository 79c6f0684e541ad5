#include "stillpages.h"

#include "runtask.h"
#include "ssim.h"

#include "platform/room/videoview.h"

#include <QElapsedTimer>
#include <QFont>
#include <QPainter>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

namespace quorl::test {

namespace {

// Hands pictures to a track as a screen capture does: it looks 15 times a second and hands the
// picture at the first look after it changed, and a still one again once a second; a page's time
// counts from when it turned, before that look.
class StillScreen
{
public:
    StillScreen(std::shared_ptr<LocalVideoTrack> track, QImage picture)
        : m_picture(std::move(picture))
        , m_thread([this, track] { run(*track); })
    {
    }

    ~StillScreen()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }

    void show(QImage picture)
    {
        std::lock_guard lock(m_mutex);
        m_picture = std::move(picture);
        m_changed = true;
    }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr auto look = std::chrono::microseconds(1'000'000 / 15);

    void run(LocalVideoTrack &track)
    {
        std::unique_lock lock(m_mutex);
        Clock::time_point next = Clock::now();
        Clock::time_point handed;
        while (!m_stop) {
            if (m_changed || next - handed >= 1s) {
                m_changed = false;
                handed = next;
                // Fresh memory for every frame, as a capturer gives.
                QImage frame = m_picture.copy();
                lock.unlock();
                track.capturer().pushFrame(frame);
                lock.lock();
            }
            // Behind on a loaded machine, it looks again no sooner than the rate limit allows.
            next = std::max(next + look, Clock::now() + look * 3 / 4);
            m_wake.wait_until(lock, next, [this] { return m_stop; });
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    QImage m_picture;
    bool m_changed = true;
    std::thread m_thread;
};

} // namespace

QImage textPage(QSize size, int page)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QFont font;
    font.setPixelSize(11);
    painter.setFont(font);
    painter.setPen(Qt::black);
    const QString words = QStringLiteral("page %1: the partner reads what the sharer reads, "
                                         "every letter of it, a second after it appears; ")
                              .arg(page);
    for (int y = 14, line = 0; y < size.height(); y += 14, ++line)
        painter.drawText(8, y, words.repeated(4).mid((line * 7 + page * 13) % words.size()));
    return image;
}

QList<PageMatch> turnPages(RoomMember &sharer, const RoomMember &viewer, QSize size, int pages)
{
    sharer.track = runTask(sharer.room.createFrameVideoTrack(QStringLiteral("screen_share"),
                                                             TrackSource::ScreenShare, size, 15));
    StillScreen screen(sharer.track, textPage(size, 0));
    runTask(sharer.room.publish(sharer.track));
    QList<PageMatch> matches(pages);
    if (!waitUntil([&] { return viewer.partnersVideo() != nullptr; }, 20s))
        return matches;
    matches.clear();
    VideoView view;
    view.resize(size);
    view.setTrack(viewer.partnersVideo());
    waitUntil([] { return false; }, 3s);
    for (int page = 1; page <= pages; ++page) {
        const QImage shown = textPage(size, page);
        QElapsedTimer since;
        since.start();
        // Each picture the view shows is noted as it shows, and judged once the page's time is
        // up on a thread of its own: judging is slow on a loaded machine, and while it held the
        // event loop, later pictures showed late and the rooms' signalling went unanswered.
        QList<std::pair<qint64, QImage>> seen;
        const QMetaObject::Connection noting
            = QObject::connect(&view, &VideoView::frameChanged, &view, [&] {
                  seen.append({since.elapsed(), view.frame()});
              });
        screen.show(shown);
        waitUntil([] { return false; }, 10s);
        QObject::disconnect(noting);
        std::future<PageMatch> judging = std::async(std::launch::async, [&shown, &seen] {
            PageMatch match;
            for (const auto &[at, picture] : std::as_const(seen)) {
                const double likeness = ssim(shown, picture);
                match.best = std::max(match.best, likeness);
                if (likeness >= 0.95 && match.time < 0)
                    match.time = at;
            }
            return match;
        });
        waitUntil([&] { return judging.wait_for(0s) == std::future_status::ready; }, 120s);
        matches << judging.get();
    }
    return matches;
}

PageFigures pageFiguresOf(const QList<PageMatch> &matches)
{
    PageFigures figures;
    figures.worstLikeness = matches.isEmpty() ? 0.0 : 1.0;
    for (const PageMatch &match : matches) {
        figures.matched += match.time >= 0;
        figures.longest = std::max(figures.longest, match.time < 0 ? 10000.0 : double(match.time));
        figures.worstLikeness = std::min(figures.worstLikeness, match.best);
    }
    return figures;
}

} // namespace quorl::test
