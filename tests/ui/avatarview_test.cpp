#include "ui/avatarview.h"

#include "support/fakeservice.h"
#include "support/runtask.h"
#include "widgets/colors.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace quorl;
using namespace std::chrono_literals;

namespace {

// The view drawn on its own over nothing, at one device pixel per point.
QImage drawn(AvatarView &view)
{
    QImage image(view.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

void expectNear(const QColor &actual, const QColor &expected, int tolerance = 6)
{
    const std::string shown = actual.name(QColor::HexArgb).toStdString() + " expected "
        + expected.name(QColor::HexArgb).toStdString();
    EXPECT_NEAR(actual.red(), expected.red(), tolerance) << shown;
    EXPECT_NEAR(actual.green(), expected.green(), tolerance) << shown;
    EXPECT_NEAR(actual.blue(), expected.blue(), tolerance) << shown;
    EXPECT_NEAR(actual.alpha(), expected.alpha(), tolerance) << shown;
}

QByteArray png(const QImage &image)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return buffer.data();
}

struct Step
{
    QEvent::Type type;
    QPointF at; // in the view, where the pointer is
    Qt::MouseButton button = Qt::LeftButton;
};

struct GestureCase
{
    const char *name;
    QList<Step> steps;
    int clicks;
    int dragEnds;
    QPoint moved; // how far the window went
};

class AvatarGestureTest : public ::testing::TestWithParam<GestureCase>
{
};

// The pointer's global place moves with it while the window stays where the press left it, as
// the window is moved by hand only from that place.
void send(AvatarView &view, const Step &step, const QPoint &windowStart)
{
    const QPointF global = QPointF(windowStart) + step.at;
    Qt::MouseButtons buttons = step.button;
    if (step.type == QEvent::MouseButtonRelease)
        buttons = Qt::NoButton;
    if (step.type == QEvent::MouseMove)
        buttons = step.button;
    QMouseEvent event(step.type, step.at, step.at, global,
                      step.type == QEvent::MouseMove ? Qt::NoButton : step.button, buttons,
                      Qt::NoModifier);
    QApplication::sendEvent(&view, &event);
}

constexpr auto press = QEvent::MouseButtonPress;
constexpr auto move = QEvent::MouseMove;
constexpr auto release = QEvent::MouseButtonRelease;

} // namespace

TEST_P(AvatarGestureTest, TellsAClickFromADrag)
{
    const GestureCase &gesture = GetParam();
    AvatarView view;
    const QPoint start(400, 300);
    view.move(start);
    QSignalSpy clicks(&view, &AvatarView::clicked);
    QSignalSpy dragEnds(&view, &AvatarView::dragEnded);
    QSignalSpy menus(&view, &AvatarView::menuRequested);

    for (const Step &step : gesture.steps)
        send(view, step, start);

    EXPECT_EQ(clicks.size(), gesture.clicks);
    EXPECT_EQ(dragEnds.size(), gesture.dragEnds);
    EXPECT_EQ(menus.size(), 0);
    EXPECT_EQ(view.pos(), start + gesture.moved);
}

INSTANTIATE_TEST_SUITE_P(
    Gestures, AvatarGestureTest,
    ::testing::Values(
        GestureCase{"ExactlyThreePointsIsAClick",
                    {{press, {20, 20}}, {move, {23, 20}}, {release, {23, 20}}},
                    1,
                    0,
                    {0, 0}},
        GestureCase{"JustOverThreePointsIsADrag",
                    {{press, {20, 20}}, {move, {23.01, 20}}, {release, {23.01, 20}}},
                    0,
                    1,
                    {3, 0}},
        GestureCase{"WanderingWithinThreePointsAndBackIsAClick",
                    {{press, {20, 20}},
                     {move, {22, 22}},
                     {move, {18, 21}},
                     {move, {20, 20}},
                     {release, {20, 20}}},
                    1,
                    0,
                    {0, 0}},
        GestureCase{"ADragFollowsThePointerAndStaysADragWhenItComesBack",
                    {{press, {20, 20}},
                     {move, {30, 45}},
                     {move, {120, -60}},
                     {move, {20, 21}},
                     {release, {20, 21}}},
                    0,
                    1,
                    {0, 1}},
        GestureCase{"AReleaseWithoutAPressIsAClick", {{release, {20, 20}}}, 1, 0, {0, 0}},
        GestureCase{"AMoveWithoutAPressDoesNothing", {{move, {40, 40}}}, 0, 0, {0, 0}},
        GestureCase{"EachPressStartsAfresh",
                    {{press, {20, 20}},
                     {move, {40, 20}},
                     {release, {40, 20}},
                     {press, {10, 10}},
                     {release, {11, 10}}},
                    1,
                    1,
                    {20, 0}}),
    [](const ::testing::TestParamInfo<GestureCase> &info) { return info.param.name; });

TEST(AvatarView, ARightPressAsksForTheMenuAtItselfAndNothingElse)
{
    AvatarView view;
    view.move(100, 100);
    QSignalSpy clicks(&view, &AvatarView::clicked);
    QSignalSpy menus(&view, &AvatarView::menuRequested);
    for (const AvatarView::Ring ring : {AvatarView::Ring::SignedOut, AvatarView::Ring::Busy}) {
        view.setRing(ring);
        send(view, {press, {30, 30}, Qt::RightButton}, view.pos());
        send(view, {release, {30, 30}, Qt::RightButton}, view.pos());
    }
    ASSERT_EQ(menus.size(), 2);
    EXPECT_EQ(menus.at(0).at(0).value<QWidget *>(), &view);
    EXPECT_EQ(clicks.size(), 0);
}

TEST(AvatarView, DrawsTheRingInTheColourOfEachState)
{
    AvatarView view;
    const QPalette palette = view.palette();
    const struct
    {
        AvatarView::Ring ring;
        QColor color;
    } rings[] = {
        {AvatarView::Ring::SignedOut, QColor::fromRgbF(0.75, 0.75, 0.75)},
        {AvatarView::Ring::Offline, Colors::color(ColorRole::Orange, palette)},
        {AvatarView::Ring::Unavailable, QColor::fromRgbF(0.55, 0.55, 0.55)},
        {AvatarView::Ring::Available, Colors::color(ColorRole::Green, palette)},
        {AvatarView::Ring::Busy, Colors::color(ColorRole::Blue, palette)},
    };
    for (const auto &[ring, color] : rings) {
        SCOPED_TRACE(QMetaEnum::fromType<AvatarView::Ring>().valueToKey(int(ring)));
        view.setRing(ring);
        const QImage image = drawn(view);
        // The ring runs 1.5 to 4.5 in from each edge.
        for (const QPoint at : {QPoint(28, 3), QPoint(3, 28), QPoint(52, 28), QPoint(28, 52)})
            expectNear(image.pixelColor(at), color);
        // Outside it the window shows through.
        EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
        EXPECT_EQ(image.pixelColor(28, 0).alpha(), 0);
    }
}

TEST(AvatarView, WithoutAPhotoDrawsTheLighthouseOnTheGradient)
{
    AvatarView view;
    const QImage image = drawn(view);
    // Light, band and tower, from the top down.
    expectNear(image.pixelColor(27, 14), QColor::fromRgbF(1.0, 0.85, 0.3));
    expectNear(image.pixelColor(27, 32), QColor::fromRgbF(1.0, 0.3, 0.3));
    expectNear(image.pixelColor(27, 37), Qt::white);
    expectNear(image.pixelColor(27, 22), Qt::white);
    // The tower narrows upward: beside its top lies the gradient, beside its base the tower.
    const QColor besideTop = image.pixelColor(22, 20);
    EXPECT_GT(besideTop.blue(), besideTop.red() * 2);
    expectNear(image.pixelColor(23, 37), Qt::white);
    // Lighter at the upper left than at the lower right.
    const QColor upperLeft = image.pixelColor(14, 14);
    const QColor lowerRight = image.pixelColor(42, 42);
    EXPECT_GT(upperLeft.blue(), lowerRight.blue() + 60);
    EXPECT_GT(upperLeft.blue(), upperLeft.red() * 3);
    EXPECT_EQ(image.pixelColor(5, 5).alpha(), 0);
}

class AvatarPhotoTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(service.listen()); }

    QUrl serve(const QString &path, const QImage &image)
    {
        test::FakeReply reply{200, png(image)};
        reply.headers = {{"Content-Type", "image/png"}};
        service.respond("GET", u'/' + path, reply);
        return service.baseUrl().resolved(QUrl(path));
    }

    test::FakeService service;
};

