/*
 * Drives GuiShell through Qt Test with the fixture's port, settings and a notifier whose answers
 * each test sets, and checks which main window it builds, what the tray shows, what the notifier
 * is asked and when it emits finished. ShellFixture wires an AppContext into a shell over a
 * NoTray. SafeShellFixture adds an OutputSafety and records every byte written to the port. Each
 * test starts the shell in one mode, then fires menu actions by object name or emits station
 * signals, and compares windows, tray, settings, prompts and port writes. Actions are fired only
 * after the start-up script run has ended, which trigger() waits for.
 */
#include "app/safeoutput.h"
#include "base/tray.h"
#include "controls.h"
#include "fixture.h"
#include "gui/clientwindow.h"
#include "gui/guishell.h"
#include "gui/serverwindow.h"
#include "script/scriptinterpreter.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QSignalSpy>

namespace {
// Members are built in declaration order, so context binds the base fixture's port and settings
// before shell takes it, and the spy watches finished before any test calls start.
struct ShellFixture : Fixture {
    NoTray tray;
    AppContext context{*port, *settings, notifier, QString()};
    GuiShell shell{context, tray};
    QSignalSpy finished{&shell, &GuiShell::finished};

    ShellFixture() { notifier.overrideAnswer = true; }
    // Looks the action up by object name under the current main window, so after a mode switch it
    // finds the new window's copy.
    void trigger(const char* action) {
        auto* a = controls::find<QAction>(shell.window(), QString::fromLatin1(action));
        // A missing name aborts the whole test binary here instead of dereferencing null below.
        if (!a)
            qFatal("no action %s", action);
        // Every new window starts its command-line script (empty here); the mode switch
        // items are off until that run has ended.
        QTRY_VERIFY(!shell.station()->interpreter().isRunning());
        // Checked so that an item still disabled fails at this point rather than in the checks
        // that follow the trigger.
        QVERIFY(a->isEnabled());
        a->trigger();
    }
};

// A shell whose run has a safe byte (3) and a power-on byte (200), each write traced.
struct SafeShellFixture : Fixture {
    // Declared before safety, so it is destroyed after it; members go in reverse order and the
    // base fixture's port outlives them all.
    QList<int> writes; // first: the safety's own end, at its destruction, still lands here
    NoTray tray;
    // Held by pointer so they are built in the constructor only after the setting and the write
    // trace are in place; they are destroyed shell first, safety last.
    std::unique_ptr<OutputSafety> safety;
    std::unique_ptr<AppContext> context;
    std::unique_ptr<GuiShell> shell;

    SafeShellFixture() {
        notifier.overrideAnswer = true;
        set(QStringLiteral("Lpt1"), QStringLiteral("1"));
        // The port itself is the context, so the lambda is dropped with the port; every write is
        // recorded whatever its address.
        QObject::connect(port.get(), &Port::written, port.get(),
                         [this](quint16, quint8 value) { writes << value; });
        safeoutput::Config config;
        config.safe = 3;
        config.powerOn = 200;
        safety = std::make_unique<OutputSafety>(*port, *settings, config);
        context = std::make_unique<AppContext>(
            AppContext{*port, *settings, notifier, QString(), safety.get()});
        shell = std::make_unique<GuiShell>(*context, tray);
    }
    // The register at the address the port label shows as "&H378" in start().
    int data() { return port->readRegister(0x378); }
};

// Counts every live top-level MainWindow, so a mode switch can be checked to leave exactly one.
QList<MainWindow*> mainWindows() {
    QList<MainWindow*> found;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* m = qobject_cast<MainWindow*>(w))
            found << m;
    }
    return found;
}

// The tests compare with startsWith, so anything the fixture notifier records after this text is
// allowed.
const QString kQuestion = QStringLiteral("Are you sure?: Are you sure you want to exit?");
} // namespace

