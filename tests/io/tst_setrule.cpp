/*
 * Tests setrule::decide, which turns the value box text into a SetResult and a byte, and
 * setrule::clientBoxText. The client path accepts only whole numbers and separates the empty,
 * non-numeric, negative and above-255 cases into their own results. The server path rounds
 * fractions, such as 13.5 to 14, and reports an empty box as NotANumber. clientBoxText rounds
 * typed decimals half to even without clamping them to a byte.
 */
#include "io/setrule.h"

#include <QLocale>
#include <QTest>

class TstSetRule : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The C locale makes "13.5" parse with a dot whatever the machine's locale is.
    void initTestCase() { QLocale::setDefault(QLocale::c()); }
    void decide_data();
    void decide();
    void clientBox_data();
    void clientBox();
};

// The box text as Set finds it, in each window.
void TstSetRule::decide_data() {
    QTest::addColumn<QString>("box");
    QTest::addColumn<bool>("client");
    QTest::addColumn<int>("result");
    // This column is compared only when the result is Written, so 0 fills the other rows.
    QTest::addColumn<int>("byte"); // Written only
    using R = SetResult;
    QTest::newRow("client 5") << "5" << true << int(R::Written) << 5;
    QTest::newRow("client 255") << "255" << true << int(R::Written) << 255;
    // On the client, 256 gets its own RangeRefused, while -1 is OutOfByteRange.
    QTest::newRow("client 256 refused") << "256" << true << int(R::RangeRefused) << 0;
    QTest::newRow("client empty") << "" << true << int(R::EmptyBox) << 0;
    QTest::newRow("client letters") << "abc" << true << int(R::NotANumber) << 0;
    QTest::newRow("client negative") << "-1" << true << int(R::OutOfByteRange) << 0;
    QTest::newRow("server 5") << "5" << false << int(R::Written) << 5;
    QTest::newRow("server 13.5 rounds") << "13.5" << false << int(R::Written) << 14;
    QTest::newRow("server 256 out of range") << "256" << false << int(R::OutOfByteRange) << 0;
    // 255.5 rounds to 256, which is past a byte, so nothing is written.
    QTest::newRow("server 255.5 rounds out") << "255.5" << false << int(R::OutOfByteRange) << 0;
    QTest::newRow("server empty") << "" << false << int(R::NotANumber) << 0;
    QTest::newRow("server letters") << "abc" << false << int(R::NotANumber) << 0;
}

void TstSetRule::decide() {
    QFETCH(QString, box);
    QFETCH(bool, client);
    QFETCH(int, result);
    const SetDecision d = setrule::decide(box, client);
    QCOMPARE(int(d.result), result);
    if (d.result == SetResult::Written)
        QTEST(int(d.byte), "byte");
}

void TstSetRule::clientBox_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("kept");
    QTest::newRow("whole") << "7"
                           << "7";
    QTest::newRow("13.5 to even") << "13.5"
                                  << "14";
    // The kept text is only rounded, not limited to 0..255: 1000.4 becomes 1000.
    QTest::newRow("above a byte kept whole") << "1000.4"
                                             << "1000";
    QTest::newRow("letters as typed") << "abc"
                                      << "abc";
    QTest::newRow("empty") << ""
                           << "";
}

void TstSetRule::clientBox() {
    QFETCH(QString, typed);
    QTEST(setrule::clientBoxText(typed), "kept");
}

QTEST_GUILESS_MAIN(TstSetRule)
#include "tst_setrule.moc"