TEST_F(AvatarPhotoTest, StretchesAPhotoThatIsNotSquareOverTheWholeCircle)
{
    // Four upright stripes: stretched, each takes a quarter of the 50-point square; filled with
    // the aspect kept, the outer two would be cut away.
    QImage photo(200, 100, QImage::Format_RGB32);
    QPainter painter(&photo);
    const QColor stripes[] = {Qt::red, Qt::green, Qt::blue, Qt::yellow};
    for (int i = 0; i < 4; ++i)
        painter.fillRect(i * 50, 0, 50, 100, stripes[i]);
    painter.end();

    AvatarView view;
    view.setRing(AvatarView::Ring::Available);
    view.setPhotoUrl(serve("wide.png", photo));
    ASSERT_TRUE(test::waitUntil([&] { return !view.photo().isNull(); }));

    const QImage image = drawn(view);
    expectNear(image.pixelColor(9, 28), Qt::red);
    expectNear(image.pixelColor(21, 28), Qt::green);
    expectNear(image.pixelColor(34, 28), Qt::blue);
    expectNear(image.pixelColor(46, 28), Qt::yellow);
    // Top and bottom of the circle: the photo reaches them too.
    expectNear(image.pixelColor(24, 7), Qt::green);
    expectNear(image.pixelColor(31, 48), Qt::blue);
    // Clipped to the circle, with the ring over its edge.
    EXPECT_EQ(image.pixelColor(5, 5).alpha(), 0);
    expectNear(image.pixelColor(3, 28), Colors::color(ColorRole::Green, view.palette()));
}

