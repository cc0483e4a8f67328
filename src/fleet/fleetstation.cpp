/*
 * Publishes one port's data and status registers to an MQTT broker as retained topics, and turns
 * command messages on the station's set topics back into port writes. Control moves through
 * stages. start() opens a probe link under a throwaway client id. onProbeMessage decides from the
 * retained availability and instance whether the name is free. join() then reopens under the
 * station's own id with a persistent session and an "offline" will. On each connect of that link,
 * the echo of this run's newcomer notice confirms the name, and announce() publishes. m_confirmed
 * gates every state publish, and m_published caches what the broker holds so only changes are
 * sent. Both stop() and relinquish() return the stage to Off, but only stop() clears this run's
 * availability and instance.
 */
#include "fleet/fleetstation.h"

#include "base/mqtt/mqttlink.h"
#include "fleet/discovery.h"
#include "hw/port.h"
#include "io/portstate.h"

#include <QRandomGenerator>

// The link is owned here, and its signals and the port's change signals are wired once, so every
// reconnect reuses them. m_lost gets no interval here: onDisconnected gives it one each time it
// starts it.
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
    // Oversized messages count as bad payloads only once joined; while probing or waiting they are
    // dropped without a log line.
    connect(m_link.get(), &MqttLink::messageTooLong, this,
            [this](const QString& topic, qint64 bytes) {
                if (m_stage == Stage::Joined)
                    badPayload(topic, QStringLiteral("%1 bytes, longer than a command").arg(bytes));
            });
    // Changes made here (Set, scripts, the TCP peer) go out at once, not at the next poll.
    connect(&m_port, &PortState::dataByteChanged, this, &FleetStation::publishState);
    connect(&m_port, &PortState::statusByteChanged, this, &FleetStation::publishState);
}

// Going through stop() means a confirmed holder leaves "offline" and an empty instance behind
// before the link closes.
FleetStation::~FleetStation() {
    stop();
}

// A link that is up while probing or waiting, or joined but not yet confirmed by the newcomer
// echo, reports false.
bool FleetStation::isConnected() const {
    return m_stage == Stage::Joined && m_confirmed && m_link->isConnected();
}

// A second call while started does nothing and returns true.
bool FleetStation::start() {
    if (m_started)
        return true;
    // A random 64-bit number in hex, drawn anew at every start, so each run can tell its own
    // notice and instance id from another run's.
    m_instance = QString::number(QRandomGenerator::system()->generate64(), 16);
    // The probe: a clean session of its own, no will, nothing kept.
    const MqttLink::Setup s = fleet::linkSetup(
        m_config, QStringLiteral("velumor-%1-probe-%2").arg(m_config.station, m_instance));
    QString error;
    // On failure m_started stays false and the stage stays Off, so start() can simply be called
    // again.
    if (!fleet::passwordSendable(m_config, &error) || !m_link->open(s, &error)) {
        setLinkText(QStringLiteral("MQTT: off (%1)").arg(error));
        Q_EMIT logLine(QStringLiteral("MQTT: %1").arg(error));
        return false;
    }
    // The stage only advances when the link reports connected; open() merely begins the attempt.
    m_started = true;
    m_stage = Stage::Probing;
    m_seenAvailability.clear();
    m_seenInstance.clear();
    setLinkText(QStringLiteral("MQTT: connecting to %1 as %2")
                    .arg(m_config.broker.text(), m_config.station));
    return true;
}

void FleetStation::join() {
    // Set before the link reopens, so the connected signal that follows takes the subscribe path
    // in onConnected rather than the probe.
    m_stage = Stage::Joined;
    MqttLink::Setup s = fleet::linkSetup(m_config, QStringLiteral("velumor-") + m_config.station);
    // The persistent session keeps the QoS 1 subscriptions and queues commands while the link is
    // down; the will marks the name offline if the broker loses this link without a stop().
    s.persistentSession = true;
    s.willTopic = fleet::availabilityTopic(m_config.station);
    s.willPayload = QByteArrayLiteral("offline");
    QString error;
    // If the reopen fails, the station is fully off, and only a new start() brings it back.
    if (!m_link->open(s, &error)) {
        m_started = false;
        m_stage = Stage::Off;
        setLinkText(QStringLiteral("MQTT: off (%1)").arg(error));
        Q_EMIT logLine(QStringLiteral("MQTT: %1").arg(error));
    }
}

