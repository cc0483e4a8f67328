#include "app/startup.h"
#include "app/station.h"
#include "fixture.h"
#include "io/timingrecorder.h"
#include "remote/clientsession.h"
#include "remote/serversession.h"
#include "script/scriptinterpreter.h"

#include <QDir>
#include <QSignalSpy>

namespace {
// The settings file given to the station: raw content, or a marker for a path that
// cannot be a file.
const QByteArray kFolder = "<folder>";
const QByteArray kUnderAFile = "<under a file>";
} // namespace

class TstStation : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void createsWithBadSettings_data();
    void createsWithBadSettings();
    void scriptLineStartsAreMarked();
};

void TstStation::createsWithBadSettings_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("problem"); // the store reports one

    QTest::newRow("corrupt: unclosed section")
        << QByteArray("[Settings\nStart Server=1\nLpt2=1\n") << true;
    QTest::newRow("corrupt: junk with NUL bytes in the section")
        << QByteArray("[Settings]\nLpt2=1\n\0\0\xff\x01junk\n", 25) << true;
    QTest::newRow("unwritable: a folder at the path") << kFolder << true;
    QTest::newRow("unwritable: its folder is a file") << kUnderAFile << true;
    QTest::newRow("values not 0 or 1")
        << QByteArray("[Settings]\nStart Server=yes\nStart Minimize=true\nLpt1=on\nLpt2=2\n"
                      "Lpt3=-1\nLptAuto=maybe\nAutoCheck=x\nHotkey=1 1\nPromptExit=?\n")
        << false;
    QTest::newRow("10 KB ServerPwd")
        << QByteArray("[Settings]\nServerPwd=" + QByteArray(10 * 1024, 'p') + "\n") << false;
}

// Whatever the settings file holds, both kinds of window come up: a port, an idle
// connection panel or a listening server. A file that cannot be used is said in words.
void TstStation::createsWithBadSettings() {
    QFETCH(QByteArray, content);
    QFETCH(bool, problem);
    Fixture f;
    QString path = f.path(QStringLiteral("bad.ini"));
    if (content == kFolder) {
        QVERIFY(QDir().mkpath(path));
    } else if (content == kUnderAFile) {
        QFile blocker(f.path(QStringLiteral("blocker")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        path = blocker.fileName() + QStringLiteral("/bad.ini");
    } else {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(content), content.size());
    }
    SettingsStore settings(path);
    QSignalSpy problems(&settings, &SettingsStore::problemFound);
    AppContext context{*f.port, settings, f.notifier, QString()};

    const startup::StartChoice choice = startup::showStartWindowChoice(settings);
    QCOMPARE(choice.mode, Station::Mode::Client); // only an exact "1" means server
    QVERIFY(choice.shown);

    for (const Station::Mode mode : {Station::Mode::Client, Station::Mode::Server}) {
        Station station(mode, context);
        if (ServerSession* server = station.server()) {
            server->tcp().setListenAddress(QHostAddress::LocalHost);
            server->setPort(0);
        }
        station.create();
        QCOMPARE(station.panel().dataAddressText(), QStringLiteral("&H378"));
        QCOMPARE(station.panel().statusText(), QStringLiteral("127"));
        if (ClientSession* client = station.client()) {
            QCOMPARE(client->statusText(), QStringLiteral("Idle...."));
            QVERIFY(client->connectEnabled());
            // "1" and "" tick it, "0" unticks it; "x" leaves it as created: off.
            QCOMPARE(station.panel().autoCheck(), !content.contains("AutoCheck=x"));
            const quint8 before = f.port->readRegister(0x378);
            station.hotkey(3, true); // hot keys count only with an exact "1"
            QCOMPARE(f.port->readRegister(0x378), before);
        } else {
            QVERIFY(station.server()->listening());
            QCOMPARE(station.server()->statusText(),
                     ServerSession::listeningText(station.server()->tcp().listeningPort()));
        }
        station.runCommandLineScript(); // an empty box: runs and ends
        QTRY_VERIFY_WITH_TIMEOUT(!station.interpreter().isRunning(), 5000);
        station.shutdown();
    }

    // Saving, as the settings window's OK does, tells of a file that cannot be used.
    settings.write(QStringLiteral("Start Server"), QStringLiteral("1"));
    QCOMPARE(problems.count(), problem ? 1 : 0);
    QCOMPARE(settings.problem().isEmpty(), !problem);
    if (problem)
        QVERIFY2(settings.problem().contains(QDir::toNativeSeparators(path)),
                 qPrintable(settings.problem()));
    else
        QCOMPARE(settings.read(QStringLiteral("Start Server")), QStringLiteral("1"));
}

// Each line a run starts leaves a mark on the timing record, on the time line of the
// port's samples: a line's mark comes before what the line writes.
void TstStation::scriptLineStartsAreMarked() {
    Fixture f;
    TimingRecorder timing;
    timing.attach(*f.port);
    AppContext context{*f.port, *f.settings, f.notifier, QString()};
    context.timing = &timing;
    Station station(Station::Mode::Client, context);
    station.create();
    ScriptInterpreter& script = station.interpreter();
    script.setStartWait(0);
    script.setScript(QStringLiteral("DEC 5P\r\nSLEEP 30MS\r\nDEC 10P"));
    script.start();
    QTRY_VERIFY_WITH_TIMEOUT(!script.isRunning(), 5000);
    station.shutdown();

    const auto& marks = timing.lineMarks();
    QCOMPARE(int(marks.size()), 3);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(marks[i].line, i + 1);
    auto written = [&](quint8 value) {
        for (const TimingSample& s : timing.samples())
            if (s.dataKnown && s.data == value)
                return s.us;
        return qint64(-1);
    };
    // The wait counts from the write before it.
    QVERIFY(marks[2].us - written(5) >= 30'000);
    QVERIFY(written(5) >= marks[0].us && written(5) < marks[1].us);
    QVERIFY(written(10) >= marks[2].us);
}

QTEST_GUILESS_MAIN(TstStation)
#include "tst_station.moc"
