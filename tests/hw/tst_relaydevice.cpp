/*
 * Tests HidRelayDevice against an in-memory board. FakeChannel applies each feature report to a
 * FakeBoard the way the board's firmware does, logs every switch, all-on and all-off command as
 * short hex text, and counts reads. Each Fixture builds a device over its own board and collects
 * the device's problem messages. Between calls a test can change the board's bits or make the
 * board go silent. It then checks the command log, the board's bits, what outputs() reads back and
 * how often a problem is raised.
 */
#include "hw/hidrelay/relaydevice.h"
#include "hw/hidrelay/relayprotocol.h"
#include "hw/pins.h"

#include <QTest>

namespace {

// A board as its firmware behaves, with every command it received.
struct FakeBoard {
    int relays = 2;
    quint8 state = 0;
    // When false, both channel calls return -1, which the device must handle as a board that does
    // not answer.
    bool answers = true;
    QStringList received; // "ff 01", "fc"
    // Counts every getFeature call, including ones that fail.
    int reads = 0;
};

class FakeChannel : public RelayBoardChannel {
public:
    explicit FakeChannel(FakeBoard& board) : m_board(board) {}
    // Byte 1 of the report is the command and byte 2 the relay number, after report number 0. A
    // switch for a relay the board lacks changes nothing and is not logged, yet the full report
    // size is still returned as if it had been sent.
    int sendFeature(const QByteArray& report) override {
        if (!m_board.answers)
            return -1;
        const quint8 cmd = quint8(report[1]);
        const int n = quint8(report[2]);
        const quint8 mask = relayprotocol::relayMask(m_board.relays);
        if ((cmd == 0xFF || cmd == 0xFD) && n >= 1 && n <= m_board.relays) {
            // Relay n is bit n-1: relay 1 is 0x01 and relay 3 is 0x04.
            const quint8 bit = quint8(1u << (n - 1));
            m_board.state = cmd == 0xFF ? (m_board.state | bit) : (m_board.state & ~bit);
            // The command is logged in hex and the relay as two decimal digits, so relay 2 off
            // gives "fd 02".
            m_board.received
                << QStringLiteral("%1 %2").arg(int(cmd), 2, 16).arg(n, 2, 10, QLatin1Char('0'));
        } else if (cmd == 0xFE || cmd == 0xFC) {
            // All-on sets only the bits the board has, so on a 2-relay board 0xFE leaves the state
            // at 0x03, not 0xFF.
            m_board.state = cmd == 0xFE ? mask : 0;
            m_board.received << QString::number(cmd, 16);
        }
        // Commands this board does not know also fall through to here and are reported as fully
        // sent.
        return report.size();
    }
    // Every read returns the same fixed bytes with the board's current state as the last byte, so
    // bits changed directly in FakeBoard show up at the next read.
    int getFeature(QByteArray* report) override {
        ++m_board.reads;
        if (!m_board.answers)
            return -1;
        *report = QByteArray::fromHex("00454d55303100") + QByteArray(1, '\0') +
                  QByteArray(1, char(m_board.state));
        return report->size();
    }

private:
    // The Fixture owns the board. Its device member is declared after the board, so the device and
    // its channel are destroyed first and this reference does not outlive the board.
    FakeBoard& m_board;
};

struct Fixture {
    FakeBoard board;
    QStringList problems;
    std::unique_ptr<HidRelayDevice> device;
    // relays sets both the board and the info given to the device, so the two agree on the count;
    // state is what the board reports before any write.
    explicit Fixture(int relays, quint8 state = 0) {
        board.relays = relays;
        board.state = state;
        relayboards::Board info;
        info.path = QStringLiteral("/dev/hidraw3");
        info.product = QStringLiteral("USBRelay%1").arg(relays);
        info.relays = relays;
        info.serial = QStringLiteral("EMU01");
        device = std::make_unique<HidRelayDevice>(info, std::make_unique<FakeChannel>(board));
        // The handler captures this, so the Fixture must stay where it was constructed while the
        // device can still call it.
        device->setProblemHandler([this](const QString& text) { problems << text; });
    }
};

} // namespace

class TstRelayDevice : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void writes_data();
    void writes();
    void linesOfTheBoard();
    void extraRelaysSaidOnce();
    void dataReadsTheBoard();
    void boardStopsAnswering();
};

