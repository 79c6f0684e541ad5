#include "widgets/elidedlabel.h"

#include <QFontMetricsF>
#include <QImage>

#include "support/printers.h"

#include <gtest/gtest.h>

using namespace quorl;

namespace {

const QChar ellipsis(0x2026);
const QString longText = QStringLiteral(
    "My script reads a CSV export from our CRM and I want help to clean the columns, but the "
    "assistant keeps inventing column names that are not there, and when I paste the header row "
    "it still gets the order wrong, so what am I doing wrong here?");

std::unique_ptr<ElidedLabel> label(const QString &text, int lines, int width = 200)
{
    auto result = std::make_unique<ElidedLabel>(text);
    result->setMaximumLineCount(lines);
    result->resize(width, 100);
    return result;
}

} // namespace

TEST(ElidedLabel, KeepsThreeLinesAndCutsTheEndOfTheThird)
{
    const auto unlimited = label(longText, 0);
    const QStringList all = unlimited->shownLines();
    ASSERT_GT(all.size(), 4);
    EXPECT_FALSE(unlimited->isElided());

    const auto limited = label(longText, 3);
    const QStringList shown = limited->shownLines();
    ASSERT_EQ(shown.size(), 3);
    EXPECT_TRUE(limited->isElided());
    EXPECT_EQ(shown.mid(0, 2), all.mid(0, 2));
    EXPECT_TRUE(shown[2].endsWith(ellipsis)) << shown[2].toStdString();
    const QFontMetricsF metrics(limited->font());
    for (const QString &line : shown)
        EXPECT_LE(metrics.horizontalAdvance(line), 200) << line.toStdString();
    EXPECT_EQ(limited->heightForWidth(200), unlimited->heightForWidth(200) * 3 / all.size());
}

TEST(ElidedLabel, CutsAtALineBreakToo)
{
    struct Case
    {
        QString text;
        QStringList shown;
        bool elided;
    };
    const Case cases[]{
        {QStringLiteral("One\nTwo\nThree\nFour"),
         {QStringLiteral("One"), QStringLiteral("Two"), QStringLiteral("Three") + ellipsis},
         true},
        {QStringLiteral("One\nTwo\nThree"),
         {QStringLiteral("One"), QStringLiteral("Two"), QStringLiteral("Three")},
         false},
        {QStringLiteral("One\r\nTwo"), {QStringLiteral("One"), QStringLiteral("Two")}, false},
        // A closing line break starts no line past the limit.
        {QStringLiteral("One\nTwo\nThree\n"),
         {QStringLiteral("One"), QStringLiteral("Two"), QStringLiteral("Three")},
         false},
        {QStringLiteral("One\nTwo\nThree\n\n"),
         {QStringLiteral("One"), QStringLiteral("Two"), QStringLiteral("Three")},
         false},
        {QString(), {QString()}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const auto shown = label(c.text, 3);
        EXPECT_EQ(shown->shownLines(), c.shown);
        EXPECT_EQ(shown->isElided(), c.elided);
    }
}

TEST(ElidedLabel, OneLineKeepsAShortTextWhole)
{
    EXPECT_EQ(label(QStringLiteral("Connected"), 1)->shownLines(),
              QStringList{QStringLiteral("Connected")});
    const QStringList cut = label(longText, 1)->shownLines();
    ASSERT_EQ(cut.size(), 1);
    EXPECT_TRUE(cut[0].startsWith(QStringLiteral("My script")));
    EXPECT_TRUE(cut[0].endsWith(ellipsis));
}

TEST(ElidedLabel, ShowsMarkupLiterally)
{
    const QString markup = QStringLiteral("<b>Ana</b> & <a href=\"https://x\">link</a>");
    const auto shown = label(markup, 2, 600);
    EXPECT_EQ(shown->shownLines(), QStringList{markup});

    // Drawn as typed: as wide as the whole string, tags included.
    QImage image(600, shown->heightForWidth(600), QImage::Format_ARGB32);
    image.fill(Qt::white);
    shown->resize(image.size());
    shown->render(&image, {}, {}, QWidget::DrawChildren); // the text alone
    int rightmostInk = -1;
    for (int x = 0; x < image.width(); ++x) {
        for (int y = 0; y < image.height(); ++y) {
            if (image.pixel(x, y) != qRgb(255, 255, 255))
                rightmostInk = x;
        }
    }
    const qreal expected = QFontMetricsF(shown->font()).horizontalAdvance(markup);
    EXPECT_NEAR(rightmostInk, expected, 4);
}
