#include "base/mqtt/mqttlink.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mosquitto.h>
#include <mutex>
#include <thread>
#include <utility>

namespace {

class MosquittoLink;

// One connection's network loop. The thread is the link's own (not the library's
// mosquitto_loop_start): it connects only through mosquitto_reconnect_async, so it never
// sits in a blocking connect and always ends when asked; the link joins it before the
// connection goes. Callbacks run on it and reach the link only as queued calls tagged
// with the connection's generation, so a late call of an older connection is ignored.
struct Loop {
    MosquittoLink* link = nullptr; // set before the thread starts, never changed
    quint64 generation = 0;        // likewise
    int reconnectMinSeconds = 1;
    int reconnectMaxSeconds = 30;
    std::mutex mutex; // guards stop, for the wait between tries
    std::condition_variable wake;
    bool stop = false;
    std::atomic<bool> linked{false}; // written on the loop thread, read there too
    std::thread thread;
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
        m_loop = std::make_unique<Loop>();
        m_loop->link = this;
        m_loop->generation = ++m_generation;
        m_loop->reconnectMinSeconds = qMax(1, setup.reconnectMinSeconds);
        m_loop->reconnectMaxSeconds = qMax(m_loop->reconnectMinSeconds, setup.reconnectMaxSeconds);
        m_mosq = mosquitto_new(id.isEmpty() ? nullptr : id.constData(), true, m_loop.get());
        if (!m_mosq)
            return fail(error, QStringLiteral("cannot create an MQTT client"));
        // Publishing from this thread while the loop thread runs.
        mosquitto_threaded_set(m_mosq, true);
        mosquitto_int_option(m_mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
        // Small messages: without this a command waits for the peer's delayed ACK (~40 ms).
        mosquitto_int_option(m_mosq, MOSQ_OPT_TCP_NODELAY, 1);
        mosquitto_connect_callback_set(m_mosq, &MosquittoLink::onConnect);
        mosquitto_disconnect_callback_set(m_mosq, &MosquittoLink::onDisconnect);
        mosquitto_message_callback_set(m_mosq, &MosquittoLink::onMessage);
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
        const QByteArray host = setup.host.toUtf8();
        rc = mosquitto_connect_async(m_mosq, host.constData(), setup.port,
                                     qMax(5, setup.keepAliveSeconds));
        if (rc == MOSQ_ERR_EAI || rc == MOSQ_ERR_INVAL)
            return fail(error, QStringLiteral("cannot reach broker host \"%1\": %2")
                                   .arg(setup.host, describe(rc)));
        // Any other failure (refused, unreachable) is retried by the loop.
        if (rc != MOSQ_ERR_SUCCESS)
            Q_EMIT disconnected(describe(rc));
        m_loop->thread = std::thread(&MosquittoLink::run, m_mosq, m_loop.get());
        return true;
    }

    // The loop thread sends the disconnect before it ends (see run).
    void close() override { shut(); }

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
    // Ends the connection and always joins its loop thread: the loop never blocks for
    // long (no blocking connect), so this returns within a loop round or the time a
    // requested disconnect takes to go out.
    void shut() {
        ++m_generation; // queued calls of this connection are ignored from now on
        m_connected = false;
        if (!m_mosq)
            return;
        mosquitto* mosq = std::exchange(m_mosq, nullptr);
        std::unique_ptr<Loop> loop = std::move(m_loop);
        {
            std::lock_guard<std::mutex> lock(loop->mutex);
            loop->stop = true;
        }
        loop->wake.notify_all();
        if (loop->thread.joinable())
            loop->thread.join();
        mosquitto_destroy(mosq);
    }

    // The loop thread: the network loop, and a reconnect with back-off when the link
    // is down, until asked to stop; then a requested disconnect is let out (at most a
    // second) before it ends.
    static void run(mosquitto* mosq, Loop* loop) {
        using Clock = std::chrono::steady_clock;
        int delay = loop->reconnectMinSeconds;
        Clock::time_point drainUntil{};
        for (;;) {
            const int rc = mosquitto_loop(mosq, 100, 1);
            bool stopping = false;
            {
                std::lock_guard<std::mutex> lock(loop->mutex);
                stopping = loop->stop;
            }
            if (stopping) {
                if (drainUntil == Clock::time_point{}) {
                    drainUntil = Clock::now() + std::chrono::seconds(1);
                    // A clean leave: the will is not sent. Goes out in the next rounds.
                    if (rc == MOSQ_ERR_SUCCESS)
                        mosquitto_disconnect(mosq);
                }
                if (rc != MOSQ_ERR_SUCCESS || Clock::now() >= drainUntil)
                    return;
                continue;
            }
            if (rc == MOSQ_ERR_SUCCESS)
                continue;
            if (loop->linked.exchange(false))
                delay = loop->reconnectMinSeconds; // lost after a good link: soon again
            std::unique_lock<std::mutex> lock(loop->mutex);
            if (loop->wake.wait_for(lock, std::chrono::seconds(delay),
                                    [loop] { return loop->stop; }))
                continue; // the stop is seen at the top
            lock.unlock();
            delay = std::min(delay * 2, loop->reconnectMaxSeconds);
            mosquitto_reconnect_async(mosq);
        }
    }

    // The callbacks run on the loop thread: hand everything to the owner's thread. A
    // queued call to a link already gone is dropped by Qt.
    static void onConnect(mosquitto*, void* self, int rc) {
        auto* loop = static_cast<Loop*>(self);
        if (rc == 0)
            loop->linked = true;
        MosquittoLink* link = loop->link;
        const quint64 generation = loop->generation;
        QMetaObject::invokeMethod(
            link,
            [link, rc, generation] {
                if (generation != link->m_generation)
                    return; // an older connection's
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
        auto* loop = static_cast<Loop*>(self);
        MosquittoLink* link = loop->link;
        const quint64 generation = loop->generation;
        const QString reason =
            rc == 0 ? QStringLiteral("closed") : QStringLiteral("lost (%1)").arg(describe(rc));
        QMetaObject::invokeMethod(
            link,
            [link, reason, generation] {
                if (generation != link->m_generation)
                    return;
                const bool was = link->m_connected;
                link->m_connected = false;
                if (was)
                    Q_EMIT link->disconnected(reason);
            },
            Qt::QueuedConnection);
    }
    static void onMessage(mosquitto*, void* self, const mosquitto_message* message) {
        auto* loop = static_cast<Loop*>(self);
        MosquittoLink* link = loop->link;
        const quint64 generation = loop->generation;
        const QString topic = QString::fromUtf8(message->topic);
        const QByteArray payload(static_cast<const char*>(message->payload), message->payloadlen);
        const bool retained = message->retain;
        QMetaObject::invokeMethod(
            link,
            [link, topic, payload, retained, generation] {
                if (generation != link->m_generation)
                    return;
                Q_EMIT link->messageReceived(topic, payload, retained);
            },
            Qt::QueuedConnection);
    }

    // The link's thread (its owner's) only; the loop thread sees its Loop.
    mosquitto* m_mosq = nullptr;
    std::unique_ptr<Loop> m_loop;
    quint64 m_generation = 0;
    bool m_connected = false;
};

} // namespace

std::unique_ptr<MqttLink> createMqttLink(QObject* parent) {
    return std::make_unique<MosquittoLink>(parent);
}
