#include "base/mqtt/mqttlink.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <mutex>
#include <thread>
#include <utility>

namespace {

class MosquittoLink;

// What the loop thread's callbacks reach the link through: cut under the lock before the
// link goes, so no callback can post to a link being destroyed. The mutex also guards the
// loop's stop request and whether it sits in a blocking connect.
struct Relay {
    std::mutex mutex;
    std::condition_variable wake;
    MosquittoLink* link = nullptr;
    quint64 generation = 0; // the link's connection this relay serves (fixed)
    bool stop = false;
    bool inConnect = false;
    // Messages published and not yet taken: QoS 1 until the broker acknowledges them, QoS 0
    // until written (the library tells both).
    int unacknowledged = 0;
    // Loop thread only: what the last CONNACK said (-1 none yet on this attempt) and the
    // version asked for.
    int connack = -1;
    int version = 0;
};

// The loop thread's view of the set-up (copied, so the link may go first).
struct LoopPlan {
    QByteArray host;
    int port = 1883;
    int keepAlive = 30;
    int reconnectMin = 1;
    int reconnectMax = 30;
    mosquitto_property* properties = nullptr; // v5 CONNECT properties, owned
};

class MosquittoLink final : public MqttLink {
public:
    // How long close() waits for the broker to take what was published.
    static constexpr std::chrono::milliseconds kLeaveWait{2000};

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
        m_relay->generation = ++m_generation;
        m_maxPayload = setup.maxPacketBytes;
        m_persistent = setup.persistentSession && !id.isEmpty();
        m_protocol = 0;
        m_mosq =
            mosquitto_new(id.isEmpty() ? nullptr : id.constData(), !m_persistent, m_relay.get());
        if (!m_mosq)
            return fail(error, QStringLiteral("cannot create an MQTT client"));
        mosquitto_threaded_set(m_mosq, true);
        mosquitto_int_option(m_mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
        // Small messages: without this a command waits for the peer's delayed ACK (~40 ms).
        mosquitto_int_option(m_mosq, MOSQ_OPT_TCP_NODELAY, 1);
        // QoS 1 messages the broker may have on their way at once. High: brokers before
        // mosquitto 2.0.13 never give back the share of a message they dropped for being
        // longer than maxPacketBytes, and stop sending once it is used up.
        mosquitto_int_option(m_mosq, MOSQ_OPT_RECEIVE_MAXIMUM, 65535);
        mosquitto_connect_with_flags_callback_set(m_mosq, &MosquittoLink::onConnect);
        mosquitto_disconnect_callback_set(m_mosq, &MosquittoLink::onDisconnect);
        mosquitto_message_callback_set(m_mosq, &MosquittoLink::onMessage);
        mosquitto_publish_callback_set(m_mosq, &MosquittoLink::onPublish);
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
        if (setup.host.isEmpty())
            return fail(error, QStringLiteral("no broker host"));
        LoopPlan plan;
        plan.host = setup.host.toUtf8();
        plan.port = setup.port;
        plan.keepAlive = qMax(5, setup.keepAliveSeconds);
        plan.reconnectMin = qMax(1, setup.reconnectMinSeconds);
        plan.reconnectMax = qMax(plan.reconnectMin, setup.reconnectMaxSeconds);
        // The library's own reconnect sends no CONNECT properties, so the loop below
        // connects itself each time with these.
        if (m_persistent)
            mosquitto_property_add_int32(&plan.properties, MQTT_PROP_SESSION_EXPIRY_INTERVAL,
                                         quint32(qMax(0, setup.sessionExpirySeconds)));
        if (setup.maxPacketBytes > 0)
            mosquitto_property_add_int32(&plan.properties, MQTT_PROP_MAXIMUM_PACKET_SIZE,
                                         quint32(setup.maxPacketBytes));
        // The loop thread owns the client from here on and destroys it when it ends.
        m_thread = std::thread(&MosquittoLink::loop, m_mosq, m_relay, plan);
        return true;
    }

    void close() override {
        if (!m_mosq)
            return;
        shut();
    }

    bool isConnected() const override { return m_connected; }
    int protocolVersion() const override { return m_protocol; }

