#include "widgets/symbols.h"

#include <QImage>

#include "support/printers.h"

#include <gtest/gtest.h>

using namespace quorl;

namespace {

// Every symbol the views name.
const QStringList viewSymbols{
    QStringLiteral("display"),
    QStringLiteral("hand.thumbsdown"),
    QStringLiteral("hand.thumbsup"),
    QStringLiteral("lifepreserver"),
    QStringLiteral("lifepreserver.fill"),
    QStringLiteral("macwindow"),
    QStringLiteral("mic.circle.fill"),
    QStringLiteral("mic.fill"),
    QStringLiteral("mic.slash.fill"),
    QStringLiteral("person.crop.circle.badge.checkmark"),
    QStringLiteral("rectangle.on.rectangle"),
    QStringLiteral("rectangle.on.rectangle.slash"),
    QStringLiteral("stop.circle.fill"),
};

class SymbolTest : public ::testing::TestWithParam<QString>
{
};

} // namespace

TEST(Symbols, ListsEverySymbolTheViewsName)
{
    EXPECT_EQ(Symbols::names(), viewSymbols);
}

TEST_P(SymbolTest, DrawsOnlyInTheRequestedColour)
{
    const QColor color(200, 40, 120);
    const QImage image = Symbols::pixmap(GetParam(), {32, 32}, color)
                             .toImage()
                             .convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(image.size(), QSize(32, 32));
    int inked = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (qAlpha(pixel) == 0)
                continue;
            ++inked;
            if (qAlpha(pixel) < 128)
                continue; // antialiased edges carry rounding
            EXPECT_NEAR(qRed(pixel), color.red(), 2) << x << "," << y;
            EXPECT_NEAR(qGreen(pixel), color.green(), 2) << x << "," << y;
            EXPECT_NEAR(qBlue(pixel), color.blue(), 2) << x << "," << y;
        }
    }
    EXPECT_GT(inked, 32 * 32 / 10);
    EXPECT_LT(inked, 32 * 32);
}

TEST_P(SymbolTest, FollowsTheDevicePixelRatio)
{
    const QPixmap pixmap = Symbols::pixmap(GetParam(), {20, 20}, Qt::black, 2.0);
    EXPECT_EQ(pixmap.size(), QSize(40, 40));
    EXPECT_EQ(pixmap.deviceIndependentSize(), QSizeF(20, 20));
}

INSTANTIATE_TEST_SUITE_P(
    Every, SymbolTest, ::testing::ValuesIn(viewSymbols),
    [](const ::testing::TestParamInfo<QString> &info) {
        return QString(info.param).replace(QLatin1Char('.'), QLatin1Char('_')).toStdString();
    });

TEST(Symbols, WhitePartsOfADrawingAreHoles)
{
    // The microphone inside the filled circle is cut out of it, not painted over it.
    const QImage image
        = Symbols::pixmap(QStringLiteral("mic.circle.fill"), {48, 48}, Qt::blue).toImage();
    EXPECT_EQ(qAlpha(image.pixel(24, 16)), 0); // the microphone's head
    EXPECT_EQ(qAlpha(image.pixel(8, 24)), 255); // the disc around it
}

TEST(Symbols, UnknownNamesAndEmptySizesDrawNothing)
{
    EXPECT_TRUE(Symbols::pixmap(QStringLiteral("no.such.symbol"), {16, 16}, Qt::black).isNull());
    EXPECT_TRUE(Symbols::pixmap(QString(), {16, 16}, Qt::black).isNull());
    EXPECT_TRUE(Symbols::pixmap(QStringLiteral("mic.fill"), {0, 16}, Qt::black).isNull());
    EXPECT_FALSE(Symbols::contains(QStringLiteral("../symbols/mic.fill")));
}
