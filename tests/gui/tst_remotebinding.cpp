// A client window driving a server window over loopback, in one process.

#include "controls.h"
#include "gui/clientwindow.h"
#include "gui/remotebinding.h"
#include "gui/serverwindow.h"
#include "remote/clientsession.h"
#include "remote/serversession.h"
#include "windowfixture.h"

#include <QListWidget>
#include <QPlainTextEdit>
#include <QScrollBar>

namespace {
// Builds a server station and a client station in one process. The server listens only on
// localhost. The client's port is read from the server after the server's create(), so the client
// always dials whatever port the server got. The client's login delay interval is set to 30.
struct Pair {
    WindowFixture<ServerWindow> server{Station::Mode::Server};
    WindowFixture<ClientWindow> client{Station::Mode::Client};
    Pair() {
        server.station.server()->tcp().setListenAddress(QHostAddress::LocalHost);
        server.station.create();
        client.station.create();
        ClientSession* session = client.station.client();
        session->setPort(server.station.server()->tcp().listeningPort());
        session->loginDelay().setInterval(30);
    }
};
} // namespace

class TstRemoteBinding : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void connectSetCheckDisconnect();
    void logViewAppends();
};

// Walks one whole session: connect, remote Set, Check and Disconnect. Each side's widgets are
// checked after each step. Server-side changes arrive asynchronously over the socket, so they are
// polled with QTRY rather than read at once.
void TstRemoteBinding::connectSetCheckDisconnect() {
    Pair p;
    auto& c = p.client;
    auto& s = p.server;
    QVERIFY(s.text("lblStatus").startsWith("Listening on port TCP "));
    QVERIFY(!s.c<QWidget>("cmdSet")->isEnabled());
    QVERIFY(c.text("Frame1").startsWith("Local IP   :"));

    // Once an address has been typed, Connect must be enabled.
    QTest::keyClicks(c.c<QLineEdit>("Txtip"), "127.0.0.1");
    QVERIFY(c.c<QWidget>("Cmdconnect")->isEnabled());
    c.click("Cmdconnect");
    // The "Connecting...." text is set synchronously by the click, before the loopback handshake
    // completes. The wait for "Connected !" is allowed up to 10 seconds.
    QCOMPARE(c.text("Lblstatus"), QStringLiteral("Connecting...."));
    QTRY_COMPARE_WITH_TIMEOUT(c.text("Lblstatus"), QStringLiteral("Connected !"), 10000);
    QCOMPARE(c.c<QLabel>("Lblstatus")->palette().color(QPalette::WindowText), QColor(0, 0, 0x80));
    QVERIFY(c.c<QWidget>("CmdSendcommand")->isEnabled());
    QVERIFY(!c.c<QAction>("mnuConnecttoServer")->isEnabled());
    // Exactly one peer is listed, and its text ends with the server's loopback address.
    QCOMPARE(c.c<QListWidget>("lstPeople")->count(), 1);
    QVERIFY(c.c<QListWidget>("lstPeople")->item(0)->text().endsWith(" - 127.0.0.1"));
    QTRY_COMPARE(s.text("lblConnlogo"), QStringLiteral("Connected"));
    QVERIFY(s.c<QWidget>("cmdSet")->isEnabled());
    QVERIFY(!s.c<QAction>("mnuConnecttoClient")->isEnabled());

    // Remote Set sends the value box; Check reads the server's registers back.
    c.c<QLineEdit>("TxtLptmain")->clear();
    QTest::keyClicks(c.c<QLineEdit>("TxtLptmain"), "129");
    c.click("CmdSendcommand");
    // The typed 129 reaches the server's register at 0x378.
    QTRY_COMPARE(int(s.port->readRegister(0x378)), 129);
    QCOMPARE(int(c.port->readRegister(0x378)), 0); // the client's own port is untouched
    // Check fills the reply fields from the server's answer: 129 is shown in decimal and as
    // 10000001 (128 + 1), next to the status value 127.
    c.click("Cmdcheckserverport");
    QTRY_COMPARE(c.text("lblRemoteStatusPort"), QStringLiteral("127"));
    QCOMPARE(c.text("lblGetinput2"), QStringLiteral("129"));
    QCOMPARE(c.text("LblBinary2"), QStringLiteral("10000001"));
    QCOMPARE(c.text("Frmeport"), QStringLiteral("Remote Printer Port"));
    // The reply log line holds the data value and the status value, separated by runs of spaces.
    QVERIFY(c.text("TxtReply2").contains("129       127"));
    // The view holds the session's log line for line.
    QCOMPARE(c.text("TxtReply2"),
             c.station.client()->replyLog().replace(QStringLiteral("\r\n"), QStringLiteral("\n")));

    // The client clears its view at once on Disconnect. The server notices later, and then goes
    // back to listening with Set disabled again.
    c.click("Cmddisconnect");
    QCOMPARE(c.text("TxtReply2"), QString()); // cleared
    QCOMPARE(c.text("Lblstatus"), QStringLiteral("Idle...."));
    QTRY_COMPARE(s.text("lblConnlogo"), QStringLiteral("Disconnect"));
    QTRY_VERIFY(s.text("lblStatus").startsWith("Listening on port TCP "));
    QVERIFY(!s.c<QWidget>("cmdSet")->isEnabled());
}

// Lines added at the end show exactly what the whole text set at once shows, with the
// caret and the view at the end.
void TstRemoteBinding::logViewAppends() {
    // Both views get the same size and are shown, so the layout and the scroll bar range are
    // computed the same way for each.
    QPlainTextEdit appended;
    QPlainTextEdit whole;
    for (QPlainTextEdit* view : {&appended, &whole}) {
        view->resize(300, 120);
        view->show();
    }
    const QStringList lines{"Connected --PC1 - 10.0.0.2", "0       127", "0       127",
                            "9       95", "Disconnected !"};
    // One line is set, then 20 rounds of 4 lines are appended, for 81 lines in all. That is enough
    // to overflow a 120-pixel-high view, so the scroll bar's maximum is above zero.
    QString text = lines.first() + QStringLiteral("\r\n");
    remotebinding::setLog(&appended, text);
    for (int round = 0; round < 20; ++round) {
        for (const QString& line : lines.mid(1)) {
            remotebinding::appendToLog(&appended, line + QStringLiteral("\r\n"));
            text += line + QStringLiteral("\r\n");
        }
    }
    remotebinding::setLog(&whole, text);
    QCOMPARE(appended.toPlainText(), whole.toPlainText());
    QVERIFY(appended.textCursor().atEnd());
    QVERIFY(appended.verticalScrollBar()->maximum() > 0);
    QCOMPARE(appended.verticalScrollBar()->value(), appended.verticalScrollBar()->maximum());

    // Setting an empty string empties the view.
    remotebinding::setLog(&appended, QString()); // Disconnect clears it
    QCOMPARE(appended.toPlainText(), QString());
}

QTEST_MAIN(TstRemoteBinding)
#include "tst_remotebinding.moc"
