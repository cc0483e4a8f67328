/*
 * Tests the FTDI bit-bang backend without hardware. FakeChip models an FT245R's direction mask,
 * output latch and wired input levels; FakeChannel forwards each FtdiChannel call to it, and
 * openerFor hands out such channels and counts the opens. Pin maps are checked with worked bytes,
 * FtdiDevice is driven through LineRegisterView at the data address 0x378 and the status address
 * 0x379, boards are discovered in a fake sysfs tree, and choose picks one board by name.
 */
#include "hw/ftdi/ftdiboards.h"
#include "hw/ftdi/ftdidevice.h"
#include "hw/ftdi/ftdipinmap.h"
#include "hw/lineregisters.h"
#include "hw/pins.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// An FT245R as its bit-bang mode behaves: output pins take the written byte, input pins
// show what is wired to them; every request is counted.
struct FakeChip {
    // When false, every channel call fails, as with an unplugged board.
    bool answers = true;
    // When false, the opener refuses to make a channel.
    bool opens = true;
    int openCount = 0;
    std::optional<quint8> mask; // none: not in bit-bang mode
    quint8 latch = 0;
    quint8 wired = 0xFF; // levels on the input pins (pull-ups: high)
    QList<quint8> written;
    int reads = 0;
    // Output bits come from the latch and input bits from the wiring: with mask 0x0F, latch 0x09
    // and wired 0xFF the pins read 0xF9. This is called only after setBitBang has set a mask.
    quint8 pins() const { return quint8((latch & *mask) | (wired & ~*mask)); }
};

class FakeChannel : public FtdiChannel {
public:
    explicit FakeChannel(FakeChip& chip) : m_chip(chip) {}
    bool setBitBang(quint8 mask) override {
        if (!m_chip.answers)
            return false;
        m_chip.mask = mask;
        return true;
    }
    bool writePins(quint8 pinByte) override {
        if (!m_chip.answers)
            return false;
        m_chip.latch = pinByte;
        m_chip.written << pinByte;
        return true;
    }
    std::optional<quint8> readPins() override {
        // The request is counted before the answers check, so a failed read still shows that it
        // was tried.
        ++m_chip.reads;
        if (!m_chip.answers)
            return std::nullopt;
        return m_chip.pins();
    }
    // This text reappears inside the problem message checked in lostToldOnceAndOpenedAgain.
    QString errorText() const override { return QStringLiteral("usb bulk write failed"); }

private:
    FakeChip& m_chip;
};

FtdiOpener openerFor(FakeChip& chip) {
    // The lambda holds the chip by reference, so the chip must outlive the opener and every
    // channel it makes.
    return [&chip](QString* error) -> std::unique_ptr<FtdiChannel> {
        ++chip.openCount;
        if (!chip.opens) {
            *error = QStringLiteral("The FTDI board FT245R at 1-1 is gone: unplugged?");
            return nullptr;
        }
        return std::make_unique<FakeChannel>(chip);
    };
}

FtdiPinMap map(const char* text) {
    QString error;
    const auto m = FtdiPinMap::parse(QLatin1String(text), &error);
    // Only valid maps are passed here, so a parse failure ends the test run.
    if (!m)
        qFatal("%s", qPrintable(error));
    return *m;
}

void write(const QString& path, const QByteArray& text) {
    // The parent directories are created first; each file ends in a newline, as sysfs attribute
    // files do.
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text + '\n');
}

} // namespace

class TstFtdiDevice : public QObject {
    Q_OBJECT
private slots:
    void pinMap_data();
    void pinMap();
    void pinMapRefuses_data();
    void pinMapRefuses();
    void drivesAndReadsBack();
    void inputs();
    void lostToldOnceAndOpenedAgain();
    void atFirstUse();
    void boardsFromSysfs();
    void choose_data();
    void choose();
};

