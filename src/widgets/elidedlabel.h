#pragma once

#include "widgets/colors.h"
#include "widgets/typography.h"

#include <QWidget>

namespace quorl {

// Plain text, wrapped at word boundaries and limited to a number of lines; the end of the last
// line is cut with "…" when more text follows. Text is never read as markup: what the service or
// another program sends is shown exactly as it stands.
class ElidedLabel : public QWidget
{
    Q_OBJECT
public:
    explicit ElidedLabel(const QString &text = {}, QWidget *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);
    // 0 means no limit.
    int maximumLineCount() const { return m_maximumLineCount; }
    void setMaximumLineCount(int lines);
    void setTextStyle(TextStyle style);
    void setTextStyle(TextStyle style, QFont::Weight weight);
    RoleColor color() const { return m_color; }
    void setColor(RoleColor color);
    // Horizontal: of every line; vertical: of the block of lines in a taller label.
    void setAlignment(Qt::Alignment alignment);

    // The lines as drawn at the current width, the last one cut when it had to be.
    QStringList shownLines() const;
    bool isElided() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    struct Lines
    {
        QStringList lines;
        bool elided = false;
    };

    Lines linesFor(qreal width) const;
    int heightFor(int lineCount) const;

    QString m_text;
    int m_maximumLineCount = 0;
    RoleColor m_color{ColorRole::Primary};
    Qt::Alignment m_alignment = Qt::AlignLeft | Qt::AlignVCenter;
};

} // namespace quorl
