/*
 * Tests SettingsForm, the model behind the settings window. load() reads the store into
 * radio-style option groups, checks, a password field and fields for the broker, HID relay board,
 * GPIO and USB relays. select, setChecked and the setters change these fields; accept() checks
 * them and then writes, while cancel() writes nothing. act turns a text action into a select or
 * setChecked call, and ok() presses OK and waits for closeRequested, because a typed password is
 * hashed away from the event loop before the form closes. The tests compare both stored values and
 * the raw file bytes, to see which keys are written and which are left out.
 */
#include "app/settingsform.h"

#include "fixture.h"
#include "remote/passwordhash.h"

#include <QFile>
#include <QSignalSpy>

using Option = SettingsForm::Option;
using Check = SettingsForm::Check;
using Field = SettingsForm::Field;
using Values = QMap<QString, QString>;

namespace {
const QString kPwd = QStringLiteral("ServerPwd");

// A file that cannot be read gives an empty array, so a "does not contain" check passes on it.
QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The key of an option's field ("Start Server") selects that option; "+Hotkey" / "-Hotkey"
// ticks or unticks the flag saved under that key.
void act(SettingsForm& form, const QString& action) {
    // Option keys are tried first. A check action carries a leading sign that mid(1) drops:
    // "-AutoCheck" unticks AutoCheck and "+Hotkey" ticks Hotkey. An action that matches neither
    // fails the test.
    for (int i = 0; i < SettingsForm::kOptionCount; ++i) {
        if (action == SettingsForm::fieldKey(SettingsForm::fieldOf(Option(i))))
            return form.select(Option(i));
    }
    for (int i = 0; i < SettingsForm::kCheckCount; ++i) {
        if (action.mid(1) == SettingsForm::fieldKey(SettingsForm::fieldOf(Check(i))))
            return form.setChecked(Check(i), action.startsWith(QLatin1Char('+')));
    }
    QFAIL(qPrintable(QStringLiteral("unknown action ") + action));
}

// OK, and the wait until the form asks to close (after hashing a password).
bool ok(SettingsForm& form) {
    // The spy exists before accept(), so a close emitted during accept (nothing to hash) is
    // already counted. Otherwise the wait allows up to 10 s for the hash to finish. It returns
    // false on a timeout or if close is requested more than once.
    QSignalSpy closed(&form, &SettingsForm::closeRequested);
    form.accept();
    return closed.count() == 1 || (closed.wait(10000) && closed.count() == 1);
}
} // namespace

class TstSettingsForm : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { passwordhash::setIterationsForTesting(1000); }
    void freshStoreOpens();
    void okWrites_data();
    void okWrites();
    void serverThenClient();
    void mirroringFollowsEveryClick();
    void cancelWritesNothing();
    void passwordLongerThanEightRefused();
    void password_data();
    void password();
    void hashingOffTheEventLoop();
    void passwordSavedWhenFormGoesEarly();
    void safeOutputsUntouchedAreNotWritten();
    void brokerFields_data();
    void brokerFields();
    void hidrelayBoard_data();
    void hidrelayBoard();
    void gpioFields_data();
    void gpioFields();
    void usbRelayFields_data();
    void usbRelayFields();
};

void TstSettingsForm::freshStoreOpens() {
    Fixture f;
    SettingsForm form(*f.settings);
    QSignalSpy note(&form, &SettingsForm::passwordNoteChanged);
    // load() emits the password note once, so a window can show it without asking.
    form.load();
    // Nothing stored: shown as the program starts, a client (and written as stored).
    QCOMPARE(form.selected(SettingsForm::Group::StartMode), Option::StartClient);
    QCOMPARE(form.selected(SettingsForm::Group::PortAddress), Option::LptAuto);
    QCOMPARE(form.selected(SettingsForm::Group::StartWindow), Option::StartNormal);
    QVERIFY(form.isChecked(Check::AutoCheck));
    QVERIFY(!form.isChecked(Check::Hotkey));
    QVERIFY(form.isChecked(Check::PromptExit));
    QCOMPARE(form.password(), QString());
    QCOMPARE(note.count(), 1);
    QCOMPARE(note.at(0).at(0).toString(), QString("No password is set."));
}

