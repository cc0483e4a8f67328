/*
 * Runs the velumor-port program as a child process against a fixture's simulated port and checks
 * its exit code, standard output, standard error and the bytes of the simulation's state file.
 * runTool forces the sim backend, the fixture's state file and the fixture's settings file on
 * every run, and clears the environment variables that could override them. stateBytes and
 * stateOffset let a test predict the state file after a run by patching a copy taken before it.
 * The data-driven cases pair argument lists with expected results. The other cases check that the
 * tool and the fixture's own mapping see each other's writes, and cover the port log, a locked
 * state file, the pin report, the help text and the doctor report.
 */
#include "fixture.h"
#include "hw/hidrelay/relayboards.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>

namespace {

// Outcome of one tool run. code stays -1 when the process timed out or did not exit normally, and
// both texts then stay empty.
struct Result {
    int code = -1;
    QString out;
    QString err;
};

// Runs velumor-port on the fixture's simulated port and settings file.
Result runTool(const Fixture& f, const QStringList& args) {
    QProcess p;
    // The three variables are removed so that a value left in the test's own environment cannot
    // pick another backend, state file or settings file than the options passed below.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"VELUMOR_PORT_BACKEND", "VELUMOR_SIM_STATE", "VELUMOR_SETTINGS"})
        env.remove(QString::fromLatin1(name));
    env.insert("XDG_RUNTIME_DIR", f.dir.path()); // a forgotten --sim-state stays in here
    p.setProcessEnvironment(env);
    // The fixed options come before args because the tool takes options only before the command. A
    // row that repeats --settings or --port-backend therefore places it after the fixture's one,
    // and those rows expect the later value to count.
    p.start(qEnvironmentVariable("VELUMOR_TOOLS_DIR") + "/velumor-port",
            QStringList{"--port-backend", "sim", "--sim-state", f.simStateFile(), "--settings",
                        f.settings->fileName()} +
                args);
    Result r;
    // A run that passes 60 seconds or crashes returns the default Result, so its code of -1 fails
    // any comparison on the exit code.
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit)
        return r;
    r.code = p.exitCode();
    r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    return r;
}

// The whole state file as it is now. It is an empty array when the file cannot be opened, which
// then fails the comparison against an expected copy.
QByteArray stateBytes(const Fixture& f) {
    QFile file(f.simStateFile());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Where an address's register lies in the state file.
int stateOffset(int address) {
    // Registers follow the header at one byte per address, so 0x378 lies at kHeaderSize + 888 and
    // the top address 0xFFFF lies at kHeaderSize + 65535.
    return SimBackend::kHeaderSize + address;
}

} // namespace

// Each case builds its own Fixture, so no state file is shared between cases or between rows.
class TstVelumorPort : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void commands_data();
    void commands();
    void acrossProcesses();
    void portLog();
    void lockedStateFile();
    void pins_data();
    void pins();
    void help();
    void doctor();
};

void TstVelumorPort::initTestCase() {
    // Every other case starts the program from this folder, so a missing variable stops the run
    // here with one clear message instead of a failure in each row.
    QVERIFY2(QFile::exists(qEnvironmentVariable("VELUMOR_TOOLS_DIR") + "/velumor-port"),
             "VELUMOR_TOOLS_DIR must name the folder of velumor-port");
}

