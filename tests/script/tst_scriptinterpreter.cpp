/*
 * Drives ScriptInterpreter through the ScriptRun harness, which records port writes, run ends, end
 * requests, hidden palettes and notifier messages and beeps. Each test sets a script in the box or
 * a FileScriptSource, starts the run, and mostly waits with QTRY_* macros for the ended spy, since
 * lines run from the event loop. The data-driven rows pin down how each command behaves in client
 * and server mode, as writes, the panel's value text, the end kind and messages. The other tests
 * cover status texts, pause, continue, stop, restart, step, breakpoints, {LOOP} passes and file
 * runs that must match text runs step for step.
 */
#include "script/scriptline.h"
#include "script/scriptsource.h"
#include "scriptrun.h"

#include <QFile>
#include <QLocale>
#include <QRegularExpression>

using RunEnd = ScriptInterpreter::RunEnd;

namespace {
// Every failing line below is the script's first but one.
const QString kScriptError = QStringLiteral("Error: Some error in the script. Line 1.");
// The message the client shows for a value above 255, after which the run goes on with the next
// line.
const QString kRangeError = QStringLiteral("Error: The output value must in 0 to 255");
// Milliseconds for each QTRY wait; runs that take longer pass their own timeout.
constexpr int kTimeout = 5000;

// A message box the way a window shows one: the event loop runs on while it is open.
struct ModalNotifier : ConsoleNotifier {
    // Called once, 5 ms after the box opens, so a test can look at or change the run while the
    // message is still up.
    std::function<void()> whileOpen;
    void message(const QString& caption, const QString& text, Icon icon) override {
        QEventLoop loop;
        // The loop quits after 30 ms, which stands for the user closing the box. Only after that
        // does the base notifier record the message, so said grows when the box closes.
        QTimer::singleShot(30, &loop, &QEventLoop::quit);
        if (whileOpen)
            QTimer::singleShot(5, &loop, whileOpen);
        loop.exec();
        ConsoleNotifier::message(caption, text, icon);
    }
};

// What a run did, as a window or a headless run would show it.
struct RunRecord {
    // The values written to the port, in order.
    QList<int> writes;
    QList<int> lines; // currentLineChanged
    QStringList statuses;
    // Kept at Finished only when the run never ended within runOnce's wait.
    RunEnd end = RunEnd::Finished;
    int endRequests = 0;
    // Messages the notifier recorded.
    QStringList said;
};

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    // Truncate matters when a test rewrites the file with something shorter: the old tail must not
    // remain.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// The lines from the file at path, read anew at each pass, instead of the box.
void runFromFile(ScriptRun& run, const QString& path) {
    QString error;
    // A null result means the open failed; error then holds the reason shown by QVERIFY2.
    std::unique_ptr<FileScriptSource> source = FileScriptSource::open(path, &error);
    QVERIFY2(source, qPrintable(error));
    // The interpreter takes ownership of the source, which replaces the box text for the runs that
    // follow.
    run.interpreter->setSource(std::move(source));
}

// Runs script from the box or from a file. Each PAUSE is continued, except the third,
// where the run is stopped (so a {LOOP} makes three passes).
RunRecord runOnce(const QByteArray& script, bool fromFile, int statusRegister) {
    RunRecord record;
    ScriptRun run;
    // The status register value that IF INP lines compare against.
    run.setStatusRegister(statusRegister);
    ScriptInterpreter& interpreter = *run.interpreter;
    // Each connection uses the interpreter as its context, so it is dropped when the run and its
    // interpreter are destroyed at the end of this function.
    QObject::connect(&interpreter, &ScriptInterpreter::currentLineChanged, &interpreter,
                     [&](int line) { record.lines << line; });
    QObject::connect(&interpreter, &ScriptInterpreter::statusChanged, &interpreter,
                     [&](const QString& status) { record.statuses << status; });
    int pauses = 0;
    QObject::connect(&interpreter, &ScriptInterpreter::pausedChanged, &interpreter,
                     [&](bool paused) {
                         if (!paused)
                             return;
                         // Counts only entries into a pause; leaving a pause also emits
                         // pausedChanged, with false.
                         const bool last = ++pauses == 3;
                         // Not from inside the signal: the pause is entered first.
                         QTimer::singleShot(0, &interpreter, [&interpreter, last] {
                             if (last)
                                 interpreter.stop();
                             else
                                 interpreter.resume();
                         });
                     });
    if (fromFile) {
        const QString path = run.path(QStringLiteral("run.kmp"));
        writeFile(path, script);
        runFromFile(run, path);
    } else {
        interpreter.setScript(QString::fromLatin1(script));
    }
    interpreter.startOrStop();
    // The QTRY macro returns on failure, which only compiles inside a void function, so it is
    // wrapped in a lambda. On a timeout the record still comes back with what was collected. The
    // 60 s limit covers the long rows.
    [&] { QTRY_COMPARE_WITH_TIMEOUT(run.ended->count(), 1, 60000); }();
    // lastEnd is only read when an end was recorded; otherwise record.end keeps its default.
    if (!run.ended->isEmpty())
        record.end = run.lastEnd();
    record.writes = run.writes;
    record.endRequests = run.endRequests;
    record.said = run.notifier.said;
    return record;
}
} // namespace

class TstScriptInterpreter : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The C locale keeps number parsing and texts such as "(sleep 0.01 s)" from depending on the
    // system's locale.
    void initTestCase() { QLocale::setDefault(QLocale::c()); }
    void lines_data();
    void lines();
    void demonstrationScript();
    void statusTexts();
    void emptyScript();
    void stopDuringWaitEndsItAtOnce();
    void longWait();
    void waitNeverEndsEarly();
    void pauseAndContinue();
    void stopDuringPause();
    void loopRestartsWithEditedText();
    void reexecute();
    void diagnosticWhileRunning();
    void endLine();
    void clearOnlyWhenIdle();
    void messageBoxHoldsTheRun();
    void stopWhileFailureMessageIsOpen();
    void hugeScript();
    void currentLineFollowsTheRun();
    void breakpointPausesBeforeItsLine_data();
    void breakpointPausesBeforeItsLine();
    void stepRunsOneLine();
    void fileRunMatchesTextRun_data();
    void fileRunMatchesTextRun();
    void fileChangesBetweenPasses_data();
    void fileChangesBetweenPasses();
};

