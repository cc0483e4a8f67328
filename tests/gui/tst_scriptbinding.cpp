#include "controls.h"
#include "gui/clientwindow.h"
#include "gui/scriptbinding.h"
#include "gui/serverwindow.h"
#include "script/scriptdocument.h"
#include "script/scriptinterpreter.h"
#include "windowfixture.h"

#include <QFile>

namespace {
struct ClientFixture : WindowFixture<ClientWindow> {
    ClientFixture() : WindowFixture(Station::Mode::Client) {}
    ScriptInterpreter& run() { return station.interpreter(); }
    QPlainTextEdit* editor() { return window.controls().Script; }
};
} // namespace

class TstScriptBinding : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void lineEnds_data();
    void lineEnds();
    void typingKeepsCrLf();
    void fileWithLfStaysUntilEdited();
    void runFromTheButtons();
    void serverWindowRunsToo();
};

void TstScriptBinding::lineEnds_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("editor");
    QTest::newRow("CR LF") << "DEC 1P\r\nDEC 2P"
                           << "DEC 1P\nDEC 2P";
    QTest::newRow("trailing") << "END\r\n"
                              << "END\n";
    QTest::newRow("empty") << ""
                           << "";
}

void TstScriptBinding::lineEnds() {
    QFETCH(QString, script);
    QFETCH(QString, editor);
    QCOMPARE(scriptbinding::toEditorText(script), editor);
    QCOMPARE(scriptbinding::fromEditorText(editor), script);
}

void TstScriptBinding::typingKeepsCrLf() {
    ClientFixture f;
    f.editor()->setFocus();
    QTest::keyClicks(f.editor(), "DEC 3P");
    QTest::keyClick(f.editor(), Qt::Key_Return);
    QTest::keyClicks(f.editor(), "SLEEP 1S");
    QCOMPARE(f.run().Script(), QStringLiteral("DEC 3P\r\nSLEEP 1S"));
    f.run().setScript("PAUSE\r\nEND");
    QCOMPARE(f.editor()->toPlainText(), QStringLiteral("PAUSE\nEND"));
}

void TstScriptBinding::fileWithLfStaysUntilEdited() {
    ClientFixture f;
    QFile file(f.path("lf.kmp"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("DEC 1P\nDEC 2P");
    file.close();
    QVERIFY(f.station.document().Open(file.fileName()));
    QCOMPARE(f.run().Script(), QStringLiteral("DEC 1P\nDEC 2P")); // one line, as in the file
    QCOMPARE(f.text("Filenamekmp"), QStringLiteral("lf.kmp"));
}

void TstScriptBinding::runFromTheButtons() {
    ClientFixture f;
    f.run().setScript("DEC 7P\r\nPAUSE\r\nDEC 9P");
    f.click("Execute");
    QVERIFY(!f.c<QWidget>("cmdClearScript")->isEnabled());
    QVERIFY(!f.c<QAction>("mnuConnecttoServer")->isEnabled());
    QTRY_VERIFY(!f.c<QWidget>("Continue")->isHidden());
    QVERIFY(f.c<QWidget>("cmdClearScript")->isHidden());
    QCOMPARE(f.text("Status"), QStringLiteral("Executing line 2 of 3"));
    QCOMPARE(int(f.port->PortIn(0x378)), 7);
    f.click("Continue");
    QTRY_VERIFY(!f.run().ScriptRunning());
    QCOMPARE(f.text("Status"), QStringLiteral("Editing"));
    QCOMPARE(int(f.port->PortIn(0x378)), 9);
    QVERIFY(f.c<QWidget>("cmdClearScript")->isEnabled());
    QVERIFY(f.c<QAction>("mnuConnecttoServer2")->isEnabled());
    f.click("cmdClearScript");
    QCOMPARE(f.editor()->toPlainText(), QString());
    f.click("Diagno");
    QTRY_VERIFY(f.text("Status").startsWith("Executing line"));
    QVERIFY(f.text("Script").startsWith("# loop led between 100 ms\n"));
    f.click("Execute"); // stops
    QTRY_COMPARE(f.text("Status"), QStringLiteral("Editing"));
}

void TstScriptBinding::serverWindowRunsToo() {
    WindowFixture<ServerWindow> f(Station::Mode::Server);
    f.station.interpreter().setScript("DEC 2.5P\r\nDEC 300P\r\nDEC 8P");
    f.click("Execute");
    QVERIFY(f.station.interpreter().ScriptRunning());
    QTRY_VERIFY(!f.station.interpreter().ScriptRunning());
    QCOMPARE(int(f.port->PortIn(0x378)), 2); // 300 ends the server's run without a message
    QVERIFY(f.notifier.said.isEmpty());
}

QTEST_MAIN(TstScriptBinding)
#include "tst_scriptbinding.moc"