// written holds only the keys that differ from the fresh-store result built in okWrites. In the
// "user choices" row, choosing Lpt1 also writes LptAuto as "0", and choosing Start Minimize writes
// "1" for it. A stored LptAuto of "0" with no port chosen comes back as "".
void TstSettingsForm::okWrites_data() {
    QTest::addColumn<Values>("stored");
    QTest::addColumn<QStringList>("actions");
    QTest::addColumn<Values>("written"); // keys that differ from the fresh-store result

    const Values none;
    QTest::newRow("fresh store") << none << QStringList() << none;
    QTest::newRow("PromptExit 1 left alone")
        << Values{{"PromptExit", "1"}} << QStringList() << none;
    QTest::newRow("PromptExit unticked and ticked again")
        << none << QStringList{"-PromptExit", "+PromptExit"} << Values{{"PromptExit", "1"}};
    QTest::newRow("PromptExit 0") << Values{{"PromptExit", "0"}} << QStringList()
                                  << Values{{"PromptExit", "0"}};
    QTest::newRow("LptAuto 0 and no port chosen")
        << Values{{"LptAuto", "0"}} << QStringList() << Values{{"LptAuto", ""}};
    QTest::newRow("Lpt3 with LptAuto 0") << Values{{"Lpt3", "1"}, {"LptAuto", "0"}} << QStringList()
                                         << Values{{"Lpt3", "1"}, {"LptAuto", "0"}};
    QTest::newRow("Lpt2 and LptAuto never written: the later step wins")
        << Values{{"Lpt2", "1"}} << QStringList() << none;
    QTest::newRow("AutoCheck 0") << Values{{"AutoCheck", "0"}} << QStringList()
                                 << Values{{"AutoCheck", "0"}};
    QTest::newRow("minimized server with hot keys")
        << Values{{"Start Server", "1"}, {"Start Minimize", "1"}, {"Hotkey", "1"}} << QStringList()
        << Values{{"Start Server", "1"}, {"Start Minimize", "1"}, {"Hotkey", "1"}};
    QTest::newRow("user choices") << none
                                  << QStringList{"Start Client", "Lpt1", "Start Minimize",
                                                 "-AutoCheck"}
                                  << Values{{"Start Client", "1"},
                                            {"Lpt1", "1"},
                                            {"LptAuto", "0"},
                                            {"Start Minimize", "1"},
                                            {"AutoCheck", "0"}};
}

void TstSettingsForm::okWrites() {
    QFETCH(Values, stored);
    QFETCH(QStringList, actions);
    QFETCH(Values, written);
    Fixture f;
    for (auto it = stored.cbegin(); it != stored.cend(); ++it)
        f.set(it.key(), it.value());
    SettingsForm form(*f.settings);
    form.load();
    for (const QString& action : actions)
        act(form, action);
    QVERIFY(ok(form));

    // These are the values for a fresh store. An untouched PromptExit, Start Normal or Start
    // Minimize field stays "", while a user's click writes "1". Each row's written values replace
    // these before the comparison.
    Values expected{{"Start Client", "0"}, {"Start Server", "0"},  {"Lpt1", "0"},
                    {"Lpt2", "0"},         {"Lpt3", "0"},          {"LptAuto", "1"},
                    {"Start Normal", ""},  {"Start Minimize", ""}, {"AutoCheck", "1"},
                    {"Hotkey", "0"},       {"PromptExit", ""},     {"ServerPwd", ""}};
    for (auto it = written.cbegin(); it != written.cend(); ++it)
        expected[it.key()] = it.value();
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        QCOMPARE(f.settings->read(it.key()), it.value());
    // All twelve keys are written, even those equal to "".
    const QByteArray ini = fileBytes(f.settings->fileName());
    // A key containing a space appears in the file with %20, so "Start Server" is found as
    // "Start%20Server=".
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        QVERIFY2(ini.contains(QString(it.key()).replace(' ', "%20").toUtf8() + '='),
                 qPrintable(it.key()));
}

void TstSettingsForm::serverThenClient() {
    Fixture f;
    {
        SettingsForm form(*f.settings);
        form.load();
        form.select(Option::StartServer);
        QVERIFY(ok(form));
    }
    QCOMPARE(f.settings->read("Start Server"), QString("1"));
    SettingsForm form(*f.settings);
    form.load();
    QCOMPARE(form.selected(SettingsForm::Group::StartMode), Option::StartServer);
    form.select(Option::StartClient);
    QVERIFY(ok(form));
    QCOMPARE(f.settings->read("Start Server"), QString("0"));
    QCOMPARE(f.settings->read("Start Client"), QString("1"));
}

