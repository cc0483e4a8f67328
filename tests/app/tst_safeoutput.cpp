/*
 * Tests the safe-output feature: reading a byte from text, merging stored settings with
 * command-line overrides, and how OutputSafety writes its power-on and safe bytes through the
 * port. TracedFixture turns on the port's trace file, so a test can compare the exact, ordered
 * list of writes a run made. The config helper builds a Config in which a negative argument leaves
 * that byte unset. The later tests drive OutputSafety directly, then through a Station running a
 * script, and last through its watchdog process.
 */
#include "app/safeoutput.h"
#include "app/station.h"
#include "fixture.h"
#include "script/scriptinterpreter.h"

#include <QCommandLineParser>
#include <QFile>
#include <QSignalSpy>

namespace {

// The port writes of a run, in order, as the --port-log trace has them.
struct TracedFixture : Fixture {
    // The whole test run stops if the trace cannot be opened, because every later comparison of
    // writes reads this file.
    TracedFixture() {
        QString error;
        if (!port->setTraceFile(path(QStringLiteral("trace.log")), &error))
            qFatal("%s", qPrintable(error));
    }
    // Each trace line is cut after its first space, dropping the time, so what remains reads like
    // "out 0x378 77". A trace that cannot be opened yields an empty list, which the tests read as
    // no writes.
    QStringList writes() const {
        QFile trace(path(QStringLiteral("trace.log")));
        QStringList lines;
        if (!trace.open(QIODevice::ReadOnly))
            return lines;
        // Splitting on '\n' leaves an empty last piece when the file ends in a newline; the
        // isEmpty check drops it.
        for (const QByteArray& line : trace.readAll().split('\n')) {
            if (!line.isEmpty())
                lines << QString::fromLatin1(line.mid(line.indexOf(' ') + 1)); // no time
        }
        return lines;
    }
};

// A negative argument leaves that optional empty. For example, config(0, 200) gives a safe byte of
// 0 and a power-on byte of 200, while config(-1, -1) gives neither.
safeoutput::Config config(int safe, int powerOn) {
    safeoutput::Config c;
    if (safe >= 0)
        c.safe = quint8(safe);
    if (powerOn >= 0)
        c.powerOn = quint8(powerOn);
    return c;
}

} // namespace

class TstSafeOutput : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void parseByte_data();
    void parseByte();
    void resolve_data();
    void resolve();
    void overridesFromCommandLine();
    void powerOnIsFirstWriteOnce();
    void endWritesEverySelectedRegisterOnce_data();
    void endWritesEverySelectedRegisterOnce();
    void optionalTriggers_data();
    void optionalTriggers();
    void stationStopAndShutdown_data();
    void stationStopAndShutdown();
    void watchdogAnswer_data();
    void watchdogAnswer();
};

// The rows set the accepted form: blank text is valid and means no byte; otherwise only plain
// decimal digits up to 255, with blanks allowed around them. "007" passes but "0000" is refused,
// so at most three digits are taken.
void TstSafeOutput::parseByte_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("value"); // -1: no byte
    QTest::newRow("empty: none") << "" << true << -1;
    QTest::newRow("blanks: none") << "  " << true << -1;
    QTest::newRow("zero") << "0" << true << 0;
    QTest::newRow("highest") << "255" << true << 255;
    QTest::newRow("blanks around") << " 12 " << true << 12;
    QTest::newRow("leading zeros") << "007" << true << 7;
    QTest::newRow("above a byte") << "256" << false << -1;
    QTest::newRow("negative") << "-1" << false << -1;
    QTest::newRow("plus sign") << "+1" << false << -1;
    QTest::newRow("hexadecimal") << "0x10" << false << -1;
    QTest::newRow("decimal point") << "1.0" << false << -1;
    QTest::newRow("long number") << "0000" << false << -1;
    QTest::newRow("word") << "off" << false << -1;
}

