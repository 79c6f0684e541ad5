#include "widgets/button.h"

#include "widgets/symbols.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QShortcut>

#include <cmath>

namespace quorl {

namespace {

constexpr int symbolSpacing = 5;
constexpr qreal disabledOpacity = 0.45;

struct SizeMetrics
{
    TextStyle textStyle;
    int verticalPadding;
    int horizontalPadding;
    qreal cornerRadius;
};

SizeMetrics metricsOf(Button::ControlSize size)
{
    switch (size) {
    case Button::ControlSize::Small:
        return {TextStyle::Callout, 2, 8, 5};
    case Button::ControlSize::Regular:
        return {TextStyle::Body, 4, 12, 6};
    case Button::ControlSize::Large:
        return {TextStyle::Body, 8, 16, 8};
    }
    return {TextStyle::Body, 4, 12, 6};
}

} // namespace

Button::Button(const QString &title, Style style, QWidget *parent)
    : QAbstractButton(parent)
    , m_style(style)
{
    setText(title);
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    setFont(Typography::font(metricsOf(m_size).textStyle));
    setButtonStyle(style);
}

void Button::setButtonStyle(Style style)
{
    m_style = style;
    setCursor(style == Style::Link ? Qt::PointingHandCursor : Qt::ArrowCursor);
    updateGeometry();
    update();
}

void Button::setControlSize(ControlSize size)
{
    m_size = size;
    if (!m_textStyle)
        setFont(Typography::font(metricsOf(size).textStyle));
    updateGeometry();
    update();
}

void Button::setTextStyle(TextStyle style)
{
    m_textStyle = style;
    setFont(Typography::font(style));
    updateGeometry();
}

void Button::setSymbol(const QString &name)
{
    m_symbol = name;
    updateGeometry();
    update();
}

void Button::setSymbolSize(int size)
{
    m_symbolSize = size;
    updateGeometry();
    update();
}

void Button::setForeground(RoleColor color)
{
    m_foreground = color;
    update();
}

void Button::setKey(Key key)
{
    m_key = key;
    qDeleteAll(m_shortcuts);
    m_shortcuts.clear();
    QList<QKeySequence> sequences;
    if (key == Key::Default)
        sequences = {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)};
    else if (key == Key::Cancel)
        sequences = {QKeySequence(Qt::Key_Escape)};
    // Outside a dialog nothing routes Return and Escape to a button, so a window-wide shortcut
    // does; Qt keeps it inactive while the button is hidden or disabled.
    for (const QKeySequence &sequence : sequences) {
        auto *shortcut = new QShortcut(sequence, this, nullptr, nullptr, Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, [this] {
            if (isEnabled() && isVisible())
                click();
        });
        m_shortcuts.append(shortcut);
    }
}

bool Button::isBordered() const
{
    return m_style == Style::Default || m_style == Style::Prominent
        || m_style == Style::Destructive;
}

int Button::symbolExtent() const
{
    if (m_symbol.isEmpty())
        return 0;
    if (m_symbolSize > 0)
        return m_symbolSize;
    return int(std::round(QFontMetricsF(font()).height() * 1.05));
}

QSize Button::contentSize() const
{
    const QFontMetricsF metrics(font());
    const qreal textWidth = text().isEmpty() ? 0 : metrics.horizontalAdvance(text());
    const int symbol = symbolExtent();
    const int spacing = symbol > 0 && textWidth > 0 ? symbolSpacing : 0;
    const int height = std::max(int(std::ceil(metrics.height())), symbol);
    return {int(std::ceil(textWidth)) + symbol + spacing, height};
}

QMargins Button::padding() const
{
    if (!isBordered())
        return {1, 1, 1, 1};
    const SizeMetrics metrics = metricsOf(m_size);
    // A symbol alone sits in a squarer button.
    const int horizontal = text().isEmpty()
        ? metrics.horizontalPadding / 2 + metrics.verticalPadding
        : metrics.horizontalPadding;
    return {horizontal, metrics.verticalPadding, horizontal, metrics.verticalPadding};
}

QSize Button::sizeHint() const
{
    const QMargins margins = padding();
    return contentSize().grownBy(margins);
}

QSize Button::minimumSizeHint() const
{
    return sizeHint();
}

QColor Button::foregroundColor() const
{
    if (m_foreground)
        return m_foreground->resolve(palette());
    switch (m_style) {
    case Style::Prominent:
        return Colors::color(ColorRole::OnAccent, palette());
    case Style::Link:
        return Colors::color(ColorRole::Link, palette());
    case Style::Destructive:
        return Colors::color(ColorRole::Red, palette());
    case Style::Default:
    case Style::Plain:
        break;
    }
    return Colors::color(ColorRole::Primary, palette());
}

void Button::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        painter.setOpacity(disabledOpacity);

    const QPalette &colors = palette();
    const bool dark = Colors::isDark(colors);
    const QRectF body = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = metricsOf(m_size).cornerRadius;
    QPainterPath shape;
    shape.addRoundedRect(body, radius, radius);

    if (isBordered()) {
        if (m_style == Style::Prominent) {
            QColor fill = Colors::color(ColorRole::Accent, colors);
            if (isDown())
                fill = fill.darker(118);
            else if (underMouse() && isEnabled())
                fill = fill.lighter(108);
            painter.fillPath(shape, fill);
        } else {
            painter.fillPath(shape,
                             dark ? Colors::color(ColorRole::Primary, colors, 0.14)
                                  : Colors::color(ColorRole::ControlBackground, colors));
            if (isDown())
                painter.fillPath(shape, Colors::color(ColorRole::Primary, colors, 0.1));
            else if (underMouse() && isEnabled())
                painter.fillPath(shape, Colors::color(ColorRole::Primary, colors, 0.04));
            painter.setPen(QPen(Colors::color(ColorRole::Primary, colors, dark ? 0.1 : 0.22), 1));
            painter.drawPath(shape);
        }
    } else if (isDown()) {
        painter.setOpacity(painter.opacity() * 0.6);
    }

    if (hasFocus() && isEnabled()) {
        painter.setPen(QPen(Colors::color(ColorRole::Accent, colors, 0.7), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(shape);
    }

    // Title and symbol as one block, centred however wide the button is stretched.
    const QColor foreground = foregroundColor();
    const QSize content = contentSize();
    const QMargins margins = padding();
    const QRect inner = rect().marginsRemoved(margins);
    QRect block(QPoint(0, 0), content);
    block.moveCenter(inner.center());
    block.moveLeft(std::max(block.left(), inner.left()));
    int x = block.left();
    const int symbol = symbolExtent();
    if (symbol > 0) {
        const QPixmap pixmap
            = Symbols::pixmap(m_symbol, {symbol, symbol}, foreground, devicePixelRatioF());
        painter.drawPixmap(QRect(x, inner.top() + (inner.height() - symbol) / 2, symbol, symbol),
                           pixmap);
        x += symbol + symbolSpacing;
    }
    if (!text().isEmpty()) {
        painter.setPen(foreground);
        painter.setFont(font());
        const QRect textRect(x, inner.top(), inner.right() - x + 1, inner.height());
        const QString shown
            = QFontMetrics(font()).elidedText(text(), Qt::ElideRight, textRect.width());
        painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    }
}

void Button::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange)
        updateGeometry();
    QAbstractButton::changeEvent(event);
}

} // namespace quorl
