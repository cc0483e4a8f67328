#include "remote/passwordhash.h"

#include "fixture.h"

#include <QFutureWatcher>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

class TstPasswordHash : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() { passwordhash::setIterationsForTesting(1000); }
    void cleanup() { passwordhash::setIterationsForTesting(0); }
    void recordFormat();
    void saltedRecordsDiffer();
    void verify_data();
    void verify();
    void malformedRecordIsPlainText_data();
    void malformedRecordIsPlainText();
    void storeWritesHash();
    void asyncCheck();
    void cancelledCheckIsDropped();
    void droppedChecksDoNotPileUp();
    void realIterationCount();
};

void TstPasswordHash::recordFormat() {
    const QString record = passwordhash::hashPassword(QStringLiteral("secret"));
    const QStringList parts = record.split(QLatin1Char('$'));
    QCOMPARE(parts.size(), 4);
    QCOMPARE(parts.at(0), QStringLiteral("pbkdf2-sha256"));
    QCOMPARE(parts.at(1), QStringLiteral("1000"));
    QCOMPARE(QByteArray::fromBase64(parts.at(2).toLatin1()).size(), passwordhash::kSaltBytes);
    QCOMPARE(QByteArray::fromBase64(parts.at(3).toLatin1()).size(), passwordhash::kHashBytes);
    QVERIFY(!record.contains(QStringLiteral("secret")));
    QVERIFY(passwordhash::isRecord(record));
    QStringList highest = parts;
    highest[1] = QString::number(passwordhash::kMaxIterations);
    QVERIFY(passwordhash::isRecord(highest.join(QLatin1Char('$'))));
}

void TstPasswordHash::saltedRecordsDiffer() {
    const QString a = passwordhash::hashPassword(QStringLiteral("secret"));
    const QString b = passwordhash::hashPassword(QStringLiteral("secret"));
    QVERIFY(a != b);
    QVERIFY(passwordhash::verifyPassword(a, QStringLiteral("secret")));
    QVERIFY(passwordhash::verifyPassword(b, QStringLiteral("secret")));
}

void TstPasswordHash::verify_data() {
    QTest::addColumn<QString>("stored"); // "#" + text: a record of text
    QTest::addColumn<QString>("offered");
    QTest::addColumn<bool>("match");
    QTest::newRow("record, right") << "#pw12"
                                   << "pw12" << true;
    QTest::newRow("record, wrong") << "#pw12"
                                   << "pw13" << false;
    QTest::newRow("record, prefix") << "#pw12"
                                    << "pw1" << false;
    QTest::newRow("record, case") << "#Pw12"
                                  << "pw12" << false;
    QTest::newRow("record of empty") << "#"
                                     << "" << true;
    QTest::newRow("record of empty, offered text") << "#"
                                                   << "x" << false;
    QTest::newRow("record, non-ASCII") << "#p\u00e9"
                                       << "p\u00e9" << true;
    QTest::newRow("unset accepts empty") << ""
                                         << "" << true;
    QTest::newRow("unset refuses text") << ""
                                        << "a" << false;
    QTest::newRow("plain, right") << "hand"
                                  << "hand" << true;
    QTest::newRow("plain, wrong") << "hand"
                                  << "hanD" << false;
    QTest::newRow("plain, longer offered") << "hand"
                                           << "hands" << false;
}

void TstPasswordHash::verify() {
    QFETCH(QString, stored);
    QFETCH(QString, offered);
    if (stored.startsWith(QLatin1Char('#')))
        stored = passwordhash::hashPassword(stored.mid(1));
    QTEST(passwordhash::verifyPassword(stored, offered), "match");
}

void TstPasswordHash::malformedRecordIsPlainText_data() {
    QTest::addColumn<QString>("stored");
    QTest::newRow("wrong scheme") << "md5$1$AAAA$AAAA";
    QTest::newRow("too few parts") << "pbkdf2-sha256$1000$AAAA";
    QTest::newRow("bad count") << "pbkdf2-sha256$x$AAAAAAAAAAAAAAAAAAAAAA==$"
                                  "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
    QTest::newRow("short hash") << "pbkdf2-sha256$1000$AAAAAAAAAAAAAAAAAAAAAA==$AAAA";
    QTest::newRow("bad base64") << "pbkdf2-sha256$1000$!!!!$"
                                   "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
    // Edited by hand: as a record it would take an hour per check.
    QTest::newRow("count beyond the ceiling")
        << "pbkdf2-sha256$2000000000$AAAAAAAAAAAAAAAAAAAAAA==$"
           "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
}

