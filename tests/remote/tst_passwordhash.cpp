/*
 * Tests the password helpers in passwordhash and the PasswordCheck runner. Records of the form
 * scheme$count$salt$hash are made, parsed and verified, while any stored value that does not parse
 * as a record is compared as plain text. init sets 1000 iterations so hashing stays cheap, and
 * cleanup resets the override to 0; some tests raise the count or ask for the real default.
 * PasswordCheck runs one verification at a time and reports through its finished signal, whose
 * first argument is the match. These tests watch that signal with QSignalSpy and timed QTRY waits.
 */
#include "remote/passwordhash.h"

#include "fixture.h"

#include <QCryptographicHash>
#include <QFutureWatcher>
#include <QPasswordDigestor>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

class TstPasswordHash : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // This override is why hashPassword writes "1000" as the count, which recordFormat checks
    // literally.
    void init() { passwordhash::setIterationsForTesting(1000); }
    // Zero switches the override off; realIterationCount relies on that to reach the default
    // count.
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
    void earlierRecordsStillMatch_data();
    void earlierRecordsStillMatch();
    void passwordProblem_data();
    void passwordProblem();
    void storedPasswordWarning_data();
    void storedPasswordWarning();
};

void TstPasswordHash::recordFormat() {
    const QString record = passwordhash::hashPassword(QStringLiteral("secret"));
    // Splitting on '$' yields scheme, count, base64 salt and base64 hash, whose decoded sizes must
    // equal kSaltBytes and kHashBytes.
    const QStringList parts = record.split(QLatin1Char('$'));
    QCOMPARE(parts.size(), 4);
    QCOMPARE(parts.at(0), QStringLiteral("pbkdf2-sha256"));
    QCOMPARE(parts.at(1), QStringLiteral("1000"));
    QCOMPARE(QByteArray::fromBase64(parts.at(2).toLatin1()).size(), passwordhash::kSaltBytes);
    QCOMPARE(QByteArray::fromBase64(parts.at(3).toLatin1()).size(), passwordhash::kHashBytes);
    QVERIFY(!record.contains(QStringLiteral("secret")));
    QVERIFY(passwordhash::isRecord(record));
    // A count of exactly kMaxIterations still parses, so the limit is inclusive; the malformed
    // rows show a much larger count is rejected.
    QStringList highest = parts;
    highest[1] = QString::number(passwordhash::kMaxIterations);
    QVERIFY(passwordhash::isRecord(highest.join(QLatin1Char('$'))));
}

void TstPasswordHash::saltedRecordsDiffer() {
    const QString a = passwordhash::hashPassword(QStringLiteral("secret"));
    const QString b = passwordhash::hashPassword(QStringLiteral("secret"));
    // The same password gives two different records because each gets a fresh salt, yet each
    // verifies on its own.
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
    // "#" alone hashes the empty string, so that record matches only an empty offer.
    QTest::newRow("record of empty") << "#"
                                     << "" << true;
    QTest::newRow("record of empty, offered text") << "#"
                                                   << "x" << false;
    QTest::newRow("record, non-ASCII") << "#p\u00e9"
                                       << "p\u00e9" << true;
    // An empty stored value is no record, so it is compared as text and only an empty offer
    // matches.
    QTest::newRow("unset accepts empty") << ""
                                         << "" << true;
    QTest::newRow("unset refuses text") << ""
                                        << "a" << false;
    // Values without record form are compared exactly as text, so case and extra characters make
    // them differ.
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
    // Replaces the marked row with a fresh record, built at the iteration count set in init.
    if (stored.startsWith(QLatin1Char('#')))
        stored = passwordhash::hashPassword(stored.mid(1));
    QTEST(passwordhash::verifyPassword(stored, offered), "match");
}

void TstPasswordHash::malformedRecordIsPlainText_data() {
    QTest::addColumn<QString>("stored");
    // Each row fails isRecord for its own reason, and the test then expects verifyPassword to fall
    // back to exact text comparison.
    QTest::newRow("wrong scheme") << "md5$1$AAAA$AAAA";
    QTest::newRow("too few parts") << "pbkdf2-sha256$1000$AAAA";
    QTest::newRow("bad count") << "pbkdf2-sha256$x$AAAAAAAAAAAAAAAAAAAAAA==$"
                                  "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
    QTest::newRow("short hash") << "pbkdf2-sha256$1000$AAAAAAAAAAAAAAAAAAAAAA==$AAAA";
    // '!' is outside the base64 alphabet, so the salt field cannot be decoded.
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
    // Read as text, the malformed value matches itself exactly and nothing else.
    QVERIFY(passwordhash::verifyPassword(stored, stored));
    QVERIFY(!passwordhash::verifyPassword(stored, QStringLiteral("x")));
}

