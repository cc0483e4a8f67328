/*
 * Keeps a sorted list of station names that mirrors the directory and turns the directory's change
 * and removal signals into single-row updates. The constructor copies the names once. After that,
 * onChanged either refreshes a row that already exists or inserts a new one at the place rowOf
 * finds, and onRemoved drops the row if the name is present. Only names are stored here: each
 * row's text is built on demand from the directory's current entry.
 */
#include "app/stationlist.h"

#include "fleet/fleetdirectory.h"

#include <algorithm>

StationList::StationList(FleetDirectory& directory, QObject* parent)
    : QAbstractListModel(parent), m_directory(directory) {
    // rowOf's binary search depends on this starting order, and every later insertion keeps it.
    m_names = m_directory.stations().keys(); // QMap: sorted already
    connect(&m_directory, &FleetDirectory::stationChanged, this, &StationList::onChanged);
    connect(&m_directory, &FleetDirectory::stationRemoved, this, &StationList::onRemoved);
}

int StationList::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_names.size());
}

QVariant StationList::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_names.size())
        return {};
    const QString& name = m_names.at(index.row());
    if (role == kNameRole)
        return name;
    if (role != Qt::DisplayRole)
        return {};
    const FleetDirectory::Entry e = m_directory.station(name);
    QString text = name + (e.online ? QStringLiteral("  online") : QStringLiteral("  offline"));
    if (e.data)
        text += QStringLiteral("  data %1").arg(*e.data);
    return text;
}

QString StationList::countText() const {
    const QString count = m_names.size() == 1 ? QStringLiteral("1 station")
                                              : QStringLiteral("%1 stations").arg(m_names.size());
    if (m_directory.leftOut() == 0)
        return count;
    return QStringLiteral("%1 (at most %2; %3 left out)")
        .arg(count)
        .arg(m_directory.limit())
        .arg(m_directory.leftOut());
}

int StationList::rowOf(const QString& station) const {
    // This returns the first position whose name is not less than station, so callers must compare
    // the name there to tell a match from an insertion point: with names {"a","c"}, "b" gives 1
    // and "d" gives 2.
    return int(std::lower_bound(m_names.cbegin(), m_names.cend(), station) - m_names.cbegin());
}

void StationList::onChanged(const QString& station) {
    const int row = rowOf(station);
    if (row < m_names.size() && m_names.at(row) == station) {
        const QModelIndex at = index(row);
        Q_EMIT dataChanged(at, at, {Qt::DisplayRole});
        return;
    }
    // A station the list does not have yet is inserted at its sorted place.
    beginInsertRows(QModelIndex(), row, row);
    m_names.insert(row, station);
    endInsertRows();
    // The count changes only on insertion, so a plain data change does not emit this.
    Q_EMIT countTextChanged(countText());
}

void StationList::onRemoved(const QString& station) {
    const int row = rowOf(station);
    if (row < m_names.size() && m_names.at(row) == station) {
        beginRemoveRows(QModelIndex(), row, row);
        m_names.removeAt(row);
        endRemoveRows();
    }
    // This is emitted even when the name was not listed.
    Q_EMIT countTextChanged(countText());
}
