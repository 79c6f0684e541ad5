#pragma once

#include <QWidget>

namespace quorl {

// A horizontal separator line across the full width, in the faintest foreground.
class Divider : public QWidget
{
    Q_OBJECT
public:
    explicit Divider(QWidget *parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace quorl
