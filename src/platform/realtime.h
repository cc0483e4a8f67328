#pragma once

#include <QString>
#include <functional>

// Real-time scheduling for the moments that must be on time (a script's wait and the
// line that ends it), where the system permits it: root, CAP_SYS_NICE, or RLIMIT_RTPRIO
// (limits.conf, systemd's LimitRTPRIO=). Elsewhere everything runs as before.
struct TimingMode {
    bool realTime = false;
    int priority = 0; // SCHED_FIFO priority taken for a wait
    QString reason;   // what permits it, or why it is not permitted
    // "Timing: real-time (...)" or "Timing: normal (...)", for the status bar and tools.
    QString statusText() const;
};

namespace realtime {

// SCHED_FIFO priority asked for: above every normal process, below the kernel's own
// threads and audio servers.
constexpr int kPriority = 10;

// What this process may do, found by trying on the calling thread and going back.
// VELUMOR_REALTIME=0 in the environment turns it off (a measurement without it).
TimingMode probe();

// The calling thread to mode.priority under SCHED_FIFO (true when it took), and back
// to normal scheduling.
bool raise(const TimingMode& mode);
void lower();

// For ScriptInterpreter::setOnTimeHook: raise while on, lower after.
std::function<void(bool)> onTimeHook(const TimingMode& mode);
// Whether the calling thread is under a real-time policy now.
bool isRaised();

} // namespace realtime
