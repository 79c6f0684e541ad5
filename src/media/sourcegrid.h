#pragma once

#include <QListView>

namespace quorl {

class SourceCardDelegate;

// The share picker's grid of cards: a vertically scrolling icon view whose columns adapt to its
// width (as many as fit, each 220 to 260 points wide, 14 points apart and from the edges, the
// block centred). Only the cards in view are painted. A press on a card reports a click at once;
// the second press of a double click comes as a double click, not as a second click.
class SourceGrid : public QListView
{
    Q_OBJECT
public:
    static constexpr int padding = 14;
    static constexpr int spacing = 14;
    static constexpr int minimumColumnWidth = 220;
    static constexpr int maximumColumnWidth = 260;

    explicit SourceGrid(QWidget *parent = nullptr);

    int columnCount() const { return m_columns; }
    int columnWidth() const;

Q_SIGNALS:
    void cardClicked(const QModelIndex &index);
    void cardDoubleClicked(const QModelIndex &index);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void rowsInserted(const QModelIndex &parent, int start, int end) override;
    void reset() override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void updateColumns();

    SourceCardDelegate *m_cards;
    int m_columns = 1;
};

} // namespace quorl
