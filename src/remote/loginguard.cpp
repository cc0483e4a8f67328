#include "remote/loginguard.h"

#include <algorithm>
#include <utility>

qint64 LoginGuard::waitAfter(int failures) const {
    if (failures < kFreeFailures)
        return 0;
    const int doublings = std::min(failures - kFreeFailures, 30);
    return std::min(m_firstWait << doublings, m_maxWait);
}

void LoginGuard::setWaitsForTesting(qint64 firstMs, qint64 maxMs) {
    m_firstWait = firstMs;
    m_maxWait = maxMs;
}

const LoginGuard::Peer* LoginGuard::find(const QString& peer, qint64 now) const {
    const auto it = m_peers.constFind(peer);
    if (it == m_peers.constEnd() || now - it->lastSeen >= kForgetAfterMs)
        return nullptr;
    return &*it;
}

LoginGuard::Peer& LoginGuard::touch(const QString& peer, qint64 now) {
    auto it = m_peers.find(peer);
    if (it != m_peers.end() && now - it->lastSeen >= kForgetAfterMs) {
        m_peers.erase(it);
        it = m_peers.end();
    }
    if (it == m_peers.end()) {
        if (m_peers.size() >= kMaxPeers)
            forgetQuiet(now);
        it = m_peers.insert(peer, Peer{});
    }
    it->lastSeen = now;
    return *it;
}

void LoginGuard::forgetQuiet(qint64 now) {
    for (auto it = m_peers.begin(); it != m_peers.end();) {
        if (now - it->lastSeen >= kForgetAfterMs)
            it = m_peers.erase(it);
        else
            ++it;
    }
    if (m_peers.size() < kMaxPeers)
        return;
    // Still full: the peer seen longest ago goes, failures and all.
    auto oldest =
        std::min_element(m_peers.begin(), m_peers.end(),
                         [](const Peer& a, const Peer& b) { return a.lastSeen < b.lastSeen; });
    m_peers.erase(oldest);
}

qint64 LoginGuard::refusedFor(const QString& peer, qint64 now) const {
    const Peer* p = find(peer, now);
    return p ? std::max<qint64>(0, p->refusedUntil - now) : 0;
}

bool LoginGuard::noteRefused(const QString& peer, qint64 now) {
    // Refusals do not prolong the wait: a real client behind the same address gets in
    // once the attacker stops.
    Peer& p = touch(peer, now);
    if (!p.refusalTold) {
        p.refusalTold = true;
        return true;
    }
    ++p.refusedCount;
    return false;
}

int LoginGuard::takeRefusedCount(const QString& peer) {
    const auto it = m_peers.find(peer);
    if (it == m_peers.end())
        return 0;
    return std::exchange(it->refusedCount, 0);
}

namespace {
// A few checks at once (a client that reconnects at once is not held up), then one per
// spacing: next is when the bucket would be empty again.
constexpr qint64 kTolerance = (LoginGuard::kCheckBurst - 1) * LoginGuard::kCheckSpacingMs;
qint64 bucketWait(qint64 next, qint64 now, qint64 tolerance = kTolerance) {
    return std::max<qint64>(0, next - tolerance - now);
}
void bucketTake(qint64& next, qint64 at) {
    next = std::max(next, at) + LoginGuard::kCheckSpacingMs;
}
} // namespace

qint64 LoginGuard::bookCheck(const QString& peer, qint64 now) {
    Peer& p = touch(peer, now);
    const qint64 wait = bucketWait(p.nextCheck, now);
    bucketTake(p.nextCheck, now + wait);
    return wait;
}

qint64 LoginGuard::checkWait(const QString& peer, qint64 now) const {
    const Peer* p = find(peer, now);
    return p ? bucketWait(p->nextCheck, now) : 0;
}

qint64 LoginGuard::totalCheckWait(qint64 now) const {
    // No burst for all sources together: never more than the rate in any second.
    return bucketWait(m_totalNextCheck, now, 0);
}

void LoginGuard::takeCheck(const QString& peer, qint64 now) {
    bucketTake(touch(peer, now).nextCheck, now);
    bucketTake(m_totalNextCheck, now);
}

void LoginGuard::failed(const QString& peer, qint64 now) {
    Peer& p = touch(peer, now);
    ++p.failures;
    p.refusedUntil = now + waitAfter(p.failures);
    p.refusalTold = false;
}

void LoginGuard::succeeded(const QString& peer) {
    const auto it = m_peers.find(peer);
    if (it == m_peers.end())
        return;
    it->failures = 0;
    it->refusedUntil = 0;
    it->refusalTold = false;
}

int LoginGuard::failures(const QString& peer, qint64 now) const {
    const Peer* p = find(peer, now);
    return p ? p->failures : 0;
}
