/*
 * Drives Admission, the policy that decides which incoming connections are kept, through scripted
 * event lists. The run helper maps short names to ids and feeds arrivals, password offers, checks,
 * clock moves, penalties and IPv4 block changes to one Admission. It then turns the give-way,
 * refusal and overdue lists into one string that each data row compares. Separate tests cover how
 * addresses map to block strings under various prefix lengths and which offered password nextCheck
 * picks.
 */
#include "remote/admission.h"

#include <QHash>
#include <QTest>

namespace {
// Small limits, so a few arrivals reach them.
Admission::Limits small() {
    // With these numbers a limit is reached by a third connection from one address, a fourth from
    // one block, a fifth overall, or a penalised third arrival, as the data rows show.
    Admission::Limits l;
    l.start = 2;
    l.full = 4;
    l.perAddress = 2;
    l.perBlock = 3;
    // A silent connection is due once 1000 ms have passed, while one that offered a password may
    // wait until 5000 ms.
    l.loginDeadlineMs = 1000;
    l.checkWaitMs = 5000;
    return l;
}

// Runs events on an Admission and tells what became of the connections:
//   "a 10.0.0.1"          connection a arrives from that address
//   "offer a" "check a"   a sent its password; its check runs
//   "at 1500"             the clock moves on
//   "penalise 10.0.0.9 2" failed logins that count for a block
//   "prefix4 24"          IPv4 block size
// Result, space separated in order: "gone:x" (gave way), "refused:x", then
// "overdue:x" for each one due at the last time.
QString run(const QStringList& events) {
    Admission::Limits limits = small();
    Admission admission(limits);
    QHash<QString, int> penalties;
    QHash<QString, Admission::Id> ids;
    QHash<Admission::Id, QString> names;
    qint64 now = 0;
    QStringList result;
    // This looks up the penalty by block string; a block never penalised counts 0, because
    // QHash::value returns a default-constructed int.
    const auto penalty = [&penalties](const QString& block) { return penalties.value(block); };
    for (const QString& event : events) {
        const QStringList w = event.split(QLatin1Char(' '));
        if (w[0] == QLatin1String("at")) {
            now = w[1].toLongLong();
        } else if (w[0] == QLatin1String("offer")) {
            admission.offered(ids.value(w[1]), now);
        } else if (w[0] == QLatin1String("check")) {
            admission.checking(ids.value(w[1]));
        } else if (w[0] == QLatin1String("penalise")) {
            penalties[w[1]] = w[2].toInt();
        } else if (w[0] == QLatin1String("prefix4")) {
            limits.ipv4Prefix = w[1].toInt();
            admission.setLimits(limits);
        } else {
            // Ids are handed out in arrival order from 0, so names[id] maps each decision back to
            // its script name.
            const Admission::Id id = Admission::Id(ids.size());
            ids[w[0]] = id;
            names[id] = w[0];
            const Admission::Decision d = admission.admit(id, QHostAddress(w[1]), now, penalty);
            // givesWay lists the connections dropped to make room for this arrival, and they are
            // reported before any refusal of the newcomer itself.
            for (const Admission::Id gone : d.givesWay)
                result << QStringLiteral("gone:") + names.value(gone);
            if (d.verdict != Admission::Verdict::Admitted)
                result << QStringLiteral("refused:") + w[0];
        }
    }
    // Overdue is asked only once, at the final clock value, after every event has run.
    for (const Admission::Id due : admission.overdue(now))
        result << QStringLiteral("overdue:") + names.value(due);
    return result.join(QLatin1Char(' '));
}
} // namespace

class TstAdmission : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void policy_data();
    void policy();
    void blocks_data();
    void blocks();
    void checkOrder();
};