void TstFtdiDevice::pinMap_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("mask");
    QTest::addColumn<int>("data");    // written to the data register
    QTest::addColumn<int>("pinByte"); // what the chip's pins get
    QTest::addColumn<int>("read");    // a pin byte read from the chip
    QTest::addColumn<int>("outputs"); // ... as the data register
    // ... as input levels (bit i: pins::kInputs[i] open); as on GPIO lines, a high input
    // pin is a closed contact unless "!" makes it active-low.
    QTest::addColumn<int>("inputs");
    QTest::newRow("default: all outputs")
        << "0,1,2,3,4,5,6,7/" << 0xFF << 0xA5 << 0xA5 << 0x3C << 0x3C << int(pins::kAllInputsOpen);
    // Read byte 0xE3 has pins 0 and 1 high, so the outputs read 0x03. Input pin 4 is low, so it is
    // open (bit 0); pins 5 to 7 are high, so they are closed; the unmapped fifth input is open,
    // which gives 0x11.
    QTest::newRow("4 relays, 4 inputs")
        << "0,1,2,3/4,5,6,7" << 0x0F << 0x3F << 0x0F << 0xE3 << 0x03 << 0x11;
    // Data 0x01 sets D0, which is active-low on pin 7, so pin 7 goes low; D1 is 0, so pin 6 goes
    // high, giving 0x40. Reading 0x81 gives D0 0 and D1 1, which is 0x02. The active-low input on
    // pin 0 is high, so it is open, and all inputs are open: 0x1F.
    QTest::newRow("reversed, active-low")
        << "!7,!6/!0" << 0xC0 << 0x01 << 0x40 << 0x81 << 0x02 << 0x1F;
    // "-" leaves D0 and the first input unmapped. D1 drives pin 3, giving 0x08. Pin 2 reads 0, so
    // the second input is closed and the others are open: 0x1D.
    QTest::newRow("gaps") << "-,3/-,2" << 0x08 << 0x03 << 0x08 << 0x04 << 0x00 << 0x1D;
}

void TstFtdiDevice::pinMap() {
    QFETCH(QString, text);
    QFETCH(int, mask);
    QFETCH(int, data);
    QFETCH(int, pinByte);
    QFETCH(int, read);
    QFETCH(int, outputs);
    QFETCH(int, inputs);
    QString error;
    const auto m = FtdiPinMap::parse(text, &error);
    QVERIFY2(m, qPrintable(error));
    QCOMPARE(int(m->directionMask()), mask);
    QCOMPARE(int(m->pinByte(quint8(data))), pinByte);
    QCOMPARE(int(m->outputs(quint8(read))), outputs);
    QCOMPARE(int(m->inputs(quint8(read))), inputs);
    // Parsing the text a map prints back gives the same text again.
    QCOMPARE(FtdiPinMap::parse(m->text(), &error)->text(), m->text());
}

void TstFtdiDevice::pinMapRefuses_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    QTest::newRow("pin 8") << "0,1,8/"
                           << "Bad FTDI pin map \"0,1,8/\": the chip has pins 0 to 7 "
                              "only, not for D2 (pin 8).";
    QTest::newRow("twice") << "0,0/"
                           << "Bad FTDI pin map \"0,0/\": line 0 is named twice";
    QTest::newRow("no pin") << "x/"
                            << "Bad FTDI pin map \"x/\": \"x\" is no line offset";
    QTest::newRow("example") << "-/-"
                             << "e.g. 0,1,2,3,4,5,6,7/";
}

void TstFtdiDevice::pinMapRefuses() {
    QFETCH(QString, text);
    QFETCH(QString, message);
    QString error;
    QVERIFY(!FtdiPinMap::parse(text, &error));
    QVERIFY2(error.contains(message), qPrintable(error));
}

void TstFtdiDevice::drivesAndReadsBack() {
    FakeChip chip;
    QString error;
    auto device = FtdiDevice::open(QStringLiteral("FT245R A1 at 1-1"), map("0,1,2,3/4,5"),
                                   openerFor(chip), &error);
    QVERIFY2(device, qPrintable(error));
    // Chip pins 0 to 3 carry D0 to D3, so only they are set as outputs.
    QCOMPARE(chip.mask, std::optional<quint8>(0x0F));
    LineRegisterView view(std::move(device));
    QVERIFY(view.description().contains("FTDI board FT245R A1 at 1-1 in bit-bang mode"));
    view.write(0x378, 0x09);
    QCOMPARE(chip.written, QList<quint8>({0x09}));
    QCOMPARE(view.read(0x378), quint8(0x09));
    // The status read right after the data is answered by the same request.
    const int reads = chip.reads;
    view.read(0x379);
    QCOMPARE(chip.reads, reads);
    // Read back from the pins: what another program drove shows.
    chip.latch = 0x06;
    QTRY_COMPARE(view.read(0x378), quint8(0x06));
    // 0x278 is not the address of this device's data register, so it reads 255.
    QCOMPARE(view.read(0x278), quint8(255));
}

