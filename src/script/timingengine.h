#pragma once

#include "base/realtime.h"

#include <QObject>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class Port;

// The timed part of a script's pass, carried out on a thread of its own: the waits and the
// port writes between them. The interpreter plans a stretch of steps on the GUI thread
// (up to the next line that needs the rest of the program) and hands it over; the engine
// writes at absolute deadlines on the monotonic clock, each wait counted from the write
// before it, so a pulse is as wide as its wait wherever the rest of the program is.
//
// Threads: the engine object belongs to the thread that made it (the GUI thread); run(),
// handBack(), cancel() and finish() are called there. Its worker thread is started by the
// first run() and raised once (real-time where mode permits) for its life; finish() ends
// it. Everything the two share is under m_lock; reports travel to the owner's thread as
// queued calls on the context object, in the order they happened.
class TimingEngine {
public:
    struct Step {
        enum class Kind { Line, Write, Wait };
        Kind kind = Kind::Line;
        quint8 byte = 0; // Write: the data byte
        int waitMs = 0;  // Wait
    };
    struct Stretch {
        quint64 pass = 0;
        Port* port = nullptr;
        quint16 address = 0;                         // the data register
        std::chrono::steady_clock::time_point start; // the first wait counts from here
        std::vector<Step> steps;
    };
    struct Report {
        enum class Kind {
            Begun,   // step index begins
            Written, // step index wrote; readBack is what the register reads now
            Ended    // the stretch ended before step index (all done: steps.size())
        };
        Kind kind = Kind::Begun;
        quint64 pass = 0;
        int index = 0;
        quint8 readBack = 0;
        qint64 us = 0; // Begun: when, on the port's time line (Port::processMicroseconds)
        // Ended: the last write or the end of the last wait, whence a wait that follows counts.
        std::chrono::steady_clock::time_point mark;
    };

    // deliver: called on context's thread for every report, in order.
    TimingEngine(QObject* context, std::function<void(const Report&)> deliver,
                 TimingMode mode = TimingMode(), Scheduling* scheduling = nullptr);
    ~TimingEngine();
    TimingEngine(const TimingEngine&) = delete;
    TimingEngine& operator=(const TimingEngine&) = delete;

    void setMode(const TimingMode& mode, Scheduling* scheduling); // before the thread starts

    // Starts the stretch (the thread first, if it is not running). One at a time: the
    // owner waits for its Ended report before the next.
    void run(Stretch stretch);
    // End the stretch at the next step boundary, reporting where (a wait goes on to its end).
    void handBack();
    // Abandon the stretch at once, a wait included. On return no further write comes.
    void cancel();
    // cancel(), and the thread ends (the run is over).
    void finish();

    // Whether the worker thread took real-time (known once it runs; for tests and the bench).
    bool raised() const { return m_raised.load(); }
    bool threadRunning() const { return m_thread.joinable(); }

private:
    void work();
    void carryOut(Stretch& stretch, std::unique_lock<std::mutex>& lock);
    void post(const Report& report);

    QObject* m_context;
    std::function<void(const Report&)> m_deliver; // owner's thread only
    TimingMode m_mode;
    Scheduling* m_scheduling;
    std::thread m_thread;
    std::atomic<bool> m_raised{false};

    // Shared with the worker, under m_lock.
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_pending = false;
    Stretch m_next;
    bool m_cancel = false;
    bool m_handBack = false;
    bool m_quit = false;
};
