#pragma once

#include <QWidget>

namespace quorl {

class RequestCardView;
class Scheduler;

// The floating window of the request card: frameless, above ordinary windows, on every desktop,
// shown without taking the focus but taking it when clicked, so Return accepts, and among the
// windows cycled through. It is exactly as
// large as its card view; its rounded corners are see-through where a compositing manager runs
// and cut away elsewhere.
class RequestCardWindow : public QWidget
{
    Q_OBJECT
public:
    explicit RequestCardWindow(Scheduler &scheduler, QWidget *parent = nullptr);

    RequestCardView *view() const { return m_view; }

    // Lays the card out now and takes its size.
    void fitToContent();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    RequestCardView *m_view;
    bool m_shaped = false;
};

} // namespace quorl
