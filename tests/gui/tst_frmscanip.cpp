/*
 * Tests the IP-scanner window against real QTcpServer listeners on loopback addresses. The helpers
 * open the single window lazily, fetch controls by name and abort the run if one is missing, type
 * over whole fields, and read captions and the list of found addresses. A scan is started with the
 * Start button, then followed through the current-IP label until it says Done or Paused, checking
 * which controls are enabled at each step. cleanup deletes all windows and resets the default TCP
 * port, so the lazily opened window and the port field start afresh in every test.
 */
#include "gui/frmscanip.h"

#include "base/notifier.h"
#include "base/tcpendpoint.h"
#include "controls.h"

#include <QApplication>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

namespace {
// QTRY polls up to this bound and returns as soon as the condition holds, so a larger value slows
// only a failing test.
constexpr int kWait = 10000; // upper bound for QTRY; a scan here takes well under a second
} // namespace

class TstFrmScanIP : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() { notifier.quiet = true; }
    void cleanup();
    void controlTable_data();
    void controlTable();
    void portFollowsTheDefault();
    void timeOutClickSelectsAll();
    void findsTheListeningServer();
    void pauseAndResume();
    void invalidStart();
    void exitEndsTheProbe_data();
    void exitEndsTheProbe();
    void oneWindow();

private:
    // The one scanner window, opened on first use.
    FrmScanIP* window() {
        // m_window is a QPointer, so it becomes null once cleanup or an exit deletes the window,
        // and the next call opens a new one.
        if (!m_window)
            m_window = FrmScanIP::showWindow(nullptr, notifier);
        return m_window;
    }
    template <typename T = QWidget> T* c(const char* name) {
        // qFatal stops the whole test run instead of failing a single test, so every control name
        // used here must exist.
        auto* found = controls::find<T>(window(), QString::fromLatin1(name));
        if (!found)
            qFatal("no control %s", name);
        return found;
    }
    QLineEdit* edit(const char* name) { return c<QLineEdit>(name); }
    QString text(const char* name) { return controls::caption(c(name)); }
    // Types over the whole field, as a user who selected it first.
    void type(const char* name, const QString& text) {
        // Selecting first makes the typed keys replace the old content; without it they would be
        // inserted at the cursor.
        edit(name)->selectAll();
        QTest::keyClicks(edit(name), text);
    }
    void click(const char* name) { c<QPushButton>(name)->click(); }
    QStringList found() {
        QStringList items;
        auto* list = c<QListWidget>("lstIPfound");
        for (int i = 0; i < list->count(); ++i)
            items << list->item(i)->text();
        return items;
    }
    // The four fields and Start follow one state, Pause the other.
    void verifyEnabled(bool fields, bool pause) {
        // The start field, both end fields, the timeout and Start are checked together, while
        // Pause is checked against the other flag; txtPort is not part of either group.
        for (const char* name :
             {"txtScanStart", "txtScanEnd1", "txtScanEnd2", "txtTimeOut", "cmdStartScan"})
            QVERIFY2(c(name)->isEnabled() == fields, name);
        QCOMPARE(c("cmdPause")->isEnabled(), pause);
    }
    void setRange(quint16 port, const QString& end, const QString& timeOut) {
        type("txtScanStart", QStringLiteral("127.0.0.1"));
        type("txtScanEnd2", end);
        type("txtPort", QString::number(port));
        type("txtTimeOut", timeOut);
    }

    ConsoleNotifier notifier;
    QPointer<FrmScanIP> m_window;
};

void TstFrmScanIP::cleanup() {
    for (QWidget* w : QApplication::topLevelWidgets())
        delete w;
    notifier.said.clear();
    // Undoes the 6921 that portFollowsTheDefault sets, so the next window reads the default port
    // again.
    TcpEndpoint::setDefaultPort(0);
}

