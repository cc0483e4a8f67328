#include "remote/loginguard.h"

#include <QTest>

namespace {
const QString kAttacker = QStringLiteral("127.0.0.2");
const QString kOther = QStringLiteral("127.0.0.3");

// Fails as often as it is let in, from time 0 to end: how many checks that gives.
int attack(LoginGuard& guard, const QString& peer, qint64 end, qint64* last) {
    int checks = 0;
    for (qint64 now = 0; now < end; now += 2) { // a try every 2 ms, as fast as loopback allows
        if (guard.refusedFor(peer, now) > 0) {
            guard.noteRefused(peer, now);
            continue;
        }
        now += guard.bookCheck(peer, now);
        guard.failed(peer, now);
        ++checks;
        *last = now;
    }
    return checks;
}
} // namespace

class TstLoginGuard : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void waits_data();
    void waits();
    void attackerIsSlowedAlone();
    void realClientAfterAttack();
    void checksSpaced();
    void totalChecksPaced();
    void quietPeriodForgets();
    void refusalsToldOncePerWait();
    void manyAddressesBounded();
};

void TstLoginGuard::waits_data() {
    QTest::addColumn<int>("failures");
    QTest::addColumn<qint64>("wait");
    QTest::newRow("none") << 0 << qint64(0);
    QTest::newRow("free ones") << LoginGuard::kFreeFailures - 1 << qint64(0);
    QTest::newRow("first wait") << LoginGuard::kFreeFailures << LoginGuard::kFirstWaitMs;
    QTest::newRow("doubled") << LoginGuard::kFreeFailures + 2 << 4 * LoginGuard::kFirstWaitMs;
    QTest::newRow("capped") << LoginGuard::kFreeFailures + 20 << LoginGuard::kMaxWaitMs;
    QTest::newRow("no overflow") << 100000 << LoginGuard::kMaxWaitMs;
}

void TstLoginGuard::waits() {
    QFETCH(int, failures);
    LoginGuard guard;
    QTEST(guard.waitAfter(failures), "wait");
}

// An hour of guessing as fast as the machine allows is a few hundred checks at most,
// and the address next to it is not touched.
void TstLoginGuard::attackerIsSlowedAlone() {
    LoginGuard guard;
    qint64 last = 0;
    const qint64 hour = 3600 * 1000;
    const int checks = attack(guard, kAttacker, hour, &last);
    qInfo("%d checks in an hour (%.3f/s)", checks, checks / 3600.0);
    QVERIFY(checks <= 3600 * 1000 / LoginGuard::kMaxWaitMs + LoginGuard::kFreeFailures + 10);
    QVERIFY(guard.refusedFor(kAttacker, last) > 0);
    QCOMPARE(guard.refusedFor(kOther, last), qint64(0));
    QCOMPARE(guard.bookCheck(kOther, last), qint64(0));
    QCOMPARE(guard.failures(kOther, last), 0);
}

// A real client behind the attacker's own address is let in within a minute of the
// attacker stopping; its success clears the address.
void TstLoginGuard::realClientAfterAttack() {
    LoginGuard guard;
    qint64 last = 0;
    attack(guard, kAttacker, 600 * 1000, &last);
    const qint64 wait = guard.refusedFor(kAttacker, last);
    QVERIFY(wait > 0);
    QVERIFY(wait <= 60 * 1000);
    qint64 now = last + wait;
    QCOMPARE(guard.refusedFor(kAttacker, now), qint64(0));
    now += guard.bookCheck(kAttacker, now);
    guard.succeeded(kAttacker);
    QCOMPARE(guard.failures(kAttacker, now), 0);
    guard.failed(kAttacker, now); // a later typo costs nothing
    QCOMPARE(guard.refusedFor(kAttacker, now), qint64(0));
}

