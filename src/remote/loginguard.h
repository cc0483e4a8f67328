#pragma once

#include <QHash>
#include <QString>

// Failed logins per peer address. After a few, that address is refused for a while,
// twice as long after each further failure up to a cap; a quiet period forgets it. One
// address's failures never slow another. Password checks of one address are also
// spaced, so none runs more than kChecksPerSecond of them, sustained. Times are milliseconds on
// any steady clock the caller keeps.
class LoginGuard {
public:
    static constexpr int kFreeFailures = 3;
    static constexpr qint64 kFirstWaitMs = 1000;
    static constexpr qint64 kMaxWaitMs = 30000;
    static constexpr qint64 kForgetAfterMs = 10 * 60 * 1000;
    static constexpr int kChecksPerSecond = 5;
    static constexpr qint64 kCheckSpacingMs = 1000 / kChecksPerSecond;
    static constexpr int kCheckBurst = 5; // checks at once before the spacing applies
    // Addresses remembered at most: a crowd of addresses cannot fill the memory.
    static constexpr int kMaxPeers = 4096;

    // How long peer is still refused (0: it may log in now).
    qint64 refusedFor(const QString& peer, qint64 now) const;
    // A connection of a refused peer was closed: true when it is the first of its wait,
    // so the log tells it; the others are counted (takeRefusedCount).
    bool noteRefused(const QString& peer, qint64 now);
    // Refused connections of peer not yet told, reset by the call.
    int takeRefusedCount(const QString& peer);
    // Books the next password check of peer: how long it must wait to keep the spacing.
    qint64 bookCheck(const QString& peer, qint64 now);
    // How long peer's next check must still wait for its own spacing (0: it may run).
    qint64 checkWait(const QString& peer, qint64 now) const;
    // Every source together is held to the same rate, without the burst: a crowd of
    // addresses guesses no faster than one. How long any next check must wait; takeCheck books one
    // for peer that runs now.
    qint64 totalCheckWait(qint64 now) const;
    void takeCheck(const QString& peer, qint64 now);
    void failed(const QString& peer, qint64 now);
    void succeeded(const QString& peer);
    // Failed logins of peer that still count.
    int failures(const QString& peer, qint64 now) const;

    // The wait after the given number of failures.
    qint64 waitAfter(int failures) const;

    // Tests only: a shorter first wait and cap.
    void setWaitsForTesting(qint64 firstMs, qint64 maxMs);

private:
    struct Peer {
        int failures = 0;
        qint64 refusedUntil = 0;
        qint64 nextCheck = 0;
        qint64 lastSeen = 0;
        int refusedCount = 0;
        bool refusalTold = false;
    };
    const Peer* find(const QString& peer, qint64 now) const;
    Peer& touch(const QString& peer, qint64 now);
    void forgetQuiet(qint64 now);

    QHash<QString, Peer> m_peers;
    qint64 m_totalNextCheck = 0;
    qint64 m_firstWait = kFirstWaitMs;
    qint64 m_maxWait = kMaxWaitMs;
};