// Selecting an option clears only its own group. The Lpt fields mirror as "1"/"0", and picking
// Lpt3 sets LptAuto to "0". The start-window fields use "1" and "" instead. optionSelected fires
// once for each of the three selects, and checkChanged fires only when a tick actually changes.
void TstSettingsForm::mirroringFollowsEveryClick() {
    Fixture f;
    SettingsForm form(*f.settings);
    QSignalSpy selectedSpy(&form, &SettingsForm::optionSelected);
    QSignalSpy checkSpy(&form, &SettingsForm::checkChanged);
    form.select(Option::Lpt3);
    QVERIFY(!form.isSelected(Option::Lpt1) && form.isSelected(Option::Lpt3));
    QVERIFY(form.isSelected(Option::StartNormal)); // other groups untouched
    QCOMPARE(form.field(Field::Lpt3), QString("1"));
    QCOMPARE(form.field(Field::LptAuto), QString("0"));
    form.select(Option::StartMinimize);
    QCOMPARE(form.field(Field::StartNormal), QString(""));
    QCOMPARE(form.field(Field::StartMinimize), QString("1"));
    form.select(Option::StartNormal);
    QCOMPARE(form.field(Field::StartNormal), QString("1"));
    QCOMPARE(form.field(Field::StartMinimize), QString(""));
    QCOMPARE(selectedSpy.count(), 3);
    form.setChecked(Check::PromptExit, true); // already ticked: no change
    QCOMPARE(form.field(Field::PromptExit), QString(""));
    QCOMPARE(checkSpy.count(), 0);
    form.setChecked(Check::Hotkey, true);
    QCOMPARE(form.field(Field::Hotkey), QString("1"));
    QCOMPARE(checkSpy.count(), 1);
}

// Changes to an option, a check and the password are all dropped. cancel() asks to close at once,
// and the file stays byte for byte the same.
void TstSettingsForm::cancelWritesNothing() {
    Fixture f;
    f.set("Start Server", "1");
    f.set("ServerPwd", passwordhash::hashPassword("old"));
    const QByteArray before = fileBytes(f.settings->fileName());
    SettingsForm form(*f.settings);
    form.load();
    form.select(Option::StartClient);
    form.setChecked(Check::Hotkey, true);
    form.editPassword("new");
    QSignalSpy closed(&form, &SettingsForm::closeRequested);
    form.cancel();
    QCOMPARE(closed.count(), 1);
    QCOMPARE(fileBytes(f.settings->fileName()), before);
}

void TstSettingsForm::passwordLongerThanEightRefused() {
    Fixture f;
    SettingsForm form(*f.settings);
    form.load();
    // editPassword keeps the first eight characters, so "123456789" becomes "12345678", and only
    // the shorter text verifies against the stored record.
    form.editPassword("123456789");
    QCOMPARE(form.password(), QString("12345678"));
    QVERIFY(ok(form));
    const QString stored = f.settings->read(kPwd);
    QVERIFY(passwordhash::verifyPassword(stored, "12345678"));
    QVERIFY(!passwordhash::verifyPassword(stored, "123456789"));
}

// Where stored starts with "*", the rest is hashed before it is stored; otherwise it is stored as
// plain text. The note depends only on whether anything was stored. Editing to "" stores a record
// of the empty password.
void TstSettingsForm::password_data() {
    QTest::addColumn<QString>("stored"); // "*" + text: a record of text
    QTest::addColumn<bool>("edited");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("note");
    // What the stored password accepts after OK; none of these can occur in a record.
    QTest::addColumn<QString>("matches");

    const QString set("A password is set; type a new one to replace it.");
    const QString unset("No password is set.");
    QTest::newRow("untouched keeps the record") << "*old!" << false << "" << set << "old!";
    QTest::newRow("new password hashed") << "*old!" << true << "s3-cret" << set << "s3-cret";
    QTest::newRow("emptied field stored as typed") << "*old!" << true << "" << set << "";
    QTest::newRow("first password") << "" << true << "a@bc" << unset << "a@bc";
    QTest::newRow("plain text left by hand is hashed") << "pl@in" << false << "" << set << "pl@in";
}