    bool publish(const QString& topic, const QByteArray& payload, int qos, bool retain,
                 int* messageId) override {
        if (!m_mosq || !m_connected)
            return false;
        const QByteArray t = topic.toUtf8();
        // Counted before the call: the acknowledgement may come before it returns.
        {
            std::lock_guard<std::mutex> lock(m_relay->mutex);
            ++m_relay->unacknowledged;
        }
        const bool queued = mosquitto_publish(m_mosq, messageId, t.constData(), int(payload.size()),
                                              payload.constData(), qos, retain) == MOSQ_ERR_SUCCESS;
        if (!queued) {
            std::lock_guard<std::mutex> lock(m_relay->mutex);
            --m_relay->unacknowledged;
        }
        return queued;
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
        if (m_mosq && !m_thread.joinable())
            mosquitto_destroy(std::exchange(m_mosq, nullptr));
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
        // What was published is taken first: mosquitto 2.0.11 takes a DISCONNECT that ends
        // the session while QoS 1 messages before it are not yet acknowledged as a failed
        // link ("out of memory"): it sends the will and keeps the session. Bounded, as the
        // broker may not answer.
        if (linked) {
            std::unique_lock<std::mutex> lock(relay->mutex);
            relay->wake.wait_for(lock, kLeaveWait, [&] { return relay->unacknowledged <= 0; });
        }
        // A session kept by the broker ends with a clean leave (v5): the next run starts
        // afresh instead of receiving what was sent to this one.
        if (linked && m_persistent && m_protocol == 5) {
            mosquitto_property* props = nullptr;
            mosquitto_property_add_int32(&props, MQTT_PROP_SESSION_EXPIRY_INTERVAL, 0);
            mosquitto_disconnect_v5(mosq, 0, props);
            mosquitto_property_free_all(&props);
        } else {
            mosquitto_disconnect(mosq);
        }
        // Only now: the loop destroys the client once it sees the stop.
        bool connecting = false;
        {
            std::lock_guard<std::mutex> lock(relay->mutex);
            relay->stop = true;
            connecting = relay->inConnect;
        }
        relay->wake.notify_all();
        if (!m_thread.joinable())
            return;
        // Outside a blocking connect the loop sees the stop within its one-second wait;
        // inside one it may sit for minutes and ends on its own.
        if (connecting)
            m_thread.detach();
        else
            m_thread.join();
    }

