/*
 * Tests the tray icon in two settings: offscreen, where SystemTray has no notification area and
 * keeps only its shown flag and tip, and on a private X display where the built program runs
 * minimized beside a tray panel while xdotool calls click its icon. The child processes are
 * members so cleanupTestCase can stop them even after a failed check returns early from the test.
 * Each xdotool call carries the test's DISPLAY, and window searches count visible windows by class
 * or title to tell the icon, the main window and the popup menu apart.
 */
#include "fixture.h"
#include "gui/systemtray.h"

#include <QDir>
#include <QGuiApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>

// The desktop tray for real: an X server (Xvfb) with Debian's trayer as the notification
// area, velumor started minimized, and xdotool clicking its icon. Skipped where any of
// them is missing.
class TstSystemTray : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void withoutDesktopTray();
    void doubleClickShowsRightPressPopsMenu();

private:
    QStringList xdotool(const QStringList& args);
    QStringList visibleWindows(const QString& className);
    void stop(QProcess& process);

    // The ":N" display picked by the test; empty until then.
    QString m_display;
    QString m_xdotool;
    // Path to the program under test, read from VELUMOR_APP.
    QString m_app;
    QProcess m_xserver;
    QProcess m_trayer;
    QProcess m_velumor;
    // Private directory passed to the program as XDG_RUNTIME_DIR.
    QTemporaryDir m_runtime;
};

void TstSystemTray::initTestCase() {
    // Only looks the tools up; each test decides whether to skip, so withoutDesktopTray still runs
    // without them.
    m_xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    m_app = qEnvironmentVariable("VELUMOR_APP");
}

void TstSystemTray::cleanupTestCase() {
    // Stops the program first, then the tray panel, then the X server they both use.
    stop(m_velumor);
    stop(m_trayer);
    stop(m_xserver);
}

void TstSystemTray::stop(QProcess& process) {
    // A process that never started or has already ended is left alone.
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    // Terminate first, and kill only if it has not exited within 3 s.
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(3000);
    }
}

QStringList TstSystemTray::xdotool(const QStringList& args) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    p.setProcessEnvironment(env);
    p.start(m_xdotool, args);
    // Waits up to 5 s; output is split into non-empty lines, one window id per line for a search.
    p.waitForFinished(5000);
    return QString::fromLocal8Bit(p.readAllStandardOutput())
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList TstSystemTray::visibleWindows(const QString& className) {
    return xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                    QStringLiteral("--class"), className});
}

void TstSystemTray::withoutDesktopTray() {
    // Runs only on the offscreen platform; elsewhere a tray may exist.
    if (QGuiApplication::platformName() != QLatin1String("offscreen"))
        QSKIP("a desktop may have a tray");
    // Offscreen there is no notification area: the icon keeps its state only.
    SystemTray tray;
    QVERIFY(!tray.available());
    // SetTrayIcon(true, tip) marks the icon shown with that tip; false with an empty string clears
    // both.
    tray.SetTrayIcon(true, QStringLiteral("Client Mode"));
    QVERIFY(tray.shown());
    QCOMPARE(tray.tip(), QStringLiteral("Client Mode"));
    tray.SetTrayIcon(false, QString());
    QVERIFY(!tray.shown());
    QCOMPARE(tray.tip(), QString());
}