TEST_F(AvatarPhotoTest, TheSameUrlKeepsThePhotoAndNoUrlBringsTheEmblemBack)
{
    QImage red(10, 10, QImage::Format_RGB32);
    red.fill(Qt::red);
    const QUrl url = serve("ada.png", red);
    AvatarView view;
    view.setPhotoUrl(url);
    ASSERT_TRUE(test::waitUntil([&] { return !view.photo().isNull(); }));

    view.setPhotoUrl(url);
    EXPECT_FALSE(view.photo().isNull());
    QCoreApplication::processEvents();
    EXPECT_EQ(service.requestsTo("GET", "/ada.png").size(), 1);

    view.setPhotoUrl(QUrl());
    EXPECT_TRUE(view.photo().isNull());
    expectNear(drawn(view).pixelColor(27, 14), QColor::fromRgbF(1.0, 0.85, 0.3));
}

TEST_F(AvatarPhotoTest, OnlyTheNewestUrlsPhotoIsShown)
{
    QImage red(10, 10, QImage::Format_RGB32);
    red.fill(Qt::red);
    QImage blue(10, 10, QImage::Format_RGB32);
    blue.fill(Qt::blue);
    test::FakeReply slow{200, png(red)};
    slow.delay = 300ms;
    service.respond("GET", "/old.png", slow);
    const QUrl newer = serve("new.png", blue);

    AvatarView view;
    view.setPhotoUrl(service.baseUrl().resolved(QUrl("old.png")));
    view.setPhotoUrl(newer);
    ASSERT_TRUE(test::waitUntil([&] { return !view.photo().isNull(); }));
    // Long after the older answer came in, the newer photo stays.
    ASSERT_TRUE(test::waitUntil([&] { return !service.requestsTo("GET", "/old.png").isEmpty(); }));
    QTest::qWait(500);
    expectNear(drawn(view).pixelColor(28, 28), Qt::blue);
}
