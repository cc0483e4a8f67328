/*
 * Tests GpioDevice against FakeLines, an in-memory chip whose state lives in a FakeChip that the
 * test keeps and inspects after each call. openOn parses an optional line map, wraps the chip in
 * FakeLines and opens the device, returning either the device or the error text. collect then
 * sends the device's problem reports into the same Opened record. Each test sets chip state first
 * (levels, holders, forced errors), opens the device, drives setOutputs, outputs and inputs, and
 * checks both what the device returns and what reached the chip. One test starts a real python3
 * process so that a line holder's process id belongs to a live process.
 */
#include "hw/gpio/gpiodevice.h"
#include "hw/lineregisters.h"
#include "hw/pins.h"

#include <QFile>
#include <QProcess>
#include <QTest>
#include <cerrno>
#include <unistd.h>

namespace {

// A chip in memory: line levels by offset, who holds each line, what was asked of it.
struct FakeChip {
    int lineCount = 13;
    // Both vectors have 64 entries, more than any lineCount set here, so indexing by offset stays
    // in range even for lines the chip reports it does not have.
    std::vector<int> level = std::vector<int>(64, 0);
    std::vector<bool> output = std::vector<bool>(64, false);
    QMap<int, QString> heldBy; // by another program
    qint64 holder = 0;         // that program's process: its lines go free when it ends
    // When nonzero, request() returns it as an errno value after the holder check and before any
    // line is looked at.
    int requestError = 0;
    // When set, every setOutputs call fails after being counted in sets.
    bool failSet = false;
    // Offsets of the last accepted request, in request order; setOutputs, readOutputs and
    // readInputs pair levels with these by position.
    std::vector<int> outputs, inputs;
    QByteArray consumer;
    // Counts every request call, including refused ones, so a retry loop shows up as more than
    // one.
    int requests = 0;
    int sets = 0;
};

class FakeLines : public GpioLines {
public:
    explicit FakeLines(FakeChip& chip) : m(chip) {}
    QString chipName() const override { return QStringLiteral("gpiochip3"); }
    QString chipLabel() const override { return QStringLiteral("fake_gpio"); }
    QString chipPath() const override { return QStringLiteral("/dev/gpiochip3"); }
    int lineCount() const override { return m.lineCount; }
    Info info(int offset) const override {
        Info i;
        i.used = m.heldBy.contains(offset);
        i.consumer = m.heldBy.value(offset);
        i.output = m.output[size_t(offset)];
        return i;
    }
    int request(const std::vector<int>& outputs, const std::vector<int>& levels,
                const std::vector<int>& inputs, const QByteArray& consumer) override {
        ++m.requests;
        // A recorded holder whose process has ended frees every held line, so a device that ends
        // the holder and asks again finds the lines free.
        if (m.holder > 0 && ended(m.holder))
            m.heldBy.clear();
        if (m.requestError)
            return m.requestError;
        // Any requested line that is held refuses the whole request with EBUSY, and nothing on the
        // chip changes.
        for (int o : outputs)
            if (m.heldBy.contains(o))
                return EBUSY;
        for (int i : inputs)
            if (m.heldBy.contains(i))
                return EBUSY;
        // A line that is not yet an output takes the requested level; one already driven keeps its
        // level, as a line left set by an earlier program would.
        for (size_t k = 0; k < outputs.size(); ++k) {
            const size_t o = size_t(outputs[k]);
            if (!m.output[o])
                m.level[o] = levels[k];
            m.output[o] = true;
        }
        m.outputs = outputs;
        m.inputs = inputs;
        m.consumer = consumer;
        return 0;
    }
    // levels[k] goes to m.outputs[k]; the caller must pass as many levels as the last request had
    // outputs.
    bool setOutputs(const std::vector<int>& levels) override {
        ++m.sets;
        if (m.failSet)
            return false;
        for (size_t k = 0; k < m.outputs.size(); ++k)
            m.level[size_t(m.outputs[k])] = levels[k];
        return true;
    }
    bool readOutputs(std::vector<int>* levels) override { return read(m.outputs, levels); }
    bool readInputs(std::vector<int>* levels) override { return read(m.inputs, levels); }

private:
    static bool ended(qint64 pid) {
        QFile status(QStringLiteral("/proc/%1/status").arg(pid));
        // A missing status file means the process is gone; state Z means it has ended but is not
        // yet reaped. Either case counts as ended.
        return !status.open(QIODevice::ReadOnly) || status.readAll().contains("State:\tZ");
    }
    bool read(const std::vector<int>& offsets, std::vector<int>* levels) {
        // Clears first, so levels ends up holding exactly one entry per offset, in the same order;
        // this read never fails.
        levels->clear();
        for (int o : offsets)
            levels->push_back(m.level[size_t(o)]);
        return true;
    }
    FakeChip& m;
};

struct Opened {
    std::unique_ptr<GpioDevice> device;
    QString error;
    QStringList problems;
};

Opened openOn(FakeChip& chip, const QString& map = QString(),
              GpioDevice::Request request = GpioDevice::Request::AtOpen) {
    Opened o;
    // An empty map means a default-constructed GpioLineMap; any other text is dereferenced
    // unchecked, so it has to parse.
    auto parsed = map.isEmpty() ? GpioLineMap() : *GpioLineMap::parse(map, nullptr);
    o.device = GpioDevice::open(std::make_unique<FakeLines>(chip), parsed, &o.error, request);
    return o;
}

void collect(Opened& o) {
    // The handler captures o by reference, so o must outlive every call that can report a problem.
    o.device->setProblemHandler([&o](const QString& text) { o.problems << text; });
}

} // namespace