class TstGuiShell : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void start_data();
    void start();
    void switchBothWays_data();
    void switchBothWays();
    void switchFromHiddenWindow();
    void exit_data();
    void exit();
    void endFromScript();
    void safeOutput_data();
    void safeOutput();
};

// Four rows cross both modes with shown and minimized starts.
void TstGuiShell::start_data() {
    QTest::addColumn<bool>("server");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<QString>("tip");
    QTest::newRow("client shown") << false << true << "Client Mode";
    QTest::newRow("client minimized") << false << false << "Client Mode";
    QTest::newRow("server shown") << true << true << "Server Mode";
    QTest::newRow("server minimized") << true << false << "Server Mode";
}

// Also checks that starting never leaves more than one main window and that the tray tip names the
// mode.
void TstGuiShell::start() {
    QFETCH(bool, server);
    QFETCH(bool, shown);
    QFETCH(QString, tip);
    ShellFixture f;
    f.shell.start(server ? Station::Mode::Server : Station::Mode::Client, shown);
    MainWindow* window = f.shell.window();
    QVERIFY(window);
    QCOMPARE(window->objectName(),
             server ? QStringLiteral("frmServer") : QStringLiteral("frmMain"));
    QCOMPARE(mainWindows().size(), 1);
    QVERIFY(f.tray.shown());
    QCOMPARE(f.tray.tip(), tip);
    // Without a tray a window that is not to be shown is minimized, never hidden.
    QVERIFY(window->isVisible());
    QCOMPARE(window->isMinimized(), !shown);
    // The creation steps ran: the port was selected and read.
    QCOMPARE(controls::caption(controls::find(window, QStringLiteral("lblPortAddress"))),
             QStringLiteral("&H378"));
    // The caption shows the value read from the local status port.
    QCOMPARE(controls::caption(controls::find(window, QStringLiteral("lblLocalStatusPort"))),
             QStringLiteral("127"));
}

// A null startServer means the setting is never written, and the rows cover both the menu bar and
// the tray menu.
void TstGuiShell::switchBothWays_data() {
    QTest::addColumn<QString>("startServer"); // the setting, untouched by the switch
    QTest::addColumn<bool>("fromTrayMenu");
    QTest::newRow("menu bar, setting unset") << QString() << false;
    QTest::newRow("tray menu, setting 0") << "0" << true;
    QTest::newRow("menu bar, setting 1") << "1" << false;
}

// Switches client to server and back, and checks that each old window is deleted and that the
// Start Server setting is never changed by a switch.
void TstGuiShell::switchBothWays() {
    QFETCH(QString, startServer);
    QFETCH(bool, fromTrayMenu);
    ShellFixture f;
    if (!startServer.isNull())
        f.set(QStringLiteral("Start Server"), startServer);
    f.shell.start(Station::Mode::Client, true);
    // QPointer goes null once the window is deleted; QTRY is used because deletion may be deferred
    // to the event loop.
    QPointer<MainWindow> client = f.shell.window();

    f.trigger(fromTrayMenu ? "mnuConnecttoServer2" : "mnuConnecttoServer");
    QTRY_VERIFY(!client);
    QCOMPARE(mainWindows().size(), 1);
    auto* server = qobject_cast<ServerWindow*>(f.shell.window());
    QVERIFY(server);
    QVERIFY(server->isVisible());
    QVERIFY(f.tray.shown());
    QCOMPARE(f.tray.tip(), QStringLiteral("Server Mode"));
    QCOMPARE(f.settings->read(QStringLiteral("Start Server")), startServer);

    QPointer<MainWindow> old = server;
    f.trigger(fromTrayMenu ? "mnuConnecttoClient2" : "mnuConnecttoClient");
    QTRY_VERIFY(!old);
    QCOMPARE(mainWindows().size(), 1);
    QVERIFY(qobject_cast<ClientWindow*>(f.shell.window()));
    QVERIFY(f.shell.window()->isVisible());
    QCOMPARE(f.tray.tip(), QStringLiteral("Client Mode"));
    QCOMPARE(f.settings->read(QStringLiteral("Start Server")), startServer);
    // Neither switch ends the program.
    QCOMPARE(f.finished.count(), 0);
}

