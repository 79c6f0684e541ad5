#pragma once

#include "widgets/colors.h"

#include <QWidget>

namespace quorl {

// One symbol at a fixed size in a colour by role, like an image of a system symbol at a given
// font size.
class SymbolView : public QWidget
{
    Q_OBJECT
public:
    explicit SymbolView(const QString &name = {}, int size = 16,
                        RoleColor color = {ColorRole::Primary}, QWidget *parent = nullptr);

    QString name() const { return m_name; }
    void setName(const QString &name);
    int symbolSize() const { return m_size; }
    void setSymbolSize(int size);
    RoleColor color() const { return m_color; }
    void setColor(RoleColor color);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_name;
    int m_size;
    RoleColor m_color;
};

} // namespace quorl
