/*
 * Talks to rtkit over D-Bus. limits reads two rtkit properties through
 * org.freedesktop.DBus.Properties.Get, and makeThreadRealtime calls rtkit's MakeThreadRealtime
 * with a kernel thread id and a priority. Every call blocks for at most kCallTimeoutMs, and
 * answered turns a missing bus or an error reply into the error text. kitOn lets a caller choose
 * the bus, and systemKit uses the system bus.
 */
#include "base/rtkitclient.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QVariant>

namespace rtkit {

namespace {

const QString kService = QStringLiteral("org.freedesktop.RealtimeKit1");
const QString kPath = QStringLiteral("/org/freedesktop/RealtimeKit1");
const QString kInterface = QStringLiteral("org.freedesktop.RealtimeKit1");
// A broker that does not answer within this does not hold up the start.
constexpr int kCallTimeoutMs = 2000;

class DBusRealtimeKit : public RealtimeKit {
public:
    explicit DBusRealtimeKit(const QDBusConnection& bus) : m_bus(bus) {}

    bool limits(Limits* limits, QString* error) override {
        QVariant priority;
        QVariant rttime;
        // The second property is not fetched once the first fails. *limits is written only when
        // both arrive.
        if (!property(QStringLiteral("MaxRealtimePriority"), &priority, error) ||
            !property(QStringLiteral("RTTimeUSecMax"), &rttime, error))
            return false;
        limits->maxRealtimePriority = priority.toInt();
        // A value that does not convert becomes 0, which probeRtkit then refuses.
        limits->rttimeUSecMax = rttime.toLongLong();
        return true;
    }

    bool makeThreadRealtime(quint64 thread, int priority, QString* error) override {
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                           QStringLiteral("MakeThreadRealtime"));
        // The arguments are sent as a 64-bit and a 32-bit unsigned integer, the argument types of
        // rtkit's MakeThreadRealtime.
        call << QVariant::fromValue(qulonglong(thread)) << QVariant::fromValue(uint(priority));
        return answered(m_bus.call(call, QDBus::Block, kCallTimeoutMs), error);
    }

private:
    bool property(const QString& name, QVariant* value, QString* error) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
            QStringLiteral("Get"));
        // Properties.Get takes the interface name, then the property name.
        call << kInterface << name;
        const QDBusMessage reply = m_bus.call(call, QDBus::Block, kCallTimeoutMs);
        if (!answered(reply, error))
            return false;
        if (reply.arguments().isEmpty()) {
            *error = QStringLiteral("rtkit gave no %1").arg(name);
            return false;
        }
        *value = reply.arguments().constFirst().value<QDBusVariant>().variant();
        return true;
    }

    bool answered(const QDBusMessage& reply, QString* error) const {
        // The bus is checked first, because a failed call on a missing connection would not say
        // why.
        if (!m_bus.isConnected()) {
            *error = QStringLiteral("no system bus");
            return false;
        }
        if (reply.type() == QDBusMessage::ErrorMessage) {
            *error = reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
            return false;
        }
        return true;
    }

    QDBusConnection m_bus;
};

} // namespace

std::unique_ptr<RealtimeKit> kitOn(const QDBusConnection& bus) {
    return std::make_unique<DBusRealtimeKit>(bus);
}

std::unique_ptr<RealtimeKit> systemKit() {
    return kitOn(QDBusConnection::systemBus());
}

} // namespace rtkit
