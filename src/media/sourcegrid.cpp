#include "media/sourcegrid.h"

#include "media/sourcecarddelegate.h"

#include <QMouseEvent>
#include <QScrollBar>

#include <algorithm>

namespace quorl {

namespace {

struct Columns
{
    int count = 1;
    int width = SourceGrid::minimumColumnWidth;
    // The width the columns, their gaps and the padding take together.
    int extent() const
    {
        return count * width + (count - 1) * SourceGrid::spacing + 2 * SourceGrid::padding;
    }
};

// The icon view wraps before an item whose right edge plus the spacing reaches its last pixel, so
// the columns leave one pixel free.
Columns columnsFor(int available)
{
    const int inner = available - 1 - 2 * SourceGrid::padding;
    Columns columns;
    columns.count = std::max(
        1, (inner + SourceGrid::spacing) / (SourceGrid::minimumColumnWidth + SourceGrid::spacing));
    const int share = (inner - (columns.count - 1) * SourceGrid::spacing) / columns.count;
    // Narrower than the minimum only when not even one column fits.
    columns.width = std::clamp(share, 1, int(SourceGrid::maximumColumnWidth));
    return columns;
}

} // namespace

SourceGrid::SourceGrid(QWidget *parent)
    : QListView(parent)
    , m_cards(new SourceCardDelegate(this))
{
    setItemDelegate(m_cards);
    setViewMode(QListView::IconMode);
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    setMovement(QListView::Static);
    setResizeMode(QListView::Adjust);
    setUniformItemSizes(true);
    setSpacing(spacing);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(false);
    setFocusPolicy(Qt::NoFocus);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The window's own background shows between the cards.
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
}

int SourceGrid::columnWidth() const
{
    return m_cards->cardWidth();
}

void SourceGrid::updateColumns()
{
    const QRect area = contentsRect();
    const int count = model() ? model()->rowCount() : 0;
    const auto scrolls = [&](const Columns &columns) {
        const int rows = (count + columns.count - 1) / columns.count;
        const int height
            = 2 * padding + rows * m_cards->cardHeight() + std::max(0, rows - 1) * spacing;
        return height > area.height();
    };
    // The scroll bar is shown exactly when the cards need it, decided here from their number:
    // left to itself the icon view would keep room for one whether it shows or not.
    int available = area.width();
    Columns columns = columnsFor(available);
    const bool scrolling = scrolls(columns);
    if (scrolling) {
        available -= style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, verticalScrollBar());
        columns = columnsFor(available);
    }
    const Qt::ScrollBarPolicy policy = scrolling ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff;
    if (verticalScrollBarPolicy() != policy)
        setVerticalScrollBarPolicy(policy);
    // Centre the block; the viewport keeps the columns' width (and the free pixel), so the icon
    // view wraps after the last column.
    const int extra = std::max(0, available - 1 - columns.extent());
    const int left = extra / 2;
    if (viewportMargins() != QMargins(left, 0, extra - left, 0))
        setViewportMargins(left, 0, extra - left, 0);
    if (columns.count != m_columns || columns.width != m_cards->cardWidth()) {
        m_columns = columns.count;
        m_cards->setCardWidth(columns.width);
        scheduleDelayedItemsLayout();
    }
}

void SourceGrid::resizeEvent(QResizeEvent *event)
{
    updateColumns();
    QListView::resizeEvent(event);
    // The icon view waits a tenth of a second before it lays the cards out anew; a grid of
    // uniform cards is laid out at once, so a resized window never shows the old columns.
    executeDelayedItemsLayout();
}

void SourceGrid::rowsInserted(const QModelIndex &parent, int start, int end)
{
    updateColumns();
    QListView::rowsInserted(parent, start, end);
}

void SourceGrid::reset()
{
    updateColumns();
    QListView::reset();
}

void SourceGrid::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const QModelIndex index = indexAt(event->position().toPoint());
    if (index.isValid())
        Q_EMIT cardClicked(index);
}

void SourceGrid::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const QModelIndex index = indexAt(event->position().toPoint());
    if (index.isValid())
        Q_EMIT cardDoubleClicked(index);
}

// No rubber band, no dragging, no item selection: a card reacts to presses only.
void SourceGrid::mouseMoveEvent(QMouseEvent *event)
{
    event->accept();
}

void SourceGrid::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
}

} // namespace quorl