// Hides the client first; the server window that replaces it must still come up visible.
void TstGuiShell::switchFromHiddenWindow() {
    ShellFixture f;
    f.shell.start(Station::Mode::Client, true);
    f.shell.window()->hide();
    f.trigger("mnuConnecttoServer2");
    QVERIFY(f.shell.window()->isVisible()); // the new window is shown
    QCOMPARE(f.tray.tip(), QStringLiteral("Server Mode"));
}

// In these rows only the value "0" skips the question; "1", unset and empty all ask, and then the
// answer decides whether the program ends.
void TstGuiShell::exit_data() {
    QTest::addColumn<QString>("promptExit"); // null: never written
    QTest::addColumn<bool>("answer");
    QTest::addColumn<QByteArray>("action");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("ends");
    QTest::newRow("0: at once") << "0" << false << QByteArray("mnuExit") << false << true;
    QTest::newRow("0: tray menu, at once")
        << "0" << false << QByteArray("mnuExit2") << false << true;
    QTest::newRow("1: yes") << "1" << true << QByteArray("mnuExit") << true << true;
    QTest::newRow("1: no") << "1" << false << QByteArray("mnuExit2") << true << false;
    QTest::newRow("unset: no") << QString() << false << QByteArray("mnuExit") << true << false;
    QTest::newRow("unset: yes") << QString() << true << QByteArray("mnuExit") << true << true;
    QTest::newRow("empty: no") << "" << false << QByteArray("mnuExit") << true << false;
}

void TstGuiShell::exit() {
    QFETCH(QString, promptExit);
    QFETCH(bool, answer);
    QFETCH(QByteArray, action);
    QFETCH(bool, asked);
    QFETCH(bool, ends);
    ShellFixture f;
    if (!promptExit.isNull())
        f.set(QStringLiteral("PromptExit"), promptExit);
    f.notifier.answer = answer;
    f.shell.start(Station::Mode::Server, true);
    // Set when finished fires, to show that the tray was already gone by then.
    bool trayGoneFirst = false;
    connect(&f.shell, &GuiShell::finished, this, [&] { trayGoneFirst = !f.tray.shown(); });

    f.trigger(action.constData());
    QCOMPARE(f.notifier.said.size(), asked ? 1 : 0);
    if (asked)
        QVERIFY(f.notifier.said.first().startsWith(kQuestion));
    QCOMPARE(f.finished.count(), ends ? 1 : 0);
    if (ends) {
        // finished carries the exit code as its first argument, expected to be 0.
        QCOMPARE(f.finished.first().first().toInt(), 0);
        QVERIFY(trayGoneFirst);
        QVERIFY(!f.shell.window()->isVisible());
    } else {
        // Answered No: everything keeps running.
        QVERIFY(f.shell.window()->isVisible());
        QVERIFY(f.tray.shown());
        // On No, the panel's automatic check is still on as well.
        QVERIFY(f.shell.station()->panel().autoCheck());
    }
}

// A script's end request ends the program without asking, even with PromptExit 1 and No as the
// prepared answer.
void TstGuiShell::endFromScript() {
    ShellFixture f;
    f.set(QStringLiteral("PromptExit"), QStringLiteral("1"));
    f.notifier.answer = false; // would keep it running if it were asked
    f.shell.start(Station::Mode::Client, true);
    Q_EMIT f.shell.station()->endProgramRequested();
    QVERIFY(f.notifier.said.isEmpty());
    QCOMPARE(f.finished.count(), 1);
    QVERIFY(!f.tray.shown());
}