    // The loop thread: connects (v5, else 3.1.1), runs the network loop while linked,
    // waits with back-off after a loss, until stopped.
    static void loop(mosquitto* mosq, std::shared_ptr<Relay> relay, LoopPlan plan) {
        int version = MQTT_PROTOCOL_V5;
        int delay = plan.reconnectMin;
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(relay->mutex);
                if (relay->stop)
                    break;
                relay->inConnect = true;
            }
            relay->connack = -1;
            relay->version = version;
            mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, version);
            int rc = mosquitto_connect_bind_v5(
                mosq, plan.host.constData(), plan.port, plan.keepAlive, nullptr,
                version == MQTT_PROTOCOL_V5 ? plan.properties : nullptr);
            {
                std::lock_guard<std::mutex> lock(relay->mutex);
                relay->inConnect = false;
            }
            if (rc == MOSQ_ERR_SUCCESS) {
                do
                    rc = mosquitto_loop(mosq, 1000, 1);
                while (rc == MOSQ_ERR_SUCCESS);
            } else {
                const QString reason = describe(rc);
                post(relay.get(), [reason](MosquittoLink* link) {
                    link->m_connected = false;
                    Q_EMIT link->disconnected(reason);
                });
            }
            // A broker that does not speak v5 refuses it (CONNACK 1 in its own version, 132
            // in v5) or sends what a v5 client cannot read.
            const bool noV5 =
                version == MQTT_PROTOCOL_V5 && (relay->connack == 1 || relay->connack == 132 ||
                                                (relay->connack < 0 && rc == MOSQ_ERR_PROTOCOL));
            if (noV5) {
                version = MQTT_PROTOCOL_V311;
                continue;
            }
            if (relay->connack == 0)
                delay = plan.reconnectMin;
            std::unique_lock<std::mutex> lock(relay->mutex);
            relay->wake.wait_for(lock, std::chrono::seconds(delay), [&] { return relay->stop; });
            delay = qMin(delay * 2, plan.reconnectMax);
        }
        mosquitto_destroy(mosq);
        mosquitto_property_free_all(&plan.properties);
    }

    // A call queued by an older connection finds another generation and is dropped, so a
    // late CONNACK cannot mark a closed or reopened link connected.
    template <typename F> static void post(Relay* relay, F&& f) {
        std::lock_guard<std::mutex> lock(relay->mutex);
        MosquittoLink* link = relay->link;
        if (!link)
            return;
        const quint64 generation = relay->generation;
        QMetaObject::invokeMethod(
            link,
            [link, generation, f = std::forward<F>(f)] {
                if (generation == link->m_generation && link->m_relay)
                    f(link);
            },
            Qt::QueuedConnection);
    }

    void lost(const QString& reason) {
        if (std::exchange(m_connected, false))
            Q_EMIT disconnected(reason);
    }

    // The callbacks run on the loop thread: hand everything to the owner's thread. A
    // queued call to a link already gone is dropped by Qt.
    static void onConnect(mosquitto*, void* self, int rc, int flags) {
        auto* relay = static_cast<Relay*>(self);
        relay->connack = rc;
        const int version = relay->version == MQTT_PROTOCOL_V5 ? 5 : 4;
        post(relay, [rc, flags, version](MosquittoLink* link) {
            link->m_protocol = version;
            if (rc == 0) {
                link->m_connected = true;
                Q_EMIT link->connected((flags & 1) != 0);
            } else {
                link->m_connected = false;
                Q_EMIT link->disconnected(
                    QStringLiteral("refused: %1")
                        .arg(QString::fromUtf8(rc >= 128 ? mosquitto_reason_string(rc)
                                                         : mosquitto_connack_string(rc))));
            }
        });
    }
    static void onDisconnect(mosquitto* mosq, void* self, int rc) {
        auto* relay = static_cast<Relay*>(self);
        const QString reason =
            rc == 0 ? QStringLiteral("closed") : QStringLiteral("lost (%1)").arg(describe(rc));
        Q_UNUSED(mosq);
        post(relay, [reason](MosquittoLink* link) { link->lost(reason); });
    }
    // QoS 1: the broker's PUBACK (QoS 0: written).
    static void onPublish(mosquitto*, void* self, int messageId) {
        auto* relay = static_cast<Relay*>(self);
        {
            std::lock_guard<std::mutex> lock(relay->mutex);
            --relay->unacknowledged;
        }
        relay->wake.notify_all();
        post(relay, [messageId](MosquittoLink* link) { Q_EMIT link->delivered(messageId); });
    }
    static void onMessage(mosquitto*, void* self, const mosquitto_message* message) {
        auto* relay = static_cast<Relay*>(self);
        const QString topic = QString::fromUtf8(message->topic);
        std::lock_guard<std::mutex> lock(relay->mutex);
        MosquittoLink* link = relay->link;
        if (!link)
            return;
        // m_maxPayload is set before the thread starts and never changes while it runs.
        const qint64 bytes = message->payloadlen;
        if (link->m_maxPayload > 0 && bytes > link->m_maxPayload) {
            QMetaObject::invokeMethod(
                link, [link, topic, bytes] { Q_EMIT link->messageTooLong(topic, bytes); },
                Qt::QueuedConnection);
            return;
        }
        const QByteArray payload(static_cast<const char*>(message->payload), message->payloadlen);
        const bool retained = message->retain;
        const quint64 generation = relay->generation;
        QMetaObject::invokeMethod(
            link,
            [link, topic, payload, retained, generation] {
                if (generation == link->m_generation && link->m_relay)
                    Q_EMIT link->messageReceived(topic, payload, retained);
            },
            Qt::QueuedConnection);
    }

    // Owned by the thread that owns the link, except where said.
    mosquitto* m_mosq = nullptr; // used for publish and subscribe (thread-safe in the library)
    std::shared_ptr<Relay> m_relay;
    std::thread m_thread;
    quint64 m_generation = 0; // one per open(); see post()
    bool m_connected = false;
    bool m_persistent = false;
    int m_protocol = 0;
    int m_maxPayload = 0; // read by the loop thread too; fixed while it runs
};

} // namespace

std::unique_ptr<MqttLink> createMqttLink(QObject* parent) {
    return std::make_unique<MosquittoLink>(parent);
}