void TstSettingsForm::password() {
    QFETCH(QString, stored);
    QFETCH(bool, edited);
    QFETCH(QString, typed);
    QFETCH(QString, note);
    QFETCH(QString, matches);
    Fixture f;
    if (!stored.isEmpty()) {
        f.set(kPwd, stored.startsWith('*') ? passwordhash::hashPassword(stored.mid(1)) : stored);
    }
    const QString before = f.settings->read(kPwd);
    SettingsForm form(*f.settings);
    form.load();
    QCOMPARE(form.password(), QString()); // never shows what is stored
    QCOMPARE(form.passwordNote(), note);
    if (edited)
        form.editPassword(typed);
    QVERIFY(ok(form));

    const QString after = f.settings->read(kPwd);
    QVERIFY(passwordhash::isRecord(after));
    QVERIFY(passwordhash::verifyPassword(after, matches));
    // Appending "x" shows that the record accepts exactly matches, not merely anything.
    QVERIFY(!passwordhash::verifyPassword(after, matches + "x"));
    // An untouched record is kept exactly as it was, not hashed again. Plain text left in the file
    // by hand is replaced by a record.
    if (!edited && passwordhash::isRecord(before))
        QCOMPARE(after, before);
    if (!matches.isEmpty())
        QVERIFY(!fileBytes(f.settings->fileName()).contains(matches.toUtf8()));
}

// accept() writes the fields at once and enters the saving state, so savingChanged fires once and
// a second accept() is ignored. When hashing ends, the form asks to close and savingChanged fires
// a second time.
void TstSettingsForm::hashingOffTheEventLoop() {
    Fixture f;
    SettingsForm form(*f.settings);
    form.load();
    form.editPassword("a@bc");
    QSignalSpy saving(&form, &SettingsForm::savingChanged);
    QSignalSpy closed(&form, &SettingsForm::closeRequested);
    form.accept();
    form.accept(); // a second OK while saving does nothing
    QVERIFY(form.isSaving());
    QCOMPARE(saving.count(), 1);
    QCOMPARE(f.settings->read("LptAuto"), QString("1")); // the fields are saved first
    QVERIFY(closed.wait(10000));
    QCOMPARE(closed.count(), 1);
    QCOMPARE(saving.count(), 2);
    QVERIFY(!form.isSaving());
    QVERIFY(passwordhash::verifyPassword(f.settings->read(kPwd), "a@bc"));
}

// The form is destroyed right after accept(), while the hash may still be running. The record must
// still be stored once the scope ends.
void TstSettingsForm::passwordSavedWhenFormGoesEarly() {
    Fixture f;
    {
        SettingsForm form(*f.settings);
        form.load();
        form.editPassword("a@bc");
        form.accept();
    }
    QVERIFY(passwordhash::verifyPassword(f.settings->read(kPwd), "a@bc"));
}

// Stores without the safe-output keys keep them absent: OK writes only what changed.
void TstSettingsForm::safeOutputsUntouchedAreNotWritten() {
    Fixture f;
    SettingsForm form(*f.settings);
    form.load();
    form.accept();
    const QByteArray saved = fileBytes(f.settings->fileName());
    for (const char* key : {"SafeOutput", "PowerOnOutput", "SafeOnStop", "SafeOnClientLoss"})
        QVERIFY2(!saved.contains(key), saved.constData());

    SettingsForm again(*f.settings);
    again.load();
    SettingsForm::SafeOutputs values = again.safeOutputs();
    values.safe = QStringLiteral(" 4 ");
    values.onClientLoss = true;
    again.setSafeOutputs(values);
    again.accept();
    QCOMPARE(f.settings->read("SafeOutput"), QStringLiteral("4"));
    QCOMPARE(f.settings->read("SafeOnClientLoss"), QStringLiteral("1"));
    QVERIFY(!fileBytes(f.settings->fileName()).contains("PowerOnOutput"));
    QVERIFY(!fileBytes(f.settings->fileName()).contains("SafeOnStop"));
}

