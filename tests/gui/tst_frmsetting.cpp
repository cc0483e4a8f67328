/*
 * Tests the Settings window against a Fixture settings file. It covers loading stored values into
 * controls, saving on OK including choices made without clicks, the eight-character masked
 * password hashed in the background, refusal of passwords no client can send, Cancel leaving the
 * file byte-for-byte unchanged, the single shared window keeping unsaved edits, file association
 * acting at once, the safe and power-on output fields, and the relay-board field. initTestCase
 * sets the hash iteration count for the whole run, and cleanup deletes every top-level window
 * between tests.
 */
#include "gui/frmsetting.h"

#include "fixture.h"
#include "remote/passwordhash.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>

namespace {
// Returns an empty array when the file cannot be opened, so comparing before and after still works
// when no settings file exists yet.
QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

class TstFrmSetting : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Every password hash in this run uses 1000 iterations, which keeps the OK tests that hash
    // passwords quick.
    void initTestCase() { passwordhash::setIterationsForTesting(1000); }
    void cleanup();
    void opensWithStoredValues();
    void clicksSavedByOk();
    void choicesWithoutClickSaved();
    void ninthCharacterRefusedAndMasked();
    void cancelWritesNothing();
    void unsendablePasswordRefused_data();
    void unsendablePasswordRefused();
    void secondOpenKeepsUnsavedState();
    void associateActsAtOnce();
    void safeOutputs_data();
    void safeOutputs();
    void relayBoardField();

private:
    FrmSetting* open(Fixture& f) {
        return FrmSetting::showWindow(nullptr, *f.settings, f.notifier);
    }
    template <typename T> static T* control(QWidget* w, const char* name) {
        // qFatal ends the whole run when a name is wrong, rather than failing a single check.
        T* found = w->findChild<T*>(QLatin1String(name));
        if (!found)
            qFatal("no control %s", name);
        return found;
    }
};

void TstFrmSetting::cleanup() {
    for (QWidget* w : QApplication::topLevelWidgets())
        delete w;
}

void TstFrmSetting::opensWithStoredValues() {
    Fixture f;
    f.set("Start Server", "1");
    f.set("Lpt2", "1");
    f.set("LptAuto", "0");
    f.set("AutoCheck", "0");
    f.set("Hotkey", "1");
    f.set("PromptExit", "0");
    f.set("Start Minimize", "1");
    // A stored hash must leave the password field empty and show the note below instead.
    f.set("ServerPwd", passwordhash::hashPassword("pw"));
    FrmSetting* w = open(f);
    QCOMPARE(w->objectName(), QString("frmSetting"));
    QCOMPARE(w->windowTitle(), QString("Setting"));
    QVERIFY(w->isVisible());
    QVERIFY(!w->isModal());
    QVERIFY(!control<QRadioButton>(w, "optStartClient")->isChecked());
    QVERIFY(control<QRadioButton>(w, "optStartServer")->isChecked());
    QVERIFY(control<QRadioButton>(w, "optLpt2")->isChecked());
    QVERIFY(!control<QRadioButton>(w, "optLptAuto")->isChecked());
    QVERIFY(control<QRadioButton>(w, "optStartMinimize")->isChecked());
    QVERIFY(!control<QRadioButton>(w, "optStartNormal")->isChecked());
    QVERIFY(!control<QCheckBox>(w, "chkAutoCheck")->isChecked());
    QVERIFY(control<QCheckBox>(w, "chkHotkey")->isChecked());
    QVERIFY(!control<QCheckBox>(w, "chkPromptExit")->isChecked());
    QCOMPARE(control<QLineEdit>(w, "txtPassword")->text(), QString());
    QCOMPARE(control<QLabel>(w, "lblPasswordNote")->text(),
             QString("A password is set; type a new one to replace it."));
    QCOMPARE(control<QLabel>(w, "lblServerpwd")->text(), QString("Ser&ver Password  :"));
    QCOMPARE(control<QPushButton>(w, "cmdAssociate")->text(), QString("File Associate"));
    QCOMPARE(control<QPushButton>(w, "cmdOK")->text(), QString("OK"));
    QCOMPARE(control<QPushButton>(w, "cmdExit")->text(), QString("Cancel"));
}

