#include "ui/endedview.h"

#include "state/appstate.h"
#include "ui/labels.h"
#include "widgets/button.h"
#include "widgets/elidedlabel.h"
#include "widgets/segmentedpicker.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace quorl {

EndedView::EndedView(AppState &state, const SessionEnded &ended, const QString &role,
                     QWidget *parent)
    : QWidget(parent)
    , m_state(state)
    , m_summary(Labels::text({}, TextStyle::Caption, {ColorRole::Secondary}))
    , m_solvedPicker(new SegmentedPicker)
{
    m_summary->setObjectName(QStringLiteral("summary"));

    m_solvedPicker->setObjectName(QStringLiteral("solved"));
    m_solvedPicker->setLabel(QStringLiteral("Solved?"));
    m_solvedPicker->setLabelVisible(true);
    m_solvedPicker->addSegment(QStringLiteral("Solved"), QStringLiteral("yes"));
    m_solvedPicker->addSegment(QStringLiteral("Partly"), QStringLiteral("partly"));
    m_solvedPicker->addSegment(QStringLiteral("No"), QStringLiteral("no"));
    m_solvedPicker->setCurrentValue(m_solved);
    connect(m_solvedPicker, &SegmentedPicker::activated, this,
            [this](int index) { m_solved = m_solvedPicker->segmentValue(index).toString(); });

    auto *thumbsDown = new Button({}, Button::Style::Default);
    thumbsDown->setObjectName(QStringLiteral("thumbsDown"));
    thumbsDown->setSymbol(QStringLiteral("hand.thumbsdown"));
    thumbsDown->setAccessibleName(QStringLiteral("Thumbs down"));
    connect(thumbsDown, &Button::clicked, this, [this] { rate(QStringLiteral("down")); });
    auto *thumbsUp = new Button({}, Button::Style::Prominent);
    thumbsUp->setObjectName(QStringLiteral("thumbsUp"));
    thumbsUp->setSymbol(QStringLiteral("hand.thumbsup"));
    thumbsUp->setAccessibleName(QStringLiteral("Thumbs up"));
    connect(thumbsUp, &Button::clicked, this, [this] { rate(QStringLiteral("up")); });
    auto *skip = new Button(QStringLiteral("Skip"), Button::Style::Link);
    skip->setObjectName(QStringLiteral("skip"));
    skip->setTextStyle(TextStyle::Caption);
    connect(skip, &Button::clicked, this, [this] { m_state.dismissEnded(); });

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addWidget(thumbsDown, 0, Qt::AlignVCenter);
    buttons->addWidget(thumbsUp, 0, Qt::AlignVCenter);
    buttons->addStretch(1);
    buttons->addWidget(skip, 0, Qt::AlignVCenter);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(Labels::text(QStringLiteral("Session ended"), TextStyle::Headline));
    column->addWidget(m_summary);
    column->addWidget(m_solvedPicker);
    column->addLayout(buttons);

    setEnded(ended, role);
}

void EndedView::setEnded(const SessionEnded &ended, const QString &role)
{
    m_role = role;
    const QString minutes = QString::number(ended.billedMinutes) + QStringLiteral(" min · ");
    m_summary->setText(
        isSeeker()
            ? minutes + QString::number(ended.credits) + QStringLiteral(" credits spent")
            : minutes + u'+' + QString::number(ended.credits) + QStringLiteral(" credits earned"));
    m_solvedPicker->setVisible(isSeeker());
}

void EndedView::rate(const QString &thumbs)
{
    // A helper never says whether the seeker's problem was solved.
    m_state.rate(thumbs, isSeeker() ? std::optional(m_solved) : std::nullopt);
}

} // namespace quorl