// The columns follow setBroker's field order. The "all set" row shows that the URL is trimmed
// while the password keeps its blanks. The refusals come from a non-MQTT scheme, a station name
// with a blank, and a negative loss time.
void TstSettingsForm::brokerFields_data() {
    QTest::addColumn<QStringList>("typed"); // url, station, user, password, CA file, after
    QTest::addColumn<bool>("allowPlain");
    QTest::addColumn<QString>("refusal"); // "": saved
    const QStringList none{"", "", "", "", "", ""};
    QTest::newRow("untouched") << none << false << "";
    QTest::newRow("all set") << QStringList{" mqtts://b.lan ", "bench-1",     "bench1",
                                            " p w ",           "/etc/ca.crt", "30"}
                             << true << "";
    QTest::newRow("bad url") << QStringList{"http://b", "", "", "", "", ""} << false
                             << "Bad MQTT broker";
    QTest::newRow("bad station") << QStringList{"mqtt://b", "a b", "", "", "", ""} << false
                                 << "station name";
    QTest::newRow("bad loss time")
        << QStringList{"mqtt://b", "", "", "", "", "-1"} << false << "loss time";
}

// OK checks the broker fields before anything is written and saves only changed keys; a
// password (kept as typed: the broker needs it) leaves the file to its owner alone.
void TstSettingsForm::brokerFields() {
    QFETCH(QStringList, typed);
    QFETCH(bool, allowPlain);
    QFETCH(QString, refusal);
    Fixture f;
    // Hotkey is stored as 1 and then unticked in the form, so a refused OK shows up as Hotkey
    // still reading "1".
    f.set("Hotkey", "1");
    SettingsForm form(*f.settings);
    form.load();
    form.setChecked(Check::Hotkey, false);
    form.setBroker({typed[0], typed[1], typed[2], typed[3], typed[4], allowPlain, typed[5]});
    QSignalSpy refused(&form, &SettingsForm::refused);
    if (!refusal.isEmpty()) {
        form.accept();
        QCOMPARE(refused.size(), 1);
        QVERIFY2(refused.first().first().toString().contains(refusal),
                 qPrintable(refused.first().first().toString()));
        QCOMPARE(f.settings->read("Hotkey"), QStringLiteral("1")); // nothing written
        return;
    }
    QVERIFY(ok(form));
    const QByteArray saved = fileBytes(f.settings->fileName());
    // With every field empty, no Mqtt key is added to the file.
    if (typed == QStringList{"", "", "", "", "", ""}) {
        QVERIFY2(!saved.contains("Mqtt"), saved.constData());
        return;
    }
    QCOMPARE(f.settings->read("MqttUrl"), QStringLiteral("mqtts://b.lan"));
    QCOMPARE(f.settings->read("MqttStation"), QStringLiteral("bench-1"));
    QCOMPARE(f.settings->read("MqttUser"), QStringLiteral("bench1"));
    QCOMPARE(f.settings->read("MqttPassword"), QStringLiteral(" p w "));
    QCOMPARE(f.settings->read("MqttCaFile"), QStringLiteral("/etc/ca.crt"));
    QCOMPARE(f.settings->read("MqttAllowPlainPassword"), QStringLiteral("1"));
    QCOMPARE(f.settings->read("MqttSafeAfter"), QStringLiteral("30"));
    // After a broker password is saved, the file allows no group or other access, and a later
    // write through the fixture keeps it that way.
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                            QFileDevice::ReadOther | QFileDevice::WriteOther;
    QCOMPARE(QFile::permissions(f.settings->fileName()) & others, QFileDevice::Permissions());
    QVERIFY(QFile::permissions(f.settings->fileName()) & QFileDevice::ReadOwner);
    f.set("Hotkey", "1"); // the next write keeps it so
    QCOMPARE(QFile::permissions(f.settings->fileName()) & others, QFileDevice::Permissions());
    // Opening again shows what was saved.
    SettingsForm again(*f.settings);
    again.load();
    QCOMPARE(again.broker().password, QStringLiteral(" p w "));
    QVERIFY(again.broker().allowPlainPassword);
}

