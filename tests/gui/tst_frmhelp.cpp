#include "gui/frmhelp.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

class TstFrmHelp : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void showsTheQuickHelp();
    void sectionsInOrder();
    void okClosesAndOneWindow();
};

void TstFrmHelp::showsTheQuickHelp() {
    QPointer<FrmHelp> help = FrmHelp::showWindow(nullptr);
    QCOMPARE(help->objectName(), QString("frmHelp"));
    QCOMPARE(help->windowTitle(), QString("Quick Help"));
    QStringList labels;
    for (const QLabel* label : help->findChildren<QLabel*>())
        labels << label->text();
    for (const char* text : {"Tovek Velumor", "20th April 2008", "Version 3.6.0"})
        QVERIFY2(labels.contains(text), text);
    auto* text1 = help->findChild<QPlainTextEdit*>("Text1");
    QVERIFY(text1->isReadOnly());
    QCOMPARE(text1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(text1->toPlainText(), FrmHelp::helpText());
    QCOMPARE(help->findChild<QPushButton*>("Command1")->text(), QString("OK"));
    delete help;
}

void TstFrmHelp::sectionsInOrder() {
    const QString text = FrmHelp::helpText();
    qsizetype at = -1;
    for (const char* heading :
         {"TOVEK VELUMOR", "knowledge of\nelectronics", "HOW TO USE THIS PROGRAM", "Connect Direct",
          "Connect Through Network", "KEY FUNCTION", "Hotkey", "PROGRAMMING SCRIPT",
          "VERSION HISTORY", "EXAMPLE", "DISCLAIMER"}) {
        const qsizetype next = text.indexOf(QLatin1String(heading), at + 1);
        QVERIFY2(next > at, heading);
        at = next;
    }
    for (const char* example : {"SLEEP 2S", "SLEEP 200MS", "{LOOP}", "\n#", "IF INP 119 255P",
                                "\nEND ", "--tcp-port", "velumor-port", "--headless"})
        QVERIFY2(text.contains(QLatin1String(example)), example);
}

void TstFrmHelp::okClosesAndOneWindow() {
    QPointer<FrmHelp> help = FrmHelp::showWindow(nullptr);
    QCOMPARE(FrmHelp::showWindow(nullptr), help.data());
    help->findChild<QPushButton*>("Command1")->click();
    QTRY_VERIFY(help.isNull());
}

QTEST_MAIN(TstFrmHelp)
#include "tst_frmhelp.moc"
