#include "widgets/elidedlabel.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <cmath>

namespace quorl {

namespace {

const QChar ellipsis(0x2026);

QString chopTrailingSpace(QString line)
{
    while (!line.isEmpty() && (line.back().isSpace() || line.back() == QChar::LineSeparator))
        line.chop(1);
    return line;
}

// The start of a paragraph cut to fit `width`, ending in "…" because more text follows it.
QString elideParagraph(const QString &paragraph, qreal width, const QFontMetricsF &metrics)
{
    const QString line = chopTrailingSpace(paragraph);
    if (metrics.horizontalAdvance(line + ellipsis) <= width)
        return line + ellipsis;
    // Too wide even without the ellipsis: let Qt cut it (the doubled ellipsis never fits), and
    // keep no blank between the last word and the ellipsis.
    const QString cut = metrics.elidedText(line + ellipsis + ellipsis, Qt::ElideRight, width);
    if (!cut.endsWith(ellipsis))
        return cut;
    return chopTrailingSpace(cut.chopped(1)) + ellipsis;
}

} // namespace

ElidedLabel::ElidedLabel(const QString &text, QWidget *parent)
    : QWidget(parent)
    , m_text(text)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setFont(Typography::font(TextStyle::Body));
    setAccessibleName(text);
}

void ElidedLabel::setText(const QString &text)
{
    m_text = text;
    setAccessibleName(text);
    updateGeometry();
    update();
}

void ElidedLabel::setMaximumLineCount(int lines)
{
    m_maximumLineCount = std::max(0, lines);
    updateGeometry();
    update();
}

void ElidedLabel::setTextStyle(TextStyle style)
{
    setFont(Typography::font(style));
}

void ElidedLabel::setTextStyle(TextStyle style, QFont::Weight weight)
{
    setFont(Typography::font(style, weight));
}

void ElidedLabel::setColor(RoleColor color)
{
    m_color = color;
    update();
}

void ElidedLabel::setAlignment(Qt::Alignment alignment)
{
    m_alignment = alignment;
    update();
}

QStringList ElidedLabel::shownLines() const
{
    return linesFor(width()).lines;
}

bool ElidedLabel::isElided() const
{
    return linesFor(width()).elided;
}

ElidedLabel::Lines ElidedLabel::linesFor(qreal width) const
{
    Lines result;
    QString text = m_text;
    text.remove(QLatin1Char('\r'));
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    if (text.isEmpty()) {
        result.lines.append(QString());
        return result;
    }

    const QFontMetricsF metrics(font());
    QTextLayout layout(text, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // Only the empty lines after closing line breaks remain: nothing of them shows.
        if (m_maximumLineCount > 0 && result.lines.size() == m_maximumLineCount)
            break;
        line.setLineWidth(std::max<qreal>(width, 1));
        const int end = line.textStart() + line.textLength();
        // Only what would show counts as cut off, not closing white space or line breaks.
        if (m_maximumLineCount > 0 && result.lines.size() == m_maximumLineCount - 1
            && !QStringView(text).sliced(end).trimmed().isEmpty()) {
            QString rest = text.mid(line.textStart());
            const int lineBreak = rest.indexOf(QChar::LineSeparator);
            if (lineBreak >= 0)
                rest.truncate(lineBreak);
            result.lines.append(elideParagraph(rest, width, metrics));
            result.elided = true;
            break;
        }
        result.lines.append(chopTrailingSpace(text.mid(line.textStart(), line.textLength())));
    }
    layout.endLayout();
    return result;
}

int ElidedLabel::heightFor(int lineCount) const
{
    return int(std::ceil(QFontMetricsF(font()).lineSpacing() * std::max(1, lineCount)));
}

QSize ElidedLabel::sizeHint() const
{
    const QFontMetricsF metrics(font());
    qreal widest = 0;
    for (const QString &paragraph : m_text.split(QLatin1Char('\n')))
        widest = std::max(widest, metrics.horizontalAdvance(paragraph));
    // A long text asks for a readable measure, not for one endless line.
    const int width = int(std::ceil(std::min(widest, metrics.averageCharWidth() * 60))) + 1;
    return {width, heightForWidth(width)};
}

QSize ElidedLabel::minimumSizeHint() const
{
    const QFontMetricsF metrics(font());
    return {int(std::ceil(metrics.horizontalAdvance(ellipsis))) + 1, heightFor(1)};
}

int ElidedLabel::heightForWidth(int width) const
{
    return heightFor(linesFor(width).lines.size());
}

void ElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QColor color = m_color.resolve(palette());
    if (!isEnabled())
        color.setAlphaF(color.alphaF() * 0.5);
    painter.setPen(color);
    painter.setFont(font());
    const qreal lineSpacing = QFontMetricsF(font()).lineSpacing();
    const QStringList lines = linesFor(width()).lines;
    // The block of lines sits in a taller label the way the vertical alignment says.
    const qreal spare = height() - lineSpacing * lines.size();
    qreal y = 0;
    if (m_alignment & Qt::AlignBottom)
        y = spare;
    else if (m_alignment & Qt::AlignVCenter)
        y = spare / 2;
    y = std::max<qreal>(0, std::round(y));
    const auto horizontal = m_alignment & Qt::AlignHorizontal_Mask;
    for (const QString &line : lines) {
        painter.drawText(QRectF(0, y, width(), lineSpacing),
                         int(horizontal | Qt::AlignVCenter | Qt::TextSingleLine), line);
        y += lineSpacing;
    }
}

void ElidedLabel::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange)
        updateGeometry();
    QWidget::changeEvent(event);
}

} // namespace quorl
