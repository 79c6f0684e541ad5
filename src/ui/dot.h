#pragma once

#include "widgets/colors.h"

#include <QWidget>

namespace quorl {

// A filled circle of 8 × 8 points that tells a state by its colour.
class Dot : public QWidget
{
    Q_OBJECT
public:
    static constexpr int side = 8;

    explicit Dot(RoleColor color = {ColorRole::Gray}, QWidget *parent = nullptr);

    RoleColor color() const { return m_color; }
    void setColor(RoleColor color);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    RoleColor m_color;
};

} // namespace quorl