void TstPasswordHash::malformedRecordIsPlainText() {
    QFETCH(QString, stored);
    QVERIFY(!passwordhash::isRecord(stored));
    QVERIFY(passwordhash::verifyPassword(stored, stored));
    QVERIFY(!passwordhash::verifyPassword(stored, QStringLiteral("x")));
}

void TstPasswordHash::storeWritesHash() {
    Fixture f;
    f.set(QStringLiteral("ServerPwd"), QStringLiteral("plain")); // hand-edited
    QVERIFY(passwordhash::verifyPassword(f.settings->ReadSetting("ServerPwd"), "plain"));
    storeServerPassword(*f.settings, QStringLiteral("new1"));
    const QString stored = f.settings->ReadSetting(QStringLiteral("ServerPwd"));
    QVERIFY(passwordhash::isRecord(stored));
    QVERIFY(!stored.contains(QStringLiteral("new1")));
    QVERIFY(passwordhash::verifyPassword(stored, QStringLiteral("new1")));
    QVERIFY(!passwordhash::verifyPassword(stored, QStringLiteral("plain")));

    storeServerPassword(*f.settings, QString()); // saved even when empty
    QVERIFY(passwordhash::verifyPassword(f.settings->ReadSetting("ServerPwd"), QString()));
}

void TstPasswordHash::asyncCheck() {
    PasswordCheck check;
    QSignalSpy spy(&check, &PasswordCheck::finished);
    const QString record = passwordhash::hashPassword(QStringLiteral("pw"));
    QVERIFY(check.start(record, QStringLiteral("pw")));
    QVERIFY(check.isRunning());
    QVERIFY(!check.start(record, QStringLiteral("pw"))); // one at a time
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 10000);
    QCOMPARE(spy.at(0).at(0).toBool(), true);
    QVERIFY(!check.isRunning());
    QVERIFY(check.start(record, QStringLiteral("px")));
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 2, 10000);
    QCOMPARE(spy.at(1).at(0).toBool(), false);
}

void TstPasswordHash::cancelledCheckIsDropped() {
    passwordhash::setIterationsForTesting(50000);
    PasswordCheck check;
    QSignalSpy spy(&check, &PasswordCheck::finished);
    const QString record = passwordhash::hashPassword(QStringLiteral("pw"));
    QVERIFY(check.start(record, QStringLiteral("wrong")));
    check.cancel();
    QVERIFY(check.start(record, QStringLiteral("pw"))); // not blocked by the dropped one
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 10000);
    QCOMPARE(spy.at(0).at(0).toBool(), true);
    QTest::qWait(50);
    QCOMPARE(spy.count(), 1);
}

// A peer that sends a password and leaves, over and over: each dropped check still
// computes, so the next one waits for it instead of queueing beside it.
void TstPasswordHash::droppedChecksDoNotPileUp() {
    QThreadPool& pool = *QThreadPool::globalInstance();
    const int threads = pool.maxThreadCount();
    pool.setMaxThreadCount(1);
    QSemaphore release;
    pool.start([&release] { release.acquire(); }); // holds the only worker thread
    const auto restore = qScopeGuard([&] {
        release.release();
        pool.waitForDone();
        pool.setMaxThreadCount(threads);
    });
    PasswordCheck check;
    QSignalSpy spy(&check, &PasswordCheck::finished);
    const QString record = passwordhash::hashPassword(QStringLiteral("pw"));
    for (int i = 0; i < 50; ++i) {
        QVERIFY(check.start(record, QStringLiteral("wrong")));
        check.cancel();
    }
    QVERIFY(check.start(record, QStringLiteral("pw")));
    QVERIFY(!check.start(record, QStringLiteral("pw"))); // still one at a time
    QCOMPARE(check.findChildren<QFutureWatcher<bool>*>().size(), 1);
    release.release();
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 10000);
    QCOMPARE(spy.at(0).at(0).toBool(), true);
    QVERIFY(!check.isRunning());
}

void TstPasswordHash::realIterationCount() {
    passwordhash::setIterationsForTesting(0);
    QCOMPARE(passwordhash::iterations(), 600000);
    const QString record = passwordhash::hashPassword(QStringLiteral("real"));
    QVERIFY(record.startsWith(QStringLiteral("pbkdf2-sha256$600000$")));
    PasswordCheck check;
    QSignalSpy spy(&check, &PasswordCheck::finished);
    QVERIFY(check.start(record, QStringLiteral("real")));
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 30000);
    QCOMPARE(spy.at(0).at(0).toBool(), true);
}

QTEST_GUILESS_MAIN(TstPasswordHash)
#include "tst_passwordhash.moc"
