#pragma once

#include "media/sharesource.h"

#include <QAbstractListModel>
#include <QList>
#include <QString>

namespace quorl {

// The sources a share picker's grid shows, in order, and which of them is selected. A new list
// with the same ids in the same order only refreshes the rows, so the grid keeps its scroll
// position and repaints no more than the cards on screen.
class ShareSourceModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role {
        SourceRole = Qt::UserRole, // the ShareSource
        SelectedRole, // bool
    };

    explicit ShareSourceModel(QObject *parent = nullptr);

    const QList<ShareSource> &sources() const { return m_sources; }
    void setSources(const QList<ShareSource> &sources);
    const ShareSource &source(int row) const { return m_sources.at(row); }
    // The id of the selected source, empty for none; it need not be listed.
    void setSelectedId(const QString &id);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    int rowOf(const QString &id) const;
    void refreshRow(int row);

    QList<ShareSource> m_sources;
    QString m_selectedId;
};

} // namespace quorl