void TstFtdiDevice::inputs() {
    FakeChip chip;
    QString error;
    auto device =
        FtdiDevice::open(QStringLiteral("FT245R at 1-1"), map("0,1/!4,5"), openerFor(chip), &error);
    QVERIFY2(device, qPrintable(error));
    LineRegisterView view(std::move(device));
    // With map "0,1/!4,5" and all pins high, pin 4 reads open and pin 5 reads grounded, so status
    // bits 0x1D; with all pins low the two swap, giving 0x1E.
    chip.wired = 0xFF; // pin 4 high (active-low: open), pin 5 high (active: grounded)
    QCOMPARE(view.read(0x379), quint8(pins::statusByte(0x1D)));
    chip.wired = 0x00;
    QTRY_COMPARE(view.read(0x379), quint8(pins::statusByte(0x1E)));
}

void TstFtdiDevice::lostToldOnceAndOpenedAgain() {
    FakeChip chip;
    QString error;
    auto device =
        FtdiDevice::open(QStringLiteral("FT245R at 1-1"), FtdiPinMap(), openerFor(chip), &error);
    QVERIFY2(device, qPrintable(error));
    QStringList problems;
    LineRegisterView view(std::move(device));
    view.setProblemHandler([&](const QString& text) { problems << text; });
    chip.answers = false;
    chip.opens = false;
    // A failed write followed by two failed reads gives 255 twice but calls the problem handler
    // only once; its text joins the channel's error and the opener's reason.
    view.write(0x378, 1);
    QCOMPARE(view.read(0x378), quint8(255));
    QCOMPARE(view.read(0x378), quint8(255));
    QCOMPARE(problems.size(), 1);
    QVERIFY2(problems[0].contains("does not answer (writing its pins: usb bulk write failed): "
                                  "unplugged?"),
             qPrintable(problems[0]));
    // Back: the next access opens it again and sets bit-bang mode anew.
    chip.answers = true;
    chip.opens = true;
    // With the mask cleared, the 0xFF check below shows that the reconnect set bit-bang mode
    // again, with the default map's all-output mask.
    chip.mask.reset();
    view.write(0x378, 3);
    QCOMPARE(chip.mask, std::optional<quint8>(0xFF));
    QCOMPARE(view.read(0x378), quint8(3));
    QCOMPARE(problems.size(), 1);
}

void TstFtdiDevice::atFirstUse() {
    FakeChip chip;
    QString error;
    auto device = FtdiDevice::open(QStringLiteral("FT245R at 1-1"), FtdiPinMap(), openerFor(chip),
                                   &error, FtdiDevice::Open::AtFirstUse);
    QVERIFY(device);
    // With Open::AtFirstUse no channel is opened until the first access, here setOutputs.
    QCOMPARE(chip.openCount, 0);
    device->setOutputs(0x81);
    QCOMPARE(chip.openCount, 1);
    QCOMPARE(chip.written, QList<quint8>({0x81}));
    // Refused at once when it cannot be opened now.
    chip.opens = false;
    // Without AtFirstUse the board is opened during the call, so the refusing opener makes it fail
    // with the opener's error.
    QVERIFY(
        !FtdiDevice::open(QStringLiteral("FT245R at 1-1"), FtdiPinMap(), openerFor(chip), &error));
    QVERIFY(error.contains("is gone"));
}

