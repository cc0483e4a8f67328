/*
 * Qt Test cases that drive PortPanel against the Fixture's simulated port, settings and notifier.
 * Each test builds a panel, either directly or through PanelFixture, and calls selectPort before
 * anything else. It then exercises value entry, Set, Reset and Clear, status reading, auto-check
 * timing and simulated inputs. Results are checked through the port registers, the recorded
 * written signals and the notifier's messages. Data-driven tests pair a _data table with a body
 * that reads its rows through QFETCH and QTEST.
 */
#include "app/portpanel.h"
#include "fixture.h"

#include <QSignalSpy>

namespace {
// Client-role panel by default that has already selected its port and refreshed once; the written
// connection is made only after that, so anything written during construction is not recorded.
struct PanelFixture : Fixture {
    std::unique_ptr<PortPanel> panel;
    // Each (address, value) written to the port after construction, in order; tests clear it after
    // priming a register so only the panel's own writes remain.
    QList<QPair<quint16, quint8>> writes;
    explicit PanelFixture(PortPanel::Role role = PortPanel::Role::Client) {
        panel = std::make_unique<PortPanel>(role, *port, *settings, notifier);
        panel->selectPort();
        panel->refresh();
        QObject::connect(port.get(), &Port::written, panel.get(), [this](quint16 a, quint8 v) {
            writes.append({a, v});
        });
    }
    // Reads back 0x378, the register these tests treat as LPT1's data port.
    quint8 data() { return port->readRegister(0x378); }
};
} // namespace

class TstPortPanel : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void statusPins_data();
    void statusPins();
    void composeAndSet();
    void clientSet_data();
    void clientSet();
    void serverSet_data();
    void serverSet();
    void typedTextIsKeptWhole();
    void resetLeavesBoxes();
    void clearWritesNothing();
    void autoCheckSetting_data();
    void autoCheckSetting();
    void serverAutoCheck();
    void simulatedInputs();
    void setWhereNoPortIs_data();
    void setWhereNoPortIs();
};

// Each row feeds its readings to the status register one refresh at a time; the rows show that a
// pin's 'A' mark persists through later readings until a reading of 127 turns every indicator to
// "1", e.g. 95, 111, 127 ends as "11111".
void TstPortPanel::statusPins_data() {
    QTest::addColumn<QList<int>>("readings");
    QTest::addColumn<QString>("expected"); // pins 10 11 12 13 15: 'A' marked, else the text
    QTest::addColumn<QString>("binary");
    QTest::newRow("127 none active") << QList<int>{127} << "11111"
                                     << "01111111";
    QTest::newRow("95 pin 12") << QList<int>{95} << "00A01"
                               << "01011111";
    QTest::newRow("111 pin 13") << QList<int>{111} << "000A1"
                                << "01101111";
    QTest::newRow("119 pin 15") << QList<int>{119} << "0000A"
                                << "01110111";
    QTest::newRow("63 pin 10") << QList<int>{63} << "A0001"
                               << "00111111";
    // Pin 11 is active when its bit is set rather than cleared, so 255 marks it.
    QTest::newRow("255 pin 11 inverted") << QList<int>{255} << "0A001"
                                         << "11111111";
    QTest::newRow("31 marks only pin 10") << QList<int>{31} << "A0001"
                                          << "00011111";
    QTest::newRow("95 then 111 both stay") << QList<int>{95, 111} << "00AA1"
                                           << "01101111";
    QTest::newRow("95 111 127 resets all") << QList<int>{95, 111, 127} << "11111"
                                           << "01111111";
    QTest::newRow("127 then 31 keeps 12 reset") << QList<int>{127, 31} << "A1111"
                                                << "00011111";
}

