#include "fleet/fleetremote.h"

#include "fleet/fleetdirectory.h"
#include "remote/wireprotocol.h"

FleetRemote::FleetRemote(FleetDirectory& directory, QObject* parent)
    : StationRemote(parent), m_directory(directory) {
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

bool FleetRemote::request(const QString& text) {
    if (m_station.isEmpty() || !m_directory.isConnected())
        return false;
    if (wire::classifyRequest(text) == wire::Request::StatusQuery) {
        if (m_statusWanted)
            return true; // the answer on its way answers this one too
        m_statusWanted = true;
        if (!m_pendingSet) // like a socket: the reply comes from the event loop
            QMetaObject::invokeMethod(this, &FleetRemote::answerStatus, Qt::QueuedConnection);
        return true;
    }
    const auto value = wire::outputByte(text);
    if (!value)
        return true;
    if (!m_directory.setData(m_station, *value))
        return false;
    // A station already showing the value publishes nothing new.
    if (m_directory.stations().value(m_station).data == *value) {
        m_pendingSet.reset();
        m_setWait.stop();
    } else {
        m_pendingSet = *value;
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
    if (m_pendingSet && m_directory.stations().value(m_station).data == *m_pendingSet) {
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
    const FleetDirectory::Entry e = m_directory.stations().value(m_station);
    if (m_station.isEmpty() || !e.data || !e.status)
        return; // nothing known yet: a server without an answer
    Q_EMIT reply(wire::statusReply(*e.data, *e.status));
}

void FleetRemote::updateOnline() {
    const bool now = !m_station.isEmpty() && m_directory.isConnected() &&
                     m_directory.stations().value(m_station).online;
    if (now == m_online)
        return;
    m_online = now;
    Q_EMIT onlineChanged(m_online);
}