void TstVelumorPort::commands_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");        // a part of the one error line; "" for none
    QTest::addColumn<QList<int>>("written"); // address, value pairs changed in the state

    // none: the run must leave every register as it was.
    const QList<int> none;
    // 0x379, 379h and decimal 889 all name LPT1's status register, which a fresh simulated port
    // reads as 127; its data register 0x378 reads 0.
    QTest::newRow("read 0x form") << QStringList{"read", "0x379"} << 0 << "127\n"
                                  << "" << none;
    QTest::newRow("read h form") << QStringList{"read", "379h"} << 0 << "127\n"
                                 << "" << none;
    QTest::newRow("read &H form") << QStringList{"read", "&H378"} << 0 << "0\n"
                                  << "" << none;
    QTest::newRow("read decimal") << QStringList{"read", "889"} << 0 << "127\n"
                                  << "" << none;
    // A fresh state has no port at 0x278, and an address without a port reads 255.
    QTest::newRow("read where no port is") << QStringList{"read", "0x278"} << 0 << "255\n"
                                           << "" << none;
    // A write changes only the named register. 888 is 0x378, and the value may be given in hex
    // too, as with 0xFF giving 255.
    QTest::newRow("write decimal") << QStringList{"write", "0x378", "129"} << 0 << ""
                                   << "" << QList<int>{0x378, 129};
    QTest::newRow("write 0x value") << QStringList{"write", "888", "0xFF"} << 0 << ""
                                    << "" << QList<int>{0x378, 255};
    // The status register is writable on the simulation, which is how the pin cases set the
    // inputs.
    QTest::newRow("write a status register") << QStringList{"write", "&h379", "95"} << 0 << ""
                                             << "" << QList<int>{0x379, 95};
    // Writes to addresses without a port are dropped, up to the top address 0xFFFF, so the state
    // file stays unchanged.
    QTest::newRow("write where no port is does nothing")
        << QStringList{"write", "0x278", "5"} << 0 << ""
        << "" << none;
    QTest::newRow("write the top address, no port")
        << QStringList{"write", "0xFFFF", "0"} << 0 << ""
        << "" << none;
    // commands() replaces %1 with the fixture's state file path.
    QTest::newRow("backend") << QStringList{"backend"} << 0
                             << "sim: simulated port (%1; ports at 378h)\n"
                             << "" << none;
    QTest::newRow("sim-ports lists") << QStringList{"sim-ports"} << 0 << "ports 378h\n"
                                     << "" << none;
    // Adding 278h gives the new port the same fresh registers as LPT1: data 0 at 0x278 and status
    // 127 at 0x279.
    QTest::newRow("sim-ports adds LPT2")
        << QStringList{"sim-ports", "0x378", "278h"} << 0 << "ports 378h 278h\n"
        << "" << QList<int>{0x278, 0, 0x279, 127};
    QTest::newRow("sim-ports bad address") << QStringList{"sim-ports", "lpt2"} << 2 << ""
                                           << "bad port address \"lpt2\"" << none;
    // 0x379 is already LPT1's status register, so a port starting there would overlap the one at
    // 0x378.
    QTest::newRow("sim-ports overlapping") << QStringList{"sim-ports", "0x378", "0x379"} << 2 << ""
                                           << "overlap" << none;

    // From here on, misuse exits with code 2, one stderr line and an unchanged state file.
    QTest::newRow("no command") << QStringList{} << 2 << ""
                                << "no command given" << none;
    QTest::newRow("unknown command") << QStringList{"poke", "0x378"} << 2 << ""
                                     << "unknown command \"poke\"" << none;
    QTest::newRow("read without address") << QStringList{"read"} << 2 << ""
                                          << "usage:" << none;
    QTest::newRow("read with a value") << QStringList{"read", "0x378", "1"} << 2 << ""
                                       << "usage:" << none;
    // Addresses are 16-bit. 65536 and the five-digit hex 0x10378 are refused, as are names and
    // negative numbers.
    QTest::newRow("address beyond 64K") << QStringList{"read", "65536"} << 2 << ""
                                        << "bad address \"65536\"" << none;
    QTest::newRow("address not a number") << QStringList{"write", "lpt1", "1"} << 2 << ""
                                          << "bad address" << none;
    QTest::newRow("address 0x too long") << QStringList{"write", "0x10378", "1"} << 2 << ""
                                         << "bad address" << none;
    // Values are one byte, in decimal or 0x form. 256, 0x100, fractions and negatives are all
    // refused.
    QTest::newRow("value 256") << QStringList{"write", "0x378", "256"} << 2 << ""
                               << "bad value \"256\"" << none;
    QTest::newRow("value 0x100") << QStringList{"write", "0x378", "0x100"} << 2 << ""
                                 << "bad value" << none;
    QTest::newRow("value with a fraction") << QStringList{"write", "0x378", "1.5"} << 2 << ""
                                           << "bad value" << none;
    QTest::newRow("negative value") << QStringList{"write", "0x378", "-1"} << 2 << ""
                                    << "bad value \"-1\"" << none;
    QTest::newRow("negative address") << QStringList{"read", "-5"} << 2 << ""
                                      << "bad address \"-5\"" << none;
    // Options are checked even when the command does not use them.
    QTest::newRow("bad --tcp-port, though unused")
        << QStringList{"--tcp-port", "abc", "write", "0x378", "1"} << 2 << ""
        << "Bad --tcp-port \"abc\"" << none;
    QTest::newRow("--tcp-port 0") << QStringList{"--tcp-port", "0", "read", "0x378"} << 2 << ""
                                  << "Bad --tcp-port" << none;
    // The later --settings replaces the fixture's one, so the tool is handed a folder instead of a
    // file.
    QTest::newRow("--settings a folder")
        << QStringList{"--settings", "/", "read", "0x378"} << 2 << ""
        << "--settings / is a folder" << none;
    QTest::newRow("--settings in no folder")
        << QStringList{"--settings", "/no/such/folder/s.ini", "read", "0x378"} << 2 << ""
        << "does not exist" << none;
    QTest::newRow("--port-log a folder")
        << QStringList{"--port-log", "/", "write", "0x378", "1"} << 2 << ""
        << "--port-log / is a folder" << none;
    QTest::newRow("write without value")
        << QStringList{"write", "0x378"} << 2 << ""
        << "usage: velumor-port [options] write ADDR VALUE" << none;
    QTest::newRow("unknown option") << QStringList{"--bogus", "read", "0x378"} << 2 << ""
                                    << "Unknown option" << none;
    QTest::newRow("doctor takes no argument") << QStringList{"doctor", "now"} << 2 << ""
                                              << "usage: velumor-port [options] doctor" << none;
    QTest::newRow("doctor with a bad --tcp-port")
        << QStringList{"--tcp-port", "x", "doctor"} << 2 << ""
        << "Bad --tcp-port" << none;
    // Only the start of the list of valid backends is checked, because the test uses contains.
    QTest::newRow("unknown backend lists the valid ones")
        << QStringList{"--port-backend", "lpt", "write", "0x378", "1"} << 2 << ""
        << "Valid backends: auto, sim, ppdev" << none;
    // Relay boards (where built with hidapi): a board no machine has, named.
    if (relayboards::supported()) {
        QTest::newRow("hidrelay, the named board missing")
            << QStringList{"--port-backend", "hidrelay", "--hidrelay-board", "NOSUCH", "write",
                           "0x378",          "1"}
            << 2 << ""
            << "No USB relay board" << none;
        // With auto as well, a named board that is not present fails the run instead of falling
        // back to another backend.
        QTest::newRow("auto, the named board missing")
            << QStringList{"--port-backend", "auto", "--hidrelay-board", "NOSUCH", "backend"} << 2
            << ""
            << "No USB relay board" << none;
    }