// Each row names how the run is stopped; a trailing " no" on an action name makes the notifier
// answer No, and the suffix is split off before the action is looked up.
void TstGuiShell::safeOutput_data() {
    QTest::addColumn<QByteArray>("trigger");
    QTest::addColumn<QString>("safeOnStop");
    QTest::addColumn<QList<int>>("writes"); // after the power-on byte and the user's 129
    QTest::addColumn<bool>("ends");
    QTest::newRow("Exit") << QByteArray("mnuExit") << "" << QList<int>{3} << true;
    QTest::newRow("Exit answered No") << QByteArray("mnuExit no") << "" << QList<int>() << false;
    QTest::newRow("END") << QByteArray("END") << "" << QList<int>{3} << true;
    QTest::newRow("mode switch is no end")
        << QByteArray("mnuConnecttoServer") << "1" << QList<int>() << false;
    QTest::newRow("script stopped, SafeOnStop=1")
        << QByteArray("Execute") << "1" << QList<int>{3} << false;
    QTest::newRow("script stopped, SafeOnStop unset")
        << QByteArray("Execute") << "" << QList<int>() << false;
}

// The window's ways of ending, switching and stopping, and what reaches the port.
void TstGuiShell::safeOutput() {
    QFETCH(QByteArray, trigger);
    QFETCH(QString, safeOnStop);
    SafeShellFixture f;
    f.set(QStringLiteral("PromptExit"), QStringLiteral("1"));
    // Only a row ending in " no" answers No; every other prompt is answered Yes.
    f.notifier.answer = !trigger.endsWith(" no");
    // An empty value leaves SafeOnStop unwritten.
    if (!safeOnStop.isEmpty())
        f.set(QStringLiteral("SafeOnStop"), safeOnStop);
    f.shell->start(Station::Mode::Client, true);
    QCOMPARE(f.writes, QList<int>{200}); // the power-on byte before anything else
    auto* status = controls::find<QLabel>(f.shell->window(), QStringLiteral("lblSafeStatus"));
    QVERIFY(status);
    QCOMPARE(status->text(), QStringLiteral("outputs fall to 3 when Velumor ends"));
    // A local spy, made after start, sees only what the trigger causes.
    QSignalSpy finished(f.shell.get(), &GuiShell::finished);
    Station* station = f.shell->station();
    // The command-line run must end first, as in ShellFixture::trigger.
    QTRY_VERIFY(!station->interpreter().isRunning());

    if (trigger == "Execute") {
        station->interpreter().setScript(QStringLiteral("DEC 129P\r\nSLEEP 10S"));
        controls::find<QAbstractButton>(f.shell->window(), QStringLiteral("Execute"))->click();
        // Polls until the first line has run and the script sits in its sleep.
        QTRY_COMPARE(f.data(), 129); // waiting at line 2
        controls::find<QAbstractButton>(f.shell->window(), QStringLiteral("Execute"))->click();
        // Checked at once: the second click stops the run without needing the event loop.
        QVERIFY(!station->interpreter().isRunning());
    } else {
        // The panel writes 129 by hand, so each row starts from the same port value.
        station->panel().setValueText(QStringLiteral("129"));
        station->panel().set();
        if (trigger == "END")
            Q_EMIT station->endProgramRequested();
        else
            controls::find<QAction>(f.shell->window(),
                                    QString::fromLatin1(trigger.split(' ').first()))
                ->trigger();
    }
    QFETCH(QList<int>, writes);
    // For example, the Exit row expects 200, 129 and then 3, while a No answer or a mode switch
    // adds nothing.
    QCOMPARE(f.writes, QList<int>({200, 129}) + writes);
    // The data register holds the last byte written: 3 when the safe byte was sent, otherwise the
    // user's 129.
    QCOMPARE(f.data(), writes.isEmpty() ? 129 : writes.last());
    QTEST(finished.count() == 1, "ends");
    // The safety reports ended exactly when the shell emitted finished, so a stopped script with
    // SafeOnStop=1 writes the safe byte without ending.
    QCOMPARE(f.safety->ended(), finished.count() == 1);
}

QTEST_MAIN(TstGuiShell)
#include "tst_guishell.moc"