void TstFrmSetting::clicksSavedByOk() {
    Fixture f;
    QPointer<FrmSetting> w = open(f);
    control<QRadioButton>(w, "optStartServer")->click();
    control<QRadioButton>(w, "optLpt3")->click();
    // Clicking a radio button that is already checked must still lead to "Start Normal" being
    // saved as "1".
    control<QRadioButton>(w, "optStartNormal")->click(); // already selected: chosen again
    control<QCheckBox>(w, "chkHotkey")->click();
    control<QCheckBox>(w, "chkPromptExit")->click();
    QTest::keyClicks(control<QLineEdit>(w, "txtPassword"), "s3-cret");
    control<QPushButton>(w, "cmdOK")->click();
    // The password is being hashed: the window waits for it and takes no second click.
    QVERIFY(!control<QPushButton>(w, "cmdOK")->isEnabled());
    QVERIFY(!control<QPushButton>(w, "cmdExit")->isEnabled());
    // A close request during hashing is ignored, so the window is still visible afterwards; it
    // goes away only when the save finishes.
    w->close();
    QVERIFY(w->isVisible());
    QTRY_VERIFY(w.isNull()); // closed and gone

    // The values written on OK: the clicked choices plus defaults, with "Start Minimize" read back
    // as an empty string and "AutoCheck" as "1".
    const QMap<QString, QString> expected{
        {"Start Client", "0"}, {"Start Server", "1"}, {"Lpt1", "0"},         {"Lpt2", "0"},
        {"Lpt3", "1"},         {"LptAuto", "0"},      {"Start Normal", "1"}, {"Start Minimize", ""},
        {"AutoCheck", "1"},    {"Hotkey", "1"},       {"PromptExit", "0"}};
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        QCOMPARE(f.settings->read(it.key()), it.value());
    QVERIFY(passwordhash::verifyPassword(f.settings->read("ServerPwd"), "s3-cret"));
    // The settings file holds only the hash; the typed password must not appear in its bytes.
    QVERIFY(!fileBytes(f.settings->fileName()).contains("s3-cret"));
}

void TstFrmSetting::ninthCharacterRefusedAndMasked() {
    Fixture f;
    FrmSetting* w = open(f);
    auto* field = control<QLineEdit>(w, "txtPassword");
    QTest::keyClicks(field, "123456789");
    // The ninth key is refused because the field holds at most eight characters, and each one is
    // shown as an asterisk.
    QCOMPARE(field->text(), QString("12345678"));
    QCOMPARE(field->displayText(), QString("********"));
    QCOMPARE(w->form().password(), QString("12345678"));
}

void TstFrmSetting::choicesWithoutClickSaved() {
    // Arrow keys and assistive technology select an option without a click.
    Fixture f;
    FrmSetting* w = open(f);
    // toggle() and setChecked() change the choice without emitting clicked, so OK has to read the
    // buttons' states rather than record clicks.
    control<QRadioButton>(w, "optStartServer")->toggle();
    control<QRadioButton>(w, "optLpt3")->setChecked(true);
    control<QPushButton>(w, "cmdOK")->click();
    QCOMPARE(f.settings->read("Start Server"), QString("1"));
    QCOMPARE(f.settings->read("Lpt3"), QString("1"));
    QCOMPARE(f.settings->read("LptAuto"), QString("0"));
}

void TstFrmSetting::cancelWritesNothing() {
    Fixture f;
    f.set("Lpt1", "1");
    // The raw bytes are kept so that any write at all, even one that rewrites the same values,
    // would show up as a difference.
    const QByteArray before = fileBytes(f.settings->fileName());
    QPointer<FrmSetting> w = open(f);
    control<QRadioButton>(w, "optStartServer")->click();
    control<QCheckBox>(w, "chkAutoCheck")->click();
    QTest::keyClicks(control<QLineEdit>(w, "txtPassword"), "x");
    control<QPushButton>(w, "cmdExit")->click();
    QTRY_VERIFY(w.isNull());
    QCOMPARE(fileBytes(f.settings->fileName()), before);
}

void TstFrmSetting::unsendablePasswordRefused_data() {
    // An empty typed value means the field is left untouched, which tests that an already stored
    // password is also checked on OK.
    QTest::addColumn<QString>("typed");  // "" : left untouched
    QTest::addColumn<QString>("stored"); // hand-edited beforehand, "" for none
    QTest::addColumn<QString>("said");
    // A typed password containing a euro sign, expected in the error message.
    QTest::newRow("euro sign typed") << QString::fromUtf8("p\u00e4ss\u20ac") << ""
                                     << "\u20ac";
    // A stored value of nine characters, while the field accepts eight, so the message must
    // mention the limit.
    QTest::newRow("hand-edited, too long, untouched") << ""
                                                      << "123456789"
                                                      << "at most 8";
    QTest::newRow("hand-edited euro sign, untouched")
        << "" << QString::fromUtf8("\u20ac1") << "\u20ac";
}

