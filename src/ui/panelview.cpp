#include "ui/panelview.h"

#include "media/speechtranscriber.h"
#include "platform/speech/pocketsphinxrecognizer.h"
#include "state/appstate.h"
#include "ui/endedview.h"
#include "ui/idleview.h"
#include "ui/labels.h"
#include "ui/searchingview.h"
#include "ui/sessionview.h"
#include "ui/signedoutview.h"
#include "widgets/elidedlabel.h"

#include <QVBoxLayout>

#include <algorithm>

namespace quorl {

PanelView::PanelView(AppState &state, QSettings &settings, Scheduler &scheduler,
                     RecognizerFactory makeRecognizer, QWidget *parent)
    : QWidget(parent)
    , m_state(state)
    , m_settings(settings)
    , m_scheduler(scheduler)
    , m_makeRecognizer(std::move(makeRecognizer))
    , m_content(new QWidget)
    , m_error(Labels::text({}, TextStyle::Caption, {ColorRole::Red}))
{
    m_error->setObjectName(QStringLiteral("errorLine"));
    m_error->setMaximumLineCount(3);

    // The content keeps its width; the panel takes the height the content asks for when that
    // is more than it holds, and the content stays at the top of the room it has.
    m_content->setFixedWidth(panelWidth - 2 * padding);
    auto *column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    column->addWidget(m_error);
    column->addStretch(1);
    holdHeight(panelHeight);

    auto *frame = new QVBoxLayout(this);
    frame->setContentsMargins(padding, padding, padding, padding);
    frame->setSizeConstraint(QLayout::SetFixedSize);
    frame->addWidget(m_content);

    connect(&m_state, &AppState::userChanged, this, &PanelView::showBranch);
    connect(&m_state, &AppState::phaseChanged, this, &PanelView::showBranch);
    connect(&m_state, &AppState::lastErrorChanged, this, &PanelView::showError);
    m_branch = currentBranch();
    m_view = makeView(m_branch);
    column->insertWidget(0, m_view);
    showError();
}

PanelView::~PanelView() = default;

PanelView::RecognizerFactory PanelView::pocketSphinxRecognizers()
{
    return [] { return std::make_unique<PocketSphinxRecognizer>(); };
}

PanelView::Branch PanelView::currentBranch() const
{
    if (!m_state.user())
        return Branch::SignedOut;
    const Phase &phase = m_state.phase();
    if (phase.asSearching())
        return Branch::Searching;
    if (phase.asInSession())
        return Branch::InSession;
    if (phase.asEnded())
        return Branch::Ended;
    return Branch::Idle;
}

void PanelView::showBranch()
{
    const Branch branch = currentBranch();
    if (branch == m_branch && m_view) {
        updateView();
        return;
    }
    if (m_view) {
        // The old view may be the one whose button led here: it goes once control returns to
        // the event loop, and hears nothing more from the state meanwhile.
        m_state.disconnect(m_view);
        m_view->hide();
        m_view->deleteLater();
    }
    m_branch = branch;
    m_view = makeView(branch);
    static_cast<QVBoxLayout *>(m_content->layout())->insertWidget(0, m_view);
    // Shown now, not a turn of the event loop later as a layout would.
    m_view->show();
    Q_EMIT branchChanged(m_branch);
}

QWidget *PanelView::makeView(Branch branch)
{
    const Phase &phase = m_state.phase();
    switch (branch) {
    case Branch::SignedOut:
        return new SignedOutView(m_state);
    case Branch::Idle:
        return new IdleView(
            m_state, *m_state.user(), m_settings,
            std::make_unique<SpeechTranscriber>(m_makeRecognizer ? m_makeRecognizer() : nullptr));
    case Branch::Searching:
        return new SearchingView(m_state, phase.asSearching()->text, phase.asSearching()->summary);
    case Branch::InSession:
        return new SessionView(m_state, phase.asInSession()->info, m_scheduler);
    case Branch::Ended:
        return new EndedView(m_state, phase.asEnded()->ended, phase.asEnded()->role);
    }
    return nullptr;
}

// The branch stays: the view takes the state's current values and keeps its own.
void PanelView::updateView()
{
    const Phase &phase = m_state.phase();
    switch (m_branch) {
    case Branch::SignedOut:
        break;
    case Branch::Idle:
        static_cast<IdleView *>(m_view.data())->setUser(*m_state.user());
        break;
    case Branch::Searching:
        static_cast<SearchingView *>(m_view.data())
            ->setSearch(phase.asSearching()->text, phase.asSearching()->summary);
        break;
    case Branch::InSession:
        static_cast<SessionView *>(m_view.data())->setSession(phase.asInSession()->info);
        break;
    case Branch::Ended:
        static_cast<EndedView *>(m_view.data())
            ->setEnded(phase.asEnded()->ended, phase.asEnded()->role);
        break;
    }
}

// Hidden, the panel's layouts hear nothing of their widgets' new size hints (a view that came,
// a member's name that arrived), so each is measured afresh here.
void PanelView::fitContent()
{
    for (QWidget *widget : findChildren<QWidget *>())
        widget->updateGeometry();
    for (QLayout *each : findChildren<QLayout *>())
        each->invalidate();
    layout()->activate();
}

void PanelView::holdHeight(int height)
{
    m_height = height;
    m_content->setMinimumHeight(height - 2 * padding);
}

// Only while shown: a size taken while hidden (a view that came and went, a layout run before
// the panel was laid out for its screen) would leave an empty band at the next opening.
void PanelView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (isVisible() && height() > m_height)
        holdHeight(height());
}

void PanelView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    holdHeight(std::max(panelHeight, height()));
}

// Opened again, the panel starts from the popover's size.
void PanelView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    holdHeight(panelHeight);
}

void PanelView::showError()
{
    // Only an absent error removes the line; an empty text still takes its place.
    const std::optional<QString> error = m_state.lastError();
    m_error->setText(error.value_or(QString()));
    m_error->setVisible(error.has_value());
}

} // namespace quorl
