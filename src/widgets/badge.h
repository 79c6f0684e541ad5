#pragma once

#include "widgets/colors.h"
#include "widgets/typography.h"

#include <QWidget>

namespace quorl {

// A short text on a capsule: 6 points of padding left and right, 2 above and below.
class Badge : public QWidget
{
    Q_OBJECT
public:
    explicit Badge(const QString &text = {}, QWidget *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);
    void setTextStyle(TextStyle style, QFont::Weight weight = QFont::Bold);
    void setFill(RoleColor fill);
    void setForeground(RoleColor foreground);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
    RoleColor m_fill{ColorRole::Blue};
    RoleColor m_foreground{ColorRole::White};
};

} // namespace quorl
