/*
 * Finds out whether the calling thread may run under SCHED_FIFO, and switches threads there and
 * back. probe tries the policy once, then restores the thread's previous policy. It records in a
 * TimingMode the priority it could get and what permits it, or the error text. raise and lower
 * then switch the calling thread on demand, and onTimeHook wraps both in one on/off callback.
 * Every call acts only on the thread that makes it, so raise must run on the thread that has to be
 * on time.
 */
#include "platform/realtime.h"

#include <QByteArray>
#include <cerrno>
#include <cstring>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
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
    // pthread_setschedparam returns 0 on success, which is the only case reported as true.
    return pthread_setschedparam(pthread_self(), policy, &param) == 0;
}

// Which of the permissions is there, for the message.
QString permittedBy(int priority) {
    // Root is checked first, then an RLIMIT_RTPRIO soft limit at least as high as the priority.
    // When neither holds, the permission is taken to be CAP_SYS_NICE, since the trial already
    // succeeded.
    if (geteuid() == 0)
        return QStringLiteral("SCHED_FIFO %1, root").arg(priority);
    rlimit limit{};
    if (getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur >= rlim_t(priority))
        return QStringLiteral("SCHED_FIFO %1, RLIMIT_RTPRIO %2")
            .arg(priority)
            .arg(qulonglong(limit.rlim_cur));
    return QStringLiteral("SCHED_FIFO %1, CAP_SYS_NICE").arg(priority);
}

} // namespace

TimingMode probe() {
    TimingMode mode;
    if (qEnvironmentVariable("VELUMOR_REALTIME") == QLatin1String("0")) {
        mode.reason = QStringLiteral("real-time turned off by VELUMOR_REALTIME=0");
        return mode;
    }
    int priority = kPriority;
    // Without the capability a raised RLIMIT_RTPRIO caps the priority.
    rlimit limit{};
    // Example: with RLIMIT_RTPRIO at 5 the priority drops to 5. A limit of 0 or 20 leaves it at
    // 10, and root ignores the limit altogether.
    if (geteuid() != 0 && getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur > 0 &&
        limit.rlim_cur < rlim_t(priority))
        priority = int(limit.rlim_cur);
    // The current policy is saved so the trial can be undone, leaving the thread as probe found
    // it.
    int oldPolicy = SCHED_OTHER;
    sched_param oldParam{};
    pthread_getschedparam(pthread_self(), &oldPolicy, &oldParam);
    if (!setPolicy(SCHED_FIFO, priority)) {
        const int error = errno;
        mode.reason = QStringLiteral("real-time not permitted: %1; needs root, CAP_SYS_NICE or "
                                     "RLIMIT_RTPRIO")
                          .arg(QString::fromLocal8Bit(std::strerror(error)));
        return mode;
    }
    // The result of restoring is not checked; realTime is set only because the trial itself
    // succeeded.
    pthread_setschedparam(pthread_self(), oldPolicy, &oldParam);
    mode.realTime = true;
    mode.priority = priority;
    mode.reason = permittedBy(priority);
    return mode;
}

bool raise(const TimingMode& mode) {
    return mode.realTime && setPolicy(SCHED_FIFO, mode.priority);
}

void lower() {
    // SCHED_OTHER takes priority 0; a failure here is ignored.
    setPolicy(SCHED_OTHER, 0);
}

bool isRaised() {
    int policy = SCHED_OTHER;
    sched_param param{};
    pthread_getschedparam(pthread_self(), &policy, &param);
    // SCHED_RR also counts as raised, although raise only ever sets SCHED_FIFO.
    return policy == SCHED_FIFO || policy == SCHED_RR;
}

std::function<void(bool)> onTimeHook(const TimingMode& mode) {
    // The mode is captured by value, so the hook stays usable after the caller's TimingMode is
    // gone.
    return [mode](bool on) {
        if (on)
            raise(mode);
        else
            lower();
    };
}

} // namespace realtime