// Called when another run holds the name. It closes without clearing availability or instance,
// since those retained topics now belong to the holder, and it flushes a pending bad-message count
// to the log.
void FleetStation::relinquish(const QString& holder) {
    const QString text = QStringLiteral("MQTT: another station took the name %1 (instance %2); "
                                        "this one (instance %3) has left the broker")
                             .arg(m_config.station, holder, m_instance);
    m_started = false;
    m_stage = Stage::Off;
    m_confirmed = false;
    m_poll.stop();
    m_lost.stop();
    // No "offline": the name is the other station's now.
    m_link->close();
    endBurst();
    Q_EMIT logLine(text);
    setLinkText(QStringLiteral("MQTT: off (%1 is taken by another station)").arg(m_config.station));
}

void FleetStation::stop() {
    if (!m_started)
        return;
    m_started = false;
    m_poll.stop();
    m_lost.stop();
    // Read before the stage is reset. Only a confirmed holder touches the retained topics, so a
    // probing or waiting run never overwrites the availability of the run that holds the name.
    const bool joined = m_stage == Stage::Joined && m_confirmed;
    m_stage = Stage::Off;
    m_confirmed = false;
    if (joined && m_link->isConnected()) {
        m_link->publish(fleet::availabilityTopic(m_config.station), QByteArrayLiteral("offline"), 1,
                        true);
        // An empty retained instance lets the next probe find the name free.
        m_link->publish(fleet::instanceTopic(m_config.station), QByteArray(), 1, true);
    }
    m_link->close();
    endBurst();
    setLinkText(QStringLiteral("MQTT: off"));
}

void FleetStation::onConnected() {
    if (!m_started)
        return;
    const QString& st = m_config.station;
    // Both Probing and Waiting land here, so a reconnect while waiting reads the retained state
    // again.
    if (m_stage != Stage::Joined) {
        // Who holds the name: the retained availability and instance arrive before our own
        // notice comes back, which marks the end of what the broker kept.
        fleet::beginNameProbe(*m_link, st, m_instance);
        return;
    }
    // m_wasConnected lets onDisconnected arm the lost timer only after this link has really been
    // up, not after a failed first attempt.
    m_wasConnected = true;
    m_lost.stop();
    // Every reconnect drops confirmation: nothing is published until the notice sent below comes
    // back.
    m_confirmed = false;
    m_foreignInstance.clear();
    // Kept by the broker in a session it still has; asked again in case it lost it.
    m_link->subscribe(fleet::dataSetTopic(st), 1);
    m_link->subscribe(fleet::baseTopic(st) + QStringLiteral("/output/+/set"), 1);
    m_link->subscribe(fleet::instanceTopic(st), 1);
    m_link->subscribe(fleet::newcomerTopic(st), 1);
    m_link->subscribe(fleet::kHomeAssistantStatusTopic, 1);
    // Our own notice comes back after the retained instance: only then is it known whether
    // another run claimed the name while this link was down.
    m_link->publish(fleet::newcomerTopic(st), m_instance.toUtf8(), 1, false);
}

void FleetStation::announce() {
    const QString& st = m_config.station;
    // Runs once this link's own notice has echoed back. m_joinedOnce then makes any later foreign
    // instance seen during a reconnect count as a claim.
    m_confirmed = true;
    m_joinedOnce = true;
    // The broker may have lost everything retained (a restart without persistence).
    m_published.clear();
    publishRetained(fleet::instanceTopic(st), m_instance.toUtf8());
    publishRetained(fleet::availabilityTopic(st), QByteArrayLiteral("online"));
    // The topics from entityConfigTopics get an empty retained message once per run, not at every
    // reconnect.
    if (!m_oldDiscoveryCleared) {
        for (const QString& topic : fleet::entityConfigTopics(st))
            m_link->publish(topic, QByteArray(), 1, true);
        m_oldDiscoveryCleared = true;
    }
    publishDiscovery();
    publishState();
    // Renamed: the old name goes from the broker and from Home Assistant, unless a run
    // holds it now.
    if (!m_config.previousStation.isEmpty()) {
        const QString old = std::exchange(m_config.previousStation, QString());
        m_link->subscribe(fleet::availabilityTopic(old), 1);
        m_clearing = old;
    }
    Q_EMIT announced(st);
    m_poll.start();
    setLinkText(
        QStringLiteral("MQTT: online at %1 as %2").arg(m_config.broker.text(), m_config.station));
    Q_EMIT logLine(
        QStringLiteral("MQTT: online at %1 as %2").arg(m_config.broker.text(), m_config.station));
}