void TstFrmScanIP::controlTable_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("enabled");
    const auto row = [](const char* name, const QString& caption, bool enabled = true) {
        QTest::newRow(name) << QString::fromLatin1(name) << caption << enabled;
    };
    row("Label1", "Start at:");
    row("txtScanStart", "");
    row("Label2", "End at: ");
    row("txtScanEnd1", "");
    row("txtScanEnd2", "255");
    row("Label3", "(xxx . xxx . xxx) . (xxx)");
    row("Label4", "TCP :");
    // Read while the data rows are built, after the previous test's cleanup has reset the default
    // port.
    row("txtPort", QString::number(TcpEndpoint::defaultPort()));
    row("Label5", "Timeout :");
    row("txtTimeOut", "50");
    row("Label6", "Current IP :");
    row("lblCurrentIP", "");
    row("CountUsers", "PC connected");
    row("cmdStartScan", "Start");
    row("cmdPause", "Pause", false);
    row("cmdExit", "Exit");
}

void TstFrmScanIP::controlTable() {
    QFETCH(QString, name);
    QFETCH(QString, caption);
    QFETCH(bool, enabled);
    QCOMPARE(window()->objectName(), QStringLiteral("frmScanIP"));
    QCOMPARE(window()->windowTitle(), QStringLiteral("Scan  IP  "));
    auto* control = window()->findChild<QWidget*>(name);
    QVERIFY2(control, qPrintable(name));
    QCOMPARE(controls::caption(control), caption);
    QCOMPARE(control->isEnabled(), enabled);
    QVERIFY(control->isVisible());
    // The found list must be empty on a new window, whichever control this row checks.
    QCOMPARE(found(), QStringList());
}

void TstFrmScanIP::portFollowsTheDefault() {
    // The window opens lazily on the next line, so it is created after the new default is set and
    // shows it.
    TcpEndpoint::setDefaultPort(6921); // what --tcp-port does
    QCOMPARE(text("txtPort"), QStringLiteral("6921"));
}

void TstFrmScanIP::timeOutClickSelectsAll() {
    window()->activateWindow();
    QLineEdit* timeOut = edit("txtTimeOut");
    // The second pass clicks into a field that is already fully selected, and the whole text must
    // still be selected afterwards.
    for (int i = 0; i < 2; ++i) { // a click into an already selected field keeps it all
        QTest::mouseClick(timeOut, Qt::LeftButton, {}, QPoint(4, timeOut->height() / 2));
        QCOMPARE(timeOut->selectedText(), QStringLiteral("50"));
    }
    // The keys replace the selected "50" with 200, and the scanner's timer takes the new interval
    // at once.
    QTest::keyClicks(timeOut, QStringLiteral("200"));
    QCOMPARE(timeOut->text(), QStringLiteral("200"));
    QCOMPARE(window()->scanner().intervalText(), QStringLiteral("200"));
    QCOMPARE(window()->scanner().timer().interval(), 200);
}

void TstFrmScanIP::findsTheListeningServer() {
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress(QStringLiteral("127.0.0.3")), 0));
    setRange(server.serverPort(), QStringLiteral("4"), QStringLiteral("30"));
    QCOMPARE(text("txtScanEnd1"), QStringLiteral("127.0.0")); // taken from the start address
    QCOMPARE(window()->scanner().timer().interval(), 30);

    click("cmdStartScan");
    // While scanning, the fields and Start are disabled and only Pause can be used.
    verifyEnabled(false, true);
    QCOMPARE(text("lblCurrentIP"), QStringLiteral("Starting..."));
    QTRY_COMPARE_WITH_TIMEOUT(text("lblCurrentIP"), QStringLiteral("Done"), kWait);
    QCOMPARE(found(), QStringList{QStringLiteral("127.0.0.3")});
    QCOMPARE(text("CountUsers"), QStringLiteral("1 PC connected"));
    verifyEnabled(true, false);
    // The start field returns to the address it held before the scan.
    QCOMPARE(text("txtScanStart"), QStringLiteral("127.0.0.1"));
    QCOMPARE(notifier.beeps, 1);
}