// OK with a password no client can send: said in a box, nothing saved, the window stays
// open for a new one.
void TstFrmSetting::unsendablePasswordRefused() {
    QFETCH(QString, typed);
    QFETCH(QString, stored);
    QFETCH(QString, said);
    Fixture f;
    if (!stored.isEmpty())
        f.set("ServerPwd", stored);
    const QByteArray before = fileBytes(f.settings->fileName());
    QPointer<FrmSetting> w = open(f);
    control<QRadioButton>(w, "optStartServer")->click();
    for (const QChar c : typed) {
        // Key events carrying the text: QTest::keyClicks knows ASCII keys only.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(control<QLineEdit>(w, "txtPassword"), &press);
    }
    QCOMPARE(w->form().password(), typed);
    control<QPushButton>(w, "cmdOK")->click();
    // The message is checked by polling, and the window must still be open afterwards.
    QTRY_COMPARE(f.notifier.said.size(), 1);
    QVERIFY(!w.isNull());
    QVERIFY2(f.notifier.said.first().startsWith("Error: ") &&
                 f.notifier.said.first().contains(said),
             qPrintable(f.notifier.said.first()));
    QCOMPARE(fileBytes(f.settings->fileName()), before);

    // A sendable one is then saved.
    auto* field = control<QLineEdit>(w, "txtPassword");
    // Clearing the field replaces whatever was stored or typed with the new password.
    field->clear();
    for (const QChar c : QString::fromUtf8("p\u00e4ss")) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(field, &press);
    }
    control<QPushButton>(w, "cmdOK")->click();
    QTRY_VERIFY(w.isNull());
    QVERIFY(passwordhash::verifyPassword(f.settings->read("ServerPwd"),
                                         QString::fromLatin1("p\xe4ss")));
}

void TstFrmSetting::secondOpenKeepsUnsavedState() {
    Fixture f;
    FrmSetting* first = open(f);
    control<QRadioButton>(first, "optStartServer")->click();
    QTest::keyClicks(control<QLineEdit>(first, "txtPassword"), "abc");
    // Minimizing first shows that opening the window again restores it, with the unsaved choice
    // and password still in place.
    first->showMinimized();
    FrmSetting* second = open(f);
    QCOMPARE(second, first);
    QVERIFY(!second->isMinimized());
    QVERIFY(control<QRadioButton>(second, "optStartServer")->isChecked());
    QCOMPARE(control<QLineEdit>(second, "txtPassword")->text(), QString("abc"));
    int windows = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        windows += w->objectName() == "frmSetting";
    QCOMPARE(windows, 1);
    // Nothing has been saved yet, so the setting is still unset.
    QCOMPARE(f.settings->read("Start Server"), QString());
}

void TstFrmSetting::associateActsAtOnce() {
    Fixture f;
    // The XDG variables point the desktop-entry and mimeapps.list writes into the fixture's
    // directories instead of the user's real ones.
    qputenv("XDG_DATA_HOME", f.path("data").toUtf8());
    qputenv("XDG_CONFIG_HOME", f.path("config").toUtf8());
    QPointer<FrmSetting> w = open(f);
    control<QPushButton>(w, "cmdAssociate")->click();
    // Polls for up to 20 seconds for the association to report back.
    QTRY_VERIFY_WITH_TIMEOUT(!f.notifier.said.isEmpty(), 20000);
    QVERIFY2(f.notifier.said.first().startsWith("Velumor: The file association has been made!"),
             qPrintable(f.notifier.said.first()));
    QVERIFY(QFile::exists(f.path("data/applications/velumor-kmp.desktop")));
    QVERIFY(fileBytes(f.path("config/mimeapps.list")).contains("velumor-kmp.desktop"));
    // Cancel afterwards does not undo it.
    control<QPushButton>(w, "cmdExit")->click();
    QTRY_VERIFY(w.isNull());
    // The association stores the canonical directory of the running executable in native
    // separators, and Cancel keeps it.
    QCOMPARE(f.settings->read("Associate"),
             QDir::toNativeSeparators(
                 QFileInfo(QCoreApplication::applicationFilePath()).canonicalPath()));
    // Cancel did not save the form, so a key that only OK writes is still unset.
    QCOMPARE(f.settings->read("Start Client"), QString());
    QVERIFY(QFile::exists(f.path("data/applications/velumor-kmp.desktop")));
}

