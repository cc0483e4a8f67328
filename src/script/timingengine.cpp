#include "script/timingengine.h"

#include "hw/port.h"

TimingEngine::TimingEngine(QObject* context, std::function<void(const Report&)> deliver,
                           TimingMode mode, Scheduling* scheduling)
    : m_context(context), m_deliver(std::move(deliver)), m_mode(std::move(mode)),
      m_scheduling(scheduling) {}

TimingEngine::~TimingEngine() {
    finish();
}

void TimingEngine::setMode(const TimingMode& mode, Scheduling* scheduling) {
    if (m_thread.joinable())
        return;
    m_mode = mode;
    m_scheduling = scheduling;
}

void TimingEngine::run(Stretch stretch) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_next = std::move(stretch);
        m_pending = true;
        m_cancel = false;
        m_handBack = false;
        m_quit = false;
    }
    if (!m_thread.joinable())
        m_thread = std::thread([this] { work(); });
    else
        m_wake.notify_all();
}

void TimingEngine::handBack() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_handBack = true;
    }
    m_wake.notify_all();
}

void TimingEngine::cancel() {
    // The worker holds the lock except while it waits, so once this has it no write is
    // under way, and the flag is seen before the next.
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_cancel = true;
        m_pending = false;
    }
    m_wake.notify_all();
}

void TimingEngine::finish() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_cancel = true;
        m_pending = false;
        m_quit = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    m_raised.store(false);
}

void TimingEngine::post(const Report& report) {
    QMetaObject::invokeMethod(
        m_context, [this, report] { m_deliver(report); }, Qt::QueuedConnection);
}

// The worker thread.
void TimingEngine::work() {
    // Raised once for the thread's life; only a run with waits starts the thread.
    if (m_scheduling && m_mode.realTime)
        m_raised.store(realtime::raiseTimingThread(m_mode, *m_scheduling));
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        m_wake.wait(lock, [this] { return m_quit || m_pending; });
        if (m_quit)
            return;
        m_pending = false;
        Stretch stretch = std::move(m_next);
        carryOut(stretch, lock);
    }
}

// Holds the lock throughout except inside the waits.
void TimingEngine::carryOut(Stretch& stretch, std::unique_lock<std::mutex>& lock) {
    using Clock = std::chrono::steady_clock;
    Clock::time_point mark = stretch.start; // the previous write, or the previous deadline
    const int count = int(stretch.steps.size());
    for (int i = 0; i < count; ++i) {
        if (m_cancel)
            return; // the pass is abandoned: nothing more to say
        if (m_handBack && i > 0) {
            post({Report::Kind::Ended, stretch.pass, i, 0, 0, mark});
            return;
        }
        const Step& step = stretch.steps[size_t(i)];
        post({Report::Kind::Begun, stretch.pass, i, 0, Port::processMicroseconds(), {}});
        switch (step.kind) {
        case Step::Kind::Line:
            break;
        case Step::Kind::Write: {
            stretch.port->writeRegister(stretch.address, step.byte);
            mark = Clock::now();
            const quint8 readBack = stretch.port->readRegister(stretch.address);
            post({Report::Kind::Written, stretch.pass, i, readBack, 0, {}});
            break;
        }
        case Step::Kind::Wait: {
            const Clock::time_point deadline = mark + std::chrono::milliseconds(step.waitMs);
            // An absolute deadline on the monotonic clock; cancel() wakes it at once.
            while (!m_cancel && !m_quit) {
                if (m_wake.wait_until(lock, deadline) == std::cv_status::timeout)
                    break;
            }
            if (m_cancel || m_quit)
                return;
            mark = deadline;
            break;
        }
        }
    }
    post({Report::Kind::Ended, stretch.pass, count, 0, 0, mark});
}
