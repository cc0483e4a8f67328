#pragma once

#include "fleet/brokerconfig.h"
#include "fleet/fleettopics.h"

#include <QHash>
#include <QObject>
#include <QTimer>
#include <memory>

class MqttLink;
class PortState;

// One station on a broker: publishes its port (availability, data, status, each output
// and input, Home Assistant discovery; all retained), applies the commands sent to it,
// and keeps doing so across reconnects. Writes take the road of a remote client's
// value: the port, then a refresh of the port state.
class FleetStation : public QObject {
    Q_OBJECT
public:
    // Registers are read this often while the link is up (faster than either auto-check).
    static constexpr int kPollMs = 250;
    // Bad payloads within this time of the first one are counted, not each logged.
    static constexpr int kBurstMs = 5000;

    FleetStation(PortState& port, const fleet::Config& config, std::unique_ptr<MqttLink> link,
                 QObject* parent = nullptr);
    ~FleetStation() override;

    const fleet::Config& config() const { return m_config; }
    MqttLink& link() { return *m_link; }
    bool isConnected() const;
    // For the status bar: "MQTT: online at mqtt://host:1883 as bench1", etc.
    QString linkText() const { return m_linkText; }

    // Starts connecting (after the port is selected). False when the link cannot start.
    bool start();
    // Says "offline" and leaves the broker.
    void stop();

    // Reads the registers and publishes what changed.
    void publishState();

Q_SIGNALS:
    void linkTextChanged(const QString& text);
    void logLine(const QString& line);
    // The link has been down for the configured time.
    void linkLostTooLong();
    // A command reached the port: the byte now written.
    void commandApplied(quint8 data);

private:
    void onConnected();
    void onDisconnected(const QString& reason);
    void onMessage(const QString& topic, const QByteArray& payload, bool retained);
    void publishRetained(const QString& topic, const QByteArray& payload);
    void badPayload(const QString& topic, const QString& why);
    void endBurst();
    void setLinkText(const QString& text);
    void writeData(quint8 value);

    PortState& m_port;
    fleet::Config m_config;
    std::unique_ptr<MqttLink> m_link;
    QHash<QString, QByteArray> m_published; // what the broker holds from this link
    QTimer m_poll;
    QTimer m_burst;
    QTimer m_lost;
    int m_burstCount = 0;
    bool m_started = false;
    bool m_wasConnected = false;
    QString m_linkText;
};