void TstFtdiDevice::boardsFromSysfs() {
    QTemporaryDir root;
    // Each device directory gets the attribute files the scan reads; the serial file is written
    // only when a serial is given.
    const QString d = root.filePath("sys/bus/usb/devices/");
    const auto device = [&](const QString& name, const char* vendor, const char* product,
                            const char* description, const char* serial, int bus, int addr) {
        write(d + name + "/idVendor", vendor);
        write(d + name + "/idProduct", product);
        write(d + name + "/product", description);
        if (*serial)
            write(d + name + "/serial", serial);
        write(d + name + "/busnum", QByteArray::number(bus));
        write(d + name + "/devnum", QByteArray::number(addr));
    };
    device("1-1.2", "0403", "6001", "FT245R USB FIFO", "A10K2", 1, 5);
    device("1-1", "0403", "6015", "FT230X Basic UART", "", 1, 3);
    // This one has a non-FTDI vendor, and the next has an FTDI vendor with an unknown product id;
    // neither is among the two boards found.
    device("2-1", "16c0", "05df", "USBRelay2", "", 2, 2); // not FTDI
    device("2-2", "0403", "1234", "Other", "", 2, 3);     // FTDI, not a known chip
    QDir().mkpath(d + "1-1.2/1-1.2:1.0/ttyUSB3");
    QVERIFY(
        QFile::link(root.filePath("sys/bus/usb/drivers/ftdi_sio"), d + "1-1.2/1-1.2:1.0/driver"));
    // The boards are expected in bus-path order, so "1-1" comes before "1-1.2" although it was
    // written second.
    const QList<ftdiboards::Board> boards = ftdiboards::find(root.path());
    QCOMPARE(boards.size(), 2);
    QCOMPARE(boards[0].busPath, QString("1-1"));
    // This board has no serial file, so its name is only the product and the bus path.
    QCOMPARE(boards[0].name(), QString("FT230X Basic UART at 1-1"));
    const ftdiboards::Board& b = boards[1];
    QCOMPARE(b.name(), QString("FT245R USB FIFO A10K2 at 1-1.2"));
    // Bus 1, device 5 gives the node dev/bus/usb/001/005 under the given root; that node does not
    // exist in the temporary tree, hence ENOENT.
    QCOMPARE(b.node, root.filePath("dev/bus/usb/001/005"));
    QCOMPARE(b.access.openError, ENOENT);
    QCOMPARE(b.driver, QString("ftdi_sio"));
    // The tty is found from the ttyUSB3 directory under the interface, and the driver from the
    // name of the driver link target.
    QCOMPARE(b.tty, root.filePath("dev/ttyUSB3"));
}

void TstFtdiDevice::choose_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("boards");
    QTest::addColumn<QString>("chosen"); // bus path, or the start of the error
    QTest::newRow("none plugged in") << "" << 0 << "No FTDI board found";
    QTest::newRow("the only one") << "" << 1 << "1-1";
    QTest::newRow("several, none named") << "" << 2 << "Several FTDI boards are plugged in";
    QTest::newRow("by serial") << "B2" << 2 << "1-2";
    QTest::newRow("by bus path") << "1-1" << 2 << "1-1";
    // Both boards share this product text, so a match by description is ambiguous and refused.
    QTest::newRow("description shared") << "FT245R USB FIFO" << 2 << "Several FTDI boards answer";
    QTest::newRow("no such") << "ZZ" << 2 << "No FTDI board with serial, description or bus path";
}

void TstFtdiDevice::choose() {
    QFETCH(QString, name);
    QFETCH(int, boards);
    QFETCH(QString, chosen);
    QList<ftdiboards::Board> list;
    for (int i = 1; i <= boards; ++i) {
        ftdiboards::Board b;
        b.busPath = QStringLiteral("1-%1").arg(i);
        b.product = QStringLiteral("FT245R USB FIFO");
        // At most two boards are built here: the first has serial A1 and the second B2, so "B2"
        // picks bus path 1-2.
        b.serial = i == 1 ? QStringLiteral("A1") : QStringLiteral("B2");
        list << b;
    }
    QString error;
    const ftdiboards::Board* b = ftdiboards::choose(list, name, &error);
    if (b)
        QCOMPARE(b->busPath, chosen);
    else
        QVERIFY2(error.startsWith(chosen), qPrintable(error));
}

QTEST_GUILESS_MAIN(TstFtdiDevice)
#include "tst_ftdidevice.moc"
