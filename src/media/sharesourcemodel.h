#pragma once

#include "media/sharesource.h"

#include <QAbstractListModel>
#include <QList>
#include <QString>

namespace quorl {

// The sources a share picker's grid shows: some rows of the whole list, in order, and which of
// them is selected. It shares the whole list rather than copying the sources it shows. A new list
// that shows the same ids in the same order only refreshes the cards that look different, so the
// grid keeps its scroll position and repaints no more than a new thumbnail needs.
class ShareSourceModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role {
        SourceRole = Qt::UserRole, // the ShareSource
        SelectedRole, // bool
    };

    explicit ShareSourceModel(QObject *parent = nullptr);

    // Shows the sources at `rows` of `all`.
    void setSources(const QList<ShareSource> &all, const QList<int> &rows);
    const ShareSource &source(int row) const { return m_all.at(m_rows.at(row)); }
    // The id of the selected source, empty for none; it need not be shown.
    void setSelectedId(const QString &id);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    int rowOf(const QString &id) const;
    void refreshRow(int row);

    QList<ShareSource> m_all;
    QList<int> m_rows;
    QString m_selectedId;
};

} // namespace quorl