// Columns: client or server mode, the script, the status register, the remote display text, the
// expected port writes, the panel's value text after the run, how the run ended, and the messages
// shown.
void TstScriptInterpreter::lines_data() {
    QTest::addColumn<bool>("client");
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("statusRegister");
    QTest::addColumn<QString>("remote");
    QTest::addColumn<QList<int>>("writes");
    QTest::addColumn<QString>("box");
    QTest::addColumn<RunEnd>("end");
    QTest::addColumn<QStringList>("messages");

    // Defaults: no message, status register 127 and an empty remote display text.
    auto row = [](const char* name, bool client, const QString& script, QList<int> writes,
                  const QString& box, RunEnd end, QStringList messages = {},
                  int statusRegister = 127, const QString& remote = {}) {
        QTest::newRow(name) << client << script << statusRegister << remote << writes << box << end
                            << messages;
    };
    // C and S mark client and server rows below.
    const bool C = true;
    const bool S = false;
    row("client DEC 128P", C, "DEC 128P", {128}, "128", RunEnd::Finished);
    row("server dec 5p", S, "dec 5p", {5}, "5", RunEnd::Finished);
    // Without the trailing P nothing is written, and the box keeps 0.
    row("DEC 5 without P", C, "DEC 5", {}, "0", RunEnd::Finished);
    row("client DEC P leaves 0", C, "DEC P\r\nDEC 3P", {3}, "3", RunEnd::Finished);
    row("server DEC P fails", S, "DEC P\r\nDEC 3P", {}, "", RunEnd::ConversionFailure,
        {kScriptError});
    row("client DEC 300P goes on", C, "DEC 300P\r\nDEC 7P", {7}, "7", RunEnd::Finished,
        {kRangeError});
    // The server stops at an out-of-range value without a message, leaving the line's raw text in
    // the box.
    row("server DEC 300P ends silently", S, "DEC 300P\r\nDEC 7P", {}, "300", RunEnd::OtherFailure);
    // A negative value ends the run without a message in client mode too, unlike a value above
    // 255.
    row("client DEC -1P ends silently", C, "DEC -1P\r\nDEC 7P", {}, "-1", RunEnd::OtherFailure);
    // Beyond a double's range is still a number out of range, not a conversion failure.
    row("client DEC 1e308P goes on", C, "DEC 1e308P\r\nDEC 7P", {7}, "7", RunEnd::Finished,
        {kRangeError});
    row("client DEC 1e309P goes on", C, "DEC 1e309P\r\nDEC 7P", {7}, "7", RunEnd::Finished,
        {kRangeError});
    row("client DEC -1e309P ends silently", C, "DEC -1e309P\r\nDEC 7P", {}, "-1e309",
        RunEnd::OtherFailure);
    row("server DEC 1e309P ends silently", S, "DEC 1e309P\r\nDEC 7P", {}, "1e309",
        RunEnd::OtherFailure);
    // A wait too long for the timer ends the run as OtherFailure, not as a conversion failure.
    row("SLEEP 1e309 is beyond the timer", C, "SLEEP 1e309\r\nDEC 1P", {}, "0",
        RunEnd::OtherFailure);
    row("not a number", C, "DEC abcP\r\nDEC 7P", {}, "abc", RunEnd::ConversionFailure,
        {kScriptError});
    row("the failing line named", C, "DEC 1P\r\nDEC abcP", {1}, "abc", RunEnd::ConversionFailure,
        {"Error: Some error in the script. Line 2."});
    // Halves round to even: 2.5 is written as 2 and 3.5 as 4.
    row("client rounds half to even", C, "DEC 2.5P\r\nDEC 3.5P", {2, 4}, "4", RunEnd::Finished);
    // The server writes the rounded 2 but leaves "2.5" in the box.
    row("server rounds, box keeps its text", S, "DEC 2.5P", {2}, "2.5", RunEnd::Finished);
    // No port write is recorded for {Dn}; the box shows 2 to the power n of the last one, so {D0}
    // gives 1 and {D7} gives 128.
    row("client {D3} then {D0}", C, "{D3}\r\n{D0}", {}, "1", RunEnd::Finished);
    row("server {D7}", S, "{D7}", {}, "128", RunEnd::Finished);
    // The input value sits in the three characters after "IF INP " and the output value starts
    // four characters later. Here 095 matches register 95, so 85 is written; the client box shows
    // "85" and the server box keeps "085".
    row("IF INP holds", C, "IF INP 095 085P", {85}, "85", RunEnd::Finished, {}, 95);
    row("server IF INP holds", S, "IF INP 095 085P", {85}, "085", RunEnd::Finished, {}, 95);
    row("IF INP does not hold", C, "IF INP 095 085P", {}, "0", RunEnd::Finished, {}, 127);
    // With fixed columns, "95 " is read as the input and "55" as the output, so register 95
    // matches and 55 is written, not 255.
    row("IF INP two-digit input", C, "IF INP 95 255P", {55}, "55", RunEnd::Finished, {}, 95);
    // A line too short to hold both fields ends the run as OtherFailure.
    row("IF INP short", C, "IF INP 5\r\nDEC 1P", {}, "0", RunEnd::OtherFailure);
    row("IF INP input not a number", C, "IF INP abc 001P\r\nDEC 1P", {}, "0",
        RunEnd::ConversionFailure, {kScriptError});
    // IF INR compares against the remote display text, not the register: "119" matches here with
    // register 127, while an empty text does not match with register 119.
    row("IF INR holds", C, "IF INR 119 255P", {255}, "255", RunEnd::Finished, {}, 127, "119");
    row("IF INR empty display", C, "IF INR 119 255P", {}, "0", RunEnd::Finished, {}, 119, "");
    row("server IF INR has no effect", S, "IF INR 119 255P", {}, "0", RunEnd::Finished, {}, 119);
    row("SLEEP abc", C, "SLEEP abc\r\nDEC 1P", {}, "0", RunEnd::ConversionFailure, {kScriptError});
    // M is not an accepted unit, so the wait fails to convert; MS and plain seconds with a
    // fraction are accepted in the next row.
    row("SLEEP 5M", S, "SLEEP 5M\r\nDEC 1P", {}, "0", RunEnd::ConversionFailure, {kScriptError});
    row("SLEEP then DEC", C, "SLEEP 10MS\r\nDEC 9P\r\nSLEEP 0.01", {9}, "9", RunEnd::Finished);
    row("ignore markers run what they enclose", C, "START IGNORE\r\nDEC 5P\r\nEND IGNORE", {5}, "5",
        RunEnd::Finished);
    // Comments, WAIT, a line with a leading blank, "PAUSE " with a trailing blank, and empty lines
    // are all passed over: nothing is written and the run does not pause.
    row("passed over", C, "#DEC 5P\r\nWAIT 5\r\n DEC 6P\r\nPAUSE \r\n\r\n#", {}, "0",
        RunEnd::Finished);
    row("LF-only lines are one line", C, "{D1}\n{D2}", {}, "0", RunEnd::Finished);
    // Because LF alone does not split lines, DEC gets "1P\nDEC 2" as its number text, fails to
    // convert, and leaves that text in the box.
    row("LF-only DEC is one bad DEC", C, "DEC 1P\nDEC 2P", {}, "1P\nDEC 2",
        RunEnd::ConversionFailure, {kScriptError});

    // Lines of 1 MB: each is read in one go and the run goes on.
    const int mb = 1 << 20;
    row("1 MB comment", C, "#" + QString(mb, 'x') + "\r\nDEC 7P", {7}, "7", RunEnd::Finished);
    row("1 MB unknown line with NUL", C, QString(mb, QChar(0)) + "\r\nDEC 3P", {3}, "3",
        RunEnd::Finished);
    row("DEC with 1 MB of leading zeros", C, "DEC " + QString(mb, '0') + "42P", {42}, "42",
        RunEnd::Finished);
    row("SLEEP with 1 MB of blanks", S, "SLEEP " + QString(mb, ' ') + "10MS\r\nDEC 9P", {9}, "9",
        RunEnd::Finished);
    // A million nines is still parsed as a number, so the client shows the range message and goes
    // on instead of failing to convert.
    row("DEC of 1 MB nines is out of range", C, "DEC " + QString(mb, '9') + "P\r\nDEC 1P", {1}, "1",
        RunEnd::Finished, {kRangeError});
    row("IF INP 1 MB long: the fields overlap", C, "IF INP 095 " + QString(mb, '0') + "85P", {},
        "0", RunEnd::ConversionFailure, {kScriptError}, 95);
}