#ifdef VELUMOR_HAVE_GPIOD
    // These rows exist only in builds defining VELUMOR_HAVE_GPIOD. A chip name that no machine has
    // is refused the same way under gpio and under auto.
    QTest::newRow("gpio chip not there")
        << QStringList{"--port-backend", "gpio", "--gpio-chip", "velumor-no-chip", "write",
                       "0x378",          "1"}
        << 2 << ""
        << "No GPIO chip \"velumor-no-chip\"" << none;
    QTest::newRow("auto with a named gpio chip not there")
        << QStringList{"--port-backend", "auto", "--gpio-chip", "velumor-no-chip", "backend"} << 2
        << ""
        << "No GPIO chip \"velumor-no-chip\"" << none;
#endif
}

void TstVelumorPort::commands() {
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QFETCH(QList<int>, written);
    Fixture f;
    // The expected state is the file before the run, with each address and value pair from the row
    // patched in. A trailing unpaired element would be ignored.
    QByteArray expected = stateBytes(f);
    for (int i = 0; i + 1 < written.size(); i += 2)
        expected[stateOffset(written[i])] = char(written[i + 1]);

    const Result r = runTool(f, args);
    QCOMPARE(r.code, code);
    // Only the backend row carries %1. QString::arg warns when no placeholder is present, so it is
    // applied only where one is.
    QCOMPARE(r.out, out.contains("%1") ? out.arg(f.simStateFile()) : out);
    // A successful sim-ports with addresses may change the header, so the header is taken from the
    // file after the run and only the register bytes are held to the row's pairs.
    if (args.value(0) == "sim-ports" && code == 0 && args.size() > 1)
        expected.replace(0, SimBackend::kHeaderSize, stateBytes(f).left(SimBackend::kHeaderSize));
    if (err.isEmpty()) {
        QCOMPARE(r.err, QString());
    } else {
        // The error must contain the row's text and be exactly one newline-terminated line.
        QVERIFY2(r.err.contains(err), qPrintable(r.err));
        QCOMPARE(r.err.count('\n'), 1);
        QVERIFY(r.err.endsWith('\n'));
    }
    QVERIFY(stateBytes(f) == expected);
}

