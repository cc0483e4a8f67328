#pragma once

#include "fleet/brokerconfig.h"

#include <QObject>
#include <QSet>
#include <QTimer>
#include <memory>

class MqttLink;

// A station told to forget itself: everything it left retained on the broker (its state,
// availability, instance and Home Assistant discovery) is removed, and so is the session the
// broker keeps for it, then the link leaves. Refused while another run is online with the
// name, unless told to take over. Done only when the broker has acknowledged every removal:
// a link that closed before would leave some behind.
//
// Threads: the owner's thread only (the link's signals arrive there).
class StationRemoval : public QObject {
    Q_OBJECT
public:
    static constexpr int kExitRemoved = 0;
    static constexpr int kExitNotRemoved = 1; // held by another run, unreachable, not confirmed
    // How long the broker may take to be reached and to confirm, in all.
    static constexpr int kDeadlineMs = 30000;

    StationRemoval(const fleet::Config& config, std::unique_ptr<MqttLink> link,
                   QObject* parent = nullptr);
    ~StationRemoval() override;

    // finished() follows, once.
    void start();
    // Instead of kDeadlineMs; before start().
    void setDeadline(int milliseconds) { m_deadline.setInterval(milliseconds); }

Q_SIGNALS:
    void logLine(const QString& line);
    // line: what became of it, in words.
    void finished(int exitCode, const QString& line);

private:
    enum class Stage { Off, Probing, Clearing, Done };

    void onConnected();
    void onDisconnected(const QString& reason);
    void onMessage(const QString& topic, const QByteArray& payload);
    void onDelivered(int messageId);
    void clear();
    void finish(int exitCode, const QString& line);

    fleet::Config m_config;
    std::unique_ptr<MqttLink> m_link;
    Stage m_stage = Stage::Off;
    QString m_instance;
    QByteArray m_seenAvailability;
    QByteArray m_seenInstance;
    QSet<int> m_unconfirmed; // removals the broker has not acknowledged yet
    int m_topics = 0;
    QString m_lastReason;
    QTimer m_deadline;
};