void TstPortPanel::statusPins() {
    QFETCH(QList<int>, readings);
    QFETCH(QString, expected);
    Fixture f;
    f.port->writeRegister(0x379, 0); // fixed port below; keep the first refresh out of the way
    // Fixes the panel on LPT1 with auto-detection off.
    f.set("Lpt1", "1");
    f.set("LptAuto", "0");
    PortPanel panel(PortPanel::Role::Client, *f.port, *f.settings, f.notifier);
    panel.selectPort();
    for (int r : readings) {
        f.port->writeRegister(0x379, quint8(r));
        panel.refresh();
    }
    // Characters not yet touched keep their design text: Txtc15 "1", the rest "0".
    QString got;
    // Builds one character per input pin in kInputPins order, so its layout matches the expected
    // column.
    for (int pin : PortPanel::kInputPins)
        got += panel.indicatorActive(pin) ? QChar('A') : panel.indicatorText(pin).at(0);
    QCOMPARE(got, expected);
    QTEST(panel.statusBinary(), "binary");
    // The decimal status text tracks only the latest reading, unlike the latched indicators.
    QCOMPARE(panel.statusText(), QString::number(readings.last()));
}

// Bits 0 and 7 give 1 + 128 = 129; after Set, the data text, binary and picture all reflect the
// written byte. Unchecking bit 0 alone updates the value box to 128 without writing.
void TstPortPanel::composeAndSet() {
    PanelFixture f;
    f.panel->setCheck(0, true);
    f.panel->setCheck(7, true);
    QCOMPARE(f.panel->valueText(), QString("129"));
    QCOMPARE(f.panel->valueBinary(), QString("10000001"));
    QCOMPARE(f.panel->set(), SetResult::Written);
    QCOMPARE(int(f.data()), 129);
    QCOMPARE(f.panel->dataText(), QString("129"));
    QCOMPARE(f.panel->dataBinary(), QString("10000001"));
    QCOMPARE(f.panel->pictureBits(), QString("10000001"));
    f.panel->setCheck(0, false);
    QCOMPARE(f.panel->valueText(), QString("128"));
}

// Client Set cases: written -1 means no write is expected, and message is a required prefix of the
// single notification (empty means none). The decimal rows, 13.5 to 14 and 2.5 to 2, fit rounding
// half to even.
void TstPortPanel::clientSet_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("boxAfter");
    QTest::addColumn<int>("written"); // -1: nothing written
    QTest::addColumn<QString>("message");
    using R = SetResult;
    QTest::newRow("5") << "5" << int(R::Written) << "5" << 5 << "";
    // An out-of-range number resets the box to "0" and raises the range error, while text and
    // negatives keep the box and raise a shorter "Error: " message.
    QTest::newRow("300 refused") << "300" << int(R::RangeRefused) << "0" << -1
                                 << "Error: The output value must in 0 to 255";
    QTest::newRow("1000 kept whole, refused") << "1000" << int(R::RangeRefused) << "0" << -1
                                              << "Error: The output value must in 0 to 255";
    // An empty box returns EmptyBox silently and shows "0".
    QTest::newRow("empty") << "" << int(R::EmptyBox) << "0" << -1 << "";
    QTest::newRow("pasted text") << "abc" << int(R::NotANumber) << "abc" << -1 << "Error: ";
    QTest::newRow("negative") << "-1" << int(R::OutOfByteRange) << "-1" << -1 << "Error: ";
    QTest::newRow("13.5 rounds to 14") << "13.5" << int(R::Written) << "14" << 14 << "";
    QTest::newRow("2.5 rounds to 2") << "2.5" << int(R::Written) << "2" << 2 << "";
    QTest::newRow("leading zeros") << "07" << int(R::Written) << "7" << 7 << "";
}

void TstPortPanel::clientSet() {
    QFETCH(QString, text);
    QFETCH(QString, message);
    QFETCH(int, written);
    PanelFixture f;
    // Priming 77 lets a refused Set be detected both by no recorded writes and by the register
    // still reading 77.
    f.port->writeRegister(0x378, 77);
    f.writes.clear();
    f.panel->setValueText(text);
    QTEST(int(f.panel->set()), "result");
    QTEST(f.panel->valueText(), "boxAfter");
    if (written < 0) {
        QVERIFY(f.writes.isEmpty());
        QCOMPARE(int(f.data()), 77);
    } else {
        // Exactly one write, to the data register.
        QCOMPARE(f.writes, (QList<QPair<quint16, quint8>>{{0x378, quint8(written)}}));
    }
    if (message.isEmpty())
        QVERIFY(f.notifier.said.isEmpty());
    else
        QVERIFY2(f.notifier.said.size() == 1 && f.notifier.said[0].startsWith(message),
                 qPrintable(f.notifier.said.join('|')));
}