void TstVelumorPort::acrossProcesses() {
    Fixture f; // its port stays mapped while the tool runs
    // The tool's write must show through the fixture's mapping, and a write through that mapping
    // must be what the tool reads next, so both work on the same bytes.
    QCOMPARE(runTool(f, {"write", "0x378", "170"}).code, 0);
    QCOMPARE(int(f.port->readRegister(0x378)), 170);

    f.port->writeRegister(0x379, 63);
    const Result r = runTool(f, {"read", "0x379"});
    QCOMPARE(r.code, 0);
    QCOMPARE(r.out, QStringLiteral("63\n"));
}

void TstVelumorPort::portLog() {
    Fixture f;
    const QString log = f.path("port.log");
    // Of the four runs, only the two successful writes are logged. The read logs nothing, and the
    // refused 300 exits 2 without writing. The address given as &H3BD is logged in lowercase 0x
    // form.
    QCOMPARE(runTool(f, {"--port-log", log, "write", "0x378", "129"}).code, 0);
    QCOMPARE(runTool(f, {"--port-log", log, "read", "0x378"}).code, 0);
    QCOMPARE(runTool(f, {"--port-log", log, "write", "0x378", "300"}).code, 2);
    QCOMPARE(runTool(f, {"--port-log", log, "write", "&H3BD", "7"}).code, 0);

    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromLatin1(file.readAll()).split('\n');
    QCOMPARE(lines.size(), 3); // two lines, then the empty rest after the last newline
    // Each record is a number, then out, the address and the decimal value.
    const QRegularExpression first("^\\d+ out 0x378 129$");
    const QRegularExpression second("^\\d+ out 0x3bd 7$");
    QVERIFY2(first.match(lines[0]).hasMatch(), qPrintable(lines[0]));
    QVERIFY2(second.match(lines[1]).hasMatch(), qPrintable(lines[1]));
    QCOMPARE(lines[2], QString());

    // A log that cannot be opened fails the run before the port is touched, so 0x378 keeps the 129
    // written earlier.
    const Result r =
        runTool(f, {"--port-log", f.path("no/such/folder/log"), "write", "0x378", "5"});
    QCOMPARE(r.code, 2);
    QVERIFY2(r.err.contains("port log"), qPrintable(r.err));
    QCOMPARE(int(f.port->readRegister(0x378)), 129);

    // A full disk: the write is done, its record is not, and that is said.
    if (QFile::exists("/dev/full")) {
        // /dev/full opens but fails every write with no space left. The port write of 9 still
        // happens, only its record fails, and the exit code is still 2.
        const Result full = runTool(f, {"--port-log", "/dev/full", "write", "0x378", "9"});
        QCOMPARE(full.code, 2);
        QVERIFY2(full.err.contains("Cannot write the port log /dev/full: No space left"),
                 qPrintable(full.err));
        QCOMPARE(int(f.port->readRegister(0x378)), 9);
    }
}

