// Every option velumor takes with a value, before --headless and after it: the decision to
// run without a display, made from argv before any application object, must skip each
// option's value, so no order of the same words asks for a display.

#include "app/options.h"
#include "fixture.h"

#include <QHash>
#include <QProcess>
#include <QProcessEnvironment>

namespace {

// A value that lets the run go on, with the exit code and a piece of what it says; an
// option missing here is still run with "x" and must not ask for a display.
struct Sample {
    QString value;
    int exitCode = -1; // -1: any
    QString says;
};

QHash<QString, Sample> samples(const Fixture& f) {
    return {
        {"settings", {f.path("other.ini"), 0, {}}},
        {"port-backend", {"sim", 0, {}}},
        {"sim-state", {f.simStateFile(), 0, {}}},
        {"port-log", {f.path("port.log"), 0, {}}},
        {"ppdev-root", {f.path("."), 0, {}}},
        {"hidrelay-board", {"ABCDE", 0, {}}},
        {"gpio-chip", {"gpiochip9", 0, {}}},
        {"gpio-lines", {"0,1,2,3,4,5,6,7/!8,!9,!10,!11,!12", 0, {}}},
        {"ftdi-board", {"A10K2", 0, {}}},
        {"ftdi-pins", {"0,1,2,3/!4,5", 0, {}}},
        {"serial-relay", {"/dev/ttyUSB9", 0, {}}},
        {"serial-relay-channels", {"4", 0, {}}},
        {"tcp-port", {"6921", 0, {}}},
        {"safe-output", {"0", 0, {}}},
        {"power-on-output", {"7", 0, {}}},
        // A broker would be needed to run: a value refused by its own check instead.
        {"mqtt", {"mqtt://127.0.0.1:1883/path", 2, "Bad MQTT broker"}},
        {"station", {"s1", 0, {}}},
        {"mqtt-user", {"user", 0, {}}},
        {"mqtt-password-file", {f.path("password"), 0, {}}},
        {"mqtt-cafile", {f.path("ca.pem"), 0, {}}},
        {"mqtt-safe-after", {"5", 0, {}}},
        {"mqtt-station-limit", {"100", 0, {}}},
        {"vcd", {f.path("run.vcd"), 0, {}}},
        {"listen", {"127.0.0.1", 0, {}}},
        {"source-block-ipv4", {"24", 0, {}}},
        {"source-block-ipv6", {"56", 0, {}}},
    };
}

} // namespace

class TstOptions : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QVERIFY(QFile::exists(qEnvironmentVariable("VELUMOR_APP"))); }
    void headlessWhereverTheOptionStands_data();
    void headlessWhereverTheOptionStands();
    void sourceBlocks_data();
    void sourceBlocks();

private:
    Fixture m_fixture;
};

void TstOptions::headlessWhereverTheOptionStands_data() {
    QTest::addColumn<QString>("option");
    QTest::addColumn<bool>("beforeHeadless");
    const QHash<QString, Sample> known = samples(m_fixture);
    for (const OptionSpec& spec : options::all()) {
        if (!spec.takesValue())
            continue;
        for (const bool before : {true, false})
            QTest::addRow("--%s %s --headless", qPrintable(spec.name), before ? "before" : "after")
                << spec.name << before;
    }
}

void TstOptions::headlessWhereverTheOptionStands() {
    QFETCH(QString, option);
    QFETCH(bool, beforeHeadless);
    const Sample sample = samples(m_fixture).value(option, Sample{"x", -1, {}});
    QFile script(m_fixture.path("end.kmp"));
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write("DEC 1P\r\nEND\r\n");
    script.close();

    const QStringList given{"--" + option, sample.value};
    QStringList args{"--settings",     m_fixture.path("settings.ini"),
                     "--sim-state",    m_fixture.simStateFile(),
                     "--port-backend", "sim"};
    if (beforeHeadless)
        args << given << "--headless"
             << "--client";
    else
        args << "--headless"
             << "--client" << given;
    args << script.fileName();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* display : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(display);
    env.remove("VELUMOR_MQTT_PASSWORD");
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(qEnvironmentVariable("VELUMOR_APP"), args);
    QVERIFY(p.waitForFinished(20000));
    const QString said = QString::fromLocal8Bit(p.readAllStandardError());
    QVERIFY2(!said.contains("no display found"), qPrintable(said));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    if (sample.exitCode >= 0)
        QVERIFY2(p.exitCode() == sample.exitCode, qPrintable(said));
    QVERIFY2(said.contains(sample.says), qPrintable(said));
}

void TstOptions::sourceBlocks_data() {
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("stored"); // "SourceBlockIPv4" / "SourceBlockIPv6"
    QTest::addColumn<int>("bits");
    QTest::newRow("IPv4 default: each address") << "source-block-ipv4"
                                                << ""
                                                << "" << 32;
    QTest::newRow("IPv6 default: a /64") << "source-block-ipv6"
                                         << ""
                                         << "" << 64;
    QTest::newRow("setting") << "source-block-ipv4"
                             << ""
                             << "24" << 24;
    QTest::newRow("option wins") << "source-block-ipv6"
                                 << "48"
                                 << "56" << 48;
    QTest::newRow("bad setting: default") << "source-block-ipv4"
                                          << ""
                                          << "40" << 32;
    QTest::newRow("IPv6 setting too short: default") << "source-block-ipv6"
                                                     << ""
                                                     << "8" << 64;
}

// Where the server's source blocks come from, and what the settings window refuses.
void TstOptions::sourceBlocks() {
    QFETCH(QString, option);
    QFETCH(QString, given);
    QFETCH(QString, stored);
    QFETCH(int, bits);
    Fixture f;
    const QString key = option.endsWith(QLatin1String("ipv4")) ? QStringLiteral("SourceBlockIPv4")
                                                               : QStringLiteral("SourceBlockIPv6");
    if (!stored.isEmpty())
        f.set(key, stored);
    const int fallback = key.endsWith(QLatin1String("IPv4")) ? 32 : 64;
    QCOMPARE(options::sourceBlock(option, given, *f.settings, fallback), bits);
    if (!stored.isEmpty()) // the settings window refuses what the option would
        QCOMPARE(options::settingProblem(key, stored).isEmpty(), bits != fallback);
}

QTEST_GUILESS_MAIN(TstOptions)
#include "tst_options.moc"