void TstScriptInterpreter::lines() {
    QFETCH(bool, client);
    QFETCH(QString, script);
    QFETCH(int, statusRegister);
    QFETCH(QString, remote);
    QFETCH(QStringList, messages);
    ScriptRun run(client);
    run.setStatusRegister(statusRegister);
    run.remoteStatus = remote;
    run.interpreter->setScript(script);
    run.interpreter->startOrStop();
    QTRY_COMPARE_WITH_TIMEOUT(run.ended->count(), 1, kTimeout);
    QTEST(run.lastEnd(), "end");
    QTEST(run.writes, "writes");
    QTEST(run.panel->valueText(), "box");
    QCOMPARE(run.notifier.said, messages);
    // A conversion failure beeps exactly once; every other end is silent.
    QCOMPARE(run.notifier.beeps, run.lastEnd() == RunEnd::ConversionFailure ? 1 : 0);
    // Whatever the end, the window is idle again.
    QVERIFY(!run.interpreter->isRunning());
    QCOMPARE(run.interpreter->status(), QStringLiteral("Editing"));
    QVERIFY(run.interpreter->connectMenuEnabled());
    QVERIFY(run.interpreter->clearScriptEnabled());
    QVERIFY(run.interpreter->clearScriptVisible());
    QVERIFY(!run.interpreter->continueVisible());
    QVERIFY(!run.interpreter->sleepTimerActive());
}

void TstScriptInterpreter::demonstrationScript() {
    const QString demo = ScriptInterpreter::demonstrationScript();
    // 208 characters that split into 19 lines; the last is empty because the text ends with CR LF.
    QCOMPARE(demo.size(), 208);
    const QStringList lines = scriptline::splitScriptLines(demo);
    QCOMPARE(lines.size(), 19);
    QCOMPARE(lines.first(), QStringLiteral("# loop led between 100 ms"));
    QCOMPARE(lines.at(1), QStringLiteral("SLEEP 100MS"));
    QCOMPARE(lines.at(2), QStringLiteral("DEC 1P"));
    QCOMPARE(lines.at(16), QStringLiteral("DEC 128P"));
    QCOMPARE(lines.at(17), QStringLiteral("{LOOP}"));
    QCOMPARE(lines.at(18), QString());
    ScriptRun run;
    // The static text and the one given by an instance must be the same.
    QCOMPARE(run.interpreter->demonstrationScript(), demo);
}