void TstPasswordHash::storeWritesHash() {
    Fixture f;
    // Writes a plain value straight into the settings; verifyPassword still accepts it as text.
    f.set(QStringLiteral("ServerPwd"), QStringLiteral("plain")); // hand-edited
    QVERIFY(passwordhash::verifyPassword(f.settings->read("ServerPwd"), "plain"));
    // storeServerPassword replaces the plain value with a record, after which the old plain text
    // no longer matches.
    storeServerPassword(*f.settings, QStringLiteral("new1"));
    const QString stored = f.settings->read(QStringLiteral("ServerPwd"));
    QVERIFY(passwordhash::isRecord(stored));
    QVERIFY(!stored.contains(QStringLiteral("new1")));
    QVERIFY(passwordhash::verifyPassword(stored, QStringLiteral("new1")));
    QVERIFY(!passwordhash::verifyPassword(stored, QStringLiteral("plain")));

    // The stored value then verifies against an empty password.
    storeServerPassword(*f.settings, QString()); // saved even when empty
    QVERIFY(passwordhash::verifyPassword(f.settings->read("ServerPwd"), QString()));
}

void TstPasswordHash::asyncCheck() {
    PasswordCheck check;
    QSignalSpy spy(&check, &PasswordCheck::finished);
    const QString record = passwordhash::hashPassword(QStringLiteral("pw"));
    // start returns true when a check begins; a second start while one is running returns false.
    QVERIFY(check.start(record, QStringLiteral("pw")));
    QVERIFY(check.isRunning());
    QVERIFY(!check.start(record, QStringLiteral("pw"))); // one at a time
    // The result arrives asynchronously; the spy is polled for up to 10 s.
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 10000);
    QCOMPARE(spy.at(0).at(0).toBool(), true);
    QVERIFY(!check.isRunning());
    // Once the first check has finished, isRunning is false and a new start is accepted.
    QVERIFY(check.start(record, QStringLiteral("px")));
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 2, 10000);
    QCOMPARE(spy.at(1).at(0).toBool(), false);
}

void TstPasswordHash::cancelledCheckIsDropped() {
    // Raises the count from init's 1000 so the first check is still computing when cancel is
    // called.
    passwordhash::setIterationsForTesting(50000);
    PasswordCheck check;
    QSignalSpy spy(&check, &PasswordCheck::finished);
    const QString record = passwordhash::hashPassword(QStringLiteral("pw"));
    QVERIFY(check.start(record, QStringLiteral("wrong")));
    check.cancel();
    QVERIFY(check.start(record, QStringLiteral("pw"))); // not blocked by the dropped one
    // Exactly one emission is expected, carrying true from the second check; the cancelled check
    // must not emit.
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 10000);
    QCOMPARE(spy.at(0).at(0).toBool(), true);
    // A further 50 ms wait catches any late signal from the cancelled check.
    QTest::qWait(50);
    QCOMPARE(spy.count(), 1);
}

// A peer that sends a password and leaves, over and over: each dropped check still
// computes, so the next one waits for it instead of queueing beside it.
void TstPasswordHash::droppedChecksDoNotPileUp() {
    // Saves the global pool's thread limit, lowers it to one and parks a task on that thread until
    // released. The scope guard frees the thread and restores the limit even when a QVERIFY
    // returns early.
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
    // While the worker is blocked, fifty start/cancel pairs must each be accepted.
    for (int i = 0; i < 50; ++i) {
        QVERIFY(check.start(record, QStringLiteral("wrong")));
        check.cancel();
    }
    QVERIFY(check.start(record, QStringLiteral("pw")));
    QVERIFY(!check.start(record, QStringLiteral("pw"))); // still one at a time
    // After 51 starts only one QFutureWatcher<bool> child exists.
    QCOMPARE(check.findChildren<QFutureWatcher<bool>*>().size(), 1);
    // Frees the worker; the true result of the last check must still arrive, after which isRunning
    // is false.
    release.release();
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 10000);
    QCOMPARE(spy.at(0).at(0).toBool(), true);
    QVERIFY(!check.isRunning());
}

void TstPasswordHash::realIterationCount() {
    // With the override off, iterations() gives the default of 600000, which must also appear in
    // the record's prefix.
    passwordhash::setIterationsForTesting(0);
    QCOMPARE(passwordhash::iterations(), 600000);
    const QString record = passwordhash::hashPassword(QStringLiteral("real"));
    QVERIFY(record.startsWith(QStringLiteral("pbkdf2-sha256$600000$")));
    PasswordCheck check;
    QSignalSpy spy(&check, &PasswordCheck::finished);
    QVERIFY(check.start(record, QStringLiteral("real")));
    // The timeout is longer because a check at 600000 rounds takes far longer than at 1000.
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 30000);
    QCOMPARE(spy.at(0).at(0).toBool(), true);
}