void TstAdmission::policy_data() {
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QString>("outcome");
    QTest::newRow("below the limits all stay")
        << QStringList{"a 10.0.0.1", "b 10.0.0.2", "c 10.0.0.3"} << "";
    QTest::newRow("per address: its own oldest gives way")
        << QStringList{"x 10.0.0.9", "a 10.0.0.1", "b 10.0.0.1", "c 10.0.0.1"} << "gone:a";
    QTest::newRow("per block: IPv6 addresses of one /64 are one source")
        << QStringList{"a 2001:db8::1", "b 2001:db8::2", "c 2001:db8::3", "d 2001:db8::4"}
        << "gone:a";
    QTest::newRow("another /64 is another source")
        << QStringList{"a 2001:db8::1", "b 2001:db8::2", "c 2001:db8::3", "d 2001:db8:0:1::1"}
        << "";
    QTest::newRow("per block: IPv4 /24 when set")
        << QStringList{"prefix4 24", "a 10.0.0.1", "b 10.0.0.2", "c 10.0.0.3", "d 10.0.0.4"}
        << "gone:a";
    // b is the oldest connection without an offer; a, which is older still, is spared because it
    // offered a password.
    QTest::newRow("full: the oldest silent one gives way, one with a password stays")
        << QStringList{"a 10.0.0.1", "offer a",    "b 10.0.0.2",
                       "c 10.0.0.3", "d 10.0.0.4", "e 10.0.0.5"}
        << "gone:b";
    // p's block carries a penalty of 1, so p goes ahead of a, which arrived earlier.
    QTest::newRow("full: a penalised source before an older clean one")
        << QStringList{"a 10.0.0.1", "p 10.0.0.9", "penalise 10.0.0.9 1",
                       "b 10.0.0.2", "c 10.0.0.3", "d 10.0.0.4"}
        << "gone:p";
    // No connection can be dropped while its check runs, so the fifth arrival itself is refused.
    QTest::newRow("full: every one checking, the newcomer is refused")
        << QStringList{"a 10.0.0.1", "b 10.0.0.2", "c 10.0.0.3", "d 10.0.0.4", "check a",
                       "check b",    "check c",    "check d",    "e 10.0.0.5"}
        << "refused:e";
    QTest::newRow("beyond start a penalised source is refused")
        << QStringList{"penalise 10.0.0.9 1", "a 10.0.0.1", "b 10.0.0.2", "p 10.0.0.9"}
        << "refused:p";
    QTest::newRow("below start a penalised source is taken")
        << QStringList{"penalise 10.0.0.9 1", "a 10.0.0.1", "p 10.0.0.9"} << "";
    // At 1000, a (arrived at 0) has waited its full 1000 ms, while b (arrived at 500) has waited
    // only 500.
    QTest::newRow("deadline: silent ones are due")
        << QStringList{"a 10.0.0.1", "at 500", "b 10.0.0.2", "at 1000"} << "overdue:a";
    QTest::newRow("deadline: a password waits for its check longer")
        << QStringList{"a 10.0.0.1", "offer a", "b 10.0.0.2", "at 4999"} << "overdue:b";
    QTest::newRow("deadline: a password that waited too long is due")
        << QStringList{"a 10.0.0.1", "offer a", "at 5000"} << "overdue:a";
    QTest::newRow("deadline: a running check is never due")
        << QStringList{"a 10.0.0.1", "offer a", "check a", "at 60000"} << "";
}

void TstAdmission::policy() {
    QFETCH(QStringList, events);
    QTEST(run(events), "outcome");
}

void TstAdmission::blocks_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("prefix4");
    QTest::addColumn<int>("prefix6");
    QTest::addColumn<QString>("block");
    QTest::newRow("IPv4 /32 is the address") << "127.0.0.2" << 32 << 64 << "127.0.0.2";
    // An IPv4-mapped IPv6 address is treated as its IPv4 form, so the IPv4 prefix applies to it.
    QTest::newRow("IPv4 mapped in IPv6") << "::ffff:10.1.2.3" << 32 << 64 << "10.1.2.3";
    QTest::newRow("IPv4 /24") << "10.1.2.3" << 24 << 64 << "10.1.2.0/24";
    QTest::newRow("IPv6 /64") << "2001:db8:1:2:3:4:5:6" << 32 << 64 << "2001:db8:1:2::/64";
    // With /56 the fourth group keeps only its high byte: 0x02ff masked becomes 0x0200.
    QTest::newRow("IPv6 /56") << "2001:db8:1:2ff::1" << 32 << 56 << "2001:db8:1:200::/56";
    QTest::newRow("IPv6 /128 is the address") << "::1" << 32 << 128 << "::1";
}

void TstAdmission::blocks() {
    QFETCH(QString, address);
    QFETCH(int, prefix4);
    QFETCH(int, prefix6);
    Admission::Limits limits;
    limits.ipv4Prefix = prefix4;
    limits.ipv6Prefix = prefix6;
    // At a full-length prefix (32 or 128) blockOf gives the bare address; otherwise it gives
    // network/prefix as text.
    QTEST(Admission(limits).blockOf(QHostAddress(address)), "block");
}

// The next password checked: a clean source before a penalised one that offered
// earlier; a source not ready (its own spacing) is passed over; silent ones never.
void TstAdmission::checkOrder() {
    Admission admission(small());
    const QHash<QString, int> penalties{{QStringLiteral("10.0.0.9"), 2}};
    const auto penalty = [&penalties](const QString& block) { return penalties.value(block); };
    const auto all = [](const QString&) { return true; };
    const auto none = [](const QString&) { return false; };
    admission.admit(0, QHostAddress(QStringLiteral("10.0.0.9")), 0, penalty);
    admission.admit(1, QHostAddress(QStringLiteral("10.0.0.1")), 0, penalty);
    admission.admit(2, QHostAddress(QStringLiteral("10.0.0.2")), 0, penalty);
    QCOMPARE(admission.nextCheck(penalty, all), Admission::Id(-1));
    admission.offered(0, 10);
    admission.offered(1, 20);
    // 0 offered first (at 10) but is penalised, so the clean 1 (which offered at 20) is checked
    // first.
    QCOMPARE(admission.nextCheck(penalty, all), Admission::Id(1));
    // The readiness predicate rejects 1's block, so the penalised 0 is picked instead.
    QCOMPARE(admission.nextCheck(penalty, [](const QString& b) { return b != "10.0.0.1"; }),
             Admission::Id(0));
    QCOMPARE(admission.nextCheck(penalty, none), Admission::Id(-1));
    admission.checking(1);
    // Once 1 is checking it is no longer a candidate, which leaves 0.
    QCOMPARE(admission.nextCheck(penalty, all), Admission::Id(0));
}

QTEST_GUILESS_MAIN(TstAdmission)
#include "tst_admission.moc"
