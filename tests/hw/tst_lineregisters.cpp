#include "hw/lineregisters.h"
#include "hw/pins.h"

#include <QTest>

namespace {

// A line device in memory: the levels it shows and every output it was given.
struct Lines {
    std::optional<quint8> outputs = quint8(0);
    quint8 inputs = pins::kAllInputsOpen;
    QList<int> set;
};

class FakeDevice : public LineDevice {
public:
    explicit FakeDevice(Lines& lines) : m(lines) {}
    QString name() const override { return QStringLiteral("fake"); }
    QString description() const override { return QStringLiteral("lines in memory"); }
    bool readsOutputsBack() const override { return true; }
    std::optional<quint8> outputs() override { return m.outputs; }
    void setOutputs(quint8 levels) override {
        m.set << levels;
        m.outputs = levels;
    }
    quint8 inputs() override { return m.inputs; }
    void tell(const QString& text) { reportProblem(text); }

private:
    Lines& m;
};

struct Fixture {
    Lines lines;
    FakeDevice* device;
    LineRegisterView view;
    Fixture() : view(std::make_unique<FakeDevice>(lines)) {
        device = static_cast<FakeDevice*>(&view.device());
    }
};

} // namespace

class TstLineRegisters : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void statusByte_data();
    void statusByte();
    void dataByte_data();
    void dataByte();
    void noPortElsewhere_data();
    void noPortElsewhere();
    void deviceSpeaksThroughTheView();
};

// Input levels (bit i: pins::kInputs[i] high, i.e. open) as the status register at 379h.
void TstLineRegisters::statusByte_data() {
    QTest::addColumn<int>("levels");
    QTest::addColumn<int>("status");
    QTest::newRow("all open") << 0x1F << 0x7F;
    QTest::newRow("pin 10 grounded: bit 6 clears") << 0x1E << 0x3F;
    QTest::newRow("pin 11 grounded: bit 7 sets (inverted)") << 0x1D << 0xFF;
    QTest::newRow("pin 12 grounded: bit 5 clears") << 0x1B << 0x5F;
    QTest::newRow("pin 13 grounded: bit 4 clears") << 0x17 << 0x6F;
    QTest::newRow("pin 15 grounded: bit 3 clears") << 0x0F << 0x77;
    QTest::newRow("all grounded") << 0x00 << 0x87;
    QTest::newRow("pins 11 and 15 grounded") << 0x0D << 0xF7;
}

void TstLineRegisters::statusByte() {
    QFETCH(int, levels);
    QFETCH(int, status);
    Fixture f;
    f.lines.inputs = quint8(levels);
    QCOMPARE(int(f.view.read(0x379)), status);
    // Each input pin grounded exactly where the table says so.
    for (int pin : pins::kInputPins)
        QCOMPARE(pins::groundedIn(quint8(status), pin), !(levels & (1 << pins::inputIndex(pin))));
}

// The data register at 378h drives the output levels bit for bit and reads them back; a
// device that does not answer reads 255, as no port.
void TstLineRegisters::dataByte_data() {
    QTest::addColumn<int>("written");
    QTest::addColumn<int>("shown"); // what the device reports afterwards; -1: no answer
    QTest::addColumn<int>("read");
    QTest::newRow("D0 and D7") << 0x81 << 0x81 << 0x81;
    QTest::newRow("all low") << 0x00 << 0x00 << 0x00;
    QTest::newRow("all high") << 0xFF << 0xFF << 0xFF;
    QTest::newRow("changed elsewhere: the device's levels") << 0x03 << 0x08 << 0x08;
    QTest::newRow("device does not answer") << 0x01 << -1 << 255;
}

void TstLineRegisters::dataByte() {
    QFETCH(int, written);
    QFETCH(int, shown);
    QFETCH(int, read);
    Fixture f;
    f.view.write(0x378, quint8(written));
    QCOMPARE(f.lines.set, QList<int>{written});
    f.lines.outputs = shown < 0 ? std::nullopt : std::optional<quint8>(quint8(shown));
    QCOMPARE(int(f.view.read(0x378)), read);
}

// Only LPT1's data and status registers answer; every other address reads 255 and drops
// writes, and the status register takes no write.
void TstLineRegisters::noPortElsewhere_data() {
    QTest::addColumn<int>("address");
    QTest::newRow("control register 37Ah") << 0x37A;
    QTest::newRow("LPT2 data 278h") << 0x278;
    QTest::newRow("LPT2 status 279h") << 0x279;
    QTest::newRow("LPT3 data 3BCh") << 0x3BC;
    QTest::newRow("below: 377h") << 0x377;
    QTest::newRow("0") << 0x0000;
    QTest::newRow("FFFFh") << 0xFFFF;
}

void TstLineRegisters::noPortElsewhere() {
    QFETCH(int, address);
    Fixture f;
    f.lines.outputs = 0x5A;
    f.lines.inputs = 0x00;
    QCOMPARE(int(f.view.read(quint16(address))), 255);
    f.view.write(quint16(address), 0xFF);
    f.view.write(0x379, 0xFF);
    QCOMPARE(f.lines.set, QList<int>{});
    QCOMPARE(int(f.view.read(0x378)), 0x5A);
}

void TstLineRegisters::deviceSpeaksThroughTheView() {
    Fixture f;
    QCOMPARE(f.view.name(), QStringLiteral("fake"));
    QCOMPARE(f.view.description(), QStringLiteral("lines in memory"));
    QCOMPARE(f.view.portBases(), QList<quint16>{0x378});
    QVERIFY(!f.view.isSimulated());
    QStringList told;
    f.view.setProblemHandler([&told](const QString& text) { told << text; });
    f.device->tell(QStringLiteral("unplugged"));
    QCOMPARE(told, QStringList{QStringLiteral("unplugged")});
    QVERIFY(!LineRegisterView::over(nullptr));
}

QTEST_GUILESS_MAIN(TstLineRegisters)
#include "tst_lineregisters.moc"