void TstFrmSetting::safeOutputs_data() {
    QTest::addColumn<QString>("safe");
    QTest::addColumn<QString>("powerOn");
    QTest::addColumn<QString>("refusal"); // empty: saved
    // Both fields accept values from 0 to 255, and empty fields are saved as empty, meaning none.
    QTest::newRow("bytes saved") << "0"
                                 << "255"
                                 << "";
    QTest::newRow("emptied: none") << ""
                                   << ""
                                   << "";
    // 256 is one past a byte, so it is refused with the message about the safe output.
    QTest::newRow("safe above a byte")
        << "256"
        << ""
        << "Error: The safe output must be a value from 0 to 255, or empty for none.";
    // A letter in the power-on field is refused with that field's own message.
    QTest::newRow("power-on not a number") << "1"
                                           << "a"
                                           << "Error: The power-on output must be a value from 0 "
                                              "to 255, or empty for none.";
}

void TstFrmSetting::safeOutputs() {
    QFETCH(QString, safe);
    QFETCH(QString, powerOn);
    QFETCH(QString, refusal);
    Fixture f;
    // SafeOnStop is not set in advance, so its box starts unchecked and the click below turns it
    // on.
    f.set("SafeOutput", "9");
    f.set("SafeOnClientLoss", "1");
    const QByteArray before = fileBytes(f.settings->fileName());
    QPointer<FrmSetting> w = open(f);
    auto* txtSafe = control<QLineEdit>(w, "txtSafeOutput");
    auto* txtPowerOn = control<QLineEdit>(w, "txtPowerOnOutput");
    QCOMPARE(txtSafe->text(), QString("9"));
    QCOMPARE(txtPowerOn->text(), QString());
    QVERIFY(!control<QCheckBox>(w, "chkSafeOnStop")->isChecked());
    QVERIFY(control<QCheckBox>(w, "chkSafeOnClientLoss")->isChecked());
    QVERIFY(control<QLabel>(w, "lblSafeNote")->text().contains("crashes or is killed"));

    // The old 9 is deleted before the row's value is typed, so an empty row leaves the field
    // empty.
    txtSafe->selectAll();
    QTest::keyClick(txtSafe, Qt::Key_Delete);
    QTest::keyClicks(txtSafe, safe);
    QTest::keyClicks(txtPowerOn, powerOn);
    control<QCheckBox>(w, "chkSafeOnStop")->click();
    control<QPushButton>(w, "cmdOK")->click();
    if (!refusal.isEmpty()) {
        QCOMPARE(f.notifier.said, QStringList{refusal});
        // On a refusal the window stays open so the value can be corrected, and the file is left
        // untouched.
        QVERIFY(w && w->isVisible()); // stays open to be corrected
        QCOMPARE(fileBytes(f.settings->fileName()), before);
        return;
    }
    QTRY_VERIFY(w.isNull());
    QCOMPARE(f.settings->read("SafeOutput"), safe);
    QCOMPARE(f.settings->read("PowerOnOutput"), powerOn);
    QCOMPARE(f.settings->read("SafeOnStop"), QString("1"));
    QCOMPARE(f.settings->read("SafeOnClientLoss"), QString("1"));
}

// The board field shows the stored board and OK saves what was typed.
void TstFrmSetting::relayBoardField() {
    Fixture f;
    // Any stored string is loaded into the field as it is, with no check on its form.
    f.set("HidRelayBoard", "QWERT");
    QPointer<FrmSetting> w = open(f);
    auto* txtBoard = control<QLineEdit>(w, "txtHidRelayBoard");
    QCOMPARE(txtBoard->text(), QString("QWERT"));
    txtBoard->selectAll();
    QTest::keyClick(txtBoard, Qt::Key_Delete);
    QTest::keyClicks(txtBoard, "/dev/hidraw1");
    control<QPushButton>(w, "cmdOK")->click();
    QTRY_VERIFY(w.isNull());
    QCOMPARE(f.settings->read("HidRelayBoard"), QString("/dev/hidraw1"));
}

QTEST_MAIN(TstFrmSetting)
#include "tst_frmsetting.moc"
