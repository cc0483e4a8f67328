/*
 * Tests the About window: opening it twice gives one shared window, its captions and icon, a
 * version label with no running timers, the message shown when no system-information program can
 * be started, and Ok closing it so that a later request builds a new one. Each test reports
 * through a quiet ConsoleNotifier whose said list records the messages, and cleanup deletes every
 * top-level widget so the next test finds no window left open.
 */
#include "gui/frmabout.h"

#include "base/notifier.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

class TstFrmAbout : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Keeps the notifier quiet for each test, while its said list still records what would have
    // been shown.
    void init() { notifier.quiet = true; }
    void cleanup();
    void secondAboutShowsTheSameWindow();
    void versionSteady();
    void noSystemInformationProgram();
    void okCloses();

private:
    ConsoleNotifier notifier;
};

void TstFrmAbout::cleanup() {
    // Deleting every top-level window also drops the single About window, so the next showWindow
    // must build a fresh one.
    for (QWidget* w : QApplication::topLevelWidgets())
        delete w;
    notifier.said.clear();
}

void TstFrmAbout::secondAboutShowsTheSameWindow() {
    FrmAbout* first = FrmAbout::showWindow(nullptr, notifier);
    FrmAbout* second = FrmAbout::showWindow(nullptr, notifier);
    QCOMPARE(second, first);
    int windows = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        windows += w->objectName() == "frmAbout";
    QCOMPARE(windows, 1);
    QCOMPARE(first->windowTitle(), QString("About This Software ..."));
    QCOMPARE(first->findChild<QLabel*>("lbAppTitle")->text(), QString("Tovek Velumor"));
    QVERIFY(!first->findChild<QLabel*>("imgIcon")->pixmap().isNull());
    QCOMPARE(first->findChild<QPushButton*>("cmdSysinfo")->text(), QString("&System Info..."));
    QCOMPARE(first->findChild<QPushButton*>("cmdExit")->text(), QString("&Ok"));
}

// The version stands still: no timer makes it blink.
void TstFrmAbout::versionSteady() {
    FrmAbout* about = FrmAbout::showWindow(nullptr, notifier);
    auto* label6 = about->findChild<QLabel*>("Label6");
    QVERIFY(label6);
    QCOMPARE(label6->text(), QString("Version 3.6.0"));
    QVERIFY(about->findChild<QLabel*>("lbAppVersion_0")->isHidden());
    // Any active child timer fails the test; the failure message gives that timer's object name.
    for (const QTimer* timer : about->findChildren<QTimer*>())
        QVERIFY2(!timer->isActive(), qPrintable(timer->objectName()));
}

void TstFrmAbout::noSystemInformationProgram() {
    FrmAbout* about = FrmAbout::showWindow(nullptr, notifier);
    // The launcher gets a single program that cannot be found, so pressing the button must report
    // failure instead of starting anything.
    about->setSystemInfo(
        SystemInfoLauncher(QList<SystemInfoLauncher::Program>{{"velumor-no-such-program", {}}}));
    about->findChild<QPushButton*>("cmdSysinfo")->click();
    QCOMPARE(notifier.said, QStringList{"Velumor: System Information Is Unavailable At This Time"});
    QVERIFY(about->isVisible());
}

void TstFrmAbout::okCloses() {
    QPointer<FrmAbout> about = FrmAbout::showWindow(nullptr, notifier);
    about->findChild<QPushButton*>("cmdExit")->click();
    // Polls because the window is gone only some time after the click, not within the click
    // itself.
    QTRY_VERIFY(about.isNull());
    // The QPointer is null at this point, so a non-null result shows that a new window was built.
    QVERIFY(FrmAbout::showWindow(nullptr, notifier)); // opens anew
}

QTEST_MAIN(TstFrmAbout)
#include "tst_frmabout.moc"