class TstGpioDevice : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void linesAsPins();
    void outputsKeepTheirLevel();
    void fewerLines_data();
    void fewerLines();
    void refused_data();
    void refused();
    void takesLinesAtFirstUse();
    void safeHolderGivesWay_data();
    void safeHolderGivesWay();
    void failedWriteToldOnce();
};

// The map's lines as the connector's pins: outputs drive their lines, an active-low input
// line pulled low grounds its pin. Seen through the register view, that is a port's
// status byte (pin 11 inverted).
void TstGpioDevice::linesAsPins() {
    FakeChip chip;
    for (int line = 8; line <= 12; ++line)
        chip.level[size_t(line)] = 1; // pulled up: open
    Opened o = openOn(chip);
    QVERIFY2(o.device, qPrintable(o.error));
    QCOMPARE(chip.consumer, QByteArray("velumor"));
    QCOMPARE(chip.outputs, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    QCOMPARE(chip.inputs, (std::vector<int>{8, 9, 10, 11, 12}));
    QVERIFY(!o.device->readsOutputsBack());
    QCOMPARE(int(o.device->inputs()), int(pins::kAllInputsOpen));
    o.device->setOutputs(0x81);
    QCOMPARE(chip.level[0], 1);
    QCOMPARE(chip.level[7], 1);
    QCOMPARE(chip.level[1], 0);
    QCOMPARE(o.device->outputs(), std::optional<quint8>(0x81));
    chip.level[9] = 0;  // pin 11 grounded
    chip.level[12] = 0; // pin 15 grounded
    QCOMPARE(int(o.device->inputs()), 0x1F & ~0x02 & ~0x10);
    // One setOutputs call reaches the chip as exactly one write.
    QCOMPARE(chip.sets, 1);
    QVERIFY(o.device->description().contains("gpiochip3 (fake_gpio)"));

    LineRegisterView view(std::move(o.device));
    QCOMPARE(view.name(), QStringLiteral("gpio"));
    // All open gives 0x7F; pin 11 grounded adds 0x80, because that bit reads inverted; pin 15
    // grounded clears 0x08. The result is 0xF7.
    QCOMPARE(int(view.read(0x379)), 0x7F + 0x80 - 0x08);
    QCOMPARE(int(view.read(0x378)), 0x81);
}

// A program before this one left outputs set: the outputs read them.
void TstGpioDevice::outputsKeepTheirLevel() {
    FakeChip chip;
    chip.output[0] = chip.output[2] = true;
    chip.level[0] = chip.level[2] = 1;
    chip.level[5] = 1; // an input now: starts at the level for 0
    Opened o = openOn(chip);
    QVERIFY(o.device);
    QCOMPARE(o.device->outputs(), std::optional<quint8>(0x05));
    QCOMPARE(chip.level[5], 0);
}

void TstGpioDevice::fewerLines_data() {
    QTest::addColumn<int>("lineCount");
    QTest::addColumn<QString>("map");
    QTest::addColumn<int>("readBack"); // after setting all outputs high
    QTest::addColumn<QString>("told"); // "" : nothing said
    // With four lines only D0 to D3 exist, so writing 0xFF reads back 0x0F; every other output and
    // all inputs are listed once.
    QTest::newRow("four lines, default map")
        << 4 << QString() << 0x0F
        << "The GPIO chip gpiochip3 (fake_gpio) has 4 lines, so these pins have none: D4 "
           "(line 4), D5 (line 5), D6 (line 6), D7 (line 7), pin 10 (line 8), pin 11 (line 9), "
           "pin 12 (line 10), pin 13 (line 11), pin 15 (line 12). Writes to them are ignored; "
           "they read as on a port without them.";
    QTest::newRow("four lines, map that fits") << 4 << "0,1/2,3" << 0x03 << "";
    QTest::newRow("one input missing") << 6 << "0,1,2,3/4,5,6" << 0x0F
                                       << "The GPIO chip gpiochip3 (fake_gpio) has 6 lines, so "
                                          "these pins have none: pin 12 (line 6). Writes to "
                                          "them are ignored; they read as on a port without "
                                          "them.";
}

// Missing pins: outputs read low, inputs read open, said once whatever the accesses.
void TstGpioDevice::fewerLines() {
    QFETCH(int, lineCount);
    QFETCH(QString, map);
    QFETCH(int, readBack);
    QFETCH(QString, told);
    FakeChip chip;
    chip.lineCount = lineCount;
    Opened o = openOn(chip, map);
    QVERIFY2(o.device, qPrintable(o.error));
    collect(o);
    // Three rounds check that the report about missing pins is made once, not once per access.
    for (int i = 0; i < 3; ++i) {
        o.device->setOutputs(0xFF);
        QCOMPARE(o.device->outputs(), std::optional<quint8>(quint8(readBack)));
        // In every row the inputs that exist are active-high at level 0 and the others are
        // missing, so all of them read open.
        QCOMPARE(int(o.device->inputs()), int(pins::kAllInputsOpen));
    }
    QCOMPARE(o.problems, told.isEmpty() ? QStringList{} : QStringList{told});
}

void TstGpioDevice::refused_data() {
    QTest::addColumn<int>("lineCount");
    QTest::addColumn<QString>("heldBy"); // line 9 held by this consumer
    QTest::addColumn<int>("requestError");
    QTest::addColumn<QString>("message");
    QTest::newRow("line held by gpioset")
        << 13 << "gpioset" << 0
        << "Line 9 of the GPIO chip gpiochip3 (fake_gpio) is in use by \"gpioset\". End that "
           "program (or free the line) and try again.";
    QTest::newRow("line held, no consumer name")
        << 13 << "" << 0
        << "Line 9 of the GPIO chip gpiochip3 (fake_gpio) is in use by another "
           "program.";
    // The request itself fails with EIO, and the message carries the system's text for that errno.
    QTest::newRow("kernel refuses") << 13 << QString() << EIO
                                    << "Cannot take the lines of the GPIO chip gpiochip3 "
                                       "(fake_gpio): Input/output error.";
    // A chip with zero lines can host nothing of the map, so the open fails before any request is
    // made.
    QTest::newRow("no line of the map on the chip")
        << 0 << QString() << 0
        << "The GPIO chip gpiochip3 (fake_gpio) has 0 lines, none of those the line map names";
}

void TstGpioDevice::refused() {
    QFETCH(int, lineCount);
    QFETCH(QString, heldBy);
    QFETCH(int, requestError);
    QFETCH(QString, message);
    FakeChip chip;
    chip.lineCount = lineCount;
    // A null QString means the line has no holder; an empty but non-null one means a holder that
    // gave no consumer name.
    if (!heldBy.isNull())
        chip.heldBy[9] = heldBy;
    chip.requestError = requestError;
    Opened o = openOn(chip);
    QVERIFY(!o.device);
    // Only the start is compared, because more text may follow the message.
    QVERIFY2(o.error.startsWith(message), qPrintable(o.error));
}

// The watchdog's way: the chip opens now, the lines are taken at the first write (and a
// line still held then is told, not waited for).
void TstGpioDevice::takesLinesAtFirstUse() {
    FakeChip chip;
    // The holder here has no process id, so the line is never freed and every retry fails.
    chip.heldBy[3] = QStringLiteral("velumor");
    Opened o = openOn(chip, QString(), GpioDevice::Request::AtFirstUse);
    QVERIFY(o.device);
    // AtFirstUse opens the chip without requesting lines.
    QCOMPARE(chip.requests, 0);
    collect(o);
    o.device->setOutputs(0x0F);
    QCOMPARE(o.problems.size(), 1);
    QVERIFY2(o.problems[0].contains("in use by \"velumor\""), qPrintable(o.problems[0]));
    // The refused request means the write never reached the chip.
    QCOMPARE(chip.sets, 0);
    QVERIFY(chip.requests > 1); // asked again a few times: the holder may be on its way out

    FakeChip free;
    Opened later = openOn(free, QString(), GpioDevice::Request::AtFirstUse);
    QCOMPARE(free.requests, 0);
    later.device->setOutputs(0x0F);
    QCOMPARE(free.requests, 1);
    // Lines taken at first use carry "velumor-safe:" and this process's pid as their consumer, the
    // name safeHolderGivesWay looks for.
    QCOMPARE(free.consumer, "velumor-safe:" + QByteArray::number(::getpid()));
    QCOMPARE(free.level[3], 1);
}

void TstGpioDevice::safeHolderGivesWay_data() {
    QTest::addColumn<QString>("marker"); // on the holder's command line
    QTest::addColumn<bool>("taken");
    QTest::newRow("an output watchdog holding the safe byte ends") << "--output-watchdog" << true;
    QTest::newRow("another program with that consumer name is left alone") << "--other" << false;
}

// The lines a dead program's watchdog keeps at the safe byte go to the next program that
// opens them; a look-alike name is not enough to end a process.
void TstGpioDevice::safeHolderGivesWay() {
    QFETCH(QString, marker);
    QFETCH(bool, taken);
    QProcess holder;
    // The marker is passed as an argument so that it appears on the holder's command line.
    holder.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"), QStringLiteral("import time; time.sleep(60)"), marker});
    if (!holder.waitForStarted())
        QSKIP("python3 is not installed");
    FakeChip chip;
    // With holder set, FakeLines frees the held lines once this process has ended.
    chip.holder = holder.processId();
    for (int line : {0, 1})
        chip.heldBy[line] = QStringLiteral("velumor-safe:%1").arg(holder.processId());
    Opened o = openOn(chip);
    // The device opens only when the holder carries the output-watchdog marker and can therefore
    // be ended.
    QCOMPARE(bool(o.device), taken);
    if (taken) {
        QCOMPARE(chip.consumer, QByteArray("velumor"));
        QVERIFY(holder.waitForFinished(10000));
        QCOMPARE(holder.exitStatus(), QProcess::CrashExit); // SIGTERM
    } else {
        QVERIFY2(o.error.contains("is in use by \"velumor-safe:"), qPrintable(o.error));
        // A holder without the marker must still be running; the test then ends it itself.
        QCOMPARE(holder.state(), QProcess::Running);
        holder.kill();
        holder.waitForFinished(10000);
    }
}

void TstGpioDevice::failedWriteToldOnce() {
    FakeChip chip;
    Opened o = openOn(chip);
    QVERIFY(o.device);
    collect(o);
    // Writes start failing only after the open has succeeded, so the two calls below both fail.
    chip.failSet = true;
    o.device->setOutputs(1);
    o.device->setOutputs(2);
    QCOMPARE(o.problems.size(), 1);
    QVERIFY(o.problems[0].startsWith("The GPIO chip gpiochip3 (fake_gpio) refused a write"));
}

QTEST_GUILESS_MAIN(TstGpioDevice)
#include "tst_gpiodevice.moc"
