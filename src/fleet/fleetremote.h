#pragma once

#include "remote/remotetarget.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <optional>

class FleetDirectory;

// One station on the broker as the remote panel's target: a data byte set is published
// to the station; a status request is answered from the station's retained data and
// status, once the station shows the byte last set (or after kSetWaitMs), as a server
// answers after it has written. The broker has authenticated this program already: no
// login. Lives on the thread of its directory (the GUI thread).
class FleetRemote : public StationTarget {
    Q_OBJECT
public:
    static constexpr int kSetWaitMs = 1000;

    explicit FleetRemote(FleetDirectory& directory, QObject* parent = nullptr);

    void select(const QString& station) override;
    QString station() const override { return m_station; }
    // Online: the broker link is up and the station says "online".
    Connection connection() const override;

    // False when the station cannot be reached: none chosen, or no broker link.
    bool setData(quint8 value) override;
    bool requestStatus() override;

private:
    bool reachable() const;
    void onStationChanged(const QString& station);
    void answerStatus();
    void updateOnline();

    FleetDirectory& m_directory;
    QString m_station;
    std::optional<quint8> m_pendingSet; // sent, not yet shown by the station
    bool m_statusWanted = false;
    bool m_online = false;
    QTimer m_setWait;
};