void TstScriptInterpreter::statusTexts() {
    ScriptRun run;
    QStringList seen;
    QList<bool> connectDuringRun;
    QObject::connect(run.interpreter.get(), &ScriptInterpreter::statusChanged,
                     run.interpreter.get(), [&](const QString& status) {
                         seen << status;
                         connectDuringRun << run.interpreter->connectMenuEnabled();
                     });
    // The trailing CR LF makes an empty fourth line, which is why the statuses count 4 lines. The
    // lowercase "sleep" with extra blanks is still accepted and shown as "(sleep 0.01 s)".
    run.interpreter->setScript(QStringLiteral("DEC 1P\r\nSLEEP 10MS\r\nsleep  0.01  s\r\n"));
    run.interpreter->startOrStop();
    QVERIFY(run.interpreter->isRunning());
    QVERIFY(!run.interpreter->clearScriptEnabled());
    QVERIFY(run.interpreter->clearScriptVisible());
    QVERIFY(!run.interpreter->connectMenuEnabled());
    // The palette is hidden once, when the pass starts.
    QCOMPARE(run.palettesHidden, 1);
    QTRY_COMPARE_WITH_TIMEOUT(run.ended->count(), 1, kTimeout);
    QCOMPARE(run.lastEnd(), RunEnd::Finished);
    const QStringList expected{"Executing line 1 of 4",
                               "Executing line 2 of 4",
                               "Executing line 2 of 4 (sleep 10 ms)",
                               "Executing line 3 of 4",
                               "Executing line 3 of 4 (sleep 0.01 s)",
                               "Executing line 4 of 4",
                               "Editing"};
    QCOMPARE(seen, expected);
    // The menu items come back after the status line says "Editing".
    QVERIFY(!connectDuringRun.contains(true));
    QVERIFY(run.interpreter->connectMenuEnabled());
}

void TstScriptInterpreter::emptyScript() {
    ScriptRun run;
    QSignalSpy status(run.interpreter.get(), &ScriptInterpreter::statusChanged);
    run.interpreter->startOrStop();
    QVERIFY(run.interpreter->isRunning());
    QTRY_COMPARE_WITH_TIMEOUT(run.ended->count(), 1, kTimeout);
    QCOMPARE(run.lastEnd(), RunEnd::Finished);
    // An empty box still counts as a run that finished, yet no status change is emitted at all.
    QCOMPARE(status.count(), 0);
    QCOMPARE(run.interpreter->status(), QStringLiteral("Editing"));
    QVERIFY(!run.interpreter->isRunning());
}

void TstScriptInterpreter::stopDuringWaitEndsItAtOnce() {
    ScriptRun run;
    run.interpreter->setScript(QStringLiteral("DEC 1P\r\nSLEEP 5\r\nDEC 2P"));
    run.interpreter->startOrStop();
    QTRY_COMPARE_WITH_TIMEOUT(run.interpreter->status(),
                              QStringLiteral("Executing line 2 of 3 (sleep 5 s)"), kTimeout);
    QVERIFY(run.interpreter->sleepTimerActive());
    QCOMPARE(run.interpreter->sleepTimerInterval(), 5000);
    // A second Start/Stop during a SLEEP ends the run at once: the timer stops, the status returns
    // to "Editing", and Stopped is reported before the call returns.
    run.interpreter->startOrStop(); // Start/Stop again
    QVERIFY(!run.interpreter->sleepTimerActive());
    QVERIFY(!run.interpreter->isRunning());
    QCOMPARE(run.interpreter->status(), QStringLiteral("Editing"));
    QCOMPARE(run.ended->count(), 1);
    QCOMPARE(run.lastEnd(), RunEnd::Stopped);
    // The extra 30 ms shows that the stopped SLEEP neither writes 2 nor reports a second end
    // later.
    QTest::qWait(30);
    QCOMPARE(run.writes, QList<int>{1});
    QCOMPARE(run.ended->count(), 1);
}

void TstScriptInterpreter::longWait() {
    ScriptRun run;
    run.interpreter->setScript(QStringLiteral("SLEEP 70\r\nDEC 1P"));
    run.interpreter->startOrStop();
    QTRY_VERIFY_WITH_TIMEOUT(run.interpreter->status().endsWith(QLatin1String("(sleep 70 s)")),
                             kTimeout);
    // A 70 s wait is held by a single 70 000 ms timer interval.
    QCOMPARE(run.interpreter->sleepTimerInterval(), 70000);
    run.interpreter->stop();
    QVERIFY(run.writes.isEmpty());
}

void TstScriptInterpreter::waitNeverEndsEarly() {
    ScriptRun run;
    const QString trace = run.path(QStringLiteral("trace"));
    // The port writes each access to this trace file, so the time between writes can be measured.
    QVERIFY(run.port->setTraceFile(trace, nullptr));
    run.interpreter->setScript(QStringLiteral("DEC 1P\r\nSLEEP 20MS\r\nDEC 2P\r\nSLEEP 0.5MS\r\n"
                                              "DEC 3P"));
    run.interpreter->startOrStop();
    QTRY_COMPARE_WITH_TIMEOUT(run.ended->count(), 1, kTimeout);
    QFile file(trace);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QList<qint64> at;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.contains(" out 0x378 "))
            at << line.split(' ').first().toLongLong();
    }
    QCOMPARE(at.size(), 3);
    QVERIFY2(at[1] - at[0] >= 20000, qPrintable(QString::number(at[1] - at[0])));
    // Even the 0.5 ms SLEEP must leave at least 10 000 between the second and third writes;
    // neither wait may end early.
    QVERIFY2(at[2] - at[1] >= 10000, qPrintable(QString::number(at[2] - at[1])));
}

void TstScriptInterpreter::pauseAndContinue() {
    ScriptRun run;
    run.interpreter->setScript(QStringLiteral("DEC 1P\r\nPAUSE\r\nDEC 2P"));
    run.interpreter->startOrStop();
    QTRY_VERIFY_WITH_TIMEOUT(run.interpreter->isPaused(), kTimeout);
    QVERIFY(run.interpreter->continueVisible());
    QVERIFY(!run.interpreter->clearScriptVisible());
    QCOMPARE(run.interpreter->status(), QStringLiteral("Executing line 2 of 3"));
    QTest::qWait(30);
    QCOMPARE(run.writes, QList<int>{1});
    QVERIFY(!run.interpreter->sleepTimerActive()); // a pause is no polling wait

    run.interpreter->resume();
    QVERIFY(!run.interpreter->isPaused());
    QVERIFY(!run.interpreter->continueVisible());
    QVERIFY(run.interpreter->clearScriptVisible());
    QVERIFY(!run.interpreter->clearScriptEnabled());
    QVERIFY(run.interpreter->sleepTimerActive());
    QCOMPARE(run.interpreter->sleepTimerInterval(), 100);
    QCOMPARE(run.interpreter->status(), QStringLiteral("Executing line 2 of 3"));
    QTRY_COMPARE_WITH_TIMEOUT(run.ended->count(), 1, kTimeout);
    QCOMPARE(run.lastEnd(), RunEnd::Finished);
    QCOMPARE(run.writes, (QList<int>{1, 2}));
}

