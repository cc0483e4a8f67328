#pragma once

#include "fleet/brokerconfig.h"
#include "fleet/fleettopics.h"

#include <QMap>
#include <QObject>
#include <memory>
#include <optional>

class MqttLink;

// The stations a broker knows, as a client sees them: availability, data and status kept
// live from the retained topics, and commands sent to a chosen one. At most
// Config::stationLimit are kept: a new name beyond it pushes out the station offline the
// longest, and is itself left out while all listed stations are online.
class FleetDirectory : public QObject {
    Q_OBJECT
public:
    struct Entry {
        bool online = false;
        std::optional<quint8> data;
        std::optional<quint8> status;
        quint64 offlineSince = 0; // order among offline stations (0 while online)
    };

    FleetDirectory(const fleet::Config& config, std::unique_ptr<MqttLink> link,
                   QObject* parent = nullptr);
    ~FleetDirectory() override;

    bool start(QString* error);
    bool isConnected() const;
    // By station name.
    QMap<QString, Entry> stations() const { return m_stations; }
    // One station; a default entry for a name not listed.
    Entry station(const QString& name) const { return m_stations.value(name); }
    int limit() const { return m_config.stationLimit; }
    // Names left out or pushed out by the limit so far.
    qint64 leftOut() const { return m_leftOut; }

    // The whole byte / one output of a station (QoS 1, never retained). False without a link
    // or for a name no station can have.
    bool setData(const QString& station, quint8 value);
    bool setOutput(const QString& station, int bit, fleet::OutputCommand command);

Q_SIGNALS:
    // A station was added or one of its values changed.
    void stationChanged(const QString& station);
    // Pushed out by the limit, or left out (never listed) while every listed one is online.
    void stationRemoved(const QString& station);
    // The broker link came up or went.
    void connectedChanged(bool connected);

private:
    void onMessage(const QString& topic, const QByteArray& payload);

    fleet::Config m_config;
    std::unique_ptr<MqttLink> m_link;
    void setOnline(const QString& name, Entry& entry, bool online);
    bool makeRoom();

    QMap<QString, Entry> m_stations;
    QMap<quint64, QString> m_offline; // offline stations, longest offline first
    quint64 m_offlineCount = 0;
    qint64 m_leftOut = 0;
};
