#pragma once

#include <QAbstractButton>

namespace quorl {

// An on/off toggle drawn as a switch. A click or the space bar flips it (`toggled` and `clicked`
// follow); setChecked only shows a value.
class ToggleSwitch : public QAbstractButton
{
    Q_OBJECT
public:
    explicit ToggleSwitch(QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool hitButton(const QPoint &position) const override;
};

} // namespace quorl