// ok and the optional answer separately. ok with no byte means "none", and ok false means refused.
// A value of -1 stands for the empty optional.
void TstSafeOutput::parseByte() {
    QFETCH(QString, text);
    bool ok = false;
    const std::optional<quint8> byte = safeoutput::parseByte(text, &ok);
    QTEST(ok, "ok");
    QTEST(byte ? int(*byte) : -1, "value");
}

// Stored entries use the setting keys, while overrides use a "safe=" or "powerOn=" prefix. An
// empty override switches the stored byte off. A stored value that is not a byte is dropped and
// reported with its key and text quoted, unless an override replaces it.
void TstSafeOutput::resolve_data() {
    QTest::addColumn<QStringList>("stored");
    QTest::addColumn<QStringList>("overrides"); // "safe=..", "powerOn=.."
    QTest::addColumn<int>("safe");
    QTest::addColumn<int>("powerOn");
    QTest::addColumn<QString>("warning");
    QTest::newRow("nothing stored: nothing written")
        << QStringList() << QStringList() << -1 << -1 << "";
    QTest::newRow("stored") << QStringList{"SafeOutput=0", "PowerOnOutput=3"} << QStringList() << 0
                            << 3 << "";
    QTest::newRow("option replaces stored")
        << QStringList{"SafeOutput=0"} << QStringList{"safe=9", "powerOn=1"} << 9 << 1 << "";
    QTest::newRow("empty option switches stored off")
        << QStringList{"SafeOutput=0", "PowerOnOutput=3"} << QStringList{"safe=", "powerOn="} << -1
        << -1 << "";
    QTest::newRow("bad stored value is not used and said")
        << QStringList{"SafeOutput=300", "PowerOnOutput=4"} << QStringList() << -1 << 4
        << "\"SafeOutput\" = \"300\"";
    QTest::newRow("bad stored value replaced by option: nothing to say")
        << QStringList{"SafeOutput=abc"} << QStringList{"safe=1"} << 1 << -1 << "";
}

void TstSafeOutput::resolve() {
    QFETCH(QStringList, stored);
    QFETCH(QStringList, overrides);
    Fixture f;
    f.setAll(stored);
    safeoutput::Overrides o;
    for (const QString& kv : overrides) {
        // Everything after the first '=' is the value, so "safe=" sets an override with empty
        // text. That differs from giving no override at all, which leaves the optional unset.
        const QString value = kv.section(QLatin1Char('='), 1);
        (kv.startsWith(QLatin1String("safe=")) ? o.safe : o.powerOn) = value;
    }
    QString said;
    const safeoutput::Config c = safeoutput::resolve(*f.settings, o, &said);
    QTEST(c.safe ? int(*c.safe) : -1, "safe");
    QTEST(c.powerOn ? int(*c.powerOn) : -1, "powerOn");
    QFETCH(QString, warning);
    if (warning.isEmpty())
        QCOMPARE(said, QString());
    else
        QVERIFY2(said.contains(warning), qPrintable(said));
    // The status text depends only on the safe byte: it is empty without one, and the power-on
    // byte never shows in it.
    QCOMPARE(safeoutput::statusText(c),
             c.safe ? QStringLiteral("outputs fall to %1 when Velumor ends").arg(*c.safe)
                    : QString());
}

// readOptions keeps the option text as typed, and checkOverrides judges it afterwards. Here "x" is
// refused with the full message, while an empty string (meaning none) passes. An Overrides with no
// options set also passes.
void TstSafeOutput::overridesFromCommandLine() {
    QCommandLineParser parser;
    optionspec::addTo(parser, safeoutput::options());
    QVERIFY(parser.parse({"velumor", "--safe-output", "0", "--power-on-output", "x"}));
    safeoutput::Overrides o = safeoutput::readOptions(parser);
    QCOMPARE(o.safe, std::optional<QString>(QStringLiteral("0")));
    QString error;
    QVERIFY(!safeoutput::checkOverrides(o, &error));
    QCOMPARE(error, QStringLiteral("Bad --power-on-output \"x\": give a byte value from 0 to 255, "
                                   "or \"\" for none."));
    o.powerOn = QString();
    QVERIFY(safeoutput::checkOverrides(o, &error));
    QVERIFY(safeoutput::checkOverrides(safeoutput::Overrides(), &error));
}