void TstScriptInterpreter::stopDuringPause() {
    ScriptRun run;
    run.interpreter->setScript(QStringLiteral("PAUSE\r\nDEC 2P"));
    run.interpreter->startOrStop();
    QTRY_VERIFY_WITH_TIMEOUT(run.interpreter->isPaused(), kTimeout);
    run.interpreter->startOrStop();
    QCOMPARE(run.lastEnd(), RunEnd::Stopped);
    QVERIFY(!run.interpreter->isRunning());
    QVERIFY(!run.interpreter->isPaused());
    QVERIFY(run.interpreter->clearScriptVisible());
    QVERIFY(run.interpreter->clearScriptEnabled());
    QVERIFY(!run.interpreter->continueVisible());
    run.interpreter->resume(); // a late Continue starts nothing
    // The 150 ms wait is longer than the 100 ms timer interval, so any leftover pending step would
    // have run by now.
    QTest::qWait(150);
    QVERIFY(run.writes.isEmpty());
    QVERIFY(!run.interpreter->isRunning());
}

void TstScriptInterpreter::loopRestartsWithEditedText() {
    ScriptRun run;
    QStringList statuses;
    QObject::connect(run.interpreter.get(), &ScriptInterpreter::statusChanged,
                     run.interpreter.get(), [&](const QString& s) { statuses << s; });
    run.interpreter->setScript(QStringLiteral("DEC 1P\r\n{LOOP}\r\nDEC 9P"));
    run.interpreter->startOrStop();
    QTRY_VERIFY_WITH_TIMEOUT(run.writes.size() >= 2, kTimeout); // at least one restart
    // Two writes of 1 mean at least two passes, and each pass hides the palette again.
    QVERIFY(run.palettesHidden >= 2); // every pass starts by hiding the palette
    // The running pass keeps its lines; the next pass reads the box again.
    run.interpreter->setScript(QStringLiteral("DEC 2P\r\nDEC 3P\r\n{LOOP}"));
    QTRY_VERIFY_WITH_TIMEOUT(run.writes.count(3) >= 2, kTimeout);
    run.interpreter->startOrStop();
    QCOMPARE(run.ended->count(), 1);
    QCOMPARE(run.lastEnd(), RunEnd::Stopped);
    QVERIFY(!run.writes.contains(9));
    const int firstTwo = int(run.writes.indexOf(2));
    QVERIFY(firstTwo > 0);
    // Writes before the first 2 all come from the old text; after it they alternate 2, 3, as the
    // edited text is read from the next pass on.
    for (int i = 0; i < firstTwo; ++i)
        QCOMPARE(run.writes.at(i), 1);
    for (int i = firstTwo; i < run.writes.size(); ++i)
        QCOMPARE(run.writes.at(i), (i - firstTwo) % 2 == 0 ? 2 : 3);
    // Each restart is idle for a moment, then counts from line 1 again.
    const QStringList firstPass{"Executing line 1 of 3", "Executing line 2 of 3", "Editing",
                                "Executing line 1 of 3"};
    QCOMPARE(statuses.mid(0, 4), firstPass);
}

void TstScriptInterpreter::reexecute() {
    ScriptRun run;
    run.interpreter->setScript(QStringLiteral("DEC 4P\r\nSLEEP 5"));
    // Given an idle interpreter, restart simply starts a run.
    run.interpreter->restart(); // idle: simply starts
    QVERIFY(run.interpreter->isRunning());
    QTRY_VERIFY_WITH_TIMEOUT(run.interpreter->sleepTimerActive() &&
                                 run.interpreter->sleepTimerInterval() == 5000,
                             kTimeout);
    run.interpreter->restart(); // running: stop, then a new pass
    // On a running interpreter, restart stops at once, goes back to "Editing", and starts the new
    // pass later from the event loop.
    QVERIFY(!run.interpreter->isRunning());
    QVERIFY(!run.interpreter->sleepTimerActive());
    QCOMPARE(run.interpreter->status(), QStringLiteral("Editing"));
    QTRY_VERIFY_WITH_TIMEOUT(run.interpreter->isRunning(), kTimeout);
    // The second 4 comes from the new pass, after the 5 s SLEEP of the first one was cut short.
    QTRY_COMPARE_WITH_TIMEOUT(run.writes, (QList<int>{4, 4}), kTimeout);
    QCOMPARE(run.ended->count(), 0); // a restart is no end of the run
    run.interpreter->stop();
    QCOMPARE(run.ended->count(), 1);
}

void TstScriptInterpreter::diagnosticWhileRunning() {
    ScriptRun run;
    run.interpreter->setScript(QStringLiteral("SLEEP 5\r\nDEC 77P"));
    run.interpreter->startOrStop();
    QTRY_VERIFY_WITH_TIMEOUT(run.interpreter->sleepTimerInterval() == 5000, kTimeout);
    QSignalSpy status(run.interpreter.get(), &ScriptInterpreter::statusChanged);
    // The diagnostic replaces the box with the demonstration script and starts it at once, even
    // though a run is already going.
    run.interpreter->runDiagnostic();
    QCOMPARE(run.interpreter->script(), ScriptInterpreter::demonstrationScript());
    QVERIFY(run.interpreter->isRunning());
    // The demonstration writes 1 and then 2; 77 never comes because the earlier run's SLEEP was
    // dropped.
    QTRY_COMPARE_WITH_TIMEOUT(run.writes, (QList<int>{1, 2}), kTimeout);
    run.interpreter->startOrStop();
    QVERIFY(!run.writes.contains(77));
    QCOMPARE(run.ended->count(), 1);
    QVERIFY(status.count() >= 2);
    // The status first goes back to "Editing" and only then counts the demonstration's 19 lines.
    QCOMPARE(status.at(0).at(0).toString(), QStringLiteral("Editing"));
    QCOMPARE(status.at(1).at(0).toString(), QStringLiteral("Executing line 1 of 19"));
}