// The typed name is saved trimmed. A device path such as /dev/hidraw2 is accepted; "QWERT" (five
// characters) passes, "QWERTY" (six) is refused, and so is a blank inside the name.
void TstSettingsForm::hidrelayBoard_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("saved"); // "-": refused, nothing written
    QTest::newRow("untouched, none") << ""
                                     << ""
                                     << "";
    QTest::newRow("a serial") << ""
                              << " QWERT "
                              << "QWERT";
    QTest::newRow("a node") << ""
                            << "/dev/hidraw2"
                            << "/dev/hidraw2";
    QTest::newRow("cleared") << "QWERT"
                             << ""
                             << "";
    QTest::newRow("too long for a serial") << ""
                                           << "QWERTY"
                                           << "-";
    QTest::newRow("blank inside") << "QWERT"
                                  << "QW RT"
                                  << "-";
}

// OK keeps the board's name as the auto port choice reads it; what names no board is
// refused before anything is written.
void TstSettingsForm::hidrelayBoard() {
    QFETCH(QString, stored);
    QFETCH(QString, typed);
    QFETCH(QString, saved);
    Fixture f;
    f.set("Hotkey", "1");
    if (!stored.isEmpty())
        f.set("HidRelayBoard", stored);
    SettingsForm form(*f.settings);
    QSignalSpy loaded(&form, &SettingsForm::hidrelayBoardLoaded);
    form.load();
    QCOMPARE(loaded.size(), 1);
    QCOMPARE(form.hidrelayBoard(), stored);
    form.setChecked(Check::Hotkey, false);
    form.setHidrelayBoard(typed);
    QSignalSpy refused(&form, &SettingsForm::refused);
    // "-" marks a refused row: the form must report "serial", and both Hotkey and the stored board
    // must keep their values.
    if (saved == "-") {
        form.accept();
        QCOMPARE(refused.size(), 1);
        QVERIFY(refused.first().first().toString().contains("serial"));
        QCOMPARE(f.settings->read("Hotkey"), QStringLiteral("1"));
        QCOMPARE(f.settings->read("HidRelayBoard"), stored);
        return;
    }
    QVERIFY(ok(form));
    QCOMPARE(f.settings->read("HidRelayBoard"), saved);
    if (stored.isEmpty() && typed.isEmpty())
        QVERIFY(!fileBytes(f.settings->fileName()).contains("HidRelayBoard"));
}

// The chip and the line map are saved trimmed, and clearing the chip removes it. The two map
// refusals are added only when the GPIO build flag is defined.
void TstSettingsForm::gpioFields_data() {
    QTest::addColumn<QString>("storedChip");
    QTest::addColumn<QString>("chip"); // typed
    QTest::addColumn<QString>("lines");
    QTest::addColumn<QString>("refusal"); // "": saved
    QTest::addColumn<QString>("savedChip");
    QTest::addColumn<QString>("savedLines");
    QTest::newRow("untouched") << ""
                               << ""
                               << ""
                               << ""
                               << ""
                               << "";
    QTest::newRow("a chip, default lines") << ""
                                           << " gpiochip0 "
                                           << ""
                                           << ""
                                           << "gpiochip0"
                                           << "";
    QTest::newRow("a label and a map") << ""
                                       << "mcp2221_gpio"
                                       << " 0,1/!2,!3 "
                                       << ""
                                       << "mcp2221_gpio"
                                       << "0,1/!2,!3";
    QTest::newRow("chip cleared") << "gpiochip1"
                                  << ""
                                  << ""
                                  << ""
                                  << ""
                                  << "";
#ifdef VELUMOR_HAVE_GPIOD
    QTest::newRow("bad map") << ""
                             << "gpiochip0"
                             << "0,x"
                             << "Bad GPIO line map"
                             << ""
                             << "";
    QTest::newRow("line twice") << ""
                                << "gpiochip0"
                                << "0,1/1"
                                << "line 1 is named twice"
                                << ""
                                << "";
#endif
}