void TstPasswordHash::earlierRecordsStillMatch_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QByteArray>("sent"); // the password as a client puts it on the wire
    QTest::addColumn<bool>("match");
    // Records written before the hash moved to libcrypto (any PBKDF2-HMAC-SHA256 agrees).
    QTest::newRow("ASCII") << "pbkdf2-sha256$1000$MDEyMzQ1Njc4OWFiY2RlZg==$"
                              "f6eA9Wv6niJeFYtqRI+EmspMf73Tp3dDzPwb5QqCFJU="
                           << QByteArray("pw12") << true;
    QTest::newRow("ASCII, wrong") << "pbkdf2-sha256$1000$MDEyMzQ1Njc4OWFiY2RlZg==$"
                                     "f6eA9Wv6niJeFYtqRI+EmspMf73Tp3dDzPwb5QqCFJU="
                                  << QByteArray("pw13") << false;
    QTest::newRow("Latin-1 letter, 600000 rounds")
        << "pbkdf2-sha256$600000$c2FsdHNhbHRzYWx0c2FsdA==$"
           "gAweAhJQxJsZl9CxsUkPbUbxTmBWH19tm8SmJD+25ek="
        << QByteArray("p\xe4ss") << true;
    QTest::newRow("empty, one round") << "pbkdf2-sha256$1$AAAAAAAAAAAAAAAAAAAAAA==$"
                                         "yMLvk2JPU/dGrVZkRB+eBPHd5shPjwoGaJ2fTvYewb0="
                                      << QByteArray() << true;
    const QByteArray salt("0123456789abcdef");
    // Builds the last row at run time. The UTF-8 bytes of a Latin-1 string go through
    // QPasswordDigestor with a known salt and 1000 rounds, and the result is packed into a record.
    const QString plain = QString::fromLatin1("\xa7\xfeX~ \xff");
    QTest::newRow("made by QPasswordDigestor")
        << QStringLiteral("pbkdf2-sha256$1000$%1$%2")
               .arg(QString::fromLatin1(salt.toBase64()),
                    QString::fromLatin1(
                        QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256,
                                                           plain.toUtf8(), salt, 1000, 32)
                            .toBase64()))
        << plain.toLatin1() << true;
}

void TstPasswordHash::earlierRecordsStillMatch() {
    QFETCH(QString, stored);
    QFETCH(QByteArray, sent);
    QVERIFY(passwordhash::isRecord(stored));
    // The wire bytes are read as Latin-1. So in the digestor row, a match means verifyPassword
    // hashed the string's UTF-8 form.
    QTEST(passwordhash::verifyPassword(stored, QString::fromLatin1(sent)), "match");
}

void TstPasswordHash::passwordProblem_data() {
    QTest::addColumn<QString>("plain");
    QTest::addColumn<QString>("problem"); // a part of the message; "" for none
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("eight ASCII") << "abcd1234"
                                 << "";
    QTest::newRow("Latin-1 letters") << QString::fromUtf8("p\u00e4\u00df\u00ff") << "";
    QTest::newRow("blank and tilde") << " ~"
                                     << "";
    // Nine characters exceed the limit, and the message must mention "at most 8".
    QTest::newRow("nine") << "abcd12345"
                          << "at most 8";
    // Characters outside Latin-1, such as the euro sign or one beyond the BMP, must appear in the
    // message as themselves.
    QTest::newRow("euro sign") << QString::fromUtf8("p\u00e4ss\u20ac") << "\u20ac";
    QTest::newRow("beyond the BMP") << QString::fromUtf8("\U0001F600") << "\U0001F600";
    // Control characters, C0 like tab and C1 like 0x85, are named by code point in U+ form.
    QTest::newRow("tab") << "a\tb"
                         << "U+0009";
    QTest::newRow("C1 control") << QString(QChar(0x85)) << "U+0085";
}

void TstPasswordHash::passwordProblem() {
    QFETCH(QString, plain);
    QFETCH(QString, problem);
    const QString said = passwordhash::passwordProblem(plain);
    // Emptiness of the message must agree with the expectation; for an empty expectation the
    // contains check always passes.
    QCOMPARE(said.isEmpty(), problem.isEmpty());
    QVERIFY2(said.contains(problem), qPrintable(said));
}

void TstPasswordHash::storedPasswordWarning_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("warning");
    // An empty value warns that any client is let in, plain text draws its own warning, and a real
    // record draws none.
    QTest::newRow("none") << ""
                          << "every client is accepted";
    QTest::newRow("plain") << "hand"
                           << "plain text";
    QTest::newRow("record") << "#hand"
                            << "";
}

void TstPasswordHash::storedPasswordWarning() {
    QFETCH(QString, stored);
    QFETCH(QString, warning);
    // Uses the same "#" marker as verify_data, turning the row into a fresh record.
    if (stored.startsWith(QLatin1Char('#')))
        stored = passwordhash::hashPassword(stored.mid(1));
    const QString said = passwordhash::storedPasswordWarning(stored);
    QCOMPARE(said.isEmpty(), warning.isEmpty());
    QVERIFY2(said.contains(warning), qPrintable(said));
}

QTEST_GUILESS_MAIN(TstPasswordHash)
#include "tst_passwordhash.moc"
