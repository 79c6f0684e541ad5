#include "widgets/typography.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>

namespace quorl {

namespace {

struct StyleMetrics
{
    qreal scale; // relative to the application font
    QFont::Weight weight;
};

StyleMetrics metrics(TextStyle style)
{
    switch (style) {
    case TextStyle::Title2:
        return {1.3, QFont::Normal};
    case TextStyle::Headline:
        return {1.0, QFont::Bold};
    case TextStyle::Body:
        return {1.0, QFont::Normal};
    case TextStyle::Callout:
        return {0.95, QFont::Normal};
    case TextStyle::Caption:
        return {0.8, QFont::Normal};
    case TextStyle::Caption2:
        return {0.8, QFont::Medium};
    }
    return {1.0, QFont::Normal};
}

void scale(QFont &font, qreal factor)
{
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * factor);
    else if (font.pixelSize() > 0)
        font.setPixelSize(qMax(1, qRound(font.pixelSize() * factor)));
}

bool digitsHaveEqualWidth(const QFont &font)
{
    const QFontMetricsF fm(font);
    const qreal zero = fm.horizontalAdvance(QLatin1Char('0'));
    for (char digit = '1'; digit <= '9'; ++digit) {
        if (!qFuzzyCompare(fm.horizontalAdvance(QLatin1Char(digit)), zero))
            return false;
    }
    return true;
}

} // namespace

QFont Typography::font(TextStyle style)
{
    return font(style, QGuiApplication::font());
}

QFont Typography::font(TextStyle style, QFont::Weight weight)
{
    QFont result = font(style);
    result.setWeight(weight);
    return result;
}

QFont Typography::font(TextStyle style, const QFont &base)
{
    const StyleMetrics m = metrics(style);
    QFont result = base;
    scale(result, m.scale);
    result.setWeight(m.weight);
    return result;
}

QFont Typography::withMonospacedDigits(const QFont &font)
{
    // Most desktop faces already draw tabular digits; only a face that does not gives way to the
    // fixed-pitch one.
    return digitsHaveEqualWidth(font) ? font : monospaced(font);
}

QFont Typography::monospaced(const QFont &font)
{
    QFont result = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    if (font.pointSizeF() > 0)
        result.setPointSizeF(font.pointSizeF());
    else if (font.pixelSize() > 0)
        result.setPixelSize(font.pixelSize());
    result.setWeight(font.weight());
    result.setItalic(font.italic());
    return result;
}

} // namespace quorl