// OK checks the line map before anything is written and saves only changed keys; the
// fields show what is stored when the window opens.
void TstSettingsForm::gpioFields() {
    QFETCH(QString, storedChip);
    QFETCH(QString, chip);
    QFETCH(QString, lines);
    QFETCH(QString, refusal);
    QFETCH(QString, savedChip);
    QFETCH(QString, savedLines);
    Fixture f;
    f.set("Hotkey", "1");
    if (!storedChip.isEmpty())
        f.set("GpioChip", storedChip);
    SettingsForm form(*f.settings);
    QSignalSpy loaded(&form, &SettingsForm::gpioLoaded);
    form.load();
    QCOMPARE(loaded.size(), 1);
    QCOMPARE(form.gpio().chip, storedChip);
    form.setChecked(Check::Hotkey, false);
    form.setGpio({chip, lines});
    QSignalSpy refused(&form, &SettingsForm::refused);
    if (!refusal.isEmpty()) {
        form.accept();
        QCOMPARE(refused.size(), 1);
        QVERIFY2(refused.first().first().toString().contains(refusal),
                 qPrintable(refused.first().first().toString()));
        QCOMPARE(f.settings->read("Hotkey"), QStringLiteral("1")); // nothing written
        return;
    }
    QVERIFY(ok(form));
    const QByteArray saved = fileBytes(f.settings->fileName());
    // When no chip was stored or typed, no Gpio key reaches the file.
    if (storedChip.isEmpty() && chip.isEmpty())
        QVERIFY2(!saved.contains("Gpio"), saved.constData()); // unchanged keys not written
    QCOMPARE(f.settings->read("GpioChip"), savedChip);
    QCOMPARE(f.settings->read("GpioLines"), savedLines);
    SettingsForm again(*f.settings);
    again.load();
    QCOMPARE(again.gpio().chip, savedChip);
    QCOMPARE(again.gpio().lines, savedLines);
}

// The columns follow setUsbRelays' order. Pin 9 in the FTDI map and three serial relay channels
// are refused; a refusal needs only to contain the given text.
void TstSettingsForm::usbRelayFields_data() {
    QTest::addColumn<QStringList>("typed"); // board, pins, tty, channels
    QTest::addColumn<QString>("refusal");   // "": saved, trimmed
    QTest::newRow("untouched") << QStringList{"", "", "", ""} << "";
    QTest::newRow("a board and its pins") << QStringList{" A10K2 ", "0,1,2,3/!4", "", ""} << "";
    QTest::newRow("a module and its channels") << QStringList{"", "", "/dev/ttyUSB0 ", " 4"} << "";
    QTest::newRow("pin beyond the chip")
        << QStringList{"A10K2", "0,9/", "", ""} << "Bad FTDI pin map \"0,9/\"";
    QTest::newRow("three channels") << QStringList{"", "", "/dev/ttyUSB0", "3"}
                                    << "The serial relay module's channels must be 1, 2, 4 or 8";
}

void TstSettingsForm::usbRelayFields() {
    QFETCH(QStringList, typed);
    QFETCH(QString, refusal);
    // The order of keys matches the typed columns, so index i pairs each setting with its typed
    // field.
    const char* keys[] = {"FtdiBoard", "FtdiPins", "SerialRelay", "SerialRelayChannels"};
    Fixture f;
    f.set("Hotkey", "1");
    SettingsForm form(*f.settings);
    QSignalSpy loaded(&form, &SettingsForm::usbRelaysLoaded);
    form.load();
    QCOMPARE(loaded.size(), 1);
    form.setChecked(Check::Hotkey, false);
    form.setUsbRelays({typed[0], typed[1], typed[2], typed[3]});
    QSignalSpy refused(&form, &SettingsForm::refused);
    if (!refusal.isEmpty()) {
        form.accept();
        QCOMPARE(refused.size(), 1);
        QVERIFY2(refused.first().first().toString().contains(refusal),
                 qPrintable(refused.first().first().toString()));
        QCOMPARE(f.settings->read("Hotkey"), QStringLiteral("1")); // nothing written
        return;
    }
    QVERIFY(ok(form));
    const QByteArray saved = fileBytes(f.settings->fileName());
    for (int i = 0; i < 4; ++i) {
        // Each stored value is the typed text trimmed, and an empty field must not appear in the
        // file as a key.
        QCOMPARE(f.settings->read(QLatin1String(keys[i])), typed[i].trimmed());
        if (typed[i].isEmpty()) // unchanged keys not written
            QVERIFY2(!saved.contains(QByteArray(keys[i]) + '='), saved.constData());
    }
    SettingsForm again(*f.settings);
    again.load();
    QCOMPARE(again.usbRelays().serialRelay, typed[2].trimmed());
}

QTEST_GUILESS_MAIN(TstSettingsForm)
#include "tst_settingsform.moc"
