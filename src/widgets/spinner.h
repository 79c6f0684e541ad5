#pragma once

#include <QTimer>
#include <QWidget>

namespace quorl {

// An indeterminate progress indicator: spokes fading round a circle, turning while it is shown.
class Spinner : public QWidget
{
    Q_OBJECT
public:
    enum class ControlSize { Small, Regular };

    explicit Spinner(ControlSize size = ControlSize::Regular, QWidget *parent = nullptr);

    ControlSize controlSize() const { return m_size; }
    void setControlSize(ControlSize size);
    bool isSpinning() const { return m_timer.isActive(); }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    ControlSize m_size;
    int m_step = 0;
    QTimer m_timer;
};

} // namespace quorl
