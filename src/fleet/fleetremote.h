#pragma once

#include "remote/stationremote.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <optional>

class FleetDirectory;

// One station on the broker driven the way a client drives a TCP server: it takes the
// client's requests as they would cross the wire and gives the server's replies, so the
// remote panel and scripts keep their meaning. An output value becomes a data/set
// command; the status query is answered from the station's retained data and status,
// once the station shows the value last set (or after kSetWaitMs), as a server answers
// after it has written.
class FleetRemote : public StationRemote {
    Q_OBJECT
public:
    static constexpr int kSetWaitMs = 1000;

    explicit FleetRemote(FleetDirectory& directory, QObject* parent = nullptr);

    // The station to drive; "" for none.
    void select(const QString& station) override;
    QString station() const override { return m_station; }
    // The broker link is up and the station says "online".
    bool online() const override { return m_online; }

    // A client's request (wire text). False when it cannot reach the station: none
    // chosen, or no broker link. A password, "Close" or anything that is no output value
    // needs nothing here: the broker has authenticated this program already.
    bool request(const QString& text) override;

private:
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