void TstScriptInterpreter::endLine() {
    ScriptRun run;
    // "end" in lowercase is still the END command.
    run.interpreter->setScript(QStringLiteral("DEC 1P\r\nend\r\nDEC 2P"));
    run.interpreter->startOrStop();
    QTRY_COMPARE_WITH_TIMEOUT(run.endRequests, 1, kTimeout);
    QCOMPARE(run.ended->count(), 1);
    QCOMPARE(run.lastEnd(), RunEnd::Ended);
    QTest::qWait(20);
    QCOMPARE(run.writes, QList<int>{1});
    QCOMPARE(run.endRequests, 1);
}

void TstScriptInterpreter::clearOnlyWhenIdle() {
    ScriptRun run;
    const QString script = QStringLiteral("SLEEP 5\r\n");
    run.interpreter->setScript(script);
    run.interpreter->startOrStop();
    // While the run is active clearScript leaves the text alone; only after the run is stopped
    // does it empty the box.
    run.interpreter->clearScript();
    QCOMPARE(run.interpreter->script(), script);
    run.interpreter->startOrStop();
    run.interpreter->clearScript();
    QCOMPARE(run.interpreter->script(), QString());
}

void TstScriptInterpreter::messageBoxHoldsTheRun() {
    ModalNotifier modal;
    modal.quiet = true;
    ScriptRun run(true, &modal);
    QList<int> writesWhileOpen;
    modal.whileOpen = [&] { writesWhileOpen = run.writes; };
    run.interpreter->setScript(QStringLiteral("DEC 300P\r\nDEC 7P\r\nDEC 8P"));
    run.interpreter->startOrStop();
    QTRY_COMPARE_WITH_TIMEOUT(run.ended->count(), 1, kTimeout);
    QCOMPARE(modal.said, QStringList{kRangeError});
    // While the message was open no further line ran; 7 and 8 are written only after it closed.
    QCOMPARE(writesWhileOpen, QList<int>{}); // no line ran behind the message
    QCOMPARE(run.writes, (QList<int>{7, 8}));
}

void TstScriptInterpreter::stopWhileFailureMessageIsOpen() {
    ModalNotifier modal;
    modal.quiet = true;
    ScriptRun run(true, &modal);
    // Stop, set a new script and start again, all while the first run's failure message is still
    // open.
    modal.whileOpen = [&] {
        run.interpreter->stop();
        run.interpreter->setScript(QStringLiteral("DEC 5P"));
        run.interpreter->start();
    };
    run.interpreter->setScript(QStringLiteral("SLEEP x\r\nDEC 1P"));
    run.interpreter->startOrStop();
    QTRY_COMPARE_WITH_TIMEOUT(run.ended->count(), 2, kTimeout);
    // The first run ended by the Stop; closing its message does not end the second one.
    QCOMPARE(run.ended->at(0).at(0).value<RunEnd>(), RunEnd::Stopped);
    QCOMPARE(run.ended->at(1).at(0).value<RunEnd>(), RunEnd::Finished);
    QCOMPARE(run.writes, QList<int>{5});
    // The failed conversion of "SLEEP x" gave exactly one beep.
    QCOMPARE(modal.beeps, 1);
}

// 50 MB, half a million lines: read once per pass and run to its last line.
void TstScriptInterpreter::hugeScript() {
    ScriptRun run(false);
    run.interpreter->setStartWait(0);
    // Each comment line is 100 characters, so 500 000 of them make 50 000 000, plus the two DEC
    // lines.
    const QString comment = QStringLiteral("# ") + QString(96, QLatin1Char('z')) + "\r\n";
    const int comments = 500000;
    QString script;
    script.reserve(comments * comment.size() + 32);
    script += QLatin1String("DEC 5P\r\n");
    for (int i = 0; i < comments; ++i)
        script += comment;
    script += QLatin1String("DEC 6P");
    QVERIFY(script.size() > 50'000'000);
    run.interpreter->setScript(script);
    script.clear();
    run.interpreter->startOrStop();
    // The line count is known once the pass has read the text: 500 000 comments plus the two DEC
    // lines.
    QTRY_VERIFY_WITH_TIMEOUT(run.interpreter->lineCount() > 0, kTimeout);
    QCOMPARE(run.interpreter->lineCount(), comments + 2);
    // 120 s, because the run passes over half a million lines.
    QTRY_COMPARE_WITH_TIMEOUT(run.ended->count(), 1, 120000);
    QCOMPARE(run.lastEnd(), RunEnd::Finished);
    QCOMPARE(run.writes, (QList<int>{5, 6}));
}

void TstScriptInterpreter::currentLineFollowsTheRun() {
    ScriptRun run;
    QList<int> lines;
    QObject::connect(run.interpreter.get(), &ScriptInterpreter::currentLineChanged,
                     run.interpreter.get(), [&](int line) { lines << line; });
    run.interpreter->setScript(QStringLiteral("DEC 1P\r\nSLEEP 20MS\r\nPAUSE\r\n{LOOP}"));
    run.interpreter->startOrStop();
    QTRY_VERIFY_WITH_TIMEOUT(run.interpreter->isPaused(), kTimeout);
    QCOMPARE(lines, (QList<int>{1, 2, 3}));
    run.interpreter->resume();
    // {LOOP}: idle for the restart, then line 1 again.
    QTRY_VERIFY_WITH_TIMEOUT(run.interpreter->isPaused(), kTimeout);
    QCOMPARE(lines, (QList<int>{1, 2, 3, 4, 0, 1, 2, 3}));
    run.interpreter->startOrStop();
    // Stopping also sets the current line back to 0.
    QCOMPARE(lines.last(), 0);
}