// Checks of one address, right or wrong, are spaced: a few at once, then at most
// kChecksPerSecond a second, sustained.
void TstLoginGuard::checksSpaced() {
    LoginGuard guard;
    qint64 now = 1000;
    for (int i = 0; i < LoginGuard::kCheckBurst; ++i)
        QCOMPARE(guard.bookCheck(kAttacker, now), qint64(0));
    QVERIFY(guard.bookCheck(kAttacker, now) > 0);
    now += 60 * 1000; // quiet for a minute: the burst is there again
    int checks = 0;
    const qint64 end = now + 10 * 1000;
    while (true) {
        now += guard.bookCheck(kAttacker, now);
        if (now >= end)
            break;
        guard.succeeded(kAttacker);
        ++checks;
    }
    QCOMPARE(checks, 10 * LoginGuard::kChecksPerSecond + LoginGuard::kCheckBurst - 1);
    QCOMPARE(guard.bookCheck(kOther, now), qint64(0));
}

// Guesses rotating over many addresses, each fresh: every source together gets no more
// checks than kChecksPerSecond a second, sustained.
void TstLoginGuard::totalChecksPaced() {
    LoginGuard guard;
    int checks = 0;
    const qint64 end = 60 * 1000;
    for (qint64 now = 0; now < end; ++now) {
        const QString peer = QStringLiteral("10.0.%1.%2").arg(checks / 250).arg(checks % 250);
        if (guard.totalCheckWait(now) > 0 || guard.checkWait(peer, now) > 0)
            continue;
        guard.takeCheck(peer, now);
        guard.failed(peer, now);
        ++checks;
    }
    QCOMPARE(checks, 60 * LoginGuard::kChecksPerSecond);
    // One address alone is held to its own spacing as well.
    LoginGuard one;
    for (int i = 0; i < LoginGuard::kCheckBurst; ++i)
        one.takeCheck(kAttacker, 0);
    QVERIFY(one.checkWait(kAttacker, 0) > 0);
    QCOMPARE(one.checkWait(kOther, 0), qint64(0));
}

void TstLoginGuard::quietPeriodForgets() {
    LoginGuard guard;
    for (int i = 0; i < LoginGuard::kFreeFailures + 1; ++i)
        guard.failed(kAttacker, 0);
    QCOMPARE(guard.failures(kAttacker, 1000), LoginGuard::kFreeFailures + 1);
    const qint64 later = LoginGuard::kForgetAfterMs;
    QCOMPARE(guard.failures(kAttacker, later), 0);
    guard.failed(kAttacker, later); // counts from one again
    QCOMPARE(guard.failures(kAttacker, later), 1);
    QCOMPARE(guard.refusedFor(kAttacker, later), qint64(0));
}

void TstLoginGuard::refusalsToldOncePerWait() {
    LoginGuard guard;
    for (int i = 0; i < LoginGuard::kFreeFailures; ++i)
        guard.failed(kAttacker, 0);
    QVERIFY(guard.noteRefused(kAttacker, 1));
    QVERIFY(!guard.noteRefused(kAttacker, 2));
    QVERIFY(!guard.noteRefused(kAttacker, 3));
    QCOMPARE(guard.takeRefusedCount(kAttacker), 2);
    QCOMPARE(guard.takeRefusedCount(kAttacker), 0);
    // Refusals do not lengthen the wait.
    QCOMPARE(guard.refusedFor(kAttacker, 4), LoginGuard::kFirstWaitMs - 4);
    guard.failed(kAttacker, LoginGuard::kFirstWaitMs);
    QVERIFY(guard.noteRefused(kAttacker, LoginGuard::kFirstWaitMs + 1)); // a new wait is told
}

// Failures from more addresses than it keeps: memory stays bounded, and the newest
// attacker is still held back.
void TstLoginGuard::manyAddressesBounded() {
    LoginGuard guard;
    const int addresses = LoginGuard::kMaxPeers + 100;
    for (int i = 0; i < addresses; ++i) {
        const QString peer = QStringLiteral("10.%1.%2.1").arg(i / 256).arg(i % 256);
        for (int n = 0; n < LoginGuard::kFreeFailures; ++n)
            guard.failed(peer, i);
    }
    QVERIFY(guard.refusedFor(
                QStringLiteral("10.%1.%2.1").arg((addresses - 1) / 256).arg((addresses - 1) % 256),
                addresses) > 0);
    QCOMPARE(guard.failures(QStringLiteral("10.0.0.1"), addresses), 0); // the oldest went
}

QTEST_GUILESS_MAIN(TstLoginGuard)
#include "tst_loginguard.moc"
