/*
 * Finds out whether real-time scheduling is available and applies it to timing threads. probe
 * tries SCHED_FIFO on the calling thread and then restores the old policy. Where that is refused,
 * probeRtkit reads rtkit's limits, lowers RLIMIT_RTTIME and has rtkit raise a throwaway
 * WaitingThread. A kit that granted this is kept in a mutex-guarded static. raiseTimingThread
 * later applies the resulting TimingMode through a Scheduling: the RTTIME bound first, then FIFO
 * or rtkit. On the rtkit path, probe must have succeeded first, or askRtkit finds no kit.
 */
#include "base/realtime.h"

#include "base/rtkitclient.h"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

QString TimingMode::statusText() const {
    // Gives, for example, "Timing: real-time (SCHED_FIFO 10, root)".
    return realTime ? QStringLiteral("Timing: real-time (%1)").arg(reason)
                    : QStringLiteral("Timing: normal (%1)").arg(reason);
}

namespace realtime {

namespace {

QString errorText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

bool setPolicy(int policy, int priority) {
    sched_param param{};
    param.sched_priority = priority;
    return pthread_setschedparam(pthread_self(), policy, &param) == 0;
}

// Which of the permissions is there, for the message.
QString permittedBy(int priority) {
    // Root is named first, then an RLIMIT_RTPRIO that covers the priority (limit 20, priority 10
    // gives "SCHED_FIFO 10, RLIMIT_RTPRIO 20"). Otherwise the capability is named, since FIFO was
    // taken without either.
    if (geteuid() == 0)
        return QStringLiteral("SCHED_FIFO %1, root").arg(priority);
    rlimit limit{};
    if (getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur >= rlim_t(priority))
        return QStringLiteral("SCHED_FIFO %1, RLIMIT_RTPRIO %2")
            .arg(priority)
            .arg(qulonglong(limit.rlim_cur));
    return QStringLiteral("SCHED_FIFO %1, CAP_SYS_NICE").arg(priority);
}

bool realTimePolicy(int policy) {
    // sched_getscheduler may return the policy with SCHED_RESET_ON_FORK ORed in, so the flag is
    // masked off before comparing.
    policy &= ~SCHED_RESET_ON_FORK;
    return policy == SCHED_FIFO || policy == SCHED_RR;
}

pid_t threadId() {
    // This is the kernel's thread id rather than pthread_t; both rtkit and sched_getscheduler take
    // that id.
    return pid_t(syscall(SYS_gettid));
}

// RLIMIT_RTTIME lowered to at most microseconds, soft and hard; never raised.
bool lowerRttime(qint64 microseconds, QString* error) {
    // When both limits are already finite and within the bound, no setrlimit is made. With the
    // hard limit infinite and a bound of 200000, both limits become 200000; a hard limit of 100000
    // stays, and the soft limit follows it.
    const rlim_t bound = rlim_t(microseconds);
    rlimit rttime{};
    getrlimit(RLIMIT_RTTIME, &rttime);
    if (rttime.rlim_max != RLIM_INFINITY && rttime.rlim_max <= bound &&
        rttime.rlim_cur != RLIM_INFINITY && rttime.rlim_cur <= bound)
        return true;
    rttime.rlim_max = rttime.rlim_max == RLIM_INFINITY ? bound : std::min(rttime.rlim_max, bound);
    rttime.rlim_cur = rttime.rlim_max;
    if (setrlimit(RLIMIT_RTTIME, &rttime) == 0)
        return true;
    if (error)
        *error = QStringLiteral("RLIMIT_RTTIME not set: %1").arg(errorText(errno));
    return false;
}

// The rtkit broker the probe found, for the timing threads that ask it later.
std::mutex& kitLock() {
    // Function-local statics are created on first use, with initialization that is thread-safe.
    static std::mutex lock;
    return lock;
}
std::shared_ptr<RealtimeKit>& grantingKit() {
    static std::shared_ptr<RealtimeKit> kit;
    return kit;
}

class SystemScheduling : public Scheduling {
public:
    bool limitRealtimeCpu(qint64 microseconds, QString* error) override {
        return lowerRttime(microseconds, error);
    }
    bool takeFifo(int priority, QString* error) override {
        if (setPolicy(SCHED_FIFO, priority))
            return true;
        if (error)
            *error = QStringLiteral("SCHED_FIFO refused: %1").arg(errorText(errno));
        return false;
    }
    bool askRtkit(int priority, QString* error) override {
        // The shared_ptr is copied under the lock and used outside it, so the blocking D-Bus call
        // holds no mutex, and the kit lives until the call returns.
        std::shared_ptr<RealtimeKit> kit;
        {
            std::lock_guard<std::mutex> lock(kitLock());
            kit = grantingKit();
        }
        if (!kit) {
            if (error)
                *error = QStringLiteral("no rtkit");
            return false;
        }
        return kit->makeThreadRealtime(quint64(threadId()), priority, error);
    }
};

// A thread that only waits until it is let go: what the probe asks rtkit for.
class WaitingThread {
public:
    WaitingThread() {
        // The thread publishes its kernel id, then sleeps until m_done is set.
        m_thread = std::thread([this] {
            std::unique_lock<std::mutex> lock(m_lock);
            m_tid = threadId();
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return m_done; });
        });
        std::unique_lock<std::mutex> lock(m_lock);
        // The constructor blocks until the id is known, so tid() never returns 0.
        m_changed.wait(lock, [this] { return m_tid != 0; });
    }
    ~WaitingThread() {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            // m_done is set under the lock, so the waiting thread cannot check it and then miss
            // the notification.
            m_done = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    WaitingThread(const WaitingThread&) = delete;
    WaitingThread& operator=(const WaitingThread&) = delete;
    pid_t tid() const { return m_tid; } // set before the constructor returns

private:
    std::thread m_thread;
    std::mutex m_lock;
    std::condition_variable m_changed;
    pid_t m_tid = 0;
    bool m_done = false;
};

} // namespace

