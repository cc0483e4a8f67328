#include "base/realtime.h"

#include "base/rtkitclient.h"

#include <QByteArray>
#include <QFile>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

QString TimingMode::statusText() const {
    return realTime ? QStringLiteral("Timing: real-time (%1)").arg(reason)
                    : QStringLiteral("Timing: normal (%1)").arg(reason);
}

namespace realtime {

namespace {

bool setPolicy(int policy, int priority) {
    sched_param param{};
    param.sched_priority = priority;
    return pthread_setschedparam(pthread_self(), policy, &param) == 0;
}

// Which of the permissions is there, for the message.
QString permittedBy(int priority) {
    if (geteuid() == 0)
        return QStringLiteral("SCHED_FIFO %1, root").arg(priority);
    rlimit limit{};
    if (getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur >= rlim_t(priority))
        return QStringLiteral("SCHED_FIFO %1, RLIMIT_RTPRIO %2")
            .arg(priority)
            .arg(qulonglong(limit.rlim_cur));
    return QStringLiteral("SCHED_FIFO %1, CAP_SYS_NICE").arg(priority);
}

qint64 nanoseconds(const timespec& t) {
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Whether the calling thread runs at a real-time priority it does not have itself: the
// kernel's effective priority (field 18 of its stat line) is below 0 for real-time.
bool lentTo() {
    QFile stat(QStringLiteral("/proc/thread-self/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    // The split starts at field 3.
    return fields.size() > 15 && fields.at(15).toInt() < 0;
}

// A thread rtkit made real-time, lending its priority: asked to, it waits on a
// priority-inheritance mutex the raised thread holds, so the kernel runs the holder at the
// lender's priority until the holder lets go. The lender stops waiting (the loan ends) once
// the holder has used kRtkitCpuBoundMs of CPU since it was raised: a wait followed by a
// busy stretch cannot hold the desktop off.
class PriorityLender {
public:
    PriorityLender() {
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_INHERIT);
        pthread_mutex_init(&m_loan, &attr);
        pthread_mutexattr_destroy(&attr);
        m_thread = std::thread([this] { run(); });
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait(lock, [this] { return m_tid != 0; });
    }
    ~PriorityLender() {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_quit = true;
        }
        m_changed.notify_all();
        m_thread.join();
        if (!m_held)
            pthread_mutex_destroy(&m_loan);
    }
    PriorityLender(const PriorityLender&) = delete;
    PriorityLender& operator=(const PriorityLender&) = delete;

    pid_t tid() const { return m_tid; }

    // From the thread to raise.
    void hold() {
        if (m_held)
            return;
        pthread_mutex_lock(&m_loan);
        m_held = true;
        m_holder = pthread_self();
        clockid_t clock = CLOCK_THREAD_CPUTIME_ID;
        pthread_getcpuclockid(m_holder, &clock);
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_holderClock = clock;
            ++m_request;
        }
        m_changed.notify_all();
        // Until the lender waits on the mutex. Not blocked meanwhile: under load a thread
        // at normal priority that blocks may wait milliseconds for a CPU again.
        for (int tries = 0; tries < 2000 && !lentTo(); ++tries)
            sched_yield();
        // A short sleep once raised: a real-time thread's RLIMIT_RTTIME count starts again
        // when it wakes, so no loan inherits what the ones before it used.
        const timespec nap{0, 20000};
        nanosleep(&nap, nullptr);
    }
    void release() {
        if (!m_held || !pthread_equal(m_holder, pthread_self()))
            return;
        m_held = false;
        pthread_mutex_unlock(&m_loan);
    }

private:
    void run() {
        std::unique_lock<std::mutex> lock(m_lock);
        m_tid = pid_t(syscall(SYS_gettid));
        m_changed.notify_all();
        quint64 served = 0;
        for (;;) {
            m_changed.wait(lock, [&] { return m_quit || m_request != served; });
            if (m_quit)
                return;
            served = m_request;
            const clockid_t clock = m_holderClock;
            lock.unlock();
            lend(clock);
            lock.lock();
        }
    }

    // Waits on the holder's mutex (lending it this thread's priority) until it is let go,
    // the holder has used up its CPU bound, or the program ends.
    void lend(clockid_t holderClock) {
        timespec cpu{};
        clock_gettime(holderClock, &cpu);
        const qint64 cpuStart = nanoseconds(cpu);
        const qint64 bound = qint64(kRtkitCpuBoundMs) * 1000000;
        for (;;) {
            // The holder cannot use more CPU than the time that passes: look again when
            // it could have used what remains.
            clock_gettime(holderClock, &cpu);
            const qint64 remaining = bound - (nanoseconds(cpu) - cpuStart);
            if (remaining <= 0)
                return;
            timespec until{};
            clock_gettime(CLOCK_REALTIME, &until);
            const qint64 at = nanoseconds(until) + qMax<qint64>(remaining, 1000000);
            until.tv_sec = time_t(at / 1000000000);
            until.tv_nsec = long(at % 1000000000);
            const int r = pthread_mutex_timedlock(&m_loan, &until);
            if (r == 0) {
                pthread_mutex_unlock(&m_loan);
                return;
            }
            if (m_quit)
                return;
        }
    }

    pthread_mutex_t m_loan;
    std::thread m_thread;
    std::mutex m_lock;
    std::condition_variable m_changed;
    pid_t m_tid = 0;
    quint64 m_request = 0;
    clockid_t m_holderClock = CLOCK_THREAD_CPUTIME_ID;
    std::atomic<bool> m_quit{false};
    // Touched by the holding thread only.
    bool m_held = false;
    pthread_t m_holder{};
};

std::unique_ptr<PriorityLender>& lender() {
    static std::unique_ptr<PriorityLender> instance;
    return instance;
}

bool realTimePolicy(int policy) {
    policy &= ~SCHED_RESET_ON_FORK;
    return policy == SCHED_FIFO || policy == SCHED_RR;
}

} // namespace

TimingMode probeRtkit(RealtimeKit& kit, const QString& notPermitted) {
    lender().reset();
    TimingMode mode;
    const auto refused = [&](const QString& why) {
        lender().reset();
        mode.reason = QStringLiteral("%1; rtkit: %2").arg(notPermitted, why);
        return mode;
    };
    RealtimeKit::Limits limits;
    QString error;
    if (!kit.limits(&limits, &error))
        return refused(error);
    const int priority = qMin(kPriority, limits.maxRealtimePriority);
    if (priority < 1)
        return refused(QStringLiteral("no real-time priority offered"));
    // rtkit serves only processes whose real-time threads a runaway loop cannot hold for
    // long: RLIMIT_RTTIME within what it allows (200 ms as shipped). The loan ends well
    // before that.
    const rlim_t bound = rlim_t(limits.rttimeUSecMax);
    if (limits.rttimeUSecMax <= 0 || bound <= rlim_t(kRtkitCpuBoundMs) * 1000)
        return refused(QStringLiteral("RTTimeUSecMax too small"));
    rlimit rttime{};
    getrlimit(RLIMIT_RTTIME, &rttime);
    if (rttime.rlim_max == RLIM_INFINITY || rttime.rlim_max > bound) {
        rttime.rlim_cur = rttime.rlim_max = bound;
        if (setrlimit(RLIMIT_RTTIME, &rttime) != 0)
            return refused(QStringLiteral("RLIMIT_RTTIME not set: %1")
                               .arg(QString::fromLocal8Bit(std::strerror(errno))));
    }
    lender() = std::make_unique<PriorityLender>();
    if (!kit.makeThreadRealtime(quint64(lender()->tid()), priority, &error))
        return refused(error);
    if (!realTimePolicy(sched_getscheduler(lender()->tid())))
        return refused(QStringLiteral("the thread did not become real-time"));
    mode.realTime = true;
    mode.rtkit = true;
    mode.priority = priority;
    mode.reason = QStringLiteral("SCHED_RR %1, rtkit").arg(priority);
    return mode;
}

TimingMode probe() {
    TimingMode mode;
    if (qEnvironmentVariable("VELUMOR_REALTIME") == QLatin1String("0")) {
        mode.reason = QStringLiteral("real-time turned off by VELUMOR_REALTIME=0");
        return mode;
    }
    int priority = kPriority;
    // Without the capability a raised RLIMIT_RTPRIO caps the priority.
    rlimit limit{};
    if (geteuid() != 0 && getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur > 0 &&
        limit.rlim_cur < rlim_t(priority))
        priority = int(limit.rlim_cur);
    int oldPolicy = SCHED_OTHER;
    sched_param oldParam{};
    pthread_getschedparam(pthread_self(), &oldPolicy, &oldParam);
    if (!setPolicy(SCHED_FIFO, priority)) {
        const int error = errno;
        mode.reason = QStringLiteral("real-time not permitted: %1; needs root, CAP_SYS_NICE, "
                                     "RLIMIT_RTPRIO or rtkit")
                          .arg(QString::fromLocal8Bit(std::strerror(error)));
        if (const std::unique_ptr<RealtimeKit> kit = rtkit::systemKit())
            return probeRtkit(*kit, mode.reason);
        return mode;
    }
    pthread_setschedparam(pthread_self(), oldPolicy, &oldParam);
    mode.realTime = true;
    mode.priority = priority;
    mode.reason = permittedBy(priority);
    return mode;
}

bool raise(const TimingMode& mode) {
    if (!mode.realTime)
        return false;
    if (mode.rtkit) {
        if (!lender())
            return false;
        lender()->hold();
        return true;
    }
    return setPolicy(SCHED_FIFO, mode.priority);
}

void lower() {
    if (lender())
        lender()->release();
    setPolicy(SCHED_OTHER, 0);
}

bool isRaised() {
    int policy = SCHED_OTHER;
    sched_param param{};
    pthread_getschedparam(pthread_self(), &policy, &param);
    return realTimePolicy(policy) || lentTo();
}

std::function<void(bool)> onTimeHook(const TimingMode& mode) {
    return [mode](bool on) {
        if (on)
            raise(mode);
        else
            lower();
    };
}

} // namespace realtime

#ifndef VELUMOR_HAVE_QTDBUS
namespace rtkit {
std::unique_ptr<RealtimeKit> systemKit() {
    return nullptr;
}
} // namespace rtkit
#endif
