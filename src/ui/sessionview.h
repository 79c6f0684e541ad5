#pragma once

#include "api/sessioninfo.h"

#include <QDateTime>
#include <QString>
#include <QWidget>

namespace quorl {

class AppState;
class Button;
class ElidedLabel;
class PhotoView;
class Scheduler;
class SecondTicker;
class SessionMedia;
class ShareControls;

// What the panel shows during a session: the partner, the session clock, the rate, the media
// controls and "End session". The clock moves only with the view's one-second ticks.
class SessionView : public QWidget
{
    Q_OBJECT
public:
    // `scheduler` drives the clock's ticks; it must outlive the view.
    SessionView(AppState &state, const SessionInfo &session, Scheduler &scheduler,
                QWidget *parent = nullptr);
    ~SessionView() override;

    void setSession(const SessionInfo &session);

    // Whole seconds from `started` to `now`, toward zero and never below zero, as "mm:ss" with
    // as many minute digits as needed. A start that does not parse reads "00:00".
    static QString elapsed(const QString &startedAt, const QDateTime &now);

private:
    void showMedia(SessionMedia *media);
    void showClock();

    AppState &m_state;
    SessionInfo m_session;
    SecondTicker *m_ticker;
    PhotoView *m_photo;
    ElidedLabel *m_title;
    ElidedLabel *m_details;
    ElidedLabel *m_noMedia;
    ShareControls *m_controls = nullptr;
    Button *m_end;
};

} // namespace quorl
