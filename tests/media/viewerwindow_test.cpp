#include "media/viewerwindow.h"

#include "platform/room/remotevideotrack.h"
#include "platform/room/videoview.h"

#include "support/runtask.h"

#include <QDir>
#include <QLabel>
#include <QScreen>

#include <gtest/gtest.h>

using namespace quorl;

namespace {

QImage filled(QSize size, QColor colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// Keeps a picture of the window for a person to look at, when asked to.
void keep(QWidget &window, const QString &name)
{
    const QString folder = qEnvironmentVariable("QUORL_PICTURES");
    if (!folder.isEmpty())
        window.grab().save(QDir(folder).filePath(name + QStringLiteral(".png")));
}

} // namespace

TEST(ViewerWindow, StartsHiddenWithThePlaceholderOnBlackAtItsSizeCentred)
{
    ViewerWindow window(QStringLiteral("Ada's screen"));
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(window.isWindow());
    EXPECT_EQ(window.windowTitle(), u"Ada's screen");
    EXPECT_EQ(window.size(), QSize(960, 600));
    EXPECT_EQ(window.minimumSize(), QSize(480, 300));
    EXPECT_EQ(window.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    const Qt::WindowFlags flags = window.windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(window.testAttribute(Qt::WA_DeleteOnClose));
    EXPECT_EQ(window.geometry().center(), window.screen()->availableGeometry().center());

    QLabel *placeholder = window.placeholder();
    EXPECT_EQ(placeholder->text(), u"Waiting for a shared screen…");
    EXPECT_EQ(placeholder->textFormat(), Qt::PlainText);
    EXPECT_EQ(placeholder->alignment(), Qt::AlignCenter);
    EXPECT_EQ(placeholder->palette().color(QPalette::WindowText), QColor(Qt::lightGray));

    window.show();
    EXPECT_TRUE(placeholder->isVisible());
    EXPECT_FALSE(window.videoView()->isVisible());
    EXPECT_EQ(placeholder->geometry(), window.rect());
    const QImage shown = window.grab().toImage();
    EXPECT_EQ(shown.pixelColor(5, 5), QColor(Qt::black));
    EXPECT_EQ(shown.pixelColor(shown.width() - 5, shown.height() - 5), QColor(Qt::black));
    keep(window, QStringLiteral("viewer-placeholder"));
}

TEST(ViewerWindow, ShowsATrackFittedAndComesBackAfterBeingClosedByHand)
{
    auto feed = std::make_shared<VideoFrameFeed>();
    auto track = std::make_shared<RemoteVideoTrack>(TrackSource::ScreenShare, feed);
    ViewerWindow window(QStringLiteral("Ada's screen"));

    window.showTrack(track);
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.placeholder()->isVisible());
    EXPECT_TRUE(window.videoView()->isVisible());
    EXPECT_EQ(window.videoView()->track(), track);
    EXPECT_EQ(window.videoView()->geometry(), window.rect());

    // A 4:3 picture in the 16:10 window: red in the middle, black bars at the sides.
    feed->deliver(filled(QSize(400, 300), Qt::red));
    ASSERT_TRUE(test::waitUntil([&] { return !window.videoView()->frame().isNull(); }));
    const QImage shown = window.grab().toImage();
    EXPECT_EQ(shown.pixelColor(480, 300), QColor(Qt::red));
    EXPECT_EQ(shown.pixelColor(20, 300), QColor(Qt::black));
    keep(window, QStringLiteral("viewer-picture"));

    window.close();
    EXPECT_FALSE(window.isVisible());
    window.showTrack(track);
    EXPECT_TRUE(window.isVisible());

    window.showPlaceholder();
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.placeholder()->isVisible());
    EXPECT_FALSE(window.videoView()->isVisible());
    EXPECT_EQ(window.videoView()->track(), nullptr);
}

TEST(ViewerWindow, ResizesWithItsContent)
{
    auto feed = std::make_shared<VideoFrameFeed>();
    ViewerWindow window(QStringLiteral("Ada's screen"));
    window.showTrack(std::make_shared<RemoteVideoTrack>(TrackSource::ScreenShare, feed));
    window.resize(500, 320);
    EXPECT_EQ(window.videoView()->geometry(), QRect(0, 0, 500, 320));
    window.resize(100, 100);
    EXPECT_EQ(window.size(), QSize(480, 300));
}