void TstScriptInterpreter::breakpointPausesBeforeItsLine_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("breakpoint");
    QTest::addColumn<QList<int>>("writesAtPause");
    QTest::addColumn<QList<int>>("writesAtEnd");
    QTest::newRow("middle") << "DEC 1P\r\nDEC 2P\r\nDEC 3P" << 2 << QList<int>{1}
                            << QList<int>{1, 2, 3};
    QTest::newRow("first line") << "DEC 1P\r\nDEC 2P" << 1 << QList<int>{} << QList<int>{1, 2};
    // The breakpoint on the PAUSE line pauses before it; Continue then runs the PAUSE, which
    // pauses again on the same line, so 3 is never written here.
    QTest::newRow("on a PAUSE line")
        << "DEC 1P\r\nPAUSE\r\nDEC 3P" << 2 << QList<int>{1} << QList<int>{1};
}

// A breakpoint pauses as PAUSE does; Continue then runs the line it stood before.
void TstScriptInterpreter::breakpointPausesBeforeItsLine() {
    QFETCH(QString, script);
    QFETCH(int, breakpoint);
    QFETCH(QList<int>, writesAtPause);
    QFETCH(QList<int>, writesAtEnd);
    ScriptRun run;
    run.interpreter->setScript(script);
    run.interpreter->toggleBreakpoint(breakpoint);
    QCOMPARE(run.interpreter->script(), script); // never part of the text
    run.interpreter->startOrStop();
    QTRY_VERIFY_WITH_TIMEOUT(run.interpreter->isPaused(), kTimeout);
    // The pause is before the breakpoint's line, so that line has not run yet and writesAtPause
    // holds only the earlier writes.
    QCOMPARE(run.interpreter->currentLine(), breakpoint);
    QCOMPARE(run.interpreter->status(), QStringLiteral("Executing line %1 of %2")
                                            .arg(breakpoint)
                                            .arg(run.interpreter->lineCount()));
    QVERIFY(run.interpreter->continueVisible());
    QVERIFY(!run.interpreter->clearScriptVisible());
    QCOMPARE(run.writes, writesAtPause);
    run.interpreter->resume();
    if (script.contains(QLatin1String("PAUSE"))) {
        // The PAUSE line itself runs and pauses again.
        QTRY_VERIFY_WITH_TIMEOUT(run.interpreter->isPaused(), kTimeout);
        QCOMPARE(run.interpreter->currentLine(), breakpoint);
        QCOMPARE(run.writes, writesAtEnd);
        run.interpreter->startOrStop();
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(run.ended->count(), 1, kTimeout);
    QCOMPARE(run.lastEnd(), RunEnd::Finished);
    QCOMPARE(run.writes, writesAtEnd);
}

void TstScriptInterpreter::stepRunsOneLine() {
    ScriptRun run;
    run.interpreter->setScript(QStringLiteral("DEC 1P\r\nDEC 2P\r\nPAUSE\r\nDEC 4P"));
    run.interpreter->step(); // idle: start and stop before line 1
    QTRY_VERIFY_WITH_TIMEOUT(run.interpreter->isPaused(), kTimeout);
    QCOMPARE(run.interpreter->currentLine(), 1);
    QVERIFY(run.writes.isEmpty());
    for (int line = 2; line <= 4; ++line) {
        run.interpreter->step();
        QVERIFY(!run.interpreter->isPaused());
        QTRY_VERIFY_WITH_TIMEOUT(run.interpreter->isPaused(), kTimeout);
        QCOMPARE(run.interpreter->currentLine(), line);
    }
    QCOMPARE(run.writes, (QList<int>{1, 2}));
    // Continue after stepping runs on to the end without stopping again.
    run.interpreter->resume();
    QTRY_COMPARE_WITH_TIMEOUT(run.ended->count(), 1, kTimeout);
    QCOMPARE(run.lastEnd(), RunEnd::Finished);
    QCOMPARE(run.writes, (QList<int>{1, 2, 4}));
    QCOMPARE(run.interpreter->currentLine(), 4);
}

void TstScriptInterpreter::fileRunMatchesTextRun_data() {
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<int>("statusRegister");
    QTest::addColumn<QList<int>>("writes");
    QTest::addColumn<RunEnd>("end");

    // runOnce continues the first two pauses and stops at the third, so three passes each write 1
    // and 2; 9 is never reached.
    QTest::newRow("{LOOP} reads the file again")
        << QByteArray("DEC 1P\r\nSLEEP 10MS\r\nDEC 2P\r\nPAUSE\r\n{LOOP}\r\nDEC 9P") << 127
        << QList<int>{1, 2, 1, 2, 1, 2} << RunEnd::Stopped;
    // Register 95: IF INP 095 holds and writes 3, while IF INP 096 does not.
    QTest::newRow("stretches on the engine up to IF INP")
        << QByteArray("SLEEP 10MS\r\nDEC 1P\r\n# note\r\n\r\nSLEEP 10MS\r\nDEC 2P\r\n"
                      "IF INP 095 003P\r\nIF INP 096 005P\r\nDEC 4P")
        << 95 << QList<int>{1, 2, 3, 4} << RunEnd::Finished;
    QTest::newRow("PAUSE") << QByteArray("DEC 1P\r\nPAUSE\r\nDEC 2P") << 127 << QList<int>{1, 2}
                           << RunEnd::Finished;
    QTest::newRow("END") << QByteArray("DEC 5P\r\nSLEEP 10MS\r\nEND\r\nDEC 6P") << 127
                         << QList<int>{5} << RunEnd::Ended;
    QTest::newRow("empty file") << QByteArray() << 127 << QList<int>{} << RunEnd::Finished;
    QTest::newRow("a final CR LF")
        << QByteArray("DEC 7P\r\n") << 127 << QList<int>{7} << RunEnd::Finished;
    // "DEC 1P\nDEC 2P" is a single line that fails to convert after 3 has been written.
    QTest::newRow("a lone LF stays in its line") << QByteArray("DEC 3P\r\nDEC 1P\nDEC 2P") << 127
                                                 << QList<int>{3} << RunEnd::ConversionFailure;
    // A 200 KiB comment line, longer than a single read of the file.
    QTest::newRow("a line longer than a read") << "#" + QByteArray(200 * 1024, 'x') + "\r\nDEC 7P"
                                               << 127 << QList<int>{7} << RunEnd::Finished;

    // Waits every 250 lines, so the engine's stretch reaches its step limit; then more lines
    // without a wait than a stretch takes.
    QByteArray longer = "SLEEP 10MS\r\n";
    QList<int> values;
    auto dec = [&](int value) {
        longer += "DEC " + QByteArray::number(value) + "P\r\n";
        values << value;
    };
    // 17 blocks of 250 DEC lines, each block followed by a SLEEP, write (block + i) % 256; then
    // 300 DEC lines with no wait and a final 255, 4551 writes in all.
    for (int block = 0; block < 17; ++block) {
        for (int i = 0; i < 250; ++i)
            dec((block + i) % 256);
        longer += "SLEEP 10MS\r\n";
    }
    for (int i = 0; i < 300; ++i)
        dec(i % 256);
    dec(255);
    QTest::newRow("stretches beyond the look-ahead") << longer << 127 << values << RunEnd::Finished;
}

// A run from the file and a run from the same text in the box do the same, line by line.
void TstScriptInterpreter::fileRunMatchesTextRun() {
    QFETCH(QByteArray, script);
    QFETCH(int, statusRegister);
    // The text run comes first; each run uses its own ScriptRun.
    const RunRecord text = runOnce(script, false, statusRegister);
    const RunRecord file = runOnce(script, true, statusRegister);
    QTEST(text.writes, "writes");
    QTEST(text.end, "end");
    QCOMPARE(file.writes, text.writes);
    QCOMPARE(file.end, text.end);
    QCOMPARE(file.lines, text.lines);
    QCOMPARE(file.statuses, text.statuses); // "line N of M" included
    QCOMPARE(file.endRequests, text.endRequests);
    QCOMPARE(file.said, text.said);
}

void TstScriptInterpreter::fileChangesBetweenPasses_data() {
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QByteArray>("atPause"); // what the file holds from the first PAUSE on
    QTest::addColumn<QList<int>>("writes");
    QTest::addColumn<RunEnd>("end");
    QTest::addColumn<int>("lineCount");
    QTest::addColumn<QString>("said"); // the message after the path (a pattern)

    // Far more than one read of the file: the run has not read it all by the pause.
    const QByteArray filler = QByteArray("# " + QByteArray(60, 'f') + "\r\n").repeated(2000);
    // The first pass writes 1 and pauses; the rewritten file then runs in the next pass, writing 2
    // and 3 and ending at END with 3 lines.
    QTest::newRow("an edit reaches the next pass")
        << QByteArray("DEC 1P\r\nPAUSE\r\n{LOOP}") << QByteArray("DEC 2P\r\nDEC 3P\r\nEND")
        << QList<int>{1, 2, 3} << RunEnd::Ended << 3 << QString();
    // The pass began with 2 + 2000 + 1 = 2003 lines; at the pause the file is cut to 2, so the run
    // fails when it tries to read further.
    QTest::newRow("a shortened file fails the run")
        << "DEC 1P\r\nPAUSE\r\n" + filler + "DEC 2P" << QByteArray("DEC 1P\r\nPAUSE")
        << QList<int>{1} << RunEnd::ReadFailure << 2003
        << QStringLiteral(" could not be read to its end: it ended after \\d+ of the 2003 lines "
                          "it had when the pass began\\.");
    // The same as above with a SLEEP before the filler, making 2004 lines; the file is emptied
    // completely at the pause.
    QTest::newRow("an emptied file fails the stretch's line")
        << "DEC 1P\r\nPAUSE\r\nSLEEP 10MS\r\n" + filler + "DEC 2P" << QByteArray() << QList<int>{1}
        << RunEnd::ReadFailure << 2004
        << QStringLiteral(" could not be read to its end: it ended after \\d+ of the 2004 lines "
                          "it had when the pass began\\.");
}

void TstScriptInterpreter::fileChangesBetweenPasses() {
    QFETCH(QByteArray, script);
    QFETCH(QByteArray, atPause);
    QFETCH(QString, said);
    ScriptRun run;
    const QString path = run.path(QStringLiteral("run.kmp"));
    writeFile(path, script);
    runFromFile(run, path);
    run.interpreter->startOrStop();
    QTRY_VERIFY_WITH_TIMEOUT(run.interpreter->isPaused(), kTimeout);
    // The file is rewritten while the run is paused, before Continue.
    writeFile(path, atPause);
    run.interpreter->resume();
    QTRY_COMPARE_WITH_TIMEOUT(run.ended->count(), 1, kTimeout);
    QTEST(run.lastEnd(), "end");
    QTEST(run.writes, "writes");
    QTEST(run.interpreter->lineCount(), "lineCount");
    // An end request is only made when the run ends with END.
    QCOMPARE(run.endRequests, run.lastEnd() == RunEnd::Ended ? 1 : 0);
    if (said.isEmpty()) {
        QVERIFY(run.notifier.said.isEmpty());
    } else {
        QCOMPARE(run.notifier.said.size(), 1);
        // The whole message must match: a fixed prefix, the escaped path and the row's pattern,
        // with \d+ standing for however many lines were read.
        const QRegularExpression message(QRegularExpression::anchoredPattern(
            "Velumor: " + QRegularExpression::escape(path) + said));
        QVERIFY2(message.match(run.notifier.said.first()).hasMatch(),
                 qPrintable(run.notifier.said.first()));
    }
    QVERIFY(!run.interpreter->isRunning());
}

// QTEST_GUILESS_MAIN creates a QCoreApplication, so the timers and event loops these tests rely on
// can run.
QTEST_GUILESS_MAIN(TstScriptInterpreter)
#include "tst_scriptinterpreter.moc"
