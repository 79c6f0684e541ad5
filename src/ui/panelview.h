#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QSettings;

namespace quorl {

class AppState;
class ElidedLabel;
class Scheduler;
class SpeechRecognizer;

// The panel: the whole help flow in one column, 340 wide and at least 420 tall (the popover's
// size); taller content makes it taller, and it keeps the height it reached until it is hidden,
// so views and lines that come and go never make it jump. It shows the signed-out screen while
// nobody is signed in, otherwise the view of the phase, and under it the error line. A view whose
// branch stays is updated in place and keeps its own state; a branch that changes is replaced by a
// fresh view.
class PanelView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int panelWidth = 340;
    static constexpr int padding = 18;
    static constexpr int panelHeight = 420;

    enum class Branch { SignedOut, Idle, Searching, InSession, Ended };
    Q_ENUM(Branch)

    // Makes the recogniser behind a new idle view's dictation.
    using RecognizerFactory = std::function<std::unique_ptr<SpeechRecognizer>()>;
    // The application's own: PocketSphinx on the desktop's default microphone.
    static RecognizerFactory pocketSphinxRecognizers();

    // `settings` keeps the ask form's "who" choice; `scheduler` drives the session clock. Both,
    // and `state`, must outlive the panel.
    PanelView(AppState &state, QSettings &settings, Scheduler &scheduler,
              RecognizerFactory makeRecognizer, QWidget *parent = nullptr);
    ~PanelView() override;

    Branch branch() const { return m_branch; }
    // The view of the current branch (SignedOutView, IdleView, SearchingView, SessionView or
    // EndedView).
    QWidget *branchView() const { return m_view; }

    // Takes the size its content asks for now; called before it is shown.
    void fitContent();

Q_SIGNALS:
    void branchChanged(quorl::PanelView::Branch branch);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    Branch currentBranch() const;
    void showBranch();
    QWidget *makeView(Branch branch);
    void updateView();
    void showError();
    void holdHeight(int height);

    AppState &m_state;
    QSettings &m_settings;
    Scheduler &m_scheduler;
    RecognizerFactory m_makeRecognizer;
    QWidget *m_content;
    ElidedLabel *m_error;
    QPointer<QWidget> m_view;
    Branch m_branch = Branch::SignedOut;
    int m_height = panelHeight; // held while shown
};

} // namespace quorl
