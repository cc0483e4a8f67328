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
//
// The broker keeps the station's session (a client id made from its name, QoS 1
// subscriptions), so commands sent while the link is down arrive once it is back. Before it
// takes that client id, a short look under another id (the probe) reads which run holds the
// name: with another one online it waits until that one goes, unless told to take over.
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
    // Linked under the station's own name (not while it looks or waits).
    bool isConnected() const;
    // This run's instance id, on the instance topic while it holds the name.
    QString instance() const { return m_instance; }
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
    // Online under this name (to be remembered, so a rename can clear the old one).
    void announced(const QString& station);

private:
    enum class Stage { Off, Probing, Waiting, Joined };

    void onConnected();
    void onDisconnected(const QString& reason);
    void onProbeMessage(const QString& topic, const QByteArray& payload);
    void join();
    void announce();
    void relinquish(const QString& holder);
    void publishDiscovery();
    void clearRetained(const QString& station);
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
    Stage m_stage = Stage::Off;
    QString m_instance;
    QByteArray m_seenAvailability; // what the probe read
    QByteArray m_seenInstance;
    QString m_toldNewcomer; // said once per newcomer
    bool m_oldDiscoveryCleared = false;
    bool m_confirmed = false;     // this link's notice is back: the name is ours
    bool m_joinedOnce = false;    // confirmed at least once in this run
    QByteArray m_foreignInstance; // another run's id, seen before the notice came back
    QString m_clearing;           // a former name, removed once its availability is read
    QString m_linkText;
};
