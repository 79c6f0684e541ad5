#include "media/sharepickerview.h"

#include "media/sharesourceloader.h"
#include "media/sharesourcemodel.h"
#include "media/sourcegrid.h"
#include "widgets/button.h"
#include "widgets/colors.h"
#include "widgets/elidedlabel.h"
#include "widgets/segmentedpicker.h"
#include "widgets/spinner.h"
#include "widgets/symbolview.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace quorl {

namespace {

constexpr int barPadding = 14;
constexpr int topBarSpacing = 12;
constexpr int footerSpacing = 8;
constexpr int tabsWidth = 340;
constexpr int searchWidth = 200;
constexpr int problemWidth = 420;
constexpr QSize minimumViewSize(560, 400);

const QList<SharePickerView::Tab> allTabs{SharePickerView::Tab::AI, SharePickerView::Tab::Windows,
                                          SharePickerView::Tab::Screens};

// A one-pixel separator line in the foreground colour, faint in both palettes.
class Divider : public QWidget
{
public:
    Divider()
    {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter(this).fillRect(rect(), Colors::color(ColorRole::Primary, palette(), 0.12));
    }
};

bool belongsTo(const ShareSource &source, SharePickerView::Tab tab)
{
    switch (tab) {
    case SharePickerView::Tab::AI:
        return source.aiLabel.has_value();
    case SharePickerView::Tab::Windows:
        return std::holds_alternative<ScreenWindow>(source.kind);
    case SharePickerView::Tab::Screens:
        return std::holds_alternative<ScreenDisplay>(source.kind);
    }
    return false;
}

// Blanks are spaces of any width and the tab; a line break is part of what was typed.
bool isBlank(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

QString searchTextOf(const QString &query)
{
    qsizetype start = 0;
    qsizetype end = query.size();
    while (start < end && isBlank(query.at(start)))
        ++start;
    while (end > start && isBlank(query.at(end - 1)))
        --end;
    return query.mid(start, end - start).toLower();
}

bool matches(const ShareSource &source, const QString &searchText)
{
    return searchText.isEmpty() || source.title.toLower().contains(searchText)
        || source.appName.toLower().contains(searchText)
        || (source.aiLabel && source.aiLabel->toLower().contains(searchText));
}

QStringList idsOf(const QList<ShareSource> &sources)
{
    QStringList ids;
    ids.reserve(sources.size());
    for (const ShareSource &source : sources)
        ids.append(source.id);
    return ids;
}

// Setting a label's text lays its row out again: skip it when nothing changes, as on every new
// thumbnail.
void setText(ElidedLabel *label, const QString &text)
{
    if (label->text() != text)
        label->setText(text);
}

ElidedLabel *makeText(const QString &text, TextStyle style, RoleColor color)
{
    auto *label = new ElidedLabel(text);
    label->setTextStyle(style);
    label->setColor(color);
    return label;
}

// A column centred in its area, for the content views that stand in for the grid.
QVBoxLayout *centredColumn(QWidget *view, int spacing)
{
    auto *column = new QVBoxLayout(view);
    column->setContentsMargins(barPadding, barPadding, barPadding, barPadding);
    column->setSpacing(spacing);
    column->addStretch(1);
    return column;
}

} // namespace

SharePickerView::SharePickerView(ShareSourceLoader &loader, OnPick onPick, OnCancel onCancel,
                                 QWidget *parent)
    : QWidget(parent)
    , m_loader(loader)
    , m_onPick(std::move(onPick))
    , m_onCancel(std::move(onCancel))
    , m_listedIds(idsOf(loader.sources()))
{
    setMinimumSize(minimumViewSize);
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    stack->addWidget(buildTopBar());
    stack->addWidget(new Divider);

    m_content = new QStackedWidget;
    m_content->setObjectName(QStringLiteral("content"));
    m_permissionView = buildPermissionView();
    m_loadingView = buildLoadingView();
    m_emptyView = buildEmptyView();
    m_model = new ShareSourceModel(this);
    m_grid = new SourceGrid;
    m_grid->setObjectName(QStringLiteral("grid"));
    m_grid->setModel(m_model);
    connect(m_grid, &SourceGrid::cardClicked, this, &SharePickerView::cardClicked);
    connect(m_grid, &SourceGrid::cardDoubleClicked, this, &SharePickerView::cardDoubleClicked);
    for (QWidget *page :
         {m_permissionView, m_loadingView, m_emptyView, static_cast<QWidget *>(m_grid)})
        m_content->addWidget(page);
    stack->addWidget(m_content, 1);

    stack->addWidget(new Divider);
    stack->addWidget(buildFooter());

    connect(&m_loader, &ShareSourceLoader::sourcesChanged, this, &SharePickerView::sourcesChanged);
    connect(&m_loader, &ShareSourceLoader::loadingChanged, this, &SharePickerView::refresh);
    connect(&m_loader, &ShareSourceLoader::permissionProblemChanged, this,
            &SharePickerView::refresh);
    // Typing goes straight into the search field when the window comes up.
    m_search->setFocus();
    refresh();
}

SharePickerView::~SharePickerView() = default;

void SharePickerView::resizeEvent(QResizeEvent *event)
{
    // At the narrowest widths the tabs and the search field do not both fit at their sizes: the
    // search field gives way rather than slide under the tabs.
    const int room = width() - 2 * barPadding - tabsWidth - topBarSpacing;
    m_search->setFixedWidth(std::clamp(room, 0, searchWidth));
    QWidget::resizeEvent(event);
}

QWidget *SharePickerView::buildTopBar()
{
    auto *bar = new QWidget;
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(barPadding, barPadding, barPadding, barPadding);
    row->setSpacing(topBarSpacing);

    m_tabs = new SegmentedPicker;
    m_tabs->setObjectName(QStringLiteral("tabs"));
    for (const Tab tab : allTabs)
        m_tabs->addSegment(label(tab), rawValue(tab));
    m_tabs->setFixedWidth(tabsWidth);
    connect(m_tabs, &SegmentedPicker::activated, this, [this](int index) {
        if (const auto tab = tabFromRawValue(m_tabs->segmentValue(index).toString()))
            setTab(*tab);
    });
    row->addWidget(m_tabs, 0, Qt::AlignVCenter);
    row->addStretch(1);

    m_search = new QLineEdit;
    m_search->setObjectName(QStringLiteral("search"));
    m_search->setPlaceholderText(QStringLiteral("Search"));
    m_search->setFixedWidth(searchWidth);
    m_search->setTextMargins(4, 0, 4, 0);
    connect(m_search, &QLineEdit::textEdited, this, &SharePickerView::setQuery);
    row->addWidget(m_search, 0, Qt::AlignVCenter);
    return bar;
}

QWidget *SharePickerView::buildPermissionView()
{
    auto *view = new QWidget;
    view->setObjectName(QStringLiteral("permissionView"));
    QVBoxLayout *column = centredColumn(view, 12);
    column->addWidget(
        new SymbolView(QStringLiteral("rectangle.on.rectangle.slash"), 36, {ColorRole::Secondary}),
        0, Qt::AlignHCenter);
    m_problemText = makeText({}, TextStyle::Body, {ColorRole::Primary});
    m_problemText->setObjectName(QStringLiteral("problemText"));
    m_problemText->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_problemText->setFixedWidth(problemWidth);
    // Centred by stretches, not by alignment: an aligned item gets the height its text takes at
    // the full width, and a longer text would lose its last lines.
    auto *centred = new QHBoxLayout;
    centred->addStretch(1);
    centred->addWidget(m_problemText);
    centred->addStretch(1);
    column->addLayout(centred);
    // The settings pane other desktops offer for screen recording has no counterpart here.
    auto *tryAgain = new Button(QStringLiteral("Try again"));
    tryAgain->setObjectName(QStringLiteral("tryAgain"));
    connect(tryAgain, &Button::clicked, this, [this] { m_loader.reload(); });
    column->addWidget(tryAgain, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return view;
}

QWidget *SharePickerView::buildLoadingView()
{
    auto *view = new QWidget;
    view->setObjectName(QStringLiteral("loadingView"));
    QVBoxLayout *column = centredColumn(view, 8);
    column->addWidget(new Spinner, 0, Qt::AlignHCenter);
    auto *label
        = makeText(QStringLiteral("Finding windows…"), TextStyle::Body, {ColorRole::Secondary});
    label->setAlignment(Qt::AlignCenter);
    column->addWidget(label, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return view;
}

QWidget *SharePickerView::buildEmptyView()
{
    auto *view = new QWidget;
    view->setObjectName(QStringLiteral("emptyView"));
    QVBoxLayout *column = centredColumn(view, 6);
    m_emptyText = makeText({}, TextStyle::Body, {ColorRole::Secondary});
    m_emptyText->setObjectName(QStringLiteral("emptyText"));
    m_emptyText->setAlignment(Qt::AlignCenter);
    column->addWidget(m_emptyText, 0, Qt::AlignHCenter);
    m_showAllWindows = new Button(QStringLiteral("Show all windows"));
    m_showAllWindows->setObjectName(QStringLiteral("showAllWindows"));
    connect(m_showAllWindows, &Button::clicked, this, [this] { setTab(Tab::Windows); });
    column->addWidget(m_showAllWindows, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return view;
}

QWidget *SharePickerView::buildFooter()
{
    auto *footer = new QWidget;
    auto *row = new QHBoxLayout(footer);
    row->setContentsMargins(barPadding, barPadding, barPadding, barPadding);
    row->setSpacing(footerSpacing);
    m_hint = makeText({}, TextStyle::Caption, {ColorRole::Secondary});
    m_hint->setObjectName(QStringLiteral("hint"));
    m_hint->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    row->addWidget(m_hint, 1, Qt::AlignVCenter);

    m_cancel = new Button(QStringLiteral("Cancel"));
    m_cancel->setObjectName(QStringLiteral("cancel"));
    m_cancel->setKey(Button::Key::Cancel);
    connect(m_cancel, &Button::clicked, this, [this] { m_onCancel(); });
    row->addWidget(m_cancel, 0, Qt::AlignVCenter);

    m_share = new Button(QStringLiteral("Share"), Button::Style::Prominent);
    m_share->setObjectName(QStringLiteral("share"));
    m_share->setKey(Button::Key::Default);
    connect(m_share, &Button::clicked, this, &SharePickerView::share);
    row->addWidget(m_share, 0, Qt::AlignVCenter);
    return footer;
}

QString SharePickerView::rawValue(Tab tab)
{
    switch (tab) {
    case Tab::AI:
        return QStringLiteral("AI tools");
    case Tab::Windows:
        return QStringLiteral("Windows");
    case Tab::Screens:
        return QStringLiteral("Screens");
    }
    return {};
}

std::optional<SharePickerView::Tab> SharePickerView::tabFromRawValue(const QString &text)
{
    for (const Tab tab : allTabs) {
        if (rawValue(tab) == text)
            return tab;
    }
    return std::nullopt;
}

void SharePickerView::setTab(Tab tab)
{
    m_tab = tab;
    Q_EMIT tabChanged(m_tab);
    refresh();
}

void SharePickerView::setQuery(const QString &query)
{
    m_query = query;
    if (m_search->text() != query)
        m_search->setText(query);
    Q_EMIT queryChanged(m_query);
    refresh();
}

QList<ShareSource> SharePickerView::filtered() const
{
    const QList<ShareSource> &sources = m_loader.sources();
    QList<ShareSource> kept;
    for (const int row : filteredRows())
        kept.append(sources.at(row));
    return kept;
}

QList<int> SharePickerView::filteredRows() const
{
    const QString searchText = searchTextOf(m_query);
    const QList<ShareSource> &sources = m_loader.sources();
    QList<int> rows;
    for (int row = 0; row < sources.size(); ++row) {
        if (belongsTo(sources.at(row), m_tab) && matches(sources.at(row), searchText))
            rows.append(row);
    }
    return rows;
}

QString SharePickerView::label(Tab tab) const
{
    if (tab != Tab::AI)
        return rawValue(tab);
    const QList<ShareSource> &sources = m_loader.sources();
    const auto count = std::count_if(sources.cbegin(), sources.cend(),
                                     [](const ShareSource &s) { return s.aiLabel.has_value(); });
    return count == 0 ? QStringLiteral("AI tools") : QStringLiteral("AI tools (%1)").arg(count);
}

SharePickerView::Content SharePickerView::content() const
{
    if (m_loader.permissionProblem())
        return Content::Permission;
    if (m_loader.loading())
        return Content::Loading;
    return filteredRows().isEmpty() ? Content::Empty : Content::Grid;
}

void SharePickerView::sourcesChanged()
{
    const QList<ShareSource> &sources = m_loader.sources();
    const bool sameIds
        = std::equal(sources.cbegin(), sources.cend(), m_listedIds.cbegin(), m_listedIds.cend(),
                     [](const ShareSource &source, const QString &id) { return source.id == id; });
    if (!sameIds) {
        m_listedIds = idsOf(sources);
        applyListRules();
    }
    refresh();
}

void SharePickerView::applyListRules()
{
    const QList<ShareSource> &sources = m_loader.sources();
    const auto firstAI = std::find_if(sources.cbegin(), sources.cend(),
                                      [](const ShareSource &s) { return s.aiLabel.has_value(); });
    if (!m_selected && m_tab == Tab::AI && firstAI != sources.cend())
        assignSelected(*firstAI);
    if (m_tab == Tab::AI && firstAI == sources.cend())
        setTab(Tab::Windows);
}

void SharePickerView::assignSelected(const std::optional<ShareSource> &source)
{
    m_selected = source;
    Q_EMIT selectedChanged(m_selected);
    refresh();
}

void SharePickerView::cardClicked(const QModelIndex &index)
{
    const ShareSource source = m_model->source(index.row());
    m_lastClick = Click{source.id, m_selected};
    assignSelected(source);
}

void SharePickerView::cardDoubleClicked(const QModelIndex &index)
{
    const ShareSource source = m_model->source(index.row());
    const std::optional<Click> click = std::exchange(m_lastClick, std::nullopt);
    // A double click whose first press fell elsewhere is only a click on this card.
    if (!click || click->id != source.id) {
        cardClicked(index);
        return;
    }
    // The first press selected the card; a double click only picks.
    assignSelected(click->before);
    m_onPick(source);
}

void SharePickerView::share()
{
    if (!m_selected)
        return;
    const ShareSource chosen = *m_selected;
    m_onPick(chosen);
}

void SharePickerView::refresh()
{
    for (int i = 0; i < allTabs.size(); ++i) {
        const QString title = label(allTabs[i]);
        if (m_tabs->segmentTitle(i) != title)
            m_tabs->setSegmentTitle(i, title);
    }
    const int tabIndex = int(allTabs.indexOf(m_tab));
    if (m_tabs->currentIndex() != tabIndex)
        m_tabs->setCurrentIndex(tabIndex);

    const bool ai = m_tab == Tab::AI;
    QWidget *page = m_grid;
    if (m_loader.permissionProblem()) {
        setText(m_problemText, *m_loader.permissionProblem());
        page = m_permissionView;
    } else if (m_loader.loading()) {
        page = m_loadingView;
    } else {
        const QList<int> shown = filteredRows();
        if (shown.isEmpty())
            page = m_emptyView;
        else
            m_model->setSources(m_loader.sources(), shown);
        setText(m_emptyText,
                ai ? QStringLiteral("No AI tool windows open right now.")
                   : QStringLiteral("Nothing matches."));
        m_showAllWindows->setVisible(ai);
    }
    m_model->setSelectedId(m_selected ? m_selected->id : QString());
    if (m_content->currentWidget() != page)
        m_content->setCurrentWidget(page);

    setText(m_hint,
            ai ? QStringLiteral(
                "AI tool windows are listed first so the helper sees what you're working in.")
               : QStringLiteral("Share one window when you can; whole screens show everything."));
    m_share->setEnabled(m_selected.has_value());
}

} // namespace quorl
