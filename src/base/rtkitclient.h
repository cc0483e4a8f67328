#pragma once

#include <QString>
#include <QtGlobal>
#include <memory>

class QDBusConnection;

// The desktop's real-time broker: rtkit (org.freedesktop.RealtimeKit1 on the system bus),
// which puts a thread of the caller's process under SCHED_RR when the caller itself may not.
class RealtimeKit {
public:
    struct Limits {
        int maxRealtimePriority = 0;
        qint64 rttimeUSecMax = 0; // the RLIMIT_RTTIME the process must stay within
    };
    virtual ~RealtimeKit() = default;
    // False with *error set when the broker cannot be asked.
    virtual bool limits(Limits* limits, QString* error) = 0;
    // Asks for thread (a kernel thread id of this process) at priority under SCHED_RR.
    virtual bool makeThreadRealtime(quint64 thread, int priority, QString* error) = 0;
};

namespace rtkit {

// rtkit on the system bus; null where the program is built without QtDBus.
std::unique_ptr<RealtimeKit> systemKit();
#ifdef VELUMOR_HAVE_QTDBUS
// rtkit's name on the given bus (a private bus in tests).
std::unique_ptr<RealtimeKit> kitOn(const QDBusConnection& bus);
#endif

} // namespace rtkit