// Each row gives the board size, the board's bits before, the values written in order, the logged
// commands joined by |, and the board's bits afterward, which outputs() must also read.
void TstRelayDevice::writes_data() {
    QTest::addColumn<int>("relays");
    QTest::addColumn<int>("before");
    QTest::addColumn<QList<int>>("writes");
    QTest::addColumn<QString>("received");
    QTest::addColumn<int>("after");
    QTest::newRow("relay 1 on") << 2 << 0 << QList<int>{1} << "ff 01" << 1;
    QTest::newRow("same value again: nothing sent") << 2 << 1 << QList<int>{1, 1} << "" << 1;
    // From 0x01 to 0x02 the commands run by relay number: relay 1 goes off, then relay 2 goes on.
    QTest::newRow("swap") << 2 << 1 << QList<int>{2} << "fd 01|ff 02" << 2;
    QTest::newRow("all on, all off") << 8 << 0 << QList<int>{255, 0} << "fe|fc" << 0;
    QTest::newRow("D2..D7 on a 2-relay board") << 2 << 0 << QList<int>{0xFC} << "" << 0;
    // 255 on two relays is cut to 0x03, which is the whole board, so one all-on is sent.
    QTest::newRow("255 on a 2-relay board") << 2 << 0 << QList<int>{255} << "fe" << 3;
    // Writes 1, 2, 3 starting from 0: 0→1 sends ff 01; 1→2 sends fd 01 and ff 02; 2→3 only adds ff
    // 01.
    QTest::newRow("count up on 4 relays")
        << 4 << 0 << QList<int>{1, 2, 3} << "ff 01|fd 01|ff 02|ff 01" << 3;
    // Another program switched relay 2 on: the write starts from what the board reports.
    QTest::newRow("from the board's state") << 2 << 2 << QList<int>{1} << "ff 01|fd 02" << 1;
}

void TstRelayDevice::writes() {
    QFETCH(int, relays);
    QFETCH(int, before);
    QFETCH(QList<int>, writes);
    QFETCH(QString, received);
    QFETCH(int, after);
    Fixture f(relays, quint8(before));
    for (int value : writes)
        f.device->setOutputs(quint8(value));
    QCOMPARE(f.board.received.join(QLatin1Char('|')), received);
    QCOMPARE(int(f.board.state), after);
    // outputs() must match the board after the last write, not the value asked for: the 255 row
    // reads 3.
    QCOMPARE(f.device->outputs(), std::optional<quint8>(quint8(after)));
}

void TstRelayDevice::linesOfTheBoard() {
    // Outputs read back from the board; no inputs, so all read open.
    Fixture f(8, 0x81);
    QVERIFY(f.device->readsOutputsBack());
    QCOMPARE(f.device->outputs(), std::optional<quint8>(0x81));
    // The board has no inputs, so the status lines read as all open.
    QCOMPARE(int(f.device->inputs()), int(pins::kAllInputsOpen));
    // Building the device and reading it back sends no command.
    QCOMPARE(f.board.received, QStringList());
    QCOMPARE(f.device->name(), QStringLiteral("hidrelay"));
    QCOMPARE(f.device->description(),
             QStringLiteral("USB relay board USBRelay8 EMU01 at /dev/hidraw3, relays 1..8 as "
                            "D0..D7 of 378h"));
}

void TstRelayDevice::extraRelaysSaidOnce() {
    Fixture f(2);
    f.device->setOutputs(0x01);
    QCOMPARE(f.problems, QStringList());
    // 0x05 is the first write with a bit above D1, so it raises the problem; 0xFF repeats the
    // condition and adds no second message.
    f.device->setOutputs(0x05);
    f.device->setOutputs(0xFF);
    // The message names the board's lines and the ignored ones, so it is checked on a 2-relay and
    // on a 1-relay board.
    QCOMPARE(f.problems.size(), 1);
    QVERIFY2(f.problems[0].contains("has 2 relays (D0..D1): writes to D2..D7 are ignored"),
             qPrintable(f.problems[0]));
    Fixture one(1);
    one.device->setOutputs(0x02);
    QVERIFY2(one.problems.value(0).contains("has 1 relay (D0): writes to D1..D7 are ignored"),
             qPrintable(one.problems.value(0)));
    // An 8-relay board has no relay to miss.
    Fixture eight(8);
    eight.device->setOutputs(0xFF);
    QCOMPARE(eight.problems, QStringList());
}

void TstRelayDevice::dataReadsTheBoard() {
    // Not a copy of the last write: a relay switched elsewhere shows.
    Fixture f(4);
    f.device->setOutputs(0x03);
    // The board changes without any command; the next outputs() must read 0x08, not the 0x03 last
    // written.
    f.board.state = 0x08;
    QCOMPARE(f.device->outputs(), std::optional<quint8>(0x08));
}

void TstRelayDevice::boardStopsAnswering() {
    Fixture f(2);
    f.board.answers = false;
    // A failed read gives no value rather than a stale one.
    QVERIFY(!f.device->outputs());
    f.device->setOutputs(1);
    QVERIFY(!f.device->outputs());
    // A failed read, a failed write and a second failed read together raise one problem.
    QCOMPARE(f.problems.size(), 1);
    QVERIFY2(f.problems[0].contains("does not answer"), qPrintable(f.problems[0]));
    // Back again: works, and a later loss is said again.
    f.board.answers = true;
    f.device->setOutputs(1);
    QCOMPARE(f.device->outputs(), std::optional<quint8>(1));
    f.board.answers = false;
    f.device->outputs();
    // After a working write and read, the next loss counts as new and is reported again.
    QCOMPARE(f.problems.size(), 2);
}

QTEST_GUILESS_MAIN(TstRelayDevice)
#include "tst_relaydevice.moc"
