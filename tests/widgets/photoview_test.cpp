#include "widgets/photoloader.h"
#include "widgets/photoview.h"

#include "support/fakeservice.h"
#include "support/runtask.h"

#include <QBuffer>
#include <QImage>

#include "support/printers.h"

#include <gtest/gtest.h>

using namespace quorl;
using namespace std::chrono_literals;

namespace {

QByteArray png(const QSize &size, const QColor &color)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return buffer.data();
}

test::FakeReply image(const QColor &color, std::chrono::milliseconds delay = 0ms)
{
    test::FakeReply reply{200, png({8, 8}, color)};
    reply.headers = {{"Content-Type", "image/png"}};
    reply.delay = delay;
    return reply;
}

QColor centreOf(QWidget &widget)
{
    return widget.grab().toImage().pixelColor(widget.width() / 2, widget.height() / 2);
}

class PhotoTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(service.listen()); }

    QUrl url(const QString &path) const { return service.baseUrl().resolved(QUrl(path)); }

    QImage loaded(const QUrl &url)
    {
        QFuture<QImage> future = loader.load(url);
        EXPECT_TRUE(test::waitUntil([&] { return future.isFinished(); }, 10s));
        return future.isFinished() ? future.result() : QImage();
    }

    test::FakeService service;
    PhotoLoader loader;
};

} // namespace

TEST_F(PhotoTest, ShowsThePlaceholderUntilThePhotoArrives)
{
    service.respond("GET", QStringLiteral("/ana.png"), image(Qt::red, 200ms));
    PhotoView view(40);
    view.setLoader(&loader);
    view.setPlaceholder({ColorRole::Green});
    const QColor placeholder = centreOf(view);

    view.setUrl(url(QStringLiteral("ana.png")));
    EXPECT_TRUE(view.image().isNull());
    EXPECT_EQ(centreOf(view), placeholder);

    ASSERT_TRUE(test::waitUntil([&] { return !view.image().isNull(); }));
    EXPECT_EQ(centreOf(view), QColor(Qt::red));
    const auto requests = service.requestsTo("GET", QStringLiteral("/ana.png"));
    ASSERT_EQ(requests.size(), 1);
    EXPECT_FALSE(requests[0].hasHeader("Authorization"));

    // The same URL again keeps the photo; no URL brings the placeholder back.
    view.setUrl(url(QStringLiteral("ana.png")));
    EXPECT_FALSE(view.image().isNull());
    view.setUrl({});
    EXPECT_TRUE(view.image().isNull());
    EXPECT_EQ(centreOf(view), placeholder);
}

