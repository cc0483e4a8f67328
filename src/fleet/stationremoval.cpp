/*
 * Removes a station's name from a broker. It first checks who holds the name, then connects under
 * the station's own client id with a clean session, empties each retained topic, and finishes once
 * the broker has acknowledged every removal. Control runs start() → onConnected (name probe) →
 * onMessage (decides on its own notice, reopens, enters Clearing) → onConnected → clear() →
 * onDelivered → finish(). One deadline covers the whole run, and finish() emits finished exactly
 * once.
 */
#include "fleet/stationremoval.h"

#include "base/mqtt/mqttlink.h"
#include "fleet/discovery.h"
#include "fleet/fleettopics.h"

#include <QRandomGenerator>

StationRemoval::StationRemoval(const fleet::Config& config, std::unique_ptr<MqttLink> link,
                               QObject* parent)
    : QObject(parent), m_config(config), m_link(std::move(link)) {
    m_deadline.setSingleShot(true);
    m_deadline.setInterval(kDeadlineMs);
    // In Clearing the message counts acknowledged removals, for example "12 of 14". Otherwise it
    // gives the last disconnect reason, or "no answer" if the link never dropped.
    connect(&m_deadline, &QTimer::timeout, this, [this] {
        const QString why =
            m_stage == Stage::Clearing
                ? QStringLiteral("the broker confirmed %1 of %2 removals")
                      .arg(m_topics - m_unconfirmed.size())
                      .arg(m_topics)
                : (m_lastReason.isEmpty() ? QStringLiteral("no answer") : m_lastReason);
        finish(kExitNotRemoved, QStringLiteral("MQTT: %1 was not removed from %2 (%3)")
                                    .arg(m_config.station, m_config.broker.text(), why));
    });
    connect(m_link.get(), &MqttLink::connected, this, &StationRemoval::onConnected);
    connect(m_link.get(), &MqttLink::disconnected, this, &StationRemoval::onDisconnected);
    connect(m_link.get(), &MqttLink::messageReceived, this,
            [this](const QString& topic, const QByteArray& payload, bool) {
                onMessage(topic, payload);
            });
    connect(m_link.get(), &MqttLink::delivered, this, &StationRemoval::onDelivered);
}

StationRemoval::~StationRemoval() {
    m_link->close();
}

void StationRemoval::start() {
    // A random 64-bit id in hex, distinct from a running station's, so its own newcomer notice can
    // be recognised.
    m_instance = QString::number(QRandomGenerator::system()->generate64(), 16);
    const MqttLink::Setup s = fleet::linkSetup(
        m_config, QStringLiteral("velumor-%1-probe-%2").arg(m_config.station, m_instance));
    QString error;
    if (!fleet::passwordSendable(m_config, &error) || !m_link->open(s, &error)) {
        // After start() returns: the caller connects finished() first.
        QTimer::singleShot(0, this, [this, error] {
            finish(kExitNotRemoved, QStringLiteral("MQTT: %1").arg(error));
        });
        return;
    }
    m_stage = Stage::Probing;
    // Started only after a successful open. It is not restarted when onMessage reopens the link,
    // so probing and clearing share the same deadline.
    m_deadline.start();
}

void StationRemoval::onConnected() {
    if (m_stage == Stage::Probing)
        fleet::beginNameProbe(*m_link, m_config.station, m_instance);
    else if (m_stage == Stage::Clearing)
        clear();
}

void StationRemoval::onDisconnected(const QString& reason) {
    // The link retries by itself until the deadline; the first failure is said at once.
    if (m_lastReason.isEmpty())
        Q_EMIT logLine(QStringLiteral("MQTT: %1 %2, retrying for up to %3 s")
                           .arg(m_config.broker.text(), reason)
                           .arg(m_deadline.interval() / 1000));
    m_lastReason = reason;
    // Ids from the dropped link will never be acknowledged. onConnected then calls clear() on the
    // new link, which sends every topic again and collects fresh ids.
    if (m_stage == Stage::Clearing)
        m_unconfirmed.clear(); // a new link sends them all again
}

void StationRemoval::onMessage(const QString& topic, const QByteArray& payload) {
    if (m_stage != Stage::Probing)
        return;
    const QString& st = m_config.station;
    if (topic == fleet::availabilityTopic(st))
        m_seenAvailability = payload;
    else if (topic == fleet::instanceTopic(st))
        m_seenInstance = payload;
    // Unlike a station, removal never waits: once its notice is back it either refuses or
    // proceeds.
    if (topic != fleet::newcomerTopic(st) || payload != m_instance.toUtf8())
        return; // still reading what the broker kept
    if (fleet::nameHeldByAnother(m_seenAvailability, m_seenInstance, m_instance)) {
        if (!m_config.takeOver) {
            finish(kExitNotRemoved,
                   QStringLiteral("MQTT: %1 is online (instance %2): not removed; stop it first, "
                                  "or add --mqtt-take-over")
                       .arg(st, QString::fromUtf8(m_seenInstance)));
            return;
        }
        // The claim first, so the holder leaves instead of taking its session back.
        Q_EMIT logLine(QStringLiteral("MQTT: taking the name %1 from instance %2")
                           .arg(st, QString::fromUtf8(m_seenInstance)));
        m_link->publish(fleet::instanceTopic(st), m_instance.toUtf8(), 1, true);
    }
    // Under the station's own client id with a clean session: the session the broker kept
    // for it ends too.
    m_stage = Stage::Clearing;
    const MqttLink::Setup s = fleet::linkSetup(m_config, QStringLiteral("velumor-") + st);
    QString error;
    // The stage is already Clearing, so the connected signal of this new link calls clear().
    if (!m_link->open(s, &error))
        finish(kExitNotRemoved, QStringLiteral("MQTT: %1").arg(error));
}

void StationRemoval::clear() {
    m_unconfirmed.clear();
    const QStringList topics = fleet::retainedTopics(m_config.station);
    // Kept for the report in the deadline and success messages.
    m_topics = int(topics.size());
    for (const QString& topic : topics) {
        int id = 0;
        // An empty retained message removes.
        if (m_link->publish(topic, QByteArray(), 1, true, &id))
            m_unconfirmed.insert(id);
        else
            return; // the link went: the next one sends them again
    }
}

void StationRemoval::onDelivered(int messageId) {
    // Finishes only when the last pending id is removed. Ids that are unknown or arrive outside
    // Clearing are ignored.
    if (m_stage != Stage::Clearing || !m_unconfirmed.remove(messageId) || !m_unconfirmed.isEmpty())
        return;
    finish(kExitRemoved, QStringLiteral("MQTT: %1 removed from %2 (%3 retained topics, its Home "
                                        "Assistant device and its session)")
                             .arg(m_config.station, m_config.broker.text())
                             .arg(m_topics));
}

void StationRemoval::finish(int exitCode, const QString& line) {
    // The Done guard makes the deadline, a refusal and the last delivery race harmlessly: only the
    // first of them reports.
    if (m_stage == Stage::Done)
        return;
    m_stage = Stage::Done;
    m_deadline.stop();
    m_link->close();
    Q_EMIT finished(exitCode, line);
}
