// Usage errors of both programs as a user meets them: one exit code (2), one prefix
// (the program's name as typed), whatever part of the program finds the error, and before
// any question about a display.

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Resolves the executable under test from the environment: the name "velumor" maps to VELUMOR_APP
// as it stands, and any other name maps to velumor-port inside the folder VELUMOR_TOOLS_DIR names.
QString binary(const QString& name) {
    return name == QLatin1String("velumor")
               ? qEnvironmentVariable("VELUMOR_APP")
               : qEnvironmentVariable("VELUMOR_TOOLS_DIR") + QStringLiteral("/velumor-port");
}

} // namespace

// Each row runs one of the two programs as a child process, in an environment with no display and
// a temporary home, and checks its exit code and what it printed.
class TstUsage : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void usage_data();
    void usage();
};

// Stops the whole run at once when either executable cannot be found, so that a missing binary is
// reported as a setup problem and not as a failed row.
void TstUsage::initTestCase() {
    QVERIFY2(QFile::exists(binary("velumor")), "VELUMOR_APP must name the velumor executable");
    QVERIFY2(QFile::exists(binary("velumor-port")),
             "VELUMOR_TOOLS_DIR must name the folder of velumor-port");
}

// A row gives the program, its arguments, whether a display is offered, the exit code, and an
// expected text. With exit code 2 the stdErr text must match exactly; with exit code 0 only stdOut
// has to contain stdOut.
void TstUsage::usage_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("display");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("stdErr"); // exit code 2: the whole message after the prefix
    QTest::addColumn<QString>("stdOut"); // a part of it

    const QString v = QStringLiteral("velumor");
    const QString vp = QStringLiteral("velumor-port");
    const QString unknown = QStringLiteral("Unknown option 'bogus'.");
    QTest::newRow("unknown option, no display")
        << v << QStringList{"--bogus"} << false << 2 << unknown << QString();
    // The same text as the row before it: with a display offered, the error must read exactly the
    // same.
    QTest::newRow("unknown option on a display")
        << v << QStringList{"--bogus"} << true << 2 << unknown << QString();
    QTest::newRow("headless with one dash")
        << v << QStringList{"-headless"} << false << 2
        << QString("Unknown option '-headless': long options take two dashes (--headless).")
        << QString();
    QTest::newRow("unknown word with one dash") << v << QStringList{"-bogus"} << true << 2
                                                << QString("Unknown option '-bogus'.") << QString();
    QTest::newRow("missing value") << v << QStringList{"--headless", "--vcd"} << false << 2
                                   << QString("Missing value after '--vcd'.") << QString();
    QTest::newRow("bad value, no display")
        << v << QStringList{"--tcp-port", "70000"} << false << 2
        << QString("Bad --tcp-port \"70000\": give a port number from 1 to 65535.") << QString();
    QTest::newRow("server and client")
        << v << QStringList{"--server", "--client"} << false << 2
        << QString("--server and --client exclude each other.") << QString();
    QTest::newRow("vector without a timing file")
        << v << QStringList{"--headless", "--vcd-vector"} << false << 2
        << QString("--vcd-vector adds to the --vcd file: give --vcd FILE too.") << QString();
    // Options are still checked when --check comes first, so the error is the plain unknown-option
    // one.
    QTest::newRow("check, unknown option")
        << v << QStringList{"--check", "--bogus", "a.kmp"} << false << 2 << unknown << QString();
    QTest::newRow("check, one dash")
        << v << QStringList{"--check", "-server", "a.kmp"} << false << 2
        << QString("Unknown option '-server': long options take two dashes (--server).")
        << QString();
    QTest::newRow("help, no display")
        << v << QStringList{"--help"} << false << 0 << QString() << QString("--vcd-vector");
    QTest::newRow("help-all") << v << QStringList{"--help-all"} << false << 0 << QString()
                              << QString("--help-all");
    QTest::newRow("version") << v << QStringList{"--version"} << false << 0 << QString()
                             << QString("\nCopyright (C) ");

    QTest::newRow("port: unknown option")
        << vp << QStringList{"--bogus", "backend"} << false << 2 << unknown << QString();
    QTest::newRow("port: option with one dash")
        << vp << QStringList{"-port-backend", "sim", "backend"} << false << 2
        << QString("Unknown option '-port-backend': long options take two dashes "
                   "(--port-backend).")
        << QString();
    // With no arguments at all, velumor-port fails with exit code 2 and names its commands; it
    // does not print the help.
    QTest::newRow("port: no command")
        << vp << QStringList{} << false << 2
        << QString("no command given; use read, write, backend, pins, sim-ports or doctor "
                   "(see --help).")
        << QString();
    QTest::newRow("port: bad value")
        << vp << QStringList{"--tcp-port", "0", "backend"} << false << 2
        << QString("Bad --tcp-port \"0\": give a port number from 1 to 65535.") << QString();
    QTest::newRow("port: help-all")
        << vp << QStringList{"--help-all"} << false << 0 << QString() << QString("--help-all");
    QTest::newRow("port: version")
        << vp << QStringList{"--version"} << false << 0 << QString() << QString("\nCopyright (C) ");
}

void TstUsage::usage() {
    QFETCH(QString, program);
    QFETCH(QStringList, args);
    QFETCH(bool, display);
    QFETCH(int, exitCode);
    QFETCH(QString, stdErr);
    QFETCH(QString, stdOut);
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Without these three variables the child has no display platform to open. A row with display
    // set gets the offscreen platform, a display that needs no screen.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    if (display)
        env.insert("QT_QPA_PLATFORM", "offscreen");
    // Nothing of the user's: a usage error must not get as far as the settings anyway.
    env.insert("HOME", home.path());
    // Config, settings and working folder all sit in the temporary home, so the check at the end
    // sees any settings file the child made.
    env.insert("XDG_CONFIG_HOME", home.filePath("config"));
    env.insert("VELUMOR_SETTINGS", home.filePath("settings.ini"));
    QProcess p;
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(home.path());
    p.start(binary(program), args);
    // Gives the child 20 seconds. The call returns false if the child hangs or cannot start, so
    // the row fails instead of blocking the run.
    QVERIFY(p.waitForFinished(20000));
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
    // Exit codes mean something only after a normal exit; a crash would fail here first.
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QVERIFY2(p.exitCode() == exitCode, qPrintable(err));
    // For example, the "missing value" row needs stderr to be exactly "velumor: Missing value
    // after '--vcd'.\n". Any extra line, such as a warning, fails the row.
    if (exitCode == 2)
        QCOMPARE(err, program + QStringLiteral(": ") + stdErr + QLatin1Char('\n'));
    else
        QVERIFY2(out.contains(stdOut), qPrintable(out));
    // Nothing was started or written.
    QVERIFY(!QFile::exists(home.filePath("settings.ini")));
}

// The test itself needs no GUI; only the child processes may open a display.
QTEST_GUILESS_MAIN(TstUsage)
#include "tst_usage.moc"
