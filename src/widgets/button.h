#pragma once

#include "widgets/colors.h"
#include "widgets/typography.h"

#include <QAbstractButton>

#include <optional>

class QShortcut;

namespace quorl {

// A push button drawn in one of the views' styles, with an optional symbol before its title.
class Button : public QAbstractButton
{
    Q_OBJECT
public:
    enum class Style {
        Default, // bordered
        Prominent, // filled with the accent colour
        Plain, // no border, no background
        Link, // text in the link colour
        Destructive, // bordered, red title
    };
    enum class ControlSize { Small, Regular, Large };
    // The key that presses the button while its window is active; ignored while the button is
    // hidden or disabled.
    enum class Key { None, Default /* Return */, Cancel /* Escape */ };

    explicit Button(const QString &title = {}, Style style = Style::Default,
                    QWidget *parent = nullptr);

    Style buttonStyle() const { return m_style; }
    void setButtonStyle(Style style);
    ControlSize controlSize() const { return m_size; }
    void setControlSize(ControlSize size);
    // Replaces the font the control size gives.
    void setTextStyle(TextStyle style);
    QString symbol() const { return m_symbol; }
    void setSymbol(const QString &name);
    // 0 follows the title's font.
    void setSymbolSize(int size);
    // Replaces the colour the style gives the title and symbol.
    void setForeground(RoleColor color);
    Key key() const { return m_key; }
    void setKey(Key key);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    bool isBordered() const;
    int symbolExtent() const;
    QSize contentSize() const;
    QMargins padding() const;
    QColor foregroundColor() const;

    Style m_style;
    ControlSize m_size = ControlSize::Regular;
    std::optional<TextStyle> m_textStyle;
    QString m_symbol;
    int m_symbolSize = 0;
    std::optional<RoleColor> m_foreground;
    Key m_key = Key::None;
    QList<QShortcut *> m_shortcuts;
};

} // namespace quorl