void FleetStation::clearRetained(const QString& station) {
    // Goes to the link directly, bypassing publishRetained, so m_published neither blocks nor
    // records these removals.
    for (const QString& topic : fleet::retainedTopics(station))
        m_link->publish(topic, QByteArray(), 1, true); // an empty retained message removes
}

void FleetStation::publishDiscovery() {
    const QString& st = m_config.station;
    // Dropping the cached entry forces the device config out even when it is unchanged, which a
    // restarted Home Assistant needs.
    m_published.remove(fleet::deviceConfigTopic(st));
    publishRetained(fleet::deviceConfigTopic(st), fleet::deviceConfig(st));
}

void FleetStation::onDisconnected(const QString& reason) {
    if (!m_started)
        return;
    m_poll.stop();
    // The lost timer is armed only for a joined link that had connected, only with a positive
    // safeAfterSeconds, and is not restarted by further drops, so it measures from the first drop.
    // For example, 30 seconds arms it at 30000 ms. onConnected stops it.
    if (m_stage == Stage::Joined && m_wasConnected && m_config.safeAfterSeconds > 0 &&
        !m_lost.isActive())
        m_lost.start(m_config.safeAfterSeconds * 1000);
    const QString text =
        QStringLiteral("MQTT: %1 %2, retrying").arg(m_config.broker.text(), reason);
    // Compared before setLinkText updates m_linkText, so a link that keeps retrying with the same
    // reason logs only once.
    const bool changed = text != m_linkText;
    setLinkText(text); // the state first, then the line that tells it
    if (changed)
        Q_EMIT logLine(text);
}

// Called by the poll timer, by the port's change signals and after each command. Until the name is
// confirmed it returns without reading, and the cache in publishRetained means a 250 ms poll sends
// only differences.
void FleetStation::publishState() {
    if (!m_started || !m_confirmed || !m_link->isConnected())
        return;
    Port& port = m_port.port();
    const quint8 data = port.readRegister(m_port.dataAddress());
    const quint8 status = port.readRegister(m_port.statusAddress());
    const QString& st = m_config.station;
    // Status first: whoever sees the data of a write finds the status read after it.
    publishRetained(fleet::statusTopic(st), QByteArray::number(status));
    publishRetained(fleet::dataTopic(st), QByteArray::number(data));
    // For example, data 5 publishes ON on d0 and d2, and OFF on the other six outputs.
    for (int bit = 0; bit < 8; ++bit)
        publishRetained(fleet::outputTopic(st, bit), fleet::onOff(data & (1u << bit)));
    for (int pin : fleet::kInputPins)
        publishRetained(fleet::inputTopic(st, pin), fleet::onOff(fleet::inputActive(status, pin)));
}

void FleetStation::publishRetained(const QString& topic, const QByteArray& payload) {
    // The cache is updated only when publish() returns true, so a failed publish is tried again at
    // the next call.
    const auto it = m_published.constFind(topic);
    if (it != m_published.constEnd() && *it == payload)
        return;
    if (m_link->publish(topic, payload, 1, true))
        m_published.insert(topic, payload);
}

