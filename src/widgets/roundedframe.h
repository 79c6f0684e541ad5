#pragma once

#include "widgets/colors.h"

#include <QWidget>

#include <optional>

namespace quorl {

// A rounded rectangle behind its children: filled, stroked, or both. The stroke lies inside the
// bounds so nothing is clipped.
class RoundedFrame : public QWidget
{
    Q_OBJECT
public:
    explicit RoundedFrame(QWidget *parent = nullptr);

    qreal cornerRadius() const { return m_cornerRadius; }
    void setCornerRadius(qreal radius);
    void setFill(std::optional<RoleColor> fill);
    void setStroke(std::optional<RoleColor> stroke, qreal width = 1.0);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    qreal m_cornerRadius = 8;
    std::optional<RoleColor> m_fill;
    std::optional<RoleColor> m_stroke;
    qreal m_strokeWidth = 1.0;
};

} // namespace quorl
