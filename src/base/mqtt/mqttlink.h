#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <memory>

// One connection to an MQTT broker. The real one runs libmosquitto's network loop on its
// own thread and reconnects with back-off by itself; every signal arrives queued on the
// thread that owns the link, so users never see the library's thread. It asks for MQTT v5
// and falls back to 3.1.1 where the broker refuses it.
class MqttLink : public QObject {
    Q_OBJECT
public:
    struct Setup {
        QString host;
        quint16 port = 1883;
        bool tls = false;
        QString caFile; // tls: "" trusts the system's certificate authorities
        QString clientId;
        QString user;
        QString password;
        QString willTopic; // "" for none; sent retained at QoS 1
        QByteArray willPayload;
        int keepAliveSeconds = 30;
        int reconnectMinSeconds = 1;
        int reconnectMaxSeconds = 30;
        // A session the broker keeps across reconnects (clean session off): its QoS 1
        // subscriptions and the messages for them while the link is down. MQTT v5 keeps it
        // this long after a loss; 3.1.1 brokers keep it by their own rule.
        bool persistentSession = false;
        int sessionExpirySeconds = 3600;
        // Longest packet taken from the broker, 0 for no bound: announced in v5 (the broker
        // drops longer messages), and longer payloads are refused before they are copied.
        int maxPacketBytes = 0;
    };

    using QObject::QObject;
    ~MqttLink() override = default;

    // Starts connecting; connected() follows each time the broker accepts the link.
    // False with *error when the setup cannot be used (no retry then).
    virtual bool open(const Setup& setup, QString* error) = 0;
    // Leaves the broker cleanly (the will is not sent) after what was published has left.
    virtual void close() = 0;
    virtual bool isConnected() const = 0;
    // False when the message could not be queued (no link). *messageId: the id delivered()
    // gives back once the broker has taken a QoS 1 message.
    virtual bool publish(const QString& topic, const QByteArray& payload, int qos, bool retain,
                         int* messageId = nullptr) = 0;
    virtual bool subscribe(const QString& pattern, int qos) = 0;
    // The MQTT version of the current or last link: 5, 4 (3.1.1), 0 before the first.
    virtual int protocolVersion() const = 0;

Q_SIGNALS:
    // The broker accepted the link (again). sessionPresent: it kept this client's session
    // (persistentSession), subscriptions included.
    void connected(bool sessionPresent = false);
    // The link went or the broker refused it; the loop retries with back-off.
    void disconnected(const QString& reason);
    void messageReceived(const QString& topic, const QByteArray& payload, bool retained);
    // The broker acknowledged this QoS 1 message of the current link.
    void delivered(int messageId);
    // A message longer than maxPacketBytes reached the link (3.1.1) and was dropped.
    void messageTooLong(const QString& topic, qint64 bytes);
};

// The libmosquitto link.
std::unique_ptr<MqttLink> createMqttLink(QObject* parent = nullptr);