void TstFrmScanIP::pauseAndResume() {
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress(QStringLiteral("127.0.0.3")), 0));
    setRange(server.serverPort(), QStringLiteral("4"), QStringLiteral("30"));
    // Pause on the tick that finished .2 and started the probe of .3.
    bool pausedOnce = false;
    // Ending the connection with this object stops the lambda from running after the test has
    // returned, since a queued call could still be pending.
    QObject guard; // the queued reaction ends with this test
    connect(
        &window()->scanner(), &Scanner::currentAddressChanged, &guard,
        [this, &pausedOnce](const QString& ip) {
            if (ip == QLatin1String("127.0.0.2") && !pausedOnce) {
                pausedOnce = true;
                click("cmdPause");
            }
        },
        Qt::QueuedConnection);
    click("cmdStartScan");
    QTRY_COMPARE_WITH_TIMEOUT(text("lblCurrentIP"), QStringLiteral("Paused"), kWait);
    QCOMPARE(text("txtScanStart"), QStringLiteral("127.0.0.2")); // the last address fully probed
    verifyEnabled(true, false);
    // The listener at .3 has not been reached yet, so nothing has been found.
    QCOMPARE(found(), QStringList());

    click("cmdStartScan"); // resumes: the cut probe of .3 is made again
    verifyEnabled(false, true);
    QTRY_COMPARE_WITH_TIMEOUT(text("lblCurrentIP"), QStringLiteral("Done"), kWait);
    QCOMPARE(found(), QStringList{QStringLiteral("127.0.0.3")});
    QCOMPARE(text("CountUsers"), QStringLiteral("1 PC connected"));
}

void TstFrmScanIP::invalidStart() {
    type("txtScanStart", QStringLiteral("127.0.0."));
    click("cmdStartScan");
    QCOMPARE(notifier.said, QStringList{QStringLiteral("Error Scan: Invalid IP address ")});
    QVERIFY(!window()->scanner().scanning());
    verifyEnabled(true, false);
    QCOMPARE(text("lblCurrentIP"), QString());
}

void TstFrmScanIP::exitEndsTheProbe_data() {
    QTest::addColumn<bool>("exitButton");
    QTest::newRow("Exit") << true;
    QTest::newRow("window closed") << false;
}

void TstFrmScanIP::exitEndsTheProbe() {
    QFETCH(bool, exitButton);
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    setRange(server.serverPort(), QStringLiteral("1"), QStringLiteral("30"));
    // The tick that starts the probe of .1 also makes the time-out long, so the probe is
    // still open when the window goes.
    QObject guard;
    // This connection is direct, so the new 60000 ms interval applies within the same tick, before
    // the probe of .1 can time out.
    connect(&window()->scanner(), &Scanner::currentAddressChanged, &guard,
            [this](const QString& ip) {
                if (ip == QLatin1String("127.0.0.1"))
                    window()->scanner().setIntervalText(QStringLiteral("60000"));
            });
    QPointer<FrmScanIP> scanWindow = window();
    click("cmdStartScan");
    // The scanner's probe shows up as a pending connection on the listener; the server side of it
    // is kept to watch it close.
    QTRY_VERIFY_WITH_TIMEOUT(server.hasPendingConnections(), kWait);
    QTcpSocket* probe = server.nextPendingConnection();
    QCOMPARE(probe->state(), QAbstractSocket::ConnectedState);

    if (exitButton)
        click("cmdExit");
    else
        scanWindow->close();
    QTRY_VERIFY(scanWindow.isNull());
    // The server-side socket becomes unconnected only after the scanner's own socket has been
    // closed along with the window.
    QTRY_COMPARE_WITH_TIMEOUT(probe->state(), QAbstractSocket::UnconnectedState, kWait);
    // text() opens a new window through window(), since the old one has been deleted.
    QCOMPARE(text("lblCurrentIP"), QString()); // a new window starts afresh
    QCOMPARE(text("txtScanStart"), QString());
}

void TstFrmScanIP::oneWindow() {
    FrmScanIP* first = window();
    QVERIFY(!first->isModal());
    type("txtScanStart", QStringLiteral("10.0.0.5"));
    // Minimizing first shows that a second showWindow call restores the window instead of opening
    // another.
    first->showMinimized();
    FrmScanIP* second = FrmScanIP::showWindow(nullptr, notifier);
    QCOMPARE(second, first);
    QVERIFY(!second->isMinimized());
    QCOMPARE(text("txtScanStart"), QStringLiteral("10.0.0.5")); // kept as the user left it
    int windows = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        windows += w->objectName() == QLatin1String("frmScanIP");
    QCOMPARE(windows, 1);
}

QTEST_MAIN(TstFrmScanIP)
#include "tst_frmscanip.moc"