TEST_F(PhotoTest, ANewerURLWinsOverASlowerEarlierAnswer)
{
    service.respond("GET", QStringLiteral("/first.png"), image(Qt::red, 400ms));
    service.respond("GET", QStringLiteral("/second.png"), image(Qt::blue));
    PhotoView view(40);
    view.setLoader(&loader);

    view.setUrl(url(QStringLiteral("first.png")));
    view.setUrl(url(QStringLiteral("second.png")));
    ASSERT_TRUE(test::waitUntil([&] { return !view.image().isNull(); }));
    EXPECT_EQ(centreOf(view), QColor(Qt::blue));

    // The first answer arrives last and is not shown.
    QFuture<QImage> first = loader.load(url(QStringLiteral("first.png")));
    ASSERT_TRUE(test::waitUntil([&] { return first.isFinished(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(centreOf(view), QColor(Qt::blue));
    EXPECT_EQ(service.requestsTo("GET", QStringLiteral("/first.png")).size(), 1);
}

TEST_F(PhotoTest, FillCropsAndStretchDistorts)
{
    // Red, green and blue bands, three times as wide as high.
    QImage bands(24, 8, QImage::Format_RGB32);
    for (int x = 0; x < 24; ++x)
        for (int y = 0; y < 8; ++y)
            bands.setPixelColor(x, y, x < 8 ? Qt::red : x < 16 ? Qt::green : Qt::blue);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    bands.save(&buffer, "PNG");
    service.respond("GET", QStringLiteral("/bands.png"), {200, buffer.data()});

    const struct
    {
        PhotoView::Scaling scaling;
        QColor left, middle, right;
    } cases[]{
        {PhotoView::Scaling::Fill, Qt::green, Qt::green, Qt::green},
        {PhotoView::Scaling::Stretch, Qt::red, Qt::green, Qt::blue},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.scaling));
        PhotoView view(40);
        view.setLoader(&loader);
        view.setShape(PhotoView::Shape::RoundedSquare, 4);
        view.setScaling(c.scaling);
        view.setUrl(url(QStringLiteral("bands.png")));
        ASSERT_TRUE(test::waitUntil([&] { return !view.image().isNull(); }));
        const QImage drawn = view.grab().toImage();
        EXPECT_EQ(drawn.pixelColor(5, 20), c.left);
        EXPECT_EQ(drawn.pixelColor(20, 20), c.middle);
        EXPECT_EQ(drawn.pixelColor(35, 20), c.right);
    }
}

TEST_F(PhotoTest, AnswersThatAreNoUsablePhotoGiveNone)
{
    QByteArray tooLarge(PhotoLoader::maximumBytes + 1, 'x');
    QByteArray streamed
        = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nConnection: close\r\n\r\n" + tooLarge;
    test::FakeReply unannounced;
    unannounced.raw = streamed;
    const QByteArray svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"8\" height=\"8\">"
                           "<rect width=\"8\" height=\"8\" fill=\"red\"/></svg>";
    const struct
    {
        const char *name;
        test::FakeReply reply;
    } cases[]{
        {"not found", {404, png({8, 8}, Qt::red)}},
        {"server error", {500, png({8, 8}, Qt::red)}},
        {"not an image", {200, "<html>hello</html>"}},
        {"an svg drawing", {200, svg}},
        {"over 5 MB", {200, tooLarge}},
        {"over 5 MB without a length", unannounced},
        {"wider than 4096", {200, png({PhotoLoader::maximumSide + 1, 1}, Qt::red)}},
        {"taller than 4096", {200, png({1, PhotoLoader::maximumSide + 1}, Qt::red)}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = QStringLiteral("/") + QString::fromLatin1(c.name).replace(u' ', u'-');
        service.respond("GET", path, c.reply);
        EXPECT_TRUE(loaded(url(path)).isNull());
        EXPECT_EQ(service.requestsTo("GET", path).size(), 1);
    }
    const QString edge = QStringLiteral("/edge.png");
    service.respond("GET", edge, {200, png({PhotoLoader::maximumSide, 2}, Qt::red)});
    EXPECT_EQ(loaded(url(edge)).size(), QSize(PhotoLoader::maximumSide, 2));
}

TEST_F(PhotoTest, OnlyHttpAndHttpsAreEverRequested)
{
    const quint16 port = service.port();
    const QStringList refused{
        QStringLiteral("ftp://127.0.0.1:%1/a.png").arg(port),
        QStringLiteral("file:///etc/hostname"),
        QStringLiteral("quorl://auth/callback"),
        QStringLiteral("data:image/png;base64,iVBORw0KGgo="),
        QStringLiteral("http:///a.png"),
        QStringLiteral("/a.png"),
    };
    for (const QString &address : refused) {
        SCOPED_TRACE(address.toStdString());
        QFuture<QImage> future = loader.load(QUrl(address));
        EXPECT_TRUE(future.isFinished());
        EXPECT_TRUE(future.result().isNull());
    }
    QCoreApplication::processEvents();
    EXPECT_TRUE(service.requests().isEmpty());

    PhotoView view;
    view.setLoader(&loader);
    view.setUrl(QUrl(refused.first()));
    QCoreApplication::processEvents();
    EXPECT_TRUE(view.image().isNull());
    EXPECT_TRUE(service.requests().isEmpty());
}

TEST_F(PhotoTest, OneDownloadServesEveryViewAndLaterLoads)
{
    service.respond("GET", QStringLiteral("/shared.png"), image(Qt::green, 100ms));
    PhotoView avatar(56);
    PhotoView header(40);
    for (PhotoView *view : {&avatar, &header}) {
        view->setLoader(&loader);
        view->setUrl(url(QStringLiteral("shared.png")));
    }
    ASSERT_TRUE(
        test::waitUntil([&] { return !avatar.image().isNull() && !header.image().isNull(); }));
    EXPECT_EQ(service.requestsTo("GET", QStringLiteral("/shared.png")).size(), 1);

    // Cached: a new view shows it at once.
    PhotoView card(36);
    card.setLoader(&loader);
    card.setUrl(url(QStringLiteral("shared.png")));
    EXPECT_FALSE(card.image().isNull());
    EXPECT_EQ(service.requestsTo("GET", QStringLiteral("/shared.png")).size(), 1);
}

TEST_F(PhotoTest, AFailedPhotoIsTriedAgainNextTime)
{
    service.enqueue("GET", QStringLiteral("/flaky.png"), {503, {}});
    service.respond("GET", QStringLiteral("/flaky.png"), image(Qt::red));
    EXPECT_TRUE(loaded(url(QStringLiteral("flaky.png"))).isNull());
    EXPECT_FALSE(loaded(url(QStringLiteral("flaky.png"))).isNull());
}

TEST_F(PhotoTest, TheCacheIsBounded)
{
    for (int i = 0; i <= PhotoLoader::cachedImages; ++i) {
        const QString path = QStringLiteral("/p%1.png").arg(i);
        service.respond("GET", path, image(Qt::red));
        ASSERT_FALSE(loaded(url(path)).isNull());
    }
    // The oldest photo was let go, the newest kept.
    service.clearRequests();
    loaded(url(QStringLiteral("p%1.png").arg(PhotoLoader::cachedImages)));
    EXPECT_TRUE(service.requests().isEmpty());
    loaded(url(QStringLiteral("p0.png")));
    EXPECT_EQ(service.requests().size(), 1);
}
