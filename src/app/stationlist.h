#pragma once

#include <QAbstractListModel>
#include <QStringList>

class FleetDirectory;

// The broker's stations as the client window lists them: one row per station, sorted by
// name, a message changing only its own row (added, changed or pushed out by the
// directory's limit). Lives on the directory's thread (the GUI thread).
class StationList : public QAbstractListModel {
    Q_OBJECT
public:
    static constexpr int kNameRole = Qt::UserRole; // the station's name

    explicit StationList(FleetDirectory& directory, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // "12 stations"; at the limit "3000 stations (at most 3000; 52 left out)".
    QString countText() const;

Q_SIGNALS:
    void countTextChanged(const QString& text);

private:
    void onChanged(const QString& station);
    void onRemoved(const QString& station);
    int rowOf(const QString& station) const; // insertion row when absent

    FleetDirectory& m_directory;
    QStringList m_names; // sorted
};
