/*
 * Keeps the list of connections that have not logged in. On each new connection it decides whether
 * the connection is taken and which older ones are dropped to make room. admit applies the
 * per-address, per-block, start and full limits in that order, evicting through leastWorth
 * wherever a limit allows it. offered and checking move an entry through its login, and remove
 * drops it. overdue, nextDeadline and nextCheck let the caller drive its timers and the
 * password-check queue over the same entries.
 */
#include "remote/admission.h"

#include <algorithm>
#include <tuple>

QString Admission::blockOf(const QHostAddress& peer) const {
    bool v4 = false;
    const quint32 ip4 = peer.toIPv4Address(&v4);
    if (v4) {
        const int prefix = std::clamp(m_limits.ipv4Prefix, 0, 32);
        const QHostAddress address(ip4);
        if (prefix == 32)
            return address.toString();
        // Example: a prefix of 24 gives mask 0xFFFFFF00, which clears the last octet. Prefix 0 is
        // handled apart because shifting a 32-bit value by 32 is undefined.
        const quint32 mask = prefix == 0 ? 0 : ~quint32(0) << (32 - prefix);
        return QStringLiteral("%1/%2").arg(QHostAddress(ip4 & mask).toString()).arg(prefix);
    }
    const int prefix = std::clamp(m_limits.ipv6Prefix, 0, 128);
    if (prefix == 128)
        return peer.toString();
    Q_IPV6ADDR bytes = peer.toIPv6Address();
    // Each bit from the prefix onward is cleared; with prefix 64, bytes 8 to 15 become zero.
    for (int bit = prefix; bit < 128; ++bit)
        bytes[bit / 8] &= quint8(~(0x80u >> (bit % 8)));
    return QStringLiteral("%1/%2").arg(QHostAddress(bytes).toString()).arg(prefix);
}

QString Admission::blockOf(Id id) const {
    for (const Entry& e : m_entries)
        if (e.id == id)
            return e.block;
    // An empty string means the id is not kept.
    return QString();
}

int Admission::countFrom(const QHostAddress& peer) const {
    return int(std::count_if(m_entries.begin(), m_entries.end(),
                             [&peer](const Entry& e) { return e.address.isEqual(peer); }));
}

const Admission::Entry* Admission::leastWorth(const std::function<bool(const Entry&)>& among,
                                              const Penalty& penalty) const {
    const Entry* worst = nullptr;
    // Silent before waiting for a check, penalised before clean, oldest first.
    auto rank = [&penalty](const Entry& e) {
        // Tuples compare left to right. false (silent) sorts before true, a higher penalty gives a
        // smaller negative number, and the earlier acceptedAt wins a tie.
        return std::make_tuple(e.offeredAt >= 0, -penalty(e.block), e.acceptedAt);
    };
    for (const Entry& e : m_entries) {
        // A connection whose password is being checked is never chosen to give way.
        if (e.checking || !among(e))
            continue;
        if (!worst || rank(e) < rank(*worst))
            worst = &e;
    }
    return worst;
}

Admission::Decision Admission::admit(Id id, const QHostAddress& peer, qint64 now,
                                     const Penalty& penalty) {
    Decision decision;
    const QString block = blockOf(peer);
    const bool penalised = penalty(block) > 0;
    // give removes the least worthy candidate and records its id. It returns false when no
    // candidate is left, for example when all of them are being checked, and that refuses the
    // newcomer.
    const auto give = [this, &decision, &penalty](const std::function<bool(const Entry&)>& among) {
        const Entry* e = leastWorth(among, penalty);
        if (!e)
            return false;
        decision.givesWay << e->id;
        erase(e->id);
        return true;
    };
    // A source crowds out only its own connections.
    bool refused = false;
    // Example with perAddress 3: a fourth connection from one address evicts the least worthy of
    // the three, or is refused if all three are being checked.
    if (countFrom(peer) >= m_limits.perAddress)
        refused = !give([&peer](const Entry& e) { return e.address.isEqual(peer); });
    const auto fromBlock = [&block](const Entry& e) { return e.block == block; };
    if (!refused &&
        std::count_if(m_entries.begin(), m_entries.end(), fromBlock) >= m_limits.perBlock)
        refused = !give(fromBlock);
    // Between start and full, a penalised block is refused outright and nobody is evicted.
    if (!refused && count() >= m_limits.start && penalised)
        refused = true; // busy: a guessing source waits until it is quiet
    // At full, any entry may give way, so admitting one more does not raise the total.
    if (!refused && count() >= m_limits.full)
        refused = !give([](const Entry&) { return true; });
    if (refused) {
        decision.verdict = Verdict::RefusedBusy;
        return decision;
    }
    // Appended at the end, which keeps arrival order, with offeredAt -1 (silent) and checking
    // false.
    m_entries.push_back(Entry{id, peer, block, now});
    return decision;
}

void Admission::offered(Id id, qint64 now) {
    for (Entry& e : m_entries)
        if (e.id == id && e.offeredAt < 0)
            e.offeredAt = now;
}

void Admission::checking(Id id) {
    for (Entry& e : m_entries)
        if (e.id == id)
            e.checking = true;
}

void Admission::erase(Id id) {
    m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(),
                                   [id](const Entry& e) { return e.id == id; }),
                    m_entries.end());
}

void Admission::remove(Id id) {
    erase(id);
}

bool Admission::contains(Id id) const {
    return std::any_of(m_entries.begin(), m_entries.end(),
                       [id](const Entry& e) { return e.id == id; });
}

QList<Admission::Id> Admission::overdue(qint64 now) const {
    QList<Id> due;
    for (const Entry& e : m_entries) {
        if (e.checking)
            continue;
        // Example with the defaults: accepted at 1000 and still silent, it is due at 7000; offered
        // at 4000, it is due at 14000.
        const qint64 at = e.offeredAt < 0 ? e.acceptedAt + m_limits.loginDeadlineMs
                                          : e.offeredAt + m_limits.checkWaitMs;
        if (now >= at)
            due << e.id;
    }
    return due;
}

qint64 Admission::nextDeadline() const {
    qint64 next = -1;
    for (const Entry& e : m_entries) {
        if (e.checking)
            continue;
        // The same deadline as in overdue, so a timer set to the returned time finds at least that
        // entry due.
        const qint64 at = e.offeredAt < 0 ? e.acceptedAt + m_limits.loginDeadlineMs
                                          : e.offeredAt + m_limits.checkWaitMs;
        if (next < 0 || at < next)
            next = at;
    }
    return next;
}

Admission::Id Admission::nextCheck(const Penalty& penalty,
                                   const std::function<bool(const QString&)>& ready) const {
    const Entry* best = nullptr;
    auto rank = [&penalty](const Entry& e) {
        // Smallest penalty first, then the earliest offer. Entries not yet offered, already
        // checking, or whose block is not ready are skipped.
        return std::make_tuple(penalty(e.block), e.offeredAt);
    };
    for (const Entry& e : m_entries) {
        if (e.checking || e.offeredAt < 0 || !ready(e.block))
            continue;
        if (!best || rank(e) < rank(*best))
            best = &e;
    }
    // Id is unsigned, so -1 becomes the largest quint64 value.
    return best ? best->id : Id(-1);
}