// Server Set differs from the client: 300 fails as OutOfByteRange rather than RangeRefused, and an
// empty box counts as NotANumber instead of EmptyBox.
void TstPortPanel::serverSet_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("written");
    using R = SetResult;
    QTest::newRow("2.5 writes 2") << "2.5" << int(R::Written) << 2;
    QTest::newRow("255") << "255" << int(R::Written) << 255;
    QTest::newRow("300 other failure") << "300" << int(R::OutOfByteRange) << -1;
    QTest::newRow("-1") << "-1" << int(R::OutOfByteRange) << -1;
    QTest::newRow("abc") << "abc" << int(R::NotANumber) << -1;
    QTest::newRow("empty is a conversion failure") << "" << int(R::NotANumber) << -1;
}

void TstPortPanel::serverSet() {
    QFETCH(QString, text);
    QFETCH(int, written);
    PanelFixture f(PortPanel::Role::Server);
    f.port->writeRegister(0x378, 77);
    f.writes.clear();
    f.panel->setValueText(text);
    // The server path calls set(false) and is checked for writes, box text and silence only.
    QTEST(int(f.panel->set(false)), "result");
    QCOMPARE(f.panel->valueText(), text); // the server's box keeps its text
    if (written < 0) {
        QVERIFY(f.writes.isEmpty());
        QCOMPARE(int(f.data()), 77);
    } else {
        QCOMPARE(int(f.data()), written);
        QCOMPARE(f.panel->dataText(), QString::number(written));
    }
    QVERIFY(f.notifier.said.isEmpty()); // failures of a script's Set are the script's to report
}

// setValueText rounds and updates the binary view, but text that cannot be converted leaves the
// previous binary in place. Typed input allows digits and character 8 (backspace) but rejects '.'
// and '-'.
void TstPortPanel::typedTextIsKeptWhole() {
    PanelFixture f;
    f.panel->setValueText("13.5");
    QCOMPARE(f.panel->valueText(), QString("14"));
    QCOMPARE(f.panel->valueBinary(), QString("00001110"));
    f.panel->setValueText("abc");
    QCOMPARE(f.panel->valueBinary(), QString("00001110")); // a failing step is skipped
    QVERIFY(PortPanel::acceptsTypedCharacter('7'));
    QVERIFY(PortPanel::acceptsTypedCharacter(QChar(8)));
    QVERIFY(!PortPanel::acceptsTypedCharacter('.'));
    QVERIFY(!PortPanel::acceptsTypedCharacter('-'));
}

// Reset writes 0 to the data register and updates the data displays, but keeps the check boxes and
// value box as they were, so a later Set would write 4 again.
void TstPortPanel::resetLeavesBoxes() {
    PanelFixture f;
    f.panel->setCheck(2, true);
    f.panel->set();
    QCOMPARE(int(f.data()), 4);
    f.panel->reset();
    QCOMPARE(int(f.data()), 0);
    QVERIFY(f.panel->check(2));
    QCOMPARE(f.panel->valueText(), QString("4"));
    QCOMPARE(f.panel->dataText(), QString("0"));
    QCOMPARE(f.panel->dataBinary(), QString("00000000"));
}

// Clear with nothing checked emits no valueTextChanged; with bits 1 and 3 checked it returns the
// box to "0". Neither call writes to the port.
void TstPortPanel::clearWritesNothing() {
    PanelFixture f;
    QSignalSpy spy(f.panel.get(), &PortPanel::valueTextChanged);
    f.panel->clear();
    QVERIFY(f.writes.isEmpty());
    QCOMPARE(spy.count(), 0);
    f.panel->setCheck(1, true);
    f.panel->setCheck(3, true);
    f.panel->clear();
    QCOMPARE(f.panel->valueText(), QString("0"));
    QVERIFY(f.writes.isEmpty());
}

