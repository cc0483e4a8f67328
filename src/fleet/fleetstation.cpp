#include "fleet/fleetstation.h"

#include "base/mqtt/mqttlink.h"
#include "fleet/discovery.h"
#include "hw/port.h"
#include "io/portstate.h"

FleetStation::FleetStation(PortState& port, const fleet::Config& config,
                           std::unique_ptr<MqttLink> link, QObject* parent)
    : QObject(parent), m_port(port), m_config(config), m_link(std::move(link)) {
    m_poll.setInterval(kPollMs);
    connect(&m_poll, &QTimer::timeout, this, &FleetStation::publishState);
    m_burst.setSingleShot(true);
    m_burst.setInterval(kBurstMs);
    connect(&m_burst, &QTimer::timeout, this, &FleetStation::endBurst);
    m_lost.setSingleShot(true);
    connect(&m_lost, &QTimer::timeout, this, &FleetStation::linkLostTooLong);
    connect(m_link.get(), &MqttLink::connected, this, &FleetStation::onConnected);
    connect(m_link.get(), &MqttLink::disconnected, this, &FleetStation::onDisconnected);
    connect(m_link.get(), &MqttLink::messageReceived, this, &FleetStation::onMessage);
    // Changes made here (Set, scripts, the TCP peer) go out at once, not at the next poll.
    connect(&m_port, &PortState::dataByteChanged, this, &FleetStation::publishState);
    connect(&m_port, &PortState::statusByteChanged, this, &FleetStation::publishState);
}

FleetStation::~FleetStation() {
    stop();
}

bool FleetStation::isConnected() const {
    return m_link->isConnected();
}

bool FleetStation::start() {
    if (m_started)
        return true;
    MqttLink::Setup s = fleet::linkSetup(m_config, QStringLiteral("velumor-") + m_config.station);
    s.willTopic = fleet::availabilityTopic(m_config.station);
    s.willPayload = QByteArrayLiteral("offline");
    QString error;
    if (!fleet::passwordSendable(m_config, &error) || !m_link->open(s, &error)) {
        setLinkText(QStringLiteral("MQTT: off (%1)").arg(error));
        Q_EMIT logLine(QStringLiteral("MQTT: %1").arg(error));
        return false;
    }
    m_started = true;
    setLinkText(QStringLiteral("MQTT: connecting to %1 as %2")
                    .arg(m_config.broker.text(), m_config.station));
    return true;
}

void FleetStation::stop() {
    if (!m_started)
        return;
    m_started = false;
    m_poll.stop();
    m_lost.stop();
    if (m_link->isConnected())
        m_link->publish(fleet::availabilityTopic(m_config.station), QByteArrayLiteral("offline"), 1,
                        true);
    m_link->close();
    endBurst();
    setLinkText(QStringLiteral("MQTT: off"));
}

void FleetStation::onConnected() {
    if (!m_started)
        return;
    m_wasConnected = true;
    m_lost.stop();
    const QString& st = m_config.station;
    m_link->subscribe(fleet::dataSetTopic(st), 1);
    m_link->subscribe(fleet::baseTopic(st) + QStringLiteral("/output/+/set"), 1);
    // A clean session: the broker may have lost everything (a restart without persistence).
    m_published.clear();
    publishRetained(fleet::availabilityTopic(st), QByteArrayLiteral("online"));
    for (int bit = 0; bit < 8; ++bit)
        publishRetained(fleet::switchConfigTopic(st, bit), fleet::switchConfig(st, bit));
    for (int pin : fleet::kInputPins)
        publishRetained(fleet::binarySensorConfigTopic(st, pin),
                        fleet::binarySensorConfig(st, pin));
    publishState();
    m_poll.start();
    setLinkText(
        QStringLiteral("MQTT: online at %1 as %2").arg(m_config.broker.text(), m_config.station));
    Q_EMIT logLine(
        QStringLiteral("MQTT: online at %1 as %2").arg(m_config.broker.text(), m_config.station));
}

void FleetStation::onDisconnected(const QString& reason) {
    if (!m_started)
        return;
    m_poll.stop();
    if (m_wasConnected && m_config.safeAfterSeconds > 0 && !m_lost.isActive())
        m_lost.start(m_config.safeAfterSeconds * 1000);
    const QString text =
        QStringLiteral("MQTT: %1 %2, retrying").arg(m_config.broker.text(), reason);
    const bool changed = text != m_linkText;
    setLinkText(text); // the state first, then the line that tells it
    if (changed)
        Q_EMIT logLine(text);
}

void FleetStation::publishState() {
    if (!m_started || !m_link->isConnected())
        return;
    Port& port = m_port.port();
    const quint8 data = port.readRegister(m_port.dataAddress());
    const quint8 status = port.readRegister(m_port.statusAddress());
    const QString& st = m_config.station;
    // Status first: whoever sees the data of a write finds the status read after it.
    publishRetained(fleet::statusTopic(st), QByteArray::number(status));
    publishRetained(fleet::dataTopic(st), QByteArray::number(data));
    for (int bit = 0; bit < 8; ++bit)
        publishRetained(fleet::outputTopic(st, bit), fleet::onOff(data & (1u << bit)));
    for (int pin : fleet::kInputPins)
        publishRetained(fleet::inputTopic(st, pin), fleet::onOff(fleet::inputActive(status, pin)));
}

void FleetStation::publishRetained(const QString& topic, const QByteArray& payload) {
    const auto it = m_published.constFind(topic);
    if (it != m_published.constEnd() && *it == payload)
        return;
    if (m_link->publish(topic, payload, 1, true))
        m_published.insert(topic, payload);
}

void FleetStation::onMessage(const QString& topic, const QByteArray& payload, bool retained) {
    if (!m_started)
        return;
    const auto target = fleet::commandTarget(m_config.station, topic);
    if (!target)
        return badPayload(topic, QStringLiteral("not a command topic"));
    // A command left retained would switch the outputs again at every reconnect.
    if (retained)
        return badPayload(topic, QStringLiteral("retained command"));
    if (target->bit < 0) {
        const auto value = fleet::parseDataPayload(payload);
        if (!value)
            return badPayload(topic, QStringLiteral("not a number from 0 to 255"));
        writeData(*value);
        return;
    }
    const auto command = fleet::parseOutputPayload(payload);
    if (!command)
        return badPayload(topic, QStringLiteral("not ON, OFF or TOGGLE"));
    const quint8 now = m_port.port().readRegister(m_port.dataAddress());
    writeData(fleet::applyOutputCommand(now, target->bit, *command));
}

void FleetStation::writeData(quint8 value) {
    m_port.write(value);
    Q_EMIT commandApplied(value);
    m_port.refresh();
    publishState();
}

void FleetStation::badPayload(const QString& topic, const QString& why) {
    if (m_burst.isActive()) {
        ++m_burstCount;
        return;
    }
    m_burstCount = 0;
    m_burst.start();
    Q_EMIT logLine(QStringLiteral("MQTT: ignored a message on %1: %2").arg(topic, why));
}

void FleetStation::endBurst() {
    m_burst.stop();
    if (m_burstCount > 0)
        Q_EMIT logLine(QStringLiteral("MQTT: ignored %1 more bad messages").arg(m_burstCount));
    m_burstCount = 0;
}

void FleetStation::setLinkText(const QString& text) {
    if (text == m_linkText)
        return;
    m_linkText = text;
    Q_EMIT linkTextChanged(m_linkText);
}
