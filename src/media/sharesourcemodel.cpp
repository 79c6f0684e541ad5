#include "media/sharesourcemodel.h"

#include <algorithm>
#include <utility>

namespace quorl {

namespace {

// Images compare by identity: a new screenshot is a new image, an unchanged one is shared.
bool sameImage(const QImage &a, const QImage &b)
{
    return a.cacheKey() == b.cacheKey();
}

bool sameIcon(const std::optional<ShareSource::Icon> &a, const std::optional<ShareSource::Icon> &b)
{
    if (a.has_value() != b.has_value())
        return false;
    if (!a)
        return true;
    if (a->index() != b->index())
        return false;
    if (const auto *image = std::get_if<QImage>(&*a))
        return sameImage(*image, std::get<QImage>(*b));
    return std::get<ShareSource::Symbol>(*a) == std::get<ShareSource::Symbol>(*b);
}

// Whether a card would look the same.
bool looksTheSame(const ShareSource &a, const ShareSource &b)
{
    return a.appName == b.appName && a.title == b.title && a.aiLabel == b.aiLabel
        && sameIcon(a.icon, b.icon) && a.thumbnail.has_value() == b.thumbnail.has_value()
        && (!a.thumbnail || sameImage(*a.thumbnail, *b.thumbnail));
}

} // namespace

ShareSourceModel::ShareSourceModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

void ShareSourceModel::setSources(const QList<ShareSource> &all, const QList<int> &rows)
{
    const bool sameRows = rows.size() == m_rows.size()
        && std::equal(rows.cbegin(), rows.cend(), m_rows.cbegin(),
                      [&](int a, int b) { return all.at(a).id == m_all.at(b).id; });
    if (!sameRows) {
        beginResetModel();
        m_all = all;
        m_rows = rows;
        endResetModel();
        return;
    }
    // A new thumbnail changes one source at a time: only its card is laid out and painted again.
    const QList<ShareSource> previous = std::exchange(m_all, all);
    const QList<int> previousRows = std::exchange(m_rows, rows);
    for (int row = 0; row < m_rows.size(); ++row) {
        if (!looksTheSame(previous.at(previousRows.at(row)), m_all.at(m_rows.at(row))))
            Q_EMIT dataChanged(index(row), index(row));
    }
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
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant ShareSourceModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const ShareSource &source = this->source(index.row());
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
    for (int row = 0; row < m_rows.size(); ++row) {
        if (source(row).id == id)
            return row;
    }
    return -1;
}

void ShareSourceModel::refreshRow(int row)
{
    if (row >= 0)
        Q_EMIT dataChanged(index(row), index(row), {SelectedRole});
}

} // namespace quorl