void TstPortPanel::autoCheckSetting_data() {
    QTest::addColumn<QString>("setting");
    QTest::addColumn<bool>("on");
    // An absent AutoCheck setting counts as on.
    QTest::newRow("never written") << "" << true;
    QTest::newRow("1") << "1" << true;
    QTest::newRow("0") << "0" << false;
}

void TstPortPanel::autoCheckSetting() {
    QFETCH(QString, setting);
    QFETCH(bool, on);
    Fixture f;
    if (!setting.isEmpty())
        f.set("AutoCheck", setting);
    PortPanel panel(PortPanel::Role::Client, *f.port, *f.settings, f.notifier);
    panel.selectPort();
    QCOMPARE(panel.autoCheck(), on);
    // The client interval is 2000 ms whatever the setting.
    QCOMPARE(panel.autoCheckInterval(), 2000);
    QCOMPARE(panel.autoCheckCaption(), on ? QString("Auto check local port timer on")
                                          : QString("Auto check local port timer off"));
}

// The server ignores the AutoCheck setting and always polls every 500 ms.
void TstPortPanel::serverAutoCheck() {
    Fixture f;
    f.set("AutoCheck", "0"); // not read by the server
    PortPanel panel(PortPanel::Role::Server, *f.port, *f.settings, f.notifier);
    panel.selectPort();
    QVERIFY(panel.autoCheck());
    QCOMPARE(panel.autoCheckInterval(), 500);
    // A status change on the port shows up without anyone pressing Check.
    f.port->writeRegister(0x379, 95);
    // Waits up to 3000 ms for the timer-driven refresh to pick up the new status.
    QTRY_COMPARE_WITH_TIMEOUT(panel.statusText(), QString("95"), 3000);
    panel.setAutoCheck(false);
    QCOMPARE(panel.autoCheckCaption(), QString("Auto check local port timer off"));
}

// Toggling pin 12 changes the status register to 95, the same value the statusPins row for pin 12
// uses. Toggling it again restores the register, and toggling pin 11 then gives 255. Pin 14 is
// refused with false.
void TstPortPanel::simulatedInputs() {
    PanelFixture f;
    QVERIFY(f.panel->toggleSimulatedInput(12));
    QCOMPARE(int(f.port->readRegister(0x379)), 95);
    QVERIFY(f.panel->indicatorActive(12));
    QVERIFY(f.panel->toggleSimulatedInput(12));
    QVERIFY(f.panel->toggleSimulatedInput(11)); // grounding pin 11 sets its inverted bit
    QCOMPARE(int(f.port->readRegister(0x379)), 255);
    QVERIFY(f.panel->indicatorActive(11));
    QVERIFY(!f.panel->toggleSimulatedInput(14));
}

// Set writes 5 to LPT2 at 0x278 and then shows what reads back. With no simulated port there, the
// read gives 255, which both the value and data boxes then show.
void TstPortPanel::setWhereNoPortIs_data() {
    QTest::addColumn<QList<int>>("simPorts");
    QTest::addColumn<QString>("box"); // after Set of 5 on LPT2
    QTest::newRow("no port at 278h reads 255") << QList<int>{0x378} << "255";
    QTest::newRow("a simulated LPT2 keeps 5") << QList<int>{0x378, 0x278} << "5";
}

void TstPortPanel::setWhereNoPortIs() {
    QFETCH(QList<int>, simPorts);
    Fixture f;
    f.simPorts(simPorts);
    // Selects LPT2 with auto-detection off.
    f.setAll({"Lpt2=1", "LptAuto=0"});
    PortPanel panel(PortPanel::Role::Client, *f.port, *f.settings, f.notifier);
    panel.selectPort();
    panel.setValueText("5");
    QCOMPARE(panel.set(), SetResult::Written);
    QTEST(panel.valueText(), "box");
    QTEST(panel.dataText(), "box");
    QCOMPARE(int(f.port->readRegister(0x378)), 0); // LPT1 untouched
}

// Runs without a GUI application. The moc include is needed because the Q_OBJECT test class is
// declared in this .cpp file.
QTEST_GUILESS_MAIN(TstPortPanel)
#include "tst_portpanel.moc"