// Someone keeps the state file's lock: a clear message after a short wait, not a hang.
void TstVelumorPort::lockedStateFile() {
    Fixture f;
    QProcess holder;
    // flock holds an exclusive lock on the state file while cat keeps running on its open stdin.
    // The echoed held shows that the lock is taken before the tool starts.
    holder.start("flock", {"--exclusive", f.simStateFile(), "-c", "echo held; exec cat"});
    if (!holder.waitForStarted())
        QSKIP("flock(1) is not installed");
    QByteArray out;
    // Output is gathered across retries because held may arrive in pieces. The wait gives up after
    // 10 seconds.
    QTRY_VERIFY_WITH_TIMEOUT((out += holder.readAllStandardOutput()).contains("held"), 10000);
    const Result r = runTool(f, {"read", "0x378"});
    QCOMPARE(r.code, 2);
    // The message must name the holder by its process name, flock.
    QVERIFY2(r.err.contains("is locked by process") && r.err.contains("(flock)"),
             qPrintable(r.err));
    // Closing cat's input ends it and releases the lock, after which the same read succeeds.
    holder.closeWriteChannel();
    QVERIFY(holder.waitForFinished(10000));
    QCOMPARE(runTool(f, {"read", "0x378"}).code, 0);
}

void TstVelumorPort::pins_data() {
    QTest::addColumn<QStringList>("settings"); // key=value
    QTest::addColumn<QList<int>>("registers"); // address, value pairs set before
    QTest::addColumn<QStringList>("lines");

    // A fresh status of 127 (01111111) leaves all five input pins open.
    const QString allOpen = "pin 10 open|pin 11 open|pin 12 open|pin 13 open|pin 15 open";
    QTest::newRow("fresh port, nothing grounded")
        << QStringList{} << QList<int>{}
        << ("port &H378 / &H379|ports 378h|data 0 00000000|status 127 01111111|" + allOpen)
               .split('|');
    // Status 95 (01011111) differs from 127 only in a cleared bit 5, and only pin 12 turns
    // grounded. Data 129 shows in binary as 10000001.
    QTest::newRow("pin 12 grounded")
        << QStringList{} << QList<int>{0x378, 129, 0x379, 95}
        << QString("port &H378 / &H379|ports 378h|data 129 10000001|status 95 01011111|pin 10 open|"
                   "pin 11 open|pin 12 grounded (active)|pin 13 open|pin 15 open")
               .split('|');
    // Setting bit 7 makes pin 11 grounded. This is the reverse of the other pins, which turn
    // grounded when their bit is clear.
    QTest::newRow("pin 11 reads inverted")
        << QStringList{} << QList<int>{0x379, 255}
        << QString("port &H378 / &H379|ports 378h|data 0 00000000|status 255 11111111|pin 10 open|"
                   "pin 11 grounded (active)|pin 12 open|pin 13 open|pin 15 open")
               .split('|');
    // Status 7 (00000111) clears bits 3 to 7. Pin 11 reads open from its clear bit 7, and pins 10,
    // 12, 13 and 15 read grounded.
    QTest::newRow("all grounded but 11, several at once")
        << QStringList{} << QList<int>{0x379, 7}
        << QString("port &H378 / &H379|ports 378h|data 0 00000000|status 7 00000111|"
                   "pin 10 grounded (active)|pin 11 open|pin 12 grounded (active)|"
                   "pin 13 grounded (active)|pin 15 grounded (active)")
               .split('|');
    // With LPT1's status at 255, the report picks the port at 278h. Its status 119 (01110111)
    // grounds pin 15 only, and its data 5 is shown.
    QTest::newRow("probe finds LPT2 by its status register")
        << QStringList{} << QList<int>{0x379, 255, 0x279, 119, 0x278, 5}
        << QString(
               "port &H278 / &H279|ports 378h 278h|data 5 00000101|status 119 01110111|pin 10 open|"
               "pin 11 open|pin 12 open|pin 13 open|pin 15 grounded (active)")
               .split('|');
    // Lpt3=1 with LptAuto=0 fixes the port at 3BCh from the settings. Its status 63 (00111111)
    // grounds pin 10.
    QTest::newRow("fixed LPT3 from the settings")
        << QStringList{"Lpt3=1", "LptAuto=0"} << QList<int>{0x3BD, 63}
        << QString("port &H3BC / &H3BD|ports 378h 3BCh|data 0 00000000|status 63 00111111|"
                   "pin 10 grounded (active)|pin 11 open|pin 12 open|pin 13 open|pin 15 open")
               .split('|');
    // A fixed LPT2 with no simulated port there reads 255 from both registers, so pin 11 shows
    // grounded.
    QTest::newRow("LPT2 chosen where the simulation has no port")
        << QStringList{"Lpt2=1", "LptAuto=0"} << QList<int>{}
        << QString("port &H278 / &H279|ports 378h|data 255 11111111|status 255 11111111|"
                   "pin 10 open|pin 11 grounded (active)|pin 12 open|pin 13 open|pin 15 open")
               .split('|');
}

