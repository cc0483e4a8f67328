#include "base/mqtt/mqttlink.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <mosquitto.h>
#include <mutex>
#include <thread>
#include <utility>

namespace {

class MosquittoLink;

// What the loop thread's callbacks reach the link through: cut under the lock before the
// link goes, so no callback can post to a link being destroyed.
struct Relay {
    std::mutex mutex;
    MosquittoLink* link = nullptr;
};

class MosquittoLink final : public MqttLink {
public:
    explicit MosquittoLink(QObject* parent) : MqttLink(parent) {
        static std::once_flag initOnce;
        std::call_once(initOnce, [] { mosquitto_lib_init(); });
    }

    ~MosquittoLink() override { shut(); }

    bool open(const Setup& setup, QString* error) override {
        shut();
        const QByteArray id = setup.clientId.toUtf8();
        m_relay = std::make_shared<Relay>();
        m_relay->link = this;
        m_mosq = mosquitto_new(id.isEmpty() ? nullptr : id.constData(), true, m_relay.get());
        if (!m_mosq)
            return fail(error, QStringLiteral("cannot create an MQTT client"));
        mosquitto_int_option(m_mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
        // Small messages: without this a command waits for the peer's delayed ACK (~40 ms).
        mosquitto_int_option(m_mosq, MOSQ_OPT_TCP_NODELAY, 1);
        mosquitto_connect_callback_set(m_mosq, &MosquittoLink::onConnect);
        mosquitto_disconnect_callback_set(m_mosq, &MosquittoLink::onDisconnect);
        mosquitto_message_callback_set(m_mosq, &MosquittoLink::onMessage);
        mosquitto_reconnect_delay_set(m_mosq, unsigned(qMax(1, setup.reconnectMinSeconds)),
                                      unsigned(qMax(1, setup.reconnectMaxSeconds)), true);
        int rc = MOSQ_ERR_SUCCESS;
        if (!setup.user.isEmpty()) {
            const QByteArray user = setup.user.toUtf8();
            const QByteArray password = setup.password.toUtf8();
            rc = mosquitto_username_pw_set(m_mosq, user.constData(),
                                           setup.password.isEmpty() ? nullptr
                                                                    : password.constData());
            if (rc != MOSQ_ERR_SUCCESS)
                return fail(error, describe(rc));
        }
        if (!setup.willTopic.isEmpty()) {
            const QByteArray topic = setup.willTopic.toUtf8();
            rc = mosquitto_will_set(m_mosq, topic.constData(), int(setup.willPayload.size()),
                                    setup.willPayload.constData(), 1, true);
            if (rc != MOSQ_ERR_SUCCESS)
                return fail(error, describe(rc));
        }
        if (setup.tls) {
            const QByteArray ca = setup.caFile.toLocal8Bit();
            if (setup.caFile.isEmpty()) {
                mosquitto_int_option(m_mosq, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
                rc =
                    mosquitto_tls_set(m_mosq, nullptr, "/etc/ssl/certs", nullptr, nullptr, nullptr);
            } else {
                rc = mosquitto_tls_set(m_mosq, ca.constData(), nullptr, nullptr, nullptr, nullptr);
            }
            if (rc != MOSQ_ERR_SUCCESS)
                return fail(error, QStringLiteral("TLS set-up failed (%1)").arg(describe(rc)));
        }
        // The loop thread first, so that a broker not yet reachable is retried by it.
        rc = mosquitto_loop_start(m_mosq);
        if (rc != MOSQ_ERR_SUCCESS)
            return fail(error, describe(rc));
        const QByteArray host = setup.host.toUtf8();
        rc = mosquitto_connect_async(m_mosq, host.constData(), setup.port,
                                     qMax(5, setup.keepAliveSeconds));
        if (rc == MOSQ_ERR_EAI || rc == MOSQ_ERR_INVAL)
            return fail(error, QStringLiteral("cannot reach broker host \"%1\": %2")
                                   .arg(setup.host, describe(rc)));
        // Any other failure (refused, unreachable) is retried by the loop.
        if (rc != MOSQ_ERR_SUCCESS)
            Q_EMIT disconnected(describe(rc));
        return true;
    }

    void close() override {
        if (!m_mosq)
            return;
        mosquitto_disconnect(m_mosq);
        shut();
    }

    bool isConnected() const override { return m_connected; }

    bool publish(const QString& topic, const QByteArray& payload, int qos, bool retain) override {
        if (!m_mosq || !m_connected)
            return false;
        const QByteArray t = topic.toUtf8();
        return mosquitto_publish(m_mosq, nullptr, t.constData(), int(payload.size()),
                                 payload.constData(), qos, retain) == MOSQ_ERR_SUCCESS;
    }

    bool subscribe(const QString& pattern, int qos) override {
        if (!m_mosq || !m_connected)
            return false;
        const QByteArray p = pattern.toUtf8();
        return mosquitto_subscribe(m_mosq, nullptr, p.constData(), qos) == MOSQ_ERR_SUCCESS;
    }

private:
    static QString describe(int rc) {
        if (rc == MOSQ_ERR_ERRNO)
            return QString::fromLocal8Bit(std::strerror(errno));
        return QString::fromUtf8(mosquitto_strerror(rc));
    }
    bool fail(QString* error, const QString& text) {
        if (error)
            *error = text;
        shut();
        return false;
    }
    void shut() {
        if (!m_mosq)
            return;
        {
            std::lock_guard<std::mutex> lock(m_relay->mutex);
            m_relay->link = nullptr;
        }
        mosquitto* mosq = std::exchange(m_mosq, nullptr);
        std::shared_ptr<Relay> relay = std::move(m_relay);
        const bool linked = std::exchange(m_connected, false);
        auto end = [mosq, relay] {
            // Ends the loop thread after a requested disconnect has gone out.
            mosquitto_disconnect(mosq);
            mosquitto_loop_stop(mosq, false);
            mosquitto_destroy(mosq);
        };
        if (linked)
            end();
        else
            std::thread(end).detach(); // the loop may sit in a blocking connect for minutes
    }

    // The callbacks run on the loop thread: hand everything to the owner's thread. A
    // queued call to a link already gone is dropped by Qt.
    static void onConnect(mosquitto*, void* self, int rc) {
        auto* relay = static_cast<Relay*>(self);
        std::lock_guard<std::mutex> lock(relay->mutex);
        MosquittoLink* link = relay->link;
        if (!link)
            return;
        QMetaObject::invokeMethod(
            link,
            [link, rc] {
                if (rc == 0) {
                    link->m_connected = true;
                    Q_EMIT link->connected();
                } else {
                    link->m_connected = false;
                    Q_EMIT link->disconnected(
                        QStringLiteral("refused: %1")
                            .arg(QString::fromUtf8(mosquitto_connack_string(rc))));
                }
            },
            Qt::QueuedConnection);
    }
    static void onDisconnect(mosquitto*, void* self, int rc) {
        auto* relay = static_cast<Relay*>(self);
        std::lock_guard<std::mutex> lock(relay->mutex);
        MosquittoLink* link = relay->link;
        if (!link)
            return;
        const QString reason =
            rc == 0 ? QStringLiteral("closed") : QStringLiteral("lost (%1)").arg(describe(rc));
        QMetaObject::invokeMethod(
            link,
            [link, reason] {
                const bool was = link->m_connected;
                link->m_connected = false;
                if (was)
                    Q_EMIT link->disconnected(reason);
            },
            Qt::QueuedConnection);
    }
    static void onMessage(mosquitto*, void* self, const mosquitto_message* message) {
        auto* relay = static_cast<Relay*>(self);
        std::lock_guard<std::mutex> lock(relay->mutex);
        MosquittoLink* link = relay->link;
        if (!link)
            return;
        const QString topic = QString::fromUtf8(message->topic);
        const QByteArray payload(static_cast<const char*>(message->payload), message->payloadlen);
        const bool retained = message->retain;
        QMetaObject::invokeMethod(
            link,
            [link, topic, payload, retained] {
                Q_EMIT link->messageReceived(topic, payload, retained);
            },
            Qt::QueuedConnection);
    }

    mosquitto* m_mosq = nullptr;
    std::shared_ptr<Relay> m_relay;
    bool m_connected = false;
};

} // namespace

std::unique_ptr<MqttLink> createMqttLink(QObject* parent) {
    return std::make_unique<MosquittoLink>(parent);
}