void TstSafeOutput::powerOnIsFirstWriteOnce() {
    TracedFixture f;
    // This write happens before OutputSafety exists, so the trace shows that the power-on byte
    // comes after it and replaces it.
    f.writeAll({0x378, 77});
    OutputSafety safety(*f.port, *f.settings, config(0, 200));
    safety.portSelected(0x378);
    // Only the first selection writes the power-on byte, even when a different address is selected
    // later.
    safety.portSelected(0x278); // a later window (mode switch): no second power-on
    safety.portSelected(0x378);
    QCOMPARE(f.writes(), (QStringList{"out 0x378 77", "out 0x378 200"}));
    // addresses() lists each selected address once, in the order it was first selected: 0x378 was
    // selected twice but appears once.
    QCOMPARE(safety.addresses(), (QList<quint16>{0x378, 0x278}));
}

void TstSafeOutput::endWritesEverySelectedRegisterOnce_data() {
    QTest::addColumn<int>("safe");
    QTest::addColumn<QStringList>("written");
    QTest::newRow("safe byte") << 0 << QStringList{"out 0x378 0", "out 0x278 0"};
    // Without a safe byte, end() writes nothing, so each register keeps the last value it was
    // given.
    QTest::newRow("none: last value kept") << -1 << QStringList();
}

void TstSafeOutput::endWritesEverySelectedRegisterOnce() {
    QFETCH(int, safe);
    TracedFixture f;
    OutputSafety safety(*f.port, *f.settings, config(safe, -1));
    safety.portSelected(0x378);
    safety.portSelected(0x278);
    // end() writes the safe byte to each selected address in selection order. The second end() and
    // any selection after it add no writes.
    safety.end();
    safety.end();
    safety.portSelected(0x3BC); // nothing after the end
    QTEST(f.writes(), "written");
    QVERIFY(safety.ended());
}

// Each key gets four rows. Only the value "1" together with a safe byte arms the trigger; a key
// that is unset or "0", or a missing safe byte, gives no write.
void TstSafeOutput::optionalTriggers_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("safe");
    QTest::addColumn<bool>("written");
    for (const char* key : {"SafeOnStop", "SafeOnClientLoss"}) {
        const QString k = QString::fromLatin1(key);
        QTest::addRow("%s=1", key) << k << "1" << 4 << true;
        QTest::addRow("%s never set", key) << k << "" << 4 << false;
        QTest::addRow("%s=0", key) << k << "0" << 4 << false;
        QTest::addRow("%s=1 without safe byte", key) << k << "1" << -1 << false;
    }
}

void TstSafeOutput::optionalTriggers() {
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(int, safe);
    TracedFixture f;
    if (!value.isEmpty())
        f.set(key, value);
    OutputSafety safety(*f.port, *f.settings, config(safe, -1));
    const bool stop = key == QLatin1String("SafeOnStop");
    // Both calls return whether they wrote, so the return value and the trace must agree.
    const bool wrote = stop ? safety.scriptStopped(0x378) : safety.clientLost(0x378);
    QTEST(wrote, "written");
    QCOMPARE(f.writes(), wrote ? QStringList{"out 0x378 4"} : QStringList());
    // Each key answers only its own trigger.
    const bool other = stop ? safety.clientLost(0x378) : safety.scriptStopped(0x378);
    QVERIFY(!other);
}

void TstSafeOutput::stationStopAndShutdown_data() {
    QTest::addColumn<bool>("userStops");
    QTest::addColumn<QStringList>("written");
    // The writes are, in order: the power-on byte 200 when the port is selected, 9 from the
    // script's DEC 9P, and the safe byte 1 from SafeOnStop.
    QTest::newRow("user stops the run")
        << true << QStringList{"out 0x378 200", "out 0x378 9", "out 0x378 1"};
    // The window going stops the run too; that is the end's write, not the stop's.
    QTest::newRow("window goes") << false << QStringList{"out 0x378 200", "out 0x378 9"};
}

