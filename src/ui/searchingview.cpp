#include "ui/searchingview.h"

#include "state/appstate.h"
#include "ui/labels.h"
#include "widgets/button.h"
#include "widgets/elidedlabel.h"
#include "widgets/spinner.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace quorl {

SearchingView::SearchingView(AppState &state, const QString &text,
                             const std::optional<QString> &summary, QWidget *parent)
    : QWidget(parent)
    , m_state(state)
    , m_text(Labels::text({}, TextStyle::Body, {ColorRole::Primary}, QFont::Medium))
    , m_summary(Labels::text({}, TextStyle::Caption, {ColorRole::Secondary}))
{
    m_text->setObjectName(QStringLiteral("searchText"));
    m_summary->setObjectName(QStringLiteral("summary"));

    auto *statusRow = new QHBoxLayout;
    statusRow->setSpacing(10);
    statusRow->addWidget(new Spinner(Spinner::ControlSize::Small), 0, Qt::AlignVCenter);
    statusRow->addWidget(m_text, 1, Qt::AlignVCenter);

    auto *note = Labels::text(QStringLiteral("Helpers see a one-line summary, not your screen."),
                              TextStyle::Caption2, {ColorRole::Tertiary});
    note->setObjectName(QStringLiteral("note"));

    // Always enabled, busy or not: a search can be dropped at any time.
    auto *cancel = new Button(QStringLiteral("Cancel"), Button::Style::Default);
    cancel->setObjectName(QStringLiteral("cancel"));
    connect(cancel, &Button::clicked, this, [this] { m_state.cancelRequest(); });

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addLayout(statusRow);
    column->addWidget(m_summary);
    column->addWidget(note);
    column->addWidget(cancel, 0, Qt::AlignHCenter);

    setSearch(text, summary);
}

void SearchingView::setSearch(const QString &text, const std::optional<QString> &summary)
{
    m_text->setText(text);
    // An empty summary still takes its place.
    m_summary->setText(summary.value_or(QString()));
    m_summary->setVisible(summary.has_value());
}

} // namespace quorl