TimingMode probeRtkit(RealtimeKit& kit, const QString& notPermitted) {
    TimingMode mode;
    const auto refused = [&](const QString& why) {
        mode.reason = QStringLiteral("%1; rtkit: %2").arg(notPermitted, why);
        return mode;
    };
    RealtimeKit::Limits limits;
    QString error;
    if (!kit.limits(&limits, &error))
        return refused(error);
    // If rtkit offers 20, priority 10 is used; an offer of 0 is refused.
    const int priority = qMin(kPriority, limits.maxRealtimePriority);
    if (priority < 1)
        return refused(QStringLiteral("no real-time priority offered"));
    // rtkit serves only processes whose real-time threads a runaway loop cannot hold for
    // long: RLIMIT_RTTIME within what it allows (200 ms as shipped).
    if (limits.rttimeUSecMax <= 0)
        return refused(QStringLiteral("RTTimeUSecMax too small"));
    // With rtkit's limit of 100000 µs, the bound becomes 100000; with a limit of 300000, it stays
    // 200000.
    const qint64 bound = qMin(limits.rttimeUSecMax, kRealtimeCpuBoundUs);
    if (!lowerRttime(bound, &error))
        return refused(error);
    {
        // The scope ends before the mode is filled in, so the trial thread is joined on every
        // return path.
        const WaitingThread trial;
        if (!kit.makeThreadRealtime(quint64(trial.tid()), priority, &error))
            return refused(error);
        // The kernel is asked directly, so a success reply that left the thread unchanged still
        // counts as refused.
        if (!realTimePolicy(sched_getscheduler(trial.tid())))
            return refused(QStringLiteral("the thread did not become real-time"));
    }
    mode.realTime = true;
    mode.rtkit = true;
    mode.priority = priority;
    mode.rttimeUSec = bound;
    mode.reason = QStringLiteral("SCHED_RR %1, rtkit").arg(priority);
    return mode;
}

TimingMode probe() {
    TimingMode mode;
    // Only the exact value "0" turns this off.
    if (qEnvironmentVariable("VELUMOR_REALTIME") == QLatin1String("0")) {
        mode.reason = QStringLiteral("real-time turned off by VELUMOR_REALTIME=0");
        return mode;
    }
    int priority = kPriority;
    // Without the capability a raised RLIMIT_RTPRIO caps the priority.
    rlimit limit{};
    // An RLIMIT_RTPRIO of 5 lowers the priority to 5. A limit of 0, or one at or above 10, leaves
    // 10. Root is exempt.
    if (geteuid() != 0 && getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur > 0 &&
        limit.rlim_cur < rlim_t(priority))
        priority = int(limit.rlim_cur);
    int oldPolicy = SCHED_OTHER;
    sched_param oldParam{};
    pthread_getschedparam(pthread_self(), &oldPolicy, &oldParam);
    if (!setPolicy(SCHED_FIFO, priority)) {
        // errno is saved before errorText and the rtkit calls can overwrite it.
        const int error = errno;
        mode.reason = QStringLiteral("real-time not permitted: %1; needs root, CAP_SYS_NICE, "
                                     "RLIMIT_RTPRIO or rtkit")
                          .arg(errorText(error));
        // systemKit returns null in builds without QtDBus, which leaves only the FIFO refusal as
        // the reason.
        if (std::shared_ptr<RealtimeKit> kit = rtkit::systemKit()) {
            mode = probeRtkit(*kit, mode.reason);
            if (mode.realTime) {
                std::lock_guard<std::mutex> lock(kitLock());
                // The kit is kept only when it granted, so askRtkit later sees none after a
                // refusal.
                grantingKit() = kit;
            }
        }
        return mode;
    }
    // The probe only tests, so the calling thread goes back to its previous policy and priority.
    pthread_setschedparam(pthread_self(), oldPolicy, &oldParam);
    mode.realTime = true;
    mode.priority = priority;
    mode.reason = permittedBy(priority);
    return mode;
}

Scheduling& systemScheduling() {
    // One instance, created on first use, is shared by every caller.
    static SystemScheduling scheduling;
    return scheduling;
}

bool raiseTimingThread(const TimingMode& mode, Scheduling& scheduling, QString* error) {
    if (!mode.realTime)
        return false;
    // In rtkit mode with rttimeUSec 100000, the bound is 100000; in FIFO mode it is always 200000.
    const qint64 bound = mode.rtkit && mode.rttimeUSec > 0
                             ? qMin(mode.rttimeUSec, kRealtimeCpuBoundUs)
                             : kRealtimeCpuBoundUs;
    // The bound before the priority, on both ways: no moment at real-time without it.
    if (!scheduling.limitRealtimeCpu(bound, error))
        return false;
    return mode.rtkit ? scheduling.askRtkit(mode.priority, error)
                      : scheduling.takeFifo(mode.priority, error);
}

// Asks the kernel: glibc's pthread_getschedparam keeps a copy that a policy set from
// outside (rtkit's grant) does not update.
bool isRaised() {
    // 0 names the calling thread.
    return realTimePolicy(sched_getscheduler(0));
}

} // namespace realtime

#ifndef VELUMOR_HAVE_QTDBUS
namespace rtkit {
std::unique_ptr<RealtimeKit> systemKit() {
    return nullptr;
}
} // namespace rtkit
#endif
