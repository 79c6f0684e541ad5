#include "widgets/typography.h"

#include <QFontInfo>
#include <QFontMetricsF>
#include <QGuiApplication>

#include <gtest/gtest.h>

using namespace quorl;

namespace {

class TypographyTest : public ::testing::Test
{
protected:
    void SetUp() override { m_saved = QGuiApplication::font(); }
    void TearDown() override { QGuiApplication::setFont(m_saved); }

    static void setApplicationPointSize(qreal size)
    {
        QFont font = QGuiApplication::font();
        font.setPointSizeF(size);
        QGuiApplication::setFont(font);
    }

private:
    QFont m_saved;
};

struct StyleCase
{
    TextStyle style;
    const char *name;
    qreal pointSize; // on a 10 pt application font
    QFont::Weight weight;
};

const StyleCase styleCases[]{
    {TextStyle::Title2, "title 2", 13, QFont::Normal},
    {TextStyle::Headline, "headline", 10, QFont::Bold},
    {TextStyle::Body, "body", 10, QFont::Normal},
    {TextStyle::Callout, "callout", 9.5, QFont::Normal},
    {TextStyle::Caption, "caption", 8, QFont::Normal},
    {TextStyle::Caption2, "caption 2", 8, QFont::Medium},
};

} // namespace

TEST_F(TypographyTest, StylesFollowTheApplicationFont)
{
    for (const qreal base : {10.0, 20.0}) {
        setApplicationPointSize(base);
        for (const StyleCase &c : styleCases) {
            SCOPED_TRACE(testing::Message() << c.name << " on " << base << " pt");
            const QFont font = Typography::font(c.style);
            EXPECT_NEAR(font.pointSizeF(), c.pointSize * base / 10, 0.01);
            EXPECT_EQ(font.weight(), c.weight);
            EXPECT_EQ(font.family(), QGuiApplication::font().family());
        }
    }
}

TEST_F(TypographyTest, WeightVariantsKeepTheSize)
{
    setApplicationPointSize(10);
    const QFont font = Typography::font(TextStyle::Caption, QFont::Bold);
    EXPECT_EQ(font.weight(), QFont::Bold);
    EXPECT_NEAR(font.pointSizeF(), 8, 0.01);
}

TEST_F(TypographyTest, MonospacedDigitsHaveOneWidth)
{
    const QFont font = Typography::withMonospacedDigits(Typography::font(TextStyle::Caption));
    const QFontMetricsF metrics(font);
    const qreal zero = metrics.horizontalAdvance(QLatin1Char('0'));
    for (char digit = '1'; digit <= '9'; ++digit)
        EXPECT_DOUBLE_EQ(metrics.horizontalAdvance(QLatin1Char(digit)), zero) << digit;
    EXPECT_NEAR(font.pointSizeF(), Typography::font(TextStyle::Caption).pointSizeF(), 0.01);
}

TEST_F(TypographyTest, MonospacedFaceKeepsSizeAndWeight)
{
    const QFont base = Typography::font(TextStyle::Caption, QFont::Bold);
    const QFont font = Typography::monospaced(base);
    EXPECT_TRUE(QFontInfo(font).fixedPitch());
    EXPECT_NEAR(font.pointSizeF(), base.pointSizeF(), 0.01);
    EXPECT_EQ(font.weight(), QFont::Bold);
}
