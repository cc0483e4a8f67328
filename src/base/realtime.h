#pragma once

#include <QString>
#include <memory>

class RealtimeKit;

// Real-time scheduling for a dedicated timing thread (a script's waits and the writes
// between them), where the system permits it: root, CAP_SYS_NICE, or RLIMIT_RTPRIO
// (limits.conf, systemd's LimitRTPRIO=), or the desktop's rtkit. Elsewhere the thread runs
// at normal priority. The GUI thread is never raised.
struct TimingMode {
    bool realTime = false;
    int priority = 0;      // real-time priority the timing thread takes
    bool rtkit = false;    // granted by rtkit (SCHED_RR) rather than taken (SCHED_FIFO)
    qint64 rttimeUSec = 0; // rtkit: the RLIMIT_RTTIME it demands at most
    QString reason;        // what permits it, or why it is not permitted
    // "Timing: real-time (...)" or "Timing: normal (...)", for the status bar and tools.
    QString statusText() const;
};

// The system calls behind raising a thread; tests hand in their own, so both ways run
// unprivileged.
class Scheduling {
public:
    virtual ~Scheduling() = default;
    // RLIMIT_RTTIME of the process, soft and hard, at most microseconds.
    virtual bool limitRealtimeCpu(qint64 microseconds, QString* error) = 0;
    // The calling thread under SCHED_FIFO at priority.
    virtual bool takeFifo(int priority, QString* error) = 0;
    // rtkit asked to put the calling thread under SCHED_RR at priority.
    virtual bool askRtkit(int priority, QString* error) = 0;
};

namespace realtime {

// SCHED_FIFO priority asked for: above every normal process, below the kernel's own
// threads and audio servers.
constexpr int kPriority = 10;

// RLIMIT_RTTIME (soft and hard) wherever real-time is taken: CPU time a real-time thread
// may use without blocking before the kernel ends the process, so a runaway cannot hold
// the desktop. A timing thread blocks at every wait and hands long busy stretches back to
// normal priority, far within it. rtkit's own bound (RTTimeUSecMax) is used where lower.
constexpr qint64 kRealtimeCpuBoundUs = 200000;

// What this process may do, found by trying on the calling thread and going back; where
// SCHED_FIFO is not permitted, rtkit on the system bus is asked (once, for a short-lived
// thread). VELUMOR_REALTIME=0 in the environment turns it off (a measurement without it).
TimingMode probe();

// The rtkit way alone: RLIMIT_RTTIME within rtkit's RTTimeUSecMax first, as rtkit demands,
// then one short-lived thread is granted to see that rtkit grants. notPermitted: why
// SCHED_FIFO could not be taken directly.
TimingMode probeRtkit(RealtimeKit& kit, const QString& notPermitted);

// The scheduling facility of this system; rtkit on the system bus when asked for it.
Scheduling& systemScheduling();

// Raises the calling thread, a dedicated timing thread, for the rest of its life: the
// RLIMIT_RTTIME bound first, then SCHED_FIFO or rtkit's grant as mode says. False (the
// thread stays at normal priority) where mode is not real-time or a step is refused.
bool raiseTimingThread(const TimingMode& mode, Scheduling& scheduling, QString* error = nullptr);

// Whether the calling thread runs under a real-time policy now.
bool isRaised();

} // namespace realtime