void TstVelumorPort::pins() {
    QFETCH(QStringList, settings);
    QFETCH(QList<int>, registers);
    QFETCH(QStringList, lines);
    Fixture f;
    f.setAll(settings);
    f.writeAll(registers);
    // The copy is taken after the setup writes, so the final comparison covers only what the pins
    // run does.
    const QByteArray before = stateBytes(f);

    const Result r = runTool(f, {"pins"});
    QCOMPARE(r.code, 0);
    QCOMPARE(r.err, QString());
    // The expected lines are joined with a newline after the last one too.
    QCOMPARE(r.out, lines.join('\n') + '\n');
    QVERIFY(stateBytes(f) == before); // looking writes nothing
}

void TstVelumorPort::help() {
    Fixture f;
    const Result r = runTool(f, {"--help"});
    QCOMPARE(r.code, 0);
    // Each fragment must appear in the help text, and a failure names the missing fragment.
    for (const char* part : {"read ADDR", "write ADDR VALUE", "backend", "pins", "sim-ports",
                             "--port-backend", "--sim-state", "--port-log", "--settings", "doctor",
                             "0x378, 378h, &H378 or 888", "exits with code 2"})
        QVERIFY2(r.out.contains(part), part);
}

void TstVelumorPort::doctor() {
    // On this machine as it is: whatever it offers, the code agrees with the verdict, the
    // options reach the findings, and nothing is written.
    Fixture f;
    const QByteArray before = stateBytes(f);
    // Doctor reports on whatever this machine offers, so only an exit of 0 or 1 is fixed, and
    // stderr must stay empty either way.
    const Result r = runTool(f, {"--tcp-port", "6920", "doctor"});
    QVERIFY2(r.code == 0 || r.code == 1, qPrintable(r.err));
    QCOMPARE(r.err, QString());
    const QStringList lines = r.out.trimmed().split('\n');
    // The first line carries the verdict and must agree with the exit code: ok for 0, problem for
    // 1.
    QVERIFY(
        lines.first().startsWith(r.code == 0 ? "ok: A real parallel port is usable" : "problem: "));
    // The given --tcp-port and the fixture's state file must both reach the findings.
    QVERIFY2(r.out.contains("TCP port 6920"), qPrintable(r.out));
    QVERIFY2(r.out.contains("keeps its registers in " + f.simStateFile() + " (it exists)"),
             qPrintable(r.out));
    // Every line must be a finding: ok, note or problem, then a colon, a space and a non-space
    // character.
    for (const QString& line : lines)
        QVERIFY2(QRegularExpression("^(ok|note|problem): \\S").match(line).hasMatch(),
                 qPrintable(line));
    QVERIFY(stateBytes(f) == before);
}

QTEST_GUILESS_MAIN(TstVelumorPort)
#include "tst_velumorport.moc"