void TstSystemTray::doubleClickShowsRightPressPopsMenu() {
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    const QString trayer = QStandardPaths::findExecutable(QStringLiteral("trayer"));
    if (xvfb.isEmpty() || trayer.isEmpty() || m_xdotool.isEmpty())
        QSKIP("needs Xvfb, trayer and xdotool");
    if (m_app.isEmpty() || !QFile::exists(m_app))
        QSKIP("VELUMOR_APP does not name the program");

    // A display number nobody uses.
    for (int n = 147; n < 200 && m_display.isEmpty(); ++n) {
        // Tries :147 to :199 and takes the first with neither a lock file nor a socket; if every
        // one is taken, m_display stays empty and the check below fails.
        if (!QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)) &&
            !QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)))
            m_display = QStringLiteral(":%1").arg(n);
    }
    QVERIFY(!m_display.isEmpty());
    // 1024x768 at 24-bit depth, not listening on TCP.
    m_xserver.start(xvfb, {m_display, QStringLiteral("-screen"), QStringLiteral("0"),
                           QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
                           QStringLiteral("tcp")});
    QVERIFY(m_xserver.waitForStarted());
    const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(m_display.mid(1));
    // Clients started before the socket exists could not connect, so this waits up to 10 s for it.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(socket), 10000);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    // Removing WAYLAND_DISPLAY keeps the tray panel and the program on the X display.
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    m_trayer.setProcessEnvironment(env);
    // A 120x32 panel at the bottom right of the screen.
    m_trayer.start(
        trayer, {QStringLiteral("--edge"), QStringLiteral("bottom"), QStringLiteral("--align"),
                 QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("pixel"),
                 QStringLiteral("--width"), QStringLiteral("120"), QStringLiteral("--height"),
                 QStringLiteral("32"), QStringLiteral("--transparent"), QStringLiteral("false")});
    QVERIFY(m_trayer.waitForStarted());
    // The panel's window must be visible before the program starts, so the program finds a tray.
    QTRY_VERIFY_WITH_TIMEOUT(!visibleWindows(QStringLiteral("trayer")).isEmpty(), 10000);

    // Started minimized with a tray: only the icon is there. Exit asks nothing.
    Fixture f;
    // Settings are written to the fixture's settings.ini, which is passed with --settings below.
    f.set(QStringLiteral("Start Minimize"), QStringLiteral("1"));
    f.set(QStringLiteral("PromptExit"), QStringLiteral("0"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
    m_velumor.setProcessEnvironment(env);
    m_velumor.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_velumor.start(m_app, {QStringLiteral("--settings"), f.path(QStringLiteral("settings.ini")),
                            QStringLiteral("--sim-state"), f.simStateFile()});
    QVERIFY(m_velumor.waitForStarted());
    // Exactly one visible window of the program's class, the icon, since the main window stays
    // hidden.
    QTRY_COMPARE_WITH_TIMEOUT(visibleWindows(QStringLiteral("velumor")).size(), 1, 15000);
    const QString icon = visibleWindows(QStringLiteral("velumor")).first();
    // The "$" anchors the end of the title, so only the main window matches.
    const QStringList mainWindow = {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                    QStringLiteral("--name"),
                                    QStringLiteral("Tovek Velumor Version 3.6.0$")};
    QVERIFY(xdotool(mainWindow).isEmpty());

    // A left double click shows the window.
    xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), icon, QStringLiteral("10"),
             QStringLiteral("12"), QStringLiteral("click"), QStringLiteral("--repeat"),
             QStringLiteral("2"), QStringLiteral("--delay"), QStringLiteral("80"),
             QStringLiteral("1")});
    QTRY_COMPARE_WITH_TIMEOUT(xdotool(mainWindow).size(), 1, 10000);

    // A right press pops up the tray menu; its third item is Exit.
    xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), icon, QStringLiteral("10"),
             QStringLiteral("12"), QStringLiteral("click"), QStringLiteral("3")});
    // Three visible windows: the icon, the main window now shown, and the popup menu.
    QTRY_COMPARE_WITH_TIMEOUT(visibleWindows(QStringLiteral("velumor")).size(), 3, 10000);
    // Three Downs reach the third item, and Return triggers it.
    xdotool({QStringLiteral("key"), QStringLiteral("Down"), QStringLiteral("Down"),
             QStringLiteral("Down"), QStringLiteral("Return")});
    QTRY_COMPARE_WITH_TIMEOUT(m_velumor.state(), QProcess::NotRunning, 10000);
    // A normal exit with code 0 shows that the menu item ended the program rather than it
    // crashing.
    QCOMPARE(m_velumor.exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_velumor.exitCode(), 0);
}

QTEST_MAIN(TstSystemTray)
#include "tst_systemtray.moc"
