#include "fleet/fleetremote.h"

#include "fleet/fleetdirectory.h"

FleetRemote::FleetRemote(FleetDirectory& directory, QObject* parent)
    : StationTarget(parent), m_directory(directory) {
    m_setWait.setSingleShot(true);
    m_setWait.setInterval(kSetWaitMs);
    connect(&m_setWait, &QTimer::timeout, this, [this] {
        m_pendingSet.reset();
        if (m_statusWanted)
            answerStatus(); // what the station shows now
    });
    connect(&m_directory, &FleetDirectory::stationChanged, this, &FleetRemote::onStationChanged);
    connect(&m_directory, &FleetDirectory::connectedChanged, this, &FleetRemote::updateOnline);
}

void FleetRemote::select(const QString& station) {
    m_station = station;
    m_pendingSet.reset();
    m_statusWanted = false;
    m_setWait.stop();
    updateOnline();
}

RemoteTarget::Connection FleetRemote::connection() const {
    return m_online ? Connection::Online : Connection::Offline;
}

bool FleetRemote::reachable() const {
    return !m_station.isEmpty() && m_directory.isConnected();
}

bool FleetRemote::requestStatus() {
    if (!reachable())
        return false;
    if (m_statusWanted)
        return true; // the answer on its way answers this one too
    m_statusWanted = true;
    if (!m_pendingSet) // like a socket: the reply comes from the event loop
        QMetaObject::invokeMethod(this, &FleetRemote::answerStatus, Qt::QueuedConnection);
    return true;
}

bool FleetRemote::setData(quint8 value) {
    if (!reachable() || !m_directory.setData(m_station, value))
        return false;
    // A station already showing the value publishes nothing new.
    if (m_directory.station(m_station).data == value) {
        m_pendingSet.reset();
        m_setWait.stop();
    } else {
        m_pendingSet = value;
        m_setWait.start();
    }
    return true;
}

void FleetRemote::onStationChanged(const QString& station) {
    if (station != m_station)
        return;
    updateOnline();
    // The station publishes its status before its data: with the data shown, the status
    // read after the write is here too.
    if (m_pendingSet && m_directory.station(m_station).data == *m_pendingSet) {
        m_pendingSet.reset();
        m_setWait.stop();
        if (m_statusWanted)
            answerStatus();
    }
}

void FleetRemote::answerStatus() {
    if (!m_statusWanted || m_pendingSet)
        return;
    m_statusWanted = false;
    const FleetDirectory::Entry e = m_directory.station(m_station);
    if (m_station.isEmpty() || !e.data || !e.status)
        return; // nothing known yet: a server without an answer
    Q_EMIT replied(RemoteReply::status(*e.data, *e.status));
}

void FleetRemote::updateOnline() {
    const bool now =
        !m_station.isEmpty() && m_directory.isConnected() && m_directory.station(m_station).online;
    if (now == m_online)
        return;
    m_online = now;
    Q_EMIT connectionChanged(connection());
}
