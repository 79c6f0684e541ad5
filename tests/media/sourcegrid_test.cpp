#include "media/sourcegrid.h"

#include "media/sharesourcemodel.h"
#include "media/sourcecarddelegate.h"

#include <QScrollBar>

#include <gtest/gtest.h>

using namespace quorl;

namespace {

ShareSourceModel *modelOf(int count, QObject *parent)
{
    auto *model = new ShareSourceModel(parent);
    QList<ShareSource> sources;
    QList<int> rows;
    for (int i = 0; i < count; ++i) {
        rows.append(i);
        ShareSource source;
        source.id = QStringLiteral("w%1").arg(i);
        source.kind = ScreenWindow{quint32(i)};
        source.appName = QStringLiteral("App");
        source.title = QStringLiteral("Window %1").arg(i);
        sources.append(source);
    }
    model->setSources(sources, rows);
    return model;
}

TEST(SourceGrid, AdaptsItsColumnsToTheWidth)
{
    const struct
    {
        int width;
        int height;
        int cards;
        int columns;
        int columnWidth;
    } cases[] = {
        {560, 400, 3, 2, 258}, // the narrowest window
        {560, 400, 40, 2, 251}, // the same beside a scroll bar
        {732, 500, 3, 3, 225},
        {760, 500, 3, 3, 234},
        {900, 500, 3, 3, 260}, // at the widest, the block is centred
        {1200, 500, 6, 5, 223},
        {2000, 900, 50, 8, 232},
        {300, 500, 1, 1, 260},
        {200, 500, 1, 1, 171}, // too narrow for one column: it takes the room there is
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << ", " << c.cards);
        SourceGrid grid;
        grid.setModel(modelOf(c.cards, &grid));
        grid.resize(c.width, c.height);
        grid.show();
        grid.doItemsLayout();
        EXPECT_EQ(grid.columnCount(), c.columns);
        EXPECT_EQ(grid.columnWidth(), c.columnWidth);

        const bool scrolls = grid.verticalScrollBar()->isVisible();
        // The room the cards have: the grid left of its scroll bar.
        const int room
            = scrolls ? grid.verticalScrollBar()->mapTo(&grid, QPoint()).x() : grid.width();
        const QPoint origin = grid.viewport()->mapTo(&grid, QPoint());
        QList<QRect> cards;
        for (int row = 0; row < c.cards; ++row)
            cards.append(grid.visualRect(grid.model()->index(row, 0)).translated(origin));

        const int rows = (c.cards + c.columns - 1) / c.columns;
        for (int row = 0; row < c.cards; ++row) {
            SCOPED_TRACE(row);
            const QRect card = cards[row];
            const int column = row % c.columns;
            EXPECT_EQ(card.width(), c.columnWidth);
            if (column > 0)
                EXPECT_EQ(card.left() - cards[row - 1].right() - 1, SourceGrid::spacing);
            if (row >= c.columns)
                EXPECT_EQ(card.top() - cards[row - c.columns].bottom() - 1, SourceGrid::spacing);
            else
                EXPECT_EQ(card.top(), SourceGrid::padding);
        }
        // As many columns as fit, at least 14 points from the edges, the block centred.
        const int left = cards.first().left();
        const int right = room - (cards[std::min(c.cards, c.columns) - 1].right() + 1);
        if (c.cards >= c.columns) {
            EXPECT_GE(left, SourceGrid::padding);
            EXPECT_LE(std::abs(left - right), 2);
        }
        const int wider = (c.columns + 1) * SourceGrid::minimumColumnWidth
            + c.columns * SourceGrid::spacing + 2 * SourceGrid::padding;
        EXPECT_GT(wider, room) << "one more column would have fitted";
        EXPECT_EQ(scrolls,
                  rows * (cards.first().height() + SourceGrid::spacing) + SourceGrid::padding
                      > c.height);
    }
}

TEST(SourceGrid, CardsKeepTheirHeightAndBoxAtAnyWidth)
{
    SourceCardDelegate cards;
    const int height = cards.cardHeight();
    for (const int width : {220, 240, 260}) {
        cards.setCardWidth(width);
        EXPECT_EQ(cards.sizeHint({}, {}), QSize(width, height));
        const QRectF box = SourceCardDelegate::thumbnailBox(QRectF(0, 0, width, height));
        EXPECT_EQ(box, QRectF(6, 6, width - 12, 130));
        // A wide picture fills the box's width, a tall one its height; both stay centred.
        EXPECT_EQ(SourceCardDelegate::fittedThumbnail(box, QSizeF(320, 100)),
                  QRectF(6, 6 + (130 - (width - 12) * 100.0 / 320) / 2, width - 12,
                         (width - 12) * 100.0 / 320));
        const QRectF tall = SourceCardDelegate::fittedThumbnail(box, QSizeF(100, 320));
        EXPECT_EQ(tall.height(), 130);
        EXPECT_DOUBLE_EQ(tall.center().x(), box.center().x());
    }
}

} // namespace
