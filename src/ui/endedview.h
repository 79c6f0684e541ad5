#pragma once

#include "api/sessionended.h"

#include <QString>
#include <QWidget>

namespace quorl {

class AppState;
class ElidedLabel;
class SegmentedPicker;

// What the panel shows after a session: what it cost or earned, and the rating. Only the seeker
// is asked whether the problem was solved; the choice lives as long as the view.
class EndedView : public QWidget
{
    Q_OBJECT
public:
    EndedView(AppState &state, const SessionEnded &ended, const QString &role,
              QWidget *parent = nullptr);

    void setEnded(const SessionEnded &ended, const QString &role);

private:
    bool isSeeker() const { return m_role == QLatin1String("seeker"); }
    void rate(const QString &thumbs);

    AppState &m_state;
    QString m_role;
    // The seeker's answer: "yes", "partly" or "no".
    QString m_solved = QStringLiteral("yes");
    ElidedLabel *m_summary;
    SegmentedPicker *m_solvedPicker;
};

} // namespace quorl
