#pragma once

#include <QString>
#include <functional>

class RealtimeKit;

// Real-time scheduling for the moments that must be on time (a script's wait and the
// line that ends it), where the system permits it: root, CAP_SYS_NICE, or RLIMIT_RTPRIO
// (limits.conf, systemd's LimitRTPRIO=), or the desktop's rtkit. Elsewhere everything runs
// as before.
struct TimingMode {
    bool realTime = false;
    int priority = 0;   // SCHED_FIFO priority taken for a wait
    bool rtkit = false; // lent by a thread rtkit made real-time (priority inheritance)
    QString reason;     // what permits it, or why it is not permitted
    // "Timing: real-time (...)" or "Timing: normal (...)", for the status bar and tools.
    QString statusText() const;
};

namespace realtime {

// SCHED_FIFO priority asked for: above every normal process, below the kernel's own
// threads and audio servers.
constexpr int kPriority = 10;

// CPU time a thread may spend at real-time priority lent through rtkit before the loan
// ends, well within the RLIMIT_RTTIME rtkit demands (its RTTimeUSecMax), past which the
// kernel would signal the process. The lender ends the loan as soon as it gets a CPU; only
// where every other CPU is held by real-time work can the loan last until the thread
// blocks.
constexpr int kRtkitCpuBoundMs = 50;

// What this process may do, found by trying on the calling thread and going back; where
// SCHED_FIFO is not permitted, rtkit on the system bus is asked.
// VELUMOR_REALTIME=0 in the environment turns it off (a measurement without it).
TimingMode probe();

// The rtkit way alone: rtkit makes one waiting thread of this process real-time, once;
// raise() then has that thread wait on a priority-inheritance mutex the raised thread
// holds, which lends the raised thread its priority until lower() or until it has used
// kRtkitCpuBoundMs of CPU. RLIMIT_RTTIME is set within rtkit's RTTimeUSecMax first, as
// rtkit demands. notPermitted: why SCHED_FIFO could not be taken directly.
TimingMode probeRtkit(RealtimeKit& kit, const QString& notPermitted);

// The calling thread to mode.priority under SCHED_FIFO (true when it took), and back
// to normal scheduling.
bool raise(const TimingMode& mode);
void lower();

// For ScriptInterpreter::setOnTimeHook: raise while on, lower after.
std::function<void(bool)> onTimeHook(const TimingMode& mode);
// Whether the calling thread runs at a real-time priority now (its own policy or a
// priority lent to it).
bool isRaised();

} // namespace realtime
