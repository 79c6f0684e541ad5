#include "media/sharesourcemodel.h"

#include <algorithm>

namespace quorl {

ShareSourceModel::ShareSourceModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

void ShareSourceModel::setSources(const QList<ShareSource> &sources)
{
    const bool sameRows
        = std::equal(sources.cbegin(), sources.cend(), m_sources.cbegin(), m_sources.cend(),
                     [](const ShareSource &a, const ShareSource &b) { return a.id == b.id; });
    if (!sameRows) {
        beginResetModel();
        m_sources = sources;
        endResetModel();
        return;
    }
    m_sources = sources;
    if (!m_sources.isEmpty())
        Q_EMIT dataChanged(index(0), index(int(m_sources.size()) - 1));
}

void ShareSourceModel::setSelectedId(const QString &id)
{
    if (id == m_selectedId)
        return;
    const int previous = rowOf(m_selectedId);
    m_selectedId = id;
    refreshRow(previous);
    refreshRow(rowOf(m_selectedId));
}

int ShareSourceModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_sources.size());
}

QVariant ShareSourceModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_sources.size())
        return {};
    const ShareSource &source = m_sources.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return QStringLiteral("%1, %2").arg(source.appName, source.title);
    case SourceRole:
        return QVariant::fromValue(source);
    case SelectedRole:
        return !m_selectedId.isEmpty() && source.id == m_selectedId;
    default:
        return {};
    }
}

int ShareSourceModel::rowOf(const QString &id) const
{
    if (id.isEmpty())
        return -1;
    const auto found = std::find_if(m_sources.cbegin(), m_sources.cend(),
                                    [&id](const ShareSource &source) { return source.id == id; });
    return found == m_sources.cend() ? -1 : int(found - m_sources.cbegin());
}

void ShareSourceModel::refreshRow(int row)
{
    if (row >= 0)
        Q_EMIT dataChanged(index(row), index(row), {SelectedRole});
}

} // namespace quorl
