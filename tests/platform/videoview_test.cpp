#include "platform/room/remotevideotrack.h"
#include "platform/room/videoview.h"

#include "support/runtask.h"

#include <QCoreApplication>

#include <future>
#include <thread>

#include <gtest/gtest.h>

using namespace quorl;
using namespace std::chrono_literals;

namespace {

QImage filled(QSize size, QColor colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

std::shared_ptr<RemoteVideoTrack> trackOf(std::shared_ptr<VideoFrameFeed> feed)
{
    return std::make_shared<RemoteVideoTrack>(TrackSource::ScreenShare, std::move(feed));
}

bool allBlack(const QImage &image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) != QColor(Qt::black))
                return false;
    return true;
}

struct Fit
{
    const char *name;
    QSize frame;
    QSize view;
    // The picture's expected place in the view; everything else is black.
    QRect picture;
};

} // namespace

TEST(VideoView, FitsTheWholePictureAndFillsTheRestWithBlack)
{
    const Fit fits[] = {
        {"4:3 in 16:9", QSize(400, 300), QSize(320, 180), QRect(40, 0, 240, 180)},
        {"16:9 in 4:3", QSize(320, 180), QSize(200, 150), QRect(0, 19, 200, 112)},
        {"same shape, larger", QSize(160, 90), QSize(320, 180), QRect(0, 0, 320, 180)},
    };
    for (const Fit &fit : fits) {
        SCOPED_TRACE(fit.name);
        auto feed = std::make_shared<VideoFrameFeed>();
        VideoView view;
        view.resize(fit.view);
        view.setTrack(trackOf(feed));
        feed->deliver(filled(fit.frame, Qt::red));
        ASSERT_TRUE(test::waitUntil([&] { return !view.frame().isNull(); }, 2s));

        const QImage shown = view.grab().toImage();
        ASSERT_EQ(shown.size(), fit.view);
        // Smooth scaling may blend the picture's outermost pixel into the bars.
        const QRect inner = fit.picture.adjusted(1, 1, -1, -1);
        const QRect outer = fit.picture.adjusted(-1, -1, 1, 1);
        for (int y = 0; y < shown.height(); ++y) {
            for (int x = 0; x < shown.width(); ++x) {
                const QColor colour = shown.pixelColor(x, y);
                if (inner.contains(x, y)) {
                    ASSERT_EQ(colour, QColor(Qt::red)) << x << "," << y;
                } else if (!outer.contains(x, y)) {
                    ASSERT_EQ(colour, QColor(Qt::black)) << x << "," << y;
                }
            }
        }
    }
}

TEST(VideoView, RendersOnlyTheTrackItIsGiven)
{
    VideoView view;
    view.resize(64, 48);
    EXPECT_TRUE(allBlack(view.grab().toImage()));

    auto first = std::make_shared<VideoFrameFeed>();
    auto second = std::make_shared<VideoFrameFeed>();
    // A track that already has a picture shows it at once.
    first->deliver(filled(QSize(64, 48), Qt::green));
    view.setTrack(trackOf(first));
    ASSERT_TRUE(test::waitUntil([&] { return !view.frame().isNull(); }, 2s));
    EXPECT_EQ(view.grab().toImage().pixelColor(32, 24), QColor(Qt::green));

    view.setTrack(trackOf(second));
    EXPECT_TRUE(view.frame().isNull());
    EXPECT_TRUE(allBlack(view.grab().toImage()));
    first->deliver(filled(QSize(64, 48), Qt::red));
    QCoreApplication::processEvents();
    EXPECT_TRUE(view.frame().isNull());
    second->deliver(filled(QSize(64, 48), Qt::blue));
    ASSERT_TRUE(test::waitUntil([&] { return !view.frame().isNull(); }, 2s));
    EXPECT_EQ(view.grab().toImage().pixelColor(32, 24), QColor(Qt::blue));

    view.setTrack(nullptr);
    second->deliver(filled(QSize(64, 48), Qt::blue));
    QCoreApplication::processEvents();
    EXPECT_TRUE(allBlack(view.grab().toImage()));
}

TEST(VideoView, KeepsOnlyTheNewestFrameWhileTheMainThreadIsBusy)
{
    auto feed = std::make_shared<VideoFrameFeed>();
    VideoView view;
    view.resize(64, 48);
    view.setTrack(trackOf(feed));
    int changes = 0;
    QObject::connect(&view, &VideoView::frameChanged, [&] { ++changes; });

    // The decoder's thread delivers while this (main) thread handles no events at all: it must
    // get through without waiting for the main thread.
    auto decoder = std::async(std::launch::async, [&] {
        for (int i = 0; i < 200; ++i)
            feed->deliver(filled(QSize(64, 48), QColor(i, 0, 0)));
    });
    ASSERT_EQ(decoder.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(view.frame().isNull());

    QCoreApplication::processEvents();
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(view.frame().pixelColor(0, 0), QColor(199, 0, 0));
}
