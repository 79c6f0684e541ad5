#pragma once

#include <QRegion>
#include <QWidget>

namespace quorl {

class AvatarView;

// The floating window around the avatar view: 56 × 56, frameless, above ordinary windows, on
// every desktop, out of the taskbar, never taking the keyboard focus. Its corners are see-through
// where a compositing manager runs; elsewhere the window is cut to the circle.
class AvatarWindow : public QWidget
{
    Q_OBJECT
public:
    explicit AvatarWindow(QWidget *parent = nullptr);

    AvatarView *view() const { return m_view; }

    // The window's shape where no compositing manager runs: the ring's outer circle, in pixels.
    static QRegion outline();

private:
    AvatarView *m_view;
};

} // namespace quorl
