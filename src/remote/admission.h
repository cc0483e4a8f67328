#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>
#include <functional>
#include <vector>

// The server's connections that have not logged in yet: how many it keeps, in total and
// per source, which one gives way to a newcomer, and which are overdue. In the manner of
// OpenSSH's MaxStartups and per-source penalties: up to `start` anyone is taken; beyond
// it a source with failed logins is refused; at `full` the connection that matters least
// gives way to the newcomer (a silent one before one that offered a password, a
// penalised source before a clean one, the oldest first). A source is the network block
// of the peer's address (IPv4 /32 and IPv6 /64 unless set otherwise). Pure: no sockets,
// times in milliseconds on the caller's steady clock.
class Admission {
public:
    struct Limits {
        int start = 10;
        int full = 30;
        int perAddress = 3;
        int perBlock = 6;
        int ipv4Prefix = 32;
        int ipv6Prefix = 64;
        // Without a password by then, a connection is dropped. The client program offers
        // its password 3 s after connecting.
        qint64 loginDeadlineMs = 6000;
        // A password that has waited this long for its check is dropped with its
        // connection: a queue of guesses cannot grow without end.
        qint64 checkWaitMs = 10000;
    };
    using Id = quint64;
    // Failed logins that still count for a source block.
    using Penalty = std::function<int(const QString& block)>;

    enum class Verdict { Admitted, RefusedBusy };
    struct Decision {
        Verdict verdict = Verdict::Admitted;
        QList<Id> givesWay; // to be closed for the newcomer
    };

    Admission() = default;
    explicit Admission(const Limits& limits) : m_limits(limits) {}
    const Limits& limits() const { return m_limits; }
    void setLimits(const Limits& limits) { m_limits = limits; }

    // A new connection. On Admitted it is kept (remove it when it ends); givesWay are
    // removed already.
    Decision admit(Id id, const QHostAddress& peer, qint64 now, const Penalty& penalty);
    // It sent a password: no longer silent.
    void offered(Id id, qint64 now);
    // Its password is being checked: it is not given way for another.
    void checking(Id id);
    void remove(Id id);
    bool contains(Id id) const;

    // Connections past their deadline: silent too long, or waiting too long for a check.
    QList<Id> overdue(qint64 now) const;
    // When the next one falls due (-1: none).
    qint64 nextDeadline() const;
    // The password to check next: the waiting connection of the least penalised source,
    // the earliest offered first, among those ready (a source's own spacing); -1: none.
    Id nextCheck(const Penalty& penalty, const std::function<bool(const QString&)>& ready) const;

    int count() const { return int(m_entries.size()); }
    int countFrom(const QHostAddress& peer) const;
    // The block that penalties and per-source limits count for: the address itself for a
    // full-length prefix ("127.0.0.2"), otherwise "2001:db8::/64".
    QString blockOf(const QHostAddress& peer) const;
    QString blockOf(Id id) const;

private:
    struct Entry {
        Id id;
        QHostAddress address;
        QString block;
        qint64 acceptedAt;
        qint64 offeredAt = -1;
        bool checking = false;
    };
    // Which of candidates gives way: the one that matters least.
    const Entry* leastWorth(const std::function<bool(const Entry&)>& among,
                            const Penalty& penalty) const;
    void erase(Id id);

    Limits m_limits;
    std::vector<Entry> m_entries; // in order of arrival
};