// Retained availability and instance payloads are recorded as they arrive. While Probing, nothing
// is decided until this run's own notice comes back. While Waiting, any change on those three
// topics re-evaluates the decision, so the run joins as soon as the holder's state frees the name.
void FleetStation::onProbeMessage(const QString& topic, const QByteArray& payload) {
    const QString& st = m_config.station;
    if (topic == fleet::availabilityTopic(st))
        m_seenAvailability = payload;
    else if (topic == fleet::instanceTopic(st))
        m_seenInstance = payload;
    else if (topic != fleet::newcomerTopic(st))
        return;
    const bool ownNotice = topic == fleet::newcomerTopic(st) && payload == m_instance.toUtf8();
    if (m_stage == Stage::Probing && !ownNotice)
        return; // still reading what the broker kept
    const bool held = fleet::nameHeldByAnother(m_seenAvailability, m_seenInstance, m_instance);
    if (held && !m_config.takeOver) {
        // The log line and link text are set only on entering Waiting; later messages while still
        // held stay quiet.
        if (m_stage == Stage::Probing) {
            m_stage = Stage::Waiting;
            const QString text =
                QStringLiteral("MQTT: another station is online as %1 (instance %2); this one "
                               "(instance %3) waits until it leaves (--mqtt-take-over takes its "
                               "place)")
                    .arg(st, QString::fromUtf8(m_seenInstance), m_instance);
            Q_EMIT logLine(text);
            setLinkText(QStringLiteral("MQTT: waiting, %1 is in use by another station").arg(st));
        }
        return;
    }
    if (m_stage == Stage::Waiting)
        Q_EMIT logLine(QStringLiteral("MQTT: %1 is free now; joining as it").arg(st));
    if (held) {
        // Told to take over: the claim goes first, so the holder leaves instead of taking
        // the session back.
        Q_EMIT logLine(QStringLiteral("MQTT: taking the name %1 from instance %2")
                           .arg(st, QString::fromUtf8(m_seenInstance)));
        // Published retained under the probe link before join(). The holder then sees a foreign id
        // on its instance topic while confirmed, and relinquishes.
        m_link->publish(fleet::instanceTopic(st), m_instance.toUtf8(), 1, true);
    }
    join();
}

void FleetStation::onMessage(const QString& topic, const QByteArray& payload, bool retained) {
    if (!m_started)
        return;
    if (m_stage != Stage::Joined)
        return onProbeMessage(topic, payload);
    const QString& st = m_config.station;
    // Checked first, because the former name's availability is subscribed only in announce(). Any
    // payload other than "online", including an empty one, clears the old topics. Either way the
    // answer is used once.
    if (!m_clearing.isEmpty() && topic == fleet::availabilityTopic(m_clearing)) {
        const QString old = std::exchange(m_clearing, QString());
        if (payload != "online") {
            clearRetained(old);
            Q_EMIT logLine(
                QStringLiteral("MQTT: removed the former name %1 from the broker").arg(old));
        }
        return;
    }
    if (topic == fleet::kHomeAssistantStatusTopic) {
        if (payload == "online") // Home Assistant (re)started: it reads discovery anew
            publishDiscovery();
        return;
    }
    if (topic == fleet::instanceTopic(st)) {
        // Empty payloads, such as those left by a stop(), and this run's own id are not claims.
        if (payload.isEmpty() || payload == m_instance.toUtf8())
            return;
        // Before our notice is back, at the first join, it is the run that held the name
        // before (gone, or we took it); later it is a claim.
        if (m_confirmed)
            relinquish(QString::fromUtf8(payload));
        else
            m_foreignInstance = payload;
        return;
    }
    if (topic == fleet::newcomerTopic(st)) {
        const QString other = QString::fromUtf8(payload);
        if (other == m_instance) {
            if (m_confirmed)
                return;
            // On the first join, a foreign id is the previous holder's retained id, which
            // announce() overwrites. After a confirmed join, a foreign id seen before the notice
            // returns means another run claimed the name while this link was down, so this run
            // gives way.
            if (m_joinedOnce && !m_foreignInstance.isEmpty())
                relinquish(QString::fromUtf8(m_foreignInstance));
            else
                announce();
            return;
        }
        // Each newcomer id is logged once, until a different id appears.
        if (other != m_instance && other != m_toldNewcomer) {
            m_toldNewcomer = other;
            Q_EMIT logLine(QStringLiteral("MQTT: another station (instance %1) tries to join as "
                                          "%2; this one (instance %3) keeps the name")
                               .arg(other, st, m_instance));
        }
        return;
    }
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
    // Output commands change one bit of the current data register. For example, ON for d3 with
    // data 1 writes 9.
    const quint8 now = m_port.port().readRegister(m_port.dataAddress());
    writeData(fleet::applyOutputCommand(now, target->bit, *command));
}

// The port is written and refreshed first, so publishState reads the registers afterwards and
// publishes the new value.
void FleetStation::writeData(quint8 value) {
    m_port.write(value);
    Q_EMIT commandApplied(value);
    m_port.refresh();
    publishState();
}

// The first bad message logs a line and opens a 5 s window. Further ones in that window are only
// counted, and endBurst reports the count. For example, four bad messages within 5 s give the
// first line and then "ignored 3 more".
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
    // Emits only on a change, which onDisconnected relies on to avoid repeating the same text.
    if (text == m_linkText)
        return;
    m_linkText = text;
    Q_EMIT linkTextChanged(m_linkText);
}
