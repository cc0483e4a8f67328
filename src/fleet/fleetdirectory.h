#pragma once

#include "fleet/brokerconfig.h"
#include "fleet/fleettopics.h"

#include <QMap>
#include <QObject>
#include <memory>
#include <optional>

class MqttLink;

// The stations a broker knows, as a client sees them: availability, data and status kept
// live from the retained topics, and commands sent to a chosen one.
class FleetDirectory : public QObject {
    Q_OBJECT
public:
    struct Entry {
        bool online = false;
        std::optional<quint8> data;
        std::optional<quint8> status;
    };

    FleetDirectory(const fleet::Config& config, std::unique_ptr<MqttLink> link,
                   QObject* parent = nullptr);
    ~FleetDirectory() override;

    bool start(QString* error);
    bool isConnected() const;
    // By station name.
    QMap<QString, Entry> stations() const { return m_stations; }

    // The whole byte / one output of a station (QoS 1, never retained). False without a link
    // or for a name no station can have.
    bool setData(const QString& station, quint8 value);
    bool setOutput(const QString& station, int bit, fleet::OutputCommand command);

Q_SIGNALS:
    void stationChanged(const QString& station);
    // The broker link came up or went.
    void connectedChanged(bool connected);

private:
    void onMessage(const QString& topic, const QByteArray& payload);

    fleet::Config m_config;
    std::unique_ptr<MqttLink> m_link;
    QMap<QString, Entry> m_stations;
};
