#pragma once

#include "api/scheduler.h"

#include <QDateTime>
#include <QObject>

#include <memory>

namespace quorl {

// The one-second tick of the views' clocks (the session clock, a card's countdown). `now` is the
// time of the last tick, read from Clock, so a view's text only moves with the ticks; tests
// drive it through their own scheduler and clock.
class SecondTicker : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QDateTime now READ now NOTIFY ticked)
public:
    // `now` starts as the time of creation.
    explicit SecondTicker(Scheduler &scheduler = Scheduler::system(), QObject *parent = nullptr);
    ~SecondTicker() override;

    QDateTime now() const { return m_now; }
    bool isRunning() const { return m_action != nullptr; }
    void start();
    void stop();

Q_SIGNALS:
    void ticked(const QDateTime &now);

private:
    Scheduler &m_scheduler;
    std::unique_ptr<ScheduledAction> m_action;
    QDateTime m_now;
};

} // namespace quorl