void TstSafeOutput::stationStopAndShutdown() {
    QFETCH(bool, userStops);
    TracedFixture f;
    f.setAll({"SafeOnStop=1", "Lpt1=1"});
    // Safe byte 1 and power-on byte 200, so each source of a write can be told apart in the trace.
    OutputSafety safety(*f.port, *f.settings, config(1, 200));
    AppContext context{*f.port, *f.settings, f.notifier, QString(), &safety};
    Station station(Station::Mode::Client, context);
    station.create();
    station.startRecording();
    ScriptInterpreter& run = station.interpreter();
    run.setScript(QStringLiteral("DEC 9P\r\nSLEEP 10S"));
    run.start();
    // Waiting until the panel shows 9 makes sure the script is sleeping in its second line, so the
    // stop or shutdown meets a running script.
    QTRY_COMPARE(station.panel().dataText(), QStringLiteral("9")); // waiting at line 2
    if (userStops) {
        run.startOrStop(); // Start/Stop while running
        // The panel now shows the safe byte, so the stop's write went through the same port that
        // the panel mirrors.
        QCOMPARE(station.panel().dataText(), QStringLiteral("1"));
    } else {
        station.shutdown();
    }
    QVERIFY(!run.isRunning());
    QTEST(f.writes(), "written");
    // Record takes neither the run's writes nor the safe byte: they are no user's.
    QCOMPARE(station.stopRecording(), QString());
}

// With the simulated backend the watchdog can reach the port and reports guarded. With ppdev under
// an empty folder it reports a problem that mentions parport. Without a safe byte no watchdog
// starts.
void TstSafeOutput::watchdogAnswer_data() {
    QTest::addColumn<QString>("backend");
    QTest::addColumn<int>("safe");
    QTest::addColumn<QString>("problem"); // empty: guarded
    QTest::newRow("holds the simulated port") << "sim" << 0 << "";
    QTest::newRow("cannot reach the port: said at start")
        << "ppdev" << 0 << "The outputs are not sure to fall to 0 if Velumor dies";
    QTest::newRow("no safe byte: no watchdog") << "sim" << -1 << "";
}

void TstSafeOutput::watchdogAnswer() {
    QFETCH(QString, backend);
    QFETCH(int, safe);
    QFETCH(QString, problem);
    Fixture f;
    OutputSafety safety(*f.port, *f.settings, config(safe, -1));
    QSignalSpy guarded(&safety, &OutputSafety::guarded);
    QSignalSpy problems(&safety, &OutputSafety::problem);
    OutputWatchdog::Setup setup;
    // The watchdog runs the program named by this environment variable, so the test needs it set
    // to the built application.
    setup.program = qEnvironmentVariable("VELUMOR_APP");
    setup.port.backend = backend;
    setup.port.simStateFile = f.simStateFile();
    setup.port.ppdevRoot = f.dir.path(); // no parallel port device there
    safety.startWatchdog(setup);
    // The watchdog runs exactly when a safe byte exists. The row without a safe byte stops here.
    QCOMPARE(safety.watchdog().running(), safe >= 0);
    if (safe < 0)
        return;
    if (problem.isEmpty()) {
        QTRY_COMPARE(guarded.size(), 1);
        QCOMPARE(problems.size(), 0);
    } else {
        QTRY_COMPARE(problems.size(), 1);
        const QString text = problems.first().first().toString();
        QVERIFY2(text.startsWith(problem) && text.contains("parport"), qPrintable(text));
        QCOMPARE(guarded.size(), 0);
    }
    // The pid is read before end(), because end() stops the watchdog. On Linux a /proc entry
    // disappears only after the process has exited and been reaped.
    const pid_t pid = safety.watchdog().pid();
    safety.end();
    QVERIFY(!QFile::exists(QStringLiteral("/proc/%1").arg(pid)));
}

QTEST_GUILESS_MAIN(TstSafeOutput)
#include "tst_safeoutput.moc"
