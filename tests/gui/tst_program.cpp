// Journeys through the whole program, started as main() starts it: options, the one-copy
// guard, the settings store, the port, the windows, real message boxes and file dialogs.
// Each row is a few steps a person takes and the effects that person would check.

#include "app/program.h"
#include "base/settingsstore.h"
#include "controls.h"
#include "fleet/brokerfixture.h"
#include "gui/guishell.h"
#include "gui/guiwindows.h"
#include "gui/mainwindow.h"
#include "gui/messageboxnotifier.h"
#include "gui/scripteditor.h"
#include "hw/hidrelay/relayboards.h"
#include "hw/port.h"
#include "script/scriptinterpreter.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>

namespace {

// Answers every modal box and file dialog that opens, as the next steps ask, and keeps
// the texts of the boxes it closed.
class Answerer : public QObject {
public:
    // Polls every 20 ms from construction on, so it is already running when the journey's program
    // starts. A modal box or dialog runs its own event loop, and the timer still fires inside that
    // loop, which is how a box opened deep in a step gets answered.
    Answerer() {
        m_timer.setInterval(20);
        connect(&m_timer, &QTimer::timeout, this, &Answerer::look);
        m_timer.start();
    }
    // Mapped to a button through the table in look(); a word not in the table picks Yes first, so
    // "Ok" and any other word end up on the Ok fallback only when the box has no Yes button.
    QString answer = QStringLiteral("Yes"); // Yes, No, Save, Discard, Cancel; else Ok
    // Empty means the next file dialog is rejected at once, as if the person pressed Cancel; the
    // value stays set, so later dialogs pick the same file until a "choose" step changes it.
    QString nextFile;                       // the path a file dialog is to choose
    // Texts of every message box met, in order and across restarts; the "boxes" step counts this
    // list and the "box" step searches it joined by '|'.
    QStringList seen;

private:
    // Looks only at the active modal widget, so at most one box or dialog is handled per tick; a
    // second box that opens behind the first is handled on a later tick.
    void look() {
        QWidget* modal = QApplication::activeModalWidget();
        // The text is recorded before any button is pressed, so it lands in seen even when the box
        // has neither the asked-for button nor Ok.
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            seen << box->text();
            // Built once on the first box and shared by every later call and every Answerer.
            static const QMap<QString, QMessageBox::StandardButton> buttons = {
                {QStringLiteral("Yes"), QMessageBox::Yes},
                {QStringLiteral("No"), QMessageBox::No},
                {QStringLiteral("Save"), QMessageBox::Save},
                {QStringLiteral("Discard"), QMessageBox::Discard},
                {QStringLiteral("Cancel"), QMessageBox::Cancel}};
            // Example: answer "Discard" on a box with only Yes and No finds no Discard button,
            // then no Ok, so nothing is clicked this tick and the box stays open.
            QAbstractButton* button = box->button(buttons.value(answer, QMessageBox::Yes));
            if (!button)
                button = box->button(QMessageBox::Ok);
            if (button)
                button->click();
        } else if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
            // A dialog that will not take the file would hold the journey in its own event
            // loop, out of reach of every step's time limit: give up on it instead.
            if (dialog != m_dialog) {
                // A new dialog restarts the try count; the QPointer turns null when the old dialog
                // is deleted, so a later dialog at the same address still counts as new.
                m_dialog = dialog;
                m_tries = 0;
            }
            // At 20 ms a tick, 250 tries is about five seconds of a dialog refusing the typed name
            // before it is rejected and the failure is noted in seen.
            if (nextFile.isEmpty() || ++m_tries > 250) {
                if (!nextFile.isEmpty())
                    seen << QStringLiteral("file dialog did not take ") + nextFile;
                // The program sees an ordinary cancelled dialog, so the step waiting on the file
                // fails on its own check rather than hanging.
                dialog->reject();
                return;
            }
            // The dialog fills its folder view in the background; a row selected there
            // would win over the typed name, so the name is typed into an empty selection.
            const QFileInfo file(nextFile);
            // The folder is set first so the short name typed below is taken relative to it.
            dialog->setDirectory(file.absolutePath());
            // Every item view of the dialog is cleared, since a row it selected after loading the
            // folder would replace the typed name.
            for (QAbstractItemView* view : dialog->findChildren<QAbstractItemView*>()) {
                if (view->selectionModel())
                    view->selectionModel()->clear();
            }
            // The widget-based dialog carries a line edit of this object name; without one the
            // full path goes through selectFile instead.
            if (auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                edit->setText(file.fileName());
            else
                dialog->selectFile(nextFile);
            // The call goes through QDialog, where accept is public, and reaches the file dialog's
            // own accept by virtual dispatch; if that accept does not take the name, the dialog
            // stays open and the next tick tries again, counting toward the limit above.
            static_cast<QDialog*>(dialog)->accept(); // public there
        }
    }
    // Owned by the Answerer, so polling stops when the journey that holds it is destroyed.
    QTimer m_timer;
    // The file dialog being worked on; m_tries belongs to it alone.
    QPointer<QFileDialog> m_dialog;
    int m_tries = 0;
};

// Matches by object name among visible top-level windows only, so a hidden window of that name
// counts as absent for "nowindow".
QWidget* shownTopLevel(const QString& name) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == name && w->isVisible())
            return w;
    }
    return nullptr;
}

// A control by name in any open window, the main window first; "window.control" names
// the window (both main windows and the settings window have a txtPassword).
template <typename T> T* control(const QString& name, QWidget* main) {
    // Example: "frmSetting.txtPassword" looks for the window frmSetting and, inside it, the
    // control txtPassword; if that window is not shown the result is null and no other window is
    // searched.
    if (name.contains(QLatin1Char('.'))) {
        QWidget* window = shownTopLevel(name.section(QLatin1Char('.'), 0, 0));
        return window ? window->findChild<T*>(name.section(QLatin1Char('.'), 1)) : nullptr;
    }
    // The main window wins, so a name it shares with another open window resolves to the main
    // window's control unless the window is named.
    if (main) {
        if (auto* found = main->findChild<T*>(name))
            return found;
    }
    // Then every visible top-level, in the order the application lists them; the first match is
    // returned.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isVisible())
            continue;
        // The window itself can be the match, so a step can name a whole window where a control is
        // expected.
        if (w->objectName() == name && qobject_cast<T*>(w))
            return qobject_cast<T*>(w);
        if (auto* found = w->findChild<T*>(name))
            return found;
    }
    return nullptr;
}

// Turns a step's written "\r" and "\n" into real carriage return and line feed bytes; every other
// character passes through Latin-1 as it is. Example: "DEC 1P\r\nDEC 5", as written in a step,
// becomes the bytes D E C space 1 P CR LF D E C space 5.
QByteArray unescape(const QString& text) {
    QByteArray out = text.toLatin1();
    out.replace("\\r", "\r").replace("\\n", "\n");
    return out;
}

// Members are destroyed in reverse order: the answerer and spy first, then the program, then the
// windows and notifier the program was given, and the temporary folder with the settings file and
// simulated port last of all.
struct Journey {
    QTemporaryDir dir;
    // Handed to every Program this journey starts; the boxes it raises are the ones the answerer
    // closes.
    MessageBoxNotifier notifier;
    // Kept outside the program so the shell it holds can be asked for the current main window.
    GuiWindows windows;
    std::unique_ptr<Program> program;
    // Remade on each start, so "exit" and "running" count only finishes of the program started
    // last.
    std::unique_ptr<QSignalSpy> finished;
    Answerer answerer;
    // The settings file and the simulated port's state both lie in the journey's own temporary
    // folder, so each journey starts with nothing stored and its own port registers.
    QStringList arguments;

    // Extra options follow the base ones; options given to start() come after both and apply to
    // that start alone.
    explicit Journey(const QStringList& extra) {
        arguments = {QStringLiteral("velumor"),
                     QStringLiteral("--settings"),
                     path(QStringLiteral("settings.ini")),
                     QStringLiteral("--port-backend"),
                     QStringLiteral("sim"),
                     QStringLiteral("--sim-state"),
                     path(QStringLiteral("sim-port"))};
        arguments += extra;
    }
    // Runs before the members are destroyed, so the program goes while the answerer still polls
    // for boxes.
    ~Journey() {
        // The program and its windows go first, so the sweep below finds only what outlives them.
        program.reset();
        // The settings, information and palette windows outlive a main window.
        QList<QPointer<QWidget>> left;
        // Every parentless top-level is collected, whoever made it.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (!w->parent())
                left << w;
        }
        // Deleting one window can delete another it owns; the QPointer for that one is then null,
        // and deleting null does nothing.
        for (const QPointer<QWidget>& w : left)
            delete w.data(); // one may have taken another with it
    }
    // A path inside the journey's temporary folder; the file need not exist.
    QString path(const QString& name) const { return dir.filePath(name); }

    // A fresh Program on every call, built with the same notifier and windows. The tests read an
    // empty optional as "started and running" and a number as the exit code of a start that ended
    // early, 1 and 2 among them.
    std::optional<int> start(const QStringList& more = {}) {
        program = std::make_unique<Program>(notifier, &windows);
        // The spy exists before start() runs, so a program that finishes during its own start,
        // such as one running an END script, is still counted.
        finished = std::make_unique<QSignalSpy>(program.get(), &Program::finished);
        return program->start(arguments + more);
    }
    // Null before the first start and whenever the shell has no main window, as when a start was
    // refused.
    MainWindow* window() const {
        return program && windows.shell() ? windows.shell()->window() : nullptr;
    }
    // Only used to explain a failed check; an unreadable or absent file gives an empty string.
    QString settingsText() const {
        QFile f(path(QStringLiteral("settings.ini")));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // A fresh store per call, so a value counts only once it has reached the file; the rows use an
    // empty expected value to mean the key was not written.
    QString setting(const QString& key) const {
        // What the file holds, as a fresh reader sees it.
        SettingsStore reader(path(QStringLiteral("settings.ini")));
        return reader.read(key);
    }
};

// Starts the journey's program and opens the window item opens ("": the main window).
void openWindow(Journey& j, const QString& item, QWidget** window) {
    // QCOMPARE and QTRY_VERIFY only return from this helper when they fail, so each caller checks
    // QTest::currentTestFailed() afterwards.
    QCOMPARE(j.start(), std::nullopt);
    *window = j.window();
    if (item.isEmpty())
        return;
    QAction* action = nullptr;
    // Waits for the action to exist and be enabled, since the program finishes some of its start
    // after start() returns.
    QTRY_VERIFY((action = control<QAction>(item, j.window())) && action->isEnabled());
    action->trigger();
    // The window opened by the item is taken to be whichever window becomes active and is not the
    // main window.
    QTRY_VERIFY((*window = QApplication::activeWindow()) && *window != j.window());
}

} // namespace

// Each private slot is a test function and each *_data slot fills the rows of the function of the
// same name; QTEST_MAIN runs them in the order declared.
class TstProgram : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void journeys_data();
    void journeys();
    void secondCopyRefused();
    void brokerStationsListed();
    void windowsFitASmallDesktop_data();
    void windowsFitASmallDesktop();
    void accessKeysUniqueAndSafe_data();
    void accessKeysUniqueAndSafe();
    void everyMenuItemOpensItsWindow_data();
    void everyMenuItemOpensItsWindow();
    void vcdPathRefusedBeforeTheWindow();
    void diagnosticsListReadableAndGrows_data();
    void diagnosticsListReadableAndGrows();
    void keyboardLeavesTheScriptBox();
    void settingsByKeyboard();
    void statusBarFieldsWhole();
    void accessibleNamesAndRoles_data();
    void accessibleNamesAndRoles();
    void relayBoardNamedInTheSettings();
};

// Runs once, before every test function, so no Program ever starts without these variables set.
void TstProgram::initTestCase() {
    // The file association writes into the user's desktop folders: keep it in a sandbox.
    static QTemporaryDir home;
    // The XDG variables move the user data and config folders into the sandbox for every later
    // start.
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
}

// Steps, one a line:
//   menu ITEM            choose a menu item of the open windows (waits until it is enabled)
//   click BUTTON         press a button;  tick / untick BOX
//   type FIELD TEXT      type into a text field (its old text replaced)
//   keys FIELD TEXT      type into a field where its caret is;  home FIELD: caret to start
//   keypad N             press keypad digit N in the main window
//   answer BUTTON        how the next question boxes are answered (Yes, No, Save, ...)
//   shortcut KEYS        press a key sequence (Ctrl+S) in the main window
//   title TEXT           the main window's title bar shows TEXT ("*" where modified)
//   boxes N              N message boxes have been shown so far
//   statusbar TEXT       the status bar's message holds TEXT (DIR: the journey's folder)
//   choose FILE          the file the next file dialog picks (in the journey's folder)
//   write FILE BYTES     make a file (\r and \n escapes)
//   restart              end the program and start it again with the same options
//   exit CODE            the program has ended with this code
//   running              the program has not ended
//   setting KEY=VALUE    the settings file holds VALUE (KEY^PREFIX: starts with PREFIX)
//   window NAME          a window of this name is shown;  nowindow NAME: none is
//   main NAME            the main window is NAME
//   minimized            the main window is minimized
//   text CONTROL TEXT    a control shows this text;  shows CONTROL TEXT: a text with TEXT in it
//   text CONTROL TEXT    a control shows this text;  textwith CONTROL TEXT: one containing it
//   checked BOX / unchecked BOX
//   port ADDRESS VALUE   the data register holds VALUE
//   box TEXT             a message box showed a text containing TEXT;  nobox: none did
//   bytes FILE BYTES     the file holds exactly these bytes
//   contains FILE TEXT   the file holds this text (\n escapes)
//   shown WIDGET / hidden WIDGET: a widget of the main window is visible or not
void TstProgram::journeys_data() {
    // The options given to the first start only, besides the journey's base arguments.
    QTest::addColumn<QStringList>("options");
    // Steps in the language described above, run in order by journeys().
    QTest::addColumn<QStringList>("steps");

    // Choosing server start in the settings writes Start Server=1 and Start Client=0; after the
    // restart the main window is the one named frmServer.
    QTest::newRow("start as server, restart")
        << QStringList() << QStringList{"main frmMain",
                                        "menu mnuSetting",
                                        "window frmSetting",
                                        "click optStartServer",
                                        "click cmdOK",
                                        "nowindow frmSetting",
                                        "setting Start Server=1",
                                        "setting Start Client=0",
                                        "restart",
                                        "main frmServer"};
    // With Start Minimize stored, the next start shows the main window minimized or not at all.
    QTest::newRow("start minimized, restart")
        << QStringList() << QStringList{"menu mnuSetting", "click optStartMinimize",
                                        "click cmdOK",     "setting Start Minimize=1",
                                        "restart",         "minimized"};
    // The default port address shows as &H378; choosing Lpt2 and restarting shows &H278.
    QTest::newRow("port address 278h, restart") << QStringList()
                                                << QStringList{"text lblPortAddress &H378",
                                                               "menu mnuSetting",
                                                               "click optLpt2",
                                                               "click cmdOK",
                                                               "setting Lpt2=1",
                                                               "restart",
                                                               "text lblPortAddress &H278"};
    // The local check box in the main window follows the stored AutoCheck value after a restart.
    QTest::newRow("auto check off, restart")
        << QStringList() << QStringList{"checked chkAutoCheckLocal",  "menu mnuSetting",
                                        "untick chkAutoCheck",        "click cmdOK",
                                        "setting AutoCheck=0",        "restart",
                                        "unchecked chkAutoCheckLocal"};
    // Keypad digit 3 leaves the data register at 0 while hot keys are off; once Hotkey=1 is stored
    // and the program restarted, the same key leaves it at 4.
    QTest::newRow("hot keys on, restart")
        << QStringList() << QStringList{"keypad 3",       "port 0x378 0", "menu mnuSetting",
                                        "tick chkHotkey", "click cmdOK",  "setting Hotkey=1",
                                        "restart",        "keypad 3",     "port 0x378 4"};
    // nobox is checked right after the exit, so no box may have been shown at any point in the
    // journey.
    QTest::newRow("no prompt on exit, restart")
        << QStringList() << QStringList{"menu mnuSetting", "untick chkPromptExit",
                                        "click cmdOK",     "setting PromptExit=0",
                                        "restart",         "menu mnuExit",
                                        "exit 0",          "nobox"};
    // A No keeps the program running; mnuExit2 with a Yes answer then ends it with code 0.
    QTest::newRow("exit asks, No then Yes")
        << QStringList()
        << QStringList{"answer No", "menu mnuExit", "box Are you sure you want to exit?",
                       "running",   "answer Yes",   "menu mnuExit2",
                       "exit 0"};
    // The stored value begins with "pbkdf2-sha256$", not the typed password; after the restart the
    // settings window only notes that a password is set.
    QTest::newRow("password saved hashed, restart")
        << QStringList()
        << QStringList{"menu mnuSetting",
                       "type frmSetting.txtPassword s3cret",
                       "click cmdOK",
                       "nowindow frmSetting",
                       "setting ServerPwd^pbkdf2-sha256$",
                       "restart",
                       "menu mnuSetting",
                       "text lblPasswordNote A password is set; type a new one to replace it."};
    // Nothing listens on loopback port 1: the link keeps retrying, and says so.
    QTest::newRow("broker saved, restart, status bar")
        << QStringList()
        << QStringList{"menu mnuSetting",
                       "type txtMqttUrl mqtt://127.0.0.1:1",
                       "type txtMqttStation j1",
                       "click cmdOK",
                       "setting MqttUrl=mqtt://127.0.0.1:1",
                       "setting MqttStation=j1",
                       "restart",
                       "textwith lblBrokerLink mqtt://127.0.0.1:1",
                       "menu mnuSetting",
                       "text txtMqttUrl mqtt://127.0.0.1:1"};
    // A password never crosses the network in clear: said, and the window runs without it.
    QTest::newRow("broker password refused in clear")
        << QStringList()
        << QStringList{"menu mnuSetting",
                       "type txtMqttUrl mqtt://192.0.2.1",
                       "type txtMqttPassword pw",
                       "click cmdOK",
                       "setting MqttPassword=pw",
                       "restart",
                       "box Not sending the MQTT password in clear",
                       "running"};
    // cmdExit closes the settings window without writing, so both keys read empty and the restart
    // comes up as a client again.
    QTest::newRow("cancel writes nothing")
        << QStringList()
        << QStringList{
               "menu mnuSetting",     "click optStartServer",  "tick chkHotkey",  "click cmdExit",
               "nowindow frmSetting", "setting Start Server=", "setting Hotkey=", "restart",
               "main frmMain"};
    // The association's path is stored and, starting with "/", is absolute.
    QTest::newRow("file associate")
        << QStringList() << QStringList{"menu mnuSetting",
                                        "click cmdAssociate",
                                        "box The file association has been made!",
                                        "setting Associate^/",
                                        "click cmdOK",
                                        "nowindow frmSetting"};
    // Each switch replaces the main window and closes the other; switching back to client leaves
    // Start Server unwritten.
    QTest::newRow("mode switch both ways")
        << QStringList()
        << QStringList{"main frmMain",       "menu mnuConnecttoServer", "main frmServer",
                       "nowindow frmMain",   "menu mnuConnecttoClient", "main frmMain",
                       "nowindow frmServer", "setting Start Server="};
    // 9 is 00001001 in binary, which the binary label shows with all eight bits.
    QTest::newRow("set a value") << QStringList()
                                 << QStringList{"type TxtLptmain 9", "click CmdSetLocal",
                                                "port 0x378 9", "text lblGetinput 9",
                                                "text lblBinary1 00001001"};
    // Save As writes the editor's text as is, with no line end added; New empties the box and Open
    // reads the file back; Execute then sets the register to 5 and the status returns to Editing.
    QTest::newRow("script save as, new, open")
        << QStringList() << QStringList{"type Script DEC 5P",         "choose saved.kmp",
                                        "menu Menu_File_SaveAs",      "bytes saved.kmp DEC 5P",
                                        "menu Menu_File_New",         "text Script ",
                                        "menu Menu_File_Open",        "text Script DEC 5P",
                                        "text Filenamekmp saved.kmp", "click Execute",
                                        "text Status Editing",        "port 0x378 5"};
    // Typing is never replaced unasked; an untouched or empty box is, at once.
    QTest::newRow("unsaved script: New asks, Cancel keeps, Discard drops")
        << QStringList()
        << QStringList{"title Untitled - Tovek Velumor Version 3.6.0",
                       "menu Menu_File_New",
                       "type Script DEC 5P",
                       "title Untitled* - Tovek Velumor Version 3.6.0",
                       "answer Cancel",
                       "menu Menu_File_New",
                       "box Save changes to Untitled?",
                       "text Script DEC 5P",
                       "menu Menu_File_Open",
                       "boxes 2",
                       "text Script DEC 5P",
                       "answer Discard",
                       "menu Menu_File_New",
                       "boxes 3",
                       "text Script ",
                       "title Untitled - Tovek Velumor Version 3.6.0",
                       "type Script DEC 6P",
                       "click Diagno",
                       "boxes 4",
                       "textwith Script # loop led",
                       "click Execute",
                       "menu Menu_File_New",
                       "type Script x",
                       "type Script ",
                       "menu Menu_File_New",
                       "boxes 4"};
    // With a Save answer the modified file is written before Diagnostic goes on, and the title
    // loses its mark; Ctrl+S on a named file writes without a dialog, since the chosen file is not
    // asked for again.
    QTest::newRow("unsaved script: Save writes the file, then Diagnostic runs")
        << QStringList()
        << QStringList{"write a.kmp DEC 1P",
                       "choose a.kmp",
                       "shortcut Ctrl+O",
                       "text Script DEC 1P",
                       "title a.kmp - Tovek Velumor Version 3.6.0",
                       "click Diagno",
                       "nobox",
                       "textwith Script # loop led",
                       "click Execute",
                       "choose a.kmp",
                       "menu Menu_File_Open",
                       "type Script DEC 2P",
                       "title a.kmp* - Tovek Velumor Version 3.6.0",
                       "answer Save",
                       "click Diagno",
                       "box Save changes to a.kmp?",
                       "bytes a.kmp DEC 2P",
                       "textwith Script # loop led",
                       "title a.kmp - Tovek Velumor Version 3.6.0",
                       "click Execute",
                       "type Script DEC 3P",
                       "shortcut Ctrl+S",
                       "bytes a.kmp DEC 3P",
                       "title a.kmp - Tovek Velumor Version 3.6.0"};
    // A Cancel answer keeps the client window and the text when a mode switch asks to save; Exit
    // asks once more, and Discard then lets the program end with code 0.
    QTest::newRow("unsaved script: mode switch and exit ask to save")
        << QStringList()
        << QStringList{"type Script DEC 5P",
                       "answer Cancel",
                       "menu mnuConnecttoServer",
                       "box Save changes to Untitled?",
                       "main frmMain",
                       "menu mnuExit",
                       "boxes 2",
                       "running",
                       "answer Discard",
                       "menu mnuExit",
                       "exit 0"};
    // SCRIPT becomes the path of a file holding "DEC 7P" and a CR LF; the program runs it at
    // start, so the register reads 7 and the box shows the text with a line feed for the CR LF.
    QTest::newRow("script runs from the command line")
        << QStringList{"SCRIPT"} << QStringList{"port 0x378 7", "text Script DEC 7P\\n"};
    // A script holding only END makes the program end by itself with code 0.
    QTest::newRow("END from the command line") << QStringList{"ENDSCRIPT"} << QStringList{"exit 0"};
    // Here the "\n" is a real line feed written in the C++ string, not the two-character escape
    // the step turns into one; the text check compares either way.
    QTest::newRow("palette inserts at the caret")
        << QStringList()
        << QStringList{"menu Menu_Edit_InsertSymbol", "window InsertSymbol", "click ExtraStuff(8)",
                       "text Script DEC 2P\n"};
    // The editor's help: a diagnostic's fix chosen from the list, a breakpoint from the
    // margin; the file gets the fix and never the breakpoint.
    QTest::newRow("script fix and breakpoint")
        << QStringList()
        << QStringList{"write fix.kmp DEC 1P\\r\\nDEC 5\\r\\nDEC 2P",
                       "choose fix.kmp",
                       "menu Menu_File_Open",
                       "text Script DEC 1P\\nDEC 5\\nDEC 2P",
                       "select lstDiagnostics 0",
                       "click cmdApplyFix",
                       "text Script DEC 1P\\nDEC 5P\\nDEC 2P",
                       "margin 2",
                       "click Execute",
                       "text Status Executing line 2 of 3",
                       "port 0x378 1",
                       "click Continue",
                       "text Status Editing",
                       "port 0x378 2",
                       "menu Menu_File_Save",
                       "bytes fix.kmp DEC 1P\\r\\nDEC 5P\\r\\nDEC 2P"};
    // The SLEEP lengths depend on the pauses between clicks, so the check is a pattern with \d+
    // for them; the written "\n" escapes become line feeds and \d stays a pattern class.
    QTest::newRow("record three clicks")
        << QStringList()
        << QStringList{"click cmdRecord",
                       "type TxtLptmain 9",
                       "click CmdSetLocal",
                       "click Cmdresetlocal",
                       "click CmdSetLocal",
                       "click cmdRecord",
                       "matches Script DEC 9P\\nSLEEP \\d+MS\\nDEC 0P\\nSLEEP \\d+MS\\nDEC 9P\\n",
                       "click Execute",
                       "port 0x378 0",
                       "port 0x378 9",
                       "text Status Editing"};
    // Given --client, the window reports the simulated port; DIR in a "shows" check stands for the
    // journey's folder, where the sim-port file lies.
    QTest::newRow("port diagnosis in both windows")
        << QStringList{"--client"}
        << QStringList{"menu mnuPortDiagnosis",
                       "window frmPortDiagnosis",
                       "shows txtFindings This window drives: sim: simulated port",
                       "shows txtFindings The simulated port (used when no real port is, or "
                       "with --port-backend sim) keeps its registers in DIR/sim-port (it exists)",
                       "shows txtFindings TCP port",
                       "click cmdCheckAgain",
                       "shows txtFindings This window drives: sim",
                       "click cmdOK",
                       "nowindow frmPortDiagnosis",
                       "menu mnuConnecttoServer",
                       "main frmServer",
                       "menu mnuPortDiagnosis",
                       "window frmPortDiagnosis",
                       "shows txtFindings This window drives: sim"};
    // 129 is 10000001 in binary, so its top bit is set and the export's wire named D7 is expected
    // to change to 1; the file uses the standard value-change-dump syntax, where "1(" sets the
    // wire with identifier "(" to 1.
    QTest::newRow("timing view, restart, export")
        << QStringList()
        << QStringList{"hidden timingDock",
                       "menu mnuTimingView",
                       "shown timingDock",
                       "setting TimingView=1",
                       "restart",
                       "shown timingDock",
                       "type TxtLptmain 129",
                       "click CmdSetLocal",
                       "choose export.vcd",
                       "menu mnuExportTiming",
                       "contains export.vcd $timescale 1 us $end",
                       "statusbar Timing exported to DIR/export.vcd",
                       "contains export.vcd $var wire 1 ( D7 $end",
                       "contains export.vcd \n1(\n",
                       "click cmdTimingPause",
                       "text cmdTimingPause Resume",
                       "menu mnuTimingView",
                       "hidden timingDock",
                       "setting TimingView=0"};
    // The timing view stays shown across a mode switch from server to client.
    QTest::newRow("timing view in the server window")
        << QStringList{"--server"}
        << QStringList{"main frmServer",          "menu mnuTimingView", "shown timingDock",
                       "menu mnuConnecttoClient", "main frmMain",       "shown timingDock"};
    // Minimizing through the tray menu hides or minimizes the main window; Show brings frmMain
    // back.
    QTest::newRow("tray menu show after minimize")
        << QStringList()
        << QStringList{"menu mnuMinimize", "minimized", "menu mnuShow", "window frmMain"};
}

// Runs one row's steps in order; every wait uses the QTRY default of five seconds unless a step
// says otherwise.
void TstProgram::journeys() {
    QFETCH(QStringList, options);
    QFETCH(QStringList, steps);
    // No extra options here: the row's options go to the first start() only, and a "restart" step
    // starts with the base arguments alone.
    Journey j({});
    // Script files named on the command line.
    QStringList more;
    // SCRIPT and ENDSCRIPT stand for script files made here with CR LF line ends; any other option
    // is passed on as written.
    for (const QString& o : options) {
        if (o == QLatin1String("SCRIPT") || o == QLatin1String("ENDSCRIPT")) {
            QFile f(j.path(o + QStringLiteral(".kmp")));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(o == QLatin1String("SCRIPT") ? "DEC 7P\r\n" : "END\r\n");
            more << f.fileName();
        } else {
            more << o;
        }
    }
    // The journey has to be running before the first step; a start that ends early fails the row
    // here.
    QCOMPARE(j.start(more), std::nullopt);
    // Copied, so the replacement below changes the step being run and not the row.
    for (QString step : steps) {
        // Done only when exactly one extra option was given; the match is case-sensitive, so the
        // control name Script is left alone.
        if (more.size() == 1 && step.contains(QLatin1String("SCRIPT")))
            step.replace(QLatin1String("SCRIPT"), more.first());
        // Example: "type frmSetting.txtPassword s3cret" gives verb "type", arg
        // "frmSetting.txtPassword s3cret", name "frmSetting.txtPassword" and rest "s3cret"; "text
        // Script " gives an empty rest, so an empty box is expected.
        const QString verb = step.section(QLatin1Char(' '), 0, 0);
        const QString arg = step.section(QLatin1Char(' '), 1);
        const QString name = arg.section(QLatin1Char(' '), 0, 0);
        const QString rest = arg.section(QLatin1Char(' '), 1);
        // The step is logged before it runs, so a failure shows which step it came from.
        qInfo("step: %s", qPrintable(step));
        // Fetched again on every step, since a restart or a mode switch replaces the main window.
        MainWindow* main = j.window();
        // Only steps that act pause first; checks go straight to their own waiting.
        static const QStringList actions = {"menu", "click", "tick",  "untick",
                                            "type", "keys",  "keypad"};
        if (actions.contains(verb))
            QTest::qWait(150); // a person's pace: the program's own start-up steps run first
        if (verb == QLatin1String("menu")) {
            QAction* action = nullptr;
            // Waits for the item to exist and be enabled, and fails with the step's text if it
            // never does.
            QTRY_VERIFY2((action = control<QAction>(name, main)) && action->isEnabled(),
                         qPrintable(step));
            action->trigger();
        } else if (verb == QLatin1String("click") || verb == QLatin1String("tick") ||
                   verb == QLatin1String("untick")) {
            QAbstractButton* button = nullptr;
            QTRY_VERIFY2((button = control<QAbstractButton>(name, main)) && button->isEnabled(),
                         qPrintable(step));
            // tick and untick press only when the box is in the other state, so they can be
            // repeated; click always presses.
            if (verb == QLatin1String("click") || button->isChecked() != (verb == "tick"))
                button->click();
        } else if (verb == QLatin1String("type")) {
            // Looked up once, without waiting; only line edits and plain text edits get typed
            // into, and other widgets are left as they are.
            QWidget* field = control<QWidget>(name, main);
            QVERIFY2(field, qPrintable(step));
            if (auto* line = qobject_cast<QLineEdit*>(field)) {
                // Selecting all and pressing Delete replaces the old text the way a person would,
                // and the edits count as typing; an empty rest just clears the field.
                line->selectAll();
                QTest::keyClick(line, Qt::Key_Delete);
                QTest::keyClicks(line, rest);
            } else if (auto* edit = qobject_cast<QPlainTextEdit*>(field)) {
                edit->selectAll();
                QTest::keyClick(edit, Qt::Key_Delete);
                QTest::keyClicks(edit, rest);
            }
        } else if (verb == QLatin1String("keys") || verb == QLatin1String("home")) {
            QWidget* field = control<QWidget>(name, main);
            QVERIFY2(field, qPrintable(step));
            // home moves the caret to the start so that a following "keys" step types at the
            // front.
            if (verb == QLatin1String("home"))
                QTest::keyClick(field, Qt::Key_Home);
            else
                QTest::keyClicks(field, rest);
        } else if (verb == QLatin1String("shortcut")) {
            // Key sequences go to the focused widget of the active window, so the main window is
            // made active first and the step waits for it.
            QVERIFY(main);
            main->activateWindow();
            QTRY_VERIFY(main->isActiveWindow());
            QWidget* target = main->focusWidget() ? main->focusWidget() : main;
            // arg is the whole text after the verb, read by QKeySequence as portable text such as
            // "Ctrl+S".
            QTest::keySequence(target, QKeySequence(arg));
        } else if (verb == QLatin1String("title")) {
            QVERIFY(main);
            // "[*]" is Qt's placeholder for the modified mark; it is shown as "*" while the window
            // is modified and dropped otherwise. Example: "a.kmp[*] - ..." while modified reads
            // "a.kmp* - ...".
            auto shownTitle = [main] {
                return main->windowTitle().replace(QLatin1String("[*]"),
                                                   main->isWindowModified() ? "*" : "");
            };
            QTRY_COMPARE(shownTitle(), arg);
        } else if (verb == QLatin1String("statusbar")) {
            QVERIFY(main);
            // DIR becomes the journey's folder, so a path in the message can be checked.
            const QString part = QString(arg).replace(QLatin1String("DIR"), j.dir.path());
            QTRY_VERIFY2(main->statusBar()->currentMessage().contains(part),
                         qPrintable(main->statusBar()->currentMessage()));
        } else if (verb == QLatin1String("boxes")) {
            // Counts every box since the journey began, over restarts too, since the answerer
            // lives as long as the journey.
            QTRY_COMPARE(j.answerer.seen.size(), arg.toInt());
        } else if (verb == QLatin1String("keypad")) {
            QVERIFY(main);
            // Where a person's key press goes: the focused control of the main window.
            QWidget* target = main->focusWidget() ? main->focusWidget() : main;
            // Qt::Key_0 to Qt::Key_9 are consecutive, so N picks its digit; the keypad modifier
            // marks it as a keypad key.
            QTest::keyClick(target, Qt::Key(Qt::Key_0 + arg.toInt()), Qt::KeypadModifier);
        } else if (verb == QLatin1String("select")) {
            auto* list = control<QListWidget>(name, main);
            QVERIFY2(list, qPrintable(step));
            // Waits until the row at that index exists, since the list is filled after the text
            // changes.
            QTRY_VERIFY2(list->count() > rest.toInt(), qPrintable(step));
            QListWidgetItem* item = list->item(rest.toInt());
            // The row is made current and clicked as well, so code that reacts to either sees it.
            list->setCurrentItem(item);
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                              list->visualItemRect(item).center());
        } else if (verb == QLatin1String("margin")) {
            auto* editor = control<ScriptEditor>(QStringLiteral("Script"), main);
            QVERIFY2(editor, qPrintable(step));
            QWidget* margin = control<QWidget>(QStringLiteral("scriptMargin"), main);
            // Four pixels in from the margin's left edge, at the height of the given line's
            // rectangle in the editor.
            QTest::mouseClick(margin, Qt::LeftButton, {},
                              QPoint(4, editor->lineRect(arg.toInt()).center().y()));
        } else if (verb == QLatin1String("matches")) {
            QObject* c = control<QObject>(name, main);
            QVERIFY2(c, qPrintable(step));
            // Anchored at both ends, so the whole caption must match; the written "\n" escapes
            // become line feeds and everything else is read as a pattern.
            const QRegularExpression pattern(QLatin1Char('^') +
                                             QString(rest).replace(QLatin1String("\\n"), "\n") +
                                             QLatin1Char('$'));
            QTRY_VERIFY2(pattern.match(controls::caption(c)).hasMatch(),
                         qPrintable(controls::caption(c)));
        } else if (verb == QLatin1String("answer")) {
            // Applies to every box from now on until another answer step.
            j.answerer.answer = arg;
        } else if (verb == QLatin1String("choose")) {
            j.answerer.nextFile = j.path(arg);
        } else if (verb == QLatin1String("write")) {
            // The file is made with exactly the unescaped bytes of the rest of the step.
            QFile f(j.path(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(unescape(rest));
        } else if (verb == QLatin1String("restart")) {
            // The old program is destroyed before the new one starts; while it lives a second
            // start meets the one-copy guard, as secondCopyRefused shows.
            j.program.reset();
            QCOMPARE(j.start(), std::nullopt);
        } else if (verb == QLatin1String("exit")) {
            // Waits for exactly one finish; the code is the first argument of that finished
            // signal.
            QTRY_COMPARE(j.finished->size(), 1);
            QCOMPARE(j.finished->first().first().toInt(), arg.toInt());
        } else if (verb == QLatin1String("running")) {
            // Gives the program a tenth of a second to finish before checking that it has not.
            QTest::qWait(100);
            QCOMPARE(j.finished->size(), 0);
        } else if (verb == QLatin1String("setting")) {
            const bool prefix = arg.contains(QLatin1Char('^')) &&
                                (!arg.contains(QLatin1Char('=')) ||
                                 arg.indexOf(QLatin1Char('^')) < arg.indexOf(QLatin1Char('=')));
            const QChar sep = prefix ? QLatin1Char('^') : QLatin1Char('=');
            const QString key = arg.section(sep, 0, 0);
            // Everything after the first separator, so a value holding '=' or '^' stays whole.
            const QString value = arg.section(sep, 1);
            if (prefix)
                QTRY_VERIFY2(j.setting(key).startsWith(value), qPrintable(j.settingsText()));
            else
                QTRY_COMPARE(j.setting(key), value);
        } else if (verb == QLatin1String("window")) {
            QTRY_VERIFY2(shownTopLevel(arg), qPrintable(step));
        } else if (verb == QLatin1String("nowindow")) {
            QTRY_VERIFY2(!shownTopLevel(arg), qPrintable(step));
        } else if (verb == QLatin1String("main")) {
            // Waits for a main window before comparing, since a mode switch builds the new one
            // after the old closes.
            QTRY_VERIFY(j.window());
            QCOMPARE(j.window()->objectName(), arg);
        } else if (verb == QLatin1String("minimized")) {
            // Hidden counts too, for a window sent to the tray.
            QTRY_VERIFY(main && (main->isMinimized() || !main->isVisible()));
        } else if (verb == QLatin1String("text")) {
            QObject* c = control<QObject>(name, main);
            QVERIFY2(c, qPrintable(step));
            // Exact compare after the written "\n" escapes become line feeds; the caption is read
            // through controls::caption, which serves every kind of control.
            QTRY_COMPARE(controls::caption(c), QString(rest).replace(QLatin1String("\\n"), "\n"));
        } else if (verb == QLatin1String("shows")) {
            QObject* c = control<QObject>(name, main);
            QVERIFY2(c, qPrintable(step));
            const QString part = QString(rest).replace(QLatin1String("DIR"), j.dir.path());
            QTRY_VERIFY2(controls::caption(c).contains(part), qPrintable(controls::caption(c)));
        } else if (verb == QLatin1String("textwith")) {
            QObject* c = nullptr;
            // Also waits for the control itself, which may appear only after a restart or a
            // connection.
            QTRY_VERIFY2((c = control<QObject>(name, main)), qPrintable(step));
            QTRY_VERIFY2(controls::caption(c).contains(rest), qPrintable(controls::caption(c)));
        } else if (verb == QLatin1String("checked") || verb == QLatin1String("unchecked")) {
            auto* box = control<QAbstractButton>(arg, main);
            QVERIFY2(box, qPrintable(step));
            QTRY_COMPARE(box->isChecked(), verb == QLatin1String("checked"));
        } else if (verb == QLatin1String("port")) {
            // Read as hexadecimal, so "0x378" is 888.
            const quint16 address = quint16(name.toUInt(nullptr, 16));
            // Compared as a decimal integer with the rest of the step.
            QTRY_COMPARE(int(j.program->port()->readRegister(address)), rest.toInt());
        } else if (verb == QLatin1String("box")) {
            // Searched in all texts joined, so any one box containing the text passes.
            QTRY_VERIFY2(j.answerer.seen.join(QLatin1Char('|')).contains(arg),
                         qPrintable(j.answerer.seen.join(QLatin1Char('|'))));
        } else if (verb == QLatin1String("nobox")) {
            // Checked at once, without waiting, against every box of the journey.
            QVERIFY2(j.answerer.seen.isEmpty(), qPrintable(j.answerer.seen.join('|')));
        } else if (verb == QLatin1String("contains")) {
            QFile f(j.path(name));
            // Waits for the file to appear, then reads it once; the content itself is not retried.
            QTRY_VERIFY(f.exists());
            QVERIFY(f.open(QIODevice::ReadOnly));
            const QByteArray all = f.readAll();
            QVERIFY2(all.contains(unescape(rest)), all.constData());
        } else if (verb == QLatin1String("shown") || verb == QLatin1String("hidden")) {
            QVERIFY(main);
            // Looked up in the main window only, since docks and similar panes belong to it.
            QWidget* w = main->findChild<QWidget*>(arg);
            QVERIFY2(w, qPrintable(step));
            QTRY_COMPARE(w->isVisible(), verb == QLatin1String("shown"));
        } else if (verb == QLatin1String("bytes")) {
            QFile f(j.path(name));
            QTRY_VERIFY(f.exists());
            QVERIFY(f.open(QIODevice::ReadOnly));
            // Exact, byte for byte, after unescaping; no line end is added.
            QCOMPARE(f.readAll(), unescape(rest));
        } else {
            // An unknown verb fails the row, so a mistyped step cannot pass by doing nothing.
            QFAIL(qPrintable(QStringLiteral("unknown step: ") + step));
        }
    }
}

// A client on a broker lists the stations there, itself among them, live.
void TstProgram::brokerStationsListed() {
    // Skipped where no broker program is found.
    if (Broker::binary().isEmpty())
        QSKIP("no mosquitto broker here (Debian package mosquitto)");
    Broker broker;
    QVERIFY(broker.start());
    // A second client on the same broker, standing in for another station.
    Watcher other;
    QVERIFY(other.open(broker));
    // Another station, as its retained topics show it.
    QVERIFY(other.send("velumor/far/availability", "online", true));
    QVERIFY(other.send("velumor/far/data", "17", true));
    // Station "near" on the test broker, as a client.
    Journey j({"--client", "--mqtt", broker.url(), "--station", "near"});
    QCOMPARE(j.start(), std::nullopt);
    QListView* list = nullptr;
    QTRY_VERIFY((list = control<QListView>("lstStations", j.window())));
    // First-column texts of the station list, read fresh on each call.
    auto rows = [&list] {
        QStringList texts;
        for (int i = 0; i < list->model()->rowCount(); ++i)
            texts << list->model()->index(i, 0).data().toString();
        return texts;
    };
    // Up to 20 seconds, for the link to come up; both stations, the far one first and this
    // program's own with data 0, two spaces between the parts.
    QTRY_COMPARE_WITH_TIMEOUT(rows(), QStringList({"far  online  data 17", "near  online  data 0"}),
                              20000);
    QVERIFY(control<QLabel>("lblBrokerLink", j.window())->text().contains("online"));
    // A retained offline replaces the online state the broker holds for the far station.
    QVERIFY(other.send("velumor/far/availability", "offline", true));
    QTRY_COMPARE_WITH_TIMEOUT(rows().first(), QStringLiteral("far  offline  data 17"), 20000);
}

// Two programs with the same settings file and state: the second start ends with code 1.
void TstProgram::secondCopyRefused() {
    Journey first({});
    QCOMPARE(first.start(), std::nullopt);
    // The second copy gets its own notifier and windows, but the first journey's answerer polls
    // every modal box, so it also closes and records the second copy's box.
    MessageBoxNotifier notifier;
    GuiWindows windows;
    Program second(notifier, &windows);
    QCOMPARE(second.start(first.arguments), std::optional<int>(1));
    QVERIFY(first.answerer.seen.join('|').contains("This program is already running"));
    // The first copy still saves its settings.
    first.program->settings()->write("Hotkey", "1");
    QCOMPARE(first.setting("Hotkey"), QString("1"));
}

// Every window a menu item opens in each mode, plus the main window with and without the timing
// view.
void TstProgram::windowsFitASmallDesktop_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("item"); // "": the main window itself
    for (const char* mode : {"--client", "--server"}) {
        // mode + 2 skips the leading "--", so the row reads "client main window".
        QTest::addRow("%s main window", mode + 2) << mode << "";
        QTest::addRow("%s main window with the timing view", mode + 2) << mode << "mnuTimingView";
        for (const char* item : {"mnuSetting", "mnuAbout", "mnuHelp", "mnuPortDiagnosis"})
            QTest::addRow("%s %s", mode + 2, item) << mode << item;
    }
    // Windows that exist only in the client mode.
    for (const char* item :
         {"mnuCircuit1", "mnuCircuit2", "mnuCircuit3", "mnuScanIPEdit", "Menu_Edit_InsertSymbol"})
        QTest::addRow("client %s", item) << "--client" << item;
}

// Fails when a window's smallest usable size is larger than the room left on a small screen.
void TstProgram::windowsFitASmallDesktop() {
    // 1366 x 768 with a 32-pixel panel, less a title bar: what the window may need at least.
    const QSize room(1366, 768 - 32 - 30);
    QFETCH(QString, mode);
    QFETCH(QString, item);
    Journey j({mode});
    QWidget* window = nullptr;
    // The timing view is a dock of the main window itself.
    const bool timing = item == QLatin1String("mnuTimingView");
    // The timing view is a menu item of the main window, so only the main window is opened for it.
    openWindow(j, timing ? QString() : item, &window);
    // openWindow returns on a failed check without stopping the test function, so the failure is
    // checked here.
    if (QTest::currentTestFailed())
        return;
    if (timing) {
        control<QAction>(item, window)->trigger();
        QTRY_VERIFY(control<QWidget>("timingDock", window)->isVisible());
        QTRY_VERIFY(control<QWidget>("timingView", window)->height() > 0);
        // The whole frame, title bar included, must fit the screen's 768 pixels once the timing
        // view is shown.
        QVERIFY2(window->frameGeometry().height() <= 768,
                 qPrintable(QString::number(window->frameGeometry().height())));
    }
    // Whichever is larger in each dimension, the minimum size hint or a set minimum size.
    const QSize least = window->minimumSizeHint().expandedTo(window->minimumSize());
    QVERIFY2(least.width() <= room.width() && least.height() <= room.height(),
             qPrintable(QStringLiteral("%1 needs at least %2 x %3")
                            .arg(window->objectName())
                            .arg(least.width())
                            .arg(least.height())));
}

// Main window and settings in each mode, and two client windows.
void TstProgram::accessKeysUniqueAndSafe_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("item"); // the window a menu item opens; "": the main window
    for (const char* mode : {"--client", "--server"}) {
        QTest::addRow("%s main window", mode + 2) << mode << "";
        QTest::addRow("%s settings", mode + 2) << mode << "mnuSetting";
    }
    QTest::addRow("palette") << "--client"
                             << "Menu_Edit_InsertSymbol";
    QTest::addRow("scanner") << "--client"
                             << "mnuScanIPEdit";
}

// Two texts sharing an Alt+letter fail, as does an access key on a menu that switches modes or on
// an exit item.
void TstProgram::accessKeysUniqueAndSafe() {
    QFETCH(QString, mode);
    QFETCH(QString, item);
    Journey j({mode});
    QWidget* window = nullptr;
    openWindow(j, item, &window);
    if (QTest::currentTestFailed())
        return;
    // What Alt+letter reaches in this window: menu bar items, buttons, boxes, frames.
    QMap<QChar, QStringList> keys;
    // QKeySequence::mnemonic reads the letter after '&'; it is upper-cased so that "&a" and "&A"
    // count as the same key.
    auto note = [&keys](const QString& text) {
        const QKeySequence key = QKeySequence::mnemonic(text);
        if (!key.isEmpty())
            keys[QChar(key[0].key()).toUpper()] << text;
    };
    QStringList unsafe;
    // Only a main window has a menu bar to check.
    if (auto* main = qobject_cast<QMainWindow*>(window)) {
        for (QAction* a : main->menuBar()->actions()) {
            if (!a->isVisible())
                continue;
            note(a->text());
            // A top-level item with a menu goes by the menu's object name, a bare action by its
            // own.
            const QString name = a->menu() ? a->menu()->objectName() : a->objectName();
            // These items may not carry an access key, since one keystroke would switch modes or
            // end the program.
            if (name.startsWith("mnuConnectto") || name == "mnuExit") {
                if (!QKeySequence::mnemonic(a->text()).isEmpty())
                    unsafe << a->text();
            }
        }
    }
    for (QAbstractButton* b : window->findChildren<QAbstractButton*>()) {
        // Continue counts even while hidden, since it appears during a run and its key must not
        // collide then.
        if (b->isVisibleTo(window) || b->objectName() == "Continue")
            note(b->text());
    }
    // A group box's title can hold an access key too.
    for (QGroupBox* g : window->findChildren<QGroupBox*>())
        note(g->title());
    // Each key must belong to exactly one text.
    for (auto it = keys.cbegin(); it != keys.cend(); ++it)
        QVERIFY2(
            it.value().size() == 1,
            qPrintable(QStringLiteral("Alt+%1: %2").arg(it.key()).arg(it.value().join(" | "))));
    // One keystroke must not switch the mode or end the program.
    QVERIFY2(unsafe.isEmpty(), qPrintable(unsafe.join(" | ")));
}

// The window named in each row is the one the item must show.
void TstProgram::everyMenuItemOpensItsWindow_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("window");
    for (const char* mode : {"--client", "--server"}) {
        // Circuits, scanner and palette are rows for the client alone.
        const bool client = QByteArray(mode) == "--client";
        const auto row = [&](const char* item, const char* window) {
            QTest::addRow("%s %s", mode + 2, item) << mode << item << window;
        };
        row("mnuSetting", "frmSetting");
        row("mnuAbout", "frmAbout");
        row("mnuHelp", "frmHelp");
        row("mnuPortDiagnosis", "frmPortDiagnosis");
        if (client) {
            row("mnuCircuit1", "frmCircuit1");
            row("mnuCircuit2", "frmCircuit2");
            row("mnuCircuit3", "frmCircuit3");
            row("mnuScanIPEdit", "frmScanIP");
            row("Menu_Edit_InsertSymbol", "InsertSymbol");
        }
    }
}

// The item must show its window, and triggering it again must show that same window, not a second
// one.
void TstProgram::everyMenuItemOpensItsWindow() {
    QFETCH(QString, mode);
    QFETCH(QString, item);
    QFETCH(QString, window);
    Journey j({mode});
    QCOMPARE(j.start(), std::nullopt);
    QAction* action = nullptr;
    QTRY_VERIFY((action = control<QAction>(item, j.window())) && action->isEnabled());
    action->trigger();
    // Waits for the window to be shown; the action may open it after a delay.
    QTRY_VERIFY(shownTopLevel(window));
    QWidget* opened = shownTopLevel(window);
    action->trigger(); // one of a kind: the same window again
    QCOMPARE(shownTopLevel(window), opened);
}

// A timing file path in a folder that does not exist is refused with code 2 before any main window
// is made, and a box says so.
void TstProgram::vcdPathRefusedBeforeTheWindow() {
    Journey j({"--vcd", "/nonexistent-velumor-folder/run.vcd"});
    QCOMPARE(j.start(), std::optional<int>(2));
    QVERIFY(!j.window());
    QVERIFY2(j.answerer.seen.join('|').contains("Cannot write the timing file"),
             qPrintable(j.answerer.seen.join('|')));
}

// Both modes, since each has its own diagnostics list.
void TstProgram::diagnosticsListReadableAndGrows_data() {
    QTest::addColumn<QString>("mode");
    QTest::newRow("client") << "--client";
    QTest::newRow("server") << "--server";
}

// At least three whole rows above the list's scroll bar, and more when the window grows.
void TstProgram::diagnosticsListReadableAndGrows() {
    QFETCH(QString, mode);
    Journey j({mode});
    QCOMPARE(j.start(), std::nullopt);
    MainWindow* main = j.window();
    main->show();
    auto* editor = control<QPlainTextEdit>("Script", main);
    auto* list = control<QListWidget>("lstDiagnostics", main);
    QVERIFY(editor && list);
    // Four lines that each give a diagnostic; the long last one makes the list scroll sideways, so
    // a scroll bar takes room.
    editor->setPlainText(QStringLiteral("DEC 5\nDEC 6\nDEC 7\nDEC 8 and a long tail to scroll "
                                        "sideways past the right edge of the list"));
    QTRY_VERIFY(list->count() >= 4);
    QTRY_VERIFY(list->isVisible() && list->viewport()->height() > 0);
    // Integer division counts only whole rows. Example: a 70-pixel viewport with 20-pixel rows
    // gives 3.
    const int rows = list->viewport()->height() / list->sizeHintForRow(0);
    QVERIFY2(rows >= 3, qPrintable(QStringLiteral("%1 rows").arg(rows)));
    // Only the client's list is required to grow with the window.
    if (mode == QLatin1String("--server"))
        return; // its form gives the room it gains to the log
    const int before = list->height();
    // 300 more pixels of height for the client window, which must reach the list.
    main->resize(main->width(), main->height() + 300);
    QTRY_VERIFY2(list->height() > before,
                 qPrintable(QStringLiteral("%1 -> %2").arg(before).arg(list->height())));
}

// Tab types a tab in the script box; Ctrl+Tab leaves it (Ctrl+Shift+Tab back), and Tab
// does once the box is read-only.
void TstProgram::keyboardLeavesTheScriptBox() {
    // Checks that the script box takes Tab as text and still lets the keyboard out of it.
    Journey j({"--client"});
    QCOMPARE(j.start(), std::nullopt);
    MainWindow* main = j.window();
    main->show();
    main->activateWindow();
    // The window must be active for focus changes to happen as for a person.
    QVERIFY(QTest::qWaitForWindowActive(main));
    auto* editor = control<QPlainTextEdit>("Script", main);
    editor->setFocus();
    QTRY_VERIFY(editor->hasFocus());
    // A plain Tab types a tab character and keeps the focus.
    QTest::keyClick(editor, Qt::Key_Tab);
    QCOMPARE(editor->toPlainText(), QStringLiteral("\t"));
    QVERIFY(editor->hasFocus());
    // Ctrl+Tab moves focus on and leaves the text as it was.
    QTest::keyClick(editor, Qt::Key_Tab, Qt::ControlModifier);
    QTRY_VERIFY(!editor->hasFocus());
    QCOMPARE(editor->toPlainText(), QStringLiteral("\t"));
    QWidget* next = QApplication::focusWidget();
    QVERIFY(next && next != editor);
    editor->setFocus();
    // Qt reports Shift+Tab as Backtab, so Ctrl+Shift+Tab is sent as Backtab with both modifiers;
    // it must land somewhere other than where Ctrl+Tab went.
    QTest::keyClick(editor, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    QTRY_VERIFY(!editor->hasFocus());
    QVERIFY(QApplication::focusWidget() != next);
    // Read-only, the box no longer takes Tab as text, and Tab moves focus to the same widget
    // Ctrl+Tab reached.
    editor->setReadOnly(true);
    editor->setFocus();
    QTest::keyClick(editor, Qt::Key_Tab);
    QTRY_COMPARE(QApplication::focusWidget(), next);
}

// The settings window by keyboard: the start it shows, an access key on every choice and
// field, Tab in reading order, Esc as Cancel.
void TstProgram::settingsByKeyboard() {
    // Starts with nothing stored and opens the settings window.
    Journey j({});
    QWidget* window = nullptr;
    openWindow(j, QStringLiteral("mnuSetting"), &window);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(window->objectName(), QStringLiteral("frmSetting"));
    // Nothing stored: the program starts as a client, shown.
    QVERIFY(control<QAbstractButton>("optStartClient", window)->isChecked());
    QVERIFY(control<QAbstractButton>("optStartNormal", window)->isChecked());

    QStringList withoutKey;
    for (QAbstractButton* b : window->findChildren<QAbstractButton*>()) {
        // OK and Cancel are Enter and Esc.
        const QStringList standard = {"cmdOK", "cmdExit", "cmdAssociate"};
        if (!standard.contains(b->objectName()) && QKeySequence::mnemonic(b->text()).isEmpty())
            withoutKey << b->objectName();
    }
    // A line edit is reachable when a label with an access key names it as buddy, or when it is
    // the first line edit in a group box whose title has an access key.
    for (QLineEdit* edit : window->findChildren<QLineEdit*>()) {
        bool reached = false;
        for (QLabel* label : window->findChildren<QLabel*>())
            reached |= label->buddy() == edit && !QKeySequence::mnemonic(label->text()).isEmpty();
        auto* group = qobject_cast<QGroupBox*>(edit->parentWidget());
        if (group && !QKeySequence::mnemonic(group->title()).isEmpty() &&
            group->findChildren<QLineEdit*>().value(0) == edit)
            reached = true;
        if (!reached)
            withoutKey << edit->objectName();
    }
    QVERIFY2(withoutKey.isEmpty(), qPrintable(withoutKey.join(" ")));

    // Tab goes top to bottom, the password and the buttons last.
    QStringList order;
    // Walks the focus chain once round; the cap of 200 ends the walk if the chain never returns to
    // the window.
    for (QWidget* w = window->nextInFocusChain(); w && w != window && order.size() < 200;
         w = w->nextInFocusChain()) {
        // Only widgets Tab can stop on and that would be visible with the window.
        if (w->isVisibleTo(window) && (w->focusPolicy() & Qt::TabFocus))
            order << w->objectName();
    }
    // The order Tab must follow; fields a build leaves out are dropped below from both lists
    // alike.
    const QStringList expected = {"optStartClient",
                                  "optStartServer",
                                  "optStartNormal",
                                  "optStartMinimize",
                                  "txtHidRelayBoard",
                                  "txtGpioChip",
                                  "txtGpioLines",
                                  "optLpt1",
                                  "optLpt2",
                                  "optLpt3",
                                  "optLptAuto",
                                  "chkAutoCheck",
                                  "chkHotkey",
                                  "chkPromptExit",
                                  "txtSafeOutput",
                                  "txtPowerOnOutput",
                                  "chkSafeOnStop",
                                  "chkSafeOnClientLoss",
                                  "txtMqttUrl",
                                  "txtMqttStation",
                                  "txtMqttUser",
                                  "txtMqttPassword",
                                  "txtMqttCaFile",
                                  "txtMqttSafeAfter",
                                  "chkMqttAllowPlain",
                                  "txtPassword",
                                  "cmdAssociate",
                                  "cmdOK",
                                  "cmdExit"};
    // Of a group of choices Tab reaches the chosen one (arrows move within the group).
    auto tabStop = [window](const QString& name) {
        // A radio button is a Tab stop only when it is the checked one of its group, since the
        // arrows move within the group.
        QWidget* c = control<QWidget>(name, window);
        auto* radio = qobject_cast<QRadioButton*>(c);
        return c && c->isVisibleTo(window) && (!radio || radio->isChecked());
    };
    QStringList known;
    // The Tab stops in chain order that are in the expected list.
    for (const QString& name : order) {
        if (expected.contains(name) && tabStop(name))
            known << name;
    }
    // The expected stops that this build shows, in expected order; equal lists mean the chain
    // follows that order.
    QStringList shown; // a build without hidapi or libgpiod leaves its fields out
    for (const QString& name : expected) {
        if (tabStop(name))
            shown << name;
    }
    QVERIFY2(known == shown, qPrintable(known.join(' ') + " | " + shown.join(' ')));

    // Esc: as Cancel, nothing written.
    control<QAbstractButton>("optStartServer", window)->click();
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window,
                    Qt::Key_Escape);
    QTRY_VERIFY(!shownTopLevel(QStringLiteral("frmSetting")));
    // Esc closed the window without writing: the key reads empty.
    QCOMPARE(j.setting(QStringLiteral("Start Server")), QString());
}

// One message per field of the status bar, each whole in its tool tip, the broker's
// state once.
void TstProgram::statusBarFieldsWhole() {
    // Skipped where no broker program is found.
    if (Broker::binary().isEmpty())
        QSKIP("no mosquitto broker here (Debian package mosquitto)");
    Broker broker;
    QVERIFY(broker.start());
    // A server on the test broker as station "bar", with the safe output given as 0.
    Journey j({"--server", "--mqtt", broker.url(), "--station", "bar", "--safe-output", "0"});
    QCOMPARE(j.start(), std::nullopt);
    MainWindow* main = j.window();
    main->show();
    // A narrow width, where fields that shrink would lose part of their text.
    main->resize(700, main->height());
    QLabel* link = nullptr;
    QTRY_VERIFY((link = control<QLabel>("lblBrokerLink", main)));
    // Up to 20 seconds for the broker link to come up.
    QTRY_VERIFY2_WITH_TIMEOUT(link->text().contains("online"), qPrintable(link->text()), 20000);
    // The link's state in its field only, not again where the port line stands.
    const QString message = main->statusBar()->currentMessage();
    // The link's state must not be repeated as the status bar's general message.
    QVERIFY2(message != link->text(), qPrintable(message));
    // Each field needs a tool tip; all but the timing field carry tool tips equal to their text,
    // and each has a frame.
    for (const char* name : {"portBackend", "lblSafeStatus", "lblTimingMode", "lblBrokerLink"}) {
        auto* field = control<QLabel>(name, main);
        QVERIFY2(field, name);
        QVERIFY2(!field->toolTip().isEmpty(), name);
        if (QLatin1String(name) != QLatin1String("lblTimingMode")) // its tip says more
            QCOMPARE(field->toolTip(), field->text());
        QVERIFY2(field->frameShape() != QFrame::NoFrame, name); // set apart from the next
    }
}

// Both modes, each with its own main window.
void TstProgram::accessibleNamesAndRoles_data() {
    QTest::addColumn<QString>("mode");
    QTest::newRow("client") << "--client";
    QTest::newRow("server") << "--server";
}

// What a screen reader reads: a name on every tab stop, the lamp and the remote values by
// their own names, the traces named and described, the settings and help as dialogs.
void TstProgram::accessibleNamesAndRoles() {
    // Fails on any Tab stop without an accessible name, on wrong names for the named controls, or
    // when settings or help is not reported as a dialog.
    QFETCH(QString, mode);
    Journey j({mode});
    QCOMPARE(j.start(), std::nullopt);
    MainWindow* main = j.window();
    main->show();
    // The timing view is opened first so its traces are among what is checked.
    control<QAction>("mnuTimingView", main)->trigger();
    QTRY_VERIFY(control<QWidget>("timingView", main)->isVisible());
    // An interface that cannot be had, or a name of only spaces, gives an empty name and counts as
    // unnamed.
    auto name = [](QWidget* w) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
        return a ? a->text(QAccessible::Name).trimmed() : QString();
    };
    QStringList unnamed;
    // Every visible Tab stop of the main window, listed as object name and class when unnamed.
    for (QWidget* w : main->findChildren<QWidget*>()) {
        if (w->isVisibleTo(main) && (w->focusPolicy() & Qt::TabFocus) && name(w).isEmpty())
            unnamed << w->objectName() + QLatin1Char(':') + w->metaObject()->className();
    }
    QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(' ')));
    QWidget* traces = control<QWidget>("timingView", main);
    QCOMPARE(name(traces), QStringLiteral("Timing traces"));
    QVERIFY(
        !QAccessible::queryAccessibleInterface(traces)->text(QAccessible::Description).isEmpty());
    QCOMPARE(name(control<QWidget>("ConnStatus", main)), QStringLiteral("Connection lamp"));
    // The remote value labels exist in the client alone.
    if (mode == QLatin1String("--client")) {
        QStringList values;
        for (const char* label : {"lblGetinput2", "LblBinary2", "lblRemoteStatusPort"})
            values << name(control<QWidget>(label, main));
        QCOMPARE(values, QStringList({"Remote decimal value", "Remote binary value",
                                      "Remote status value"}));
    }
    // Each of these windows is checked in turn, closed and waited out before the next opens.
    for (const char* item : {"mnuSetting", "mnuHelp"}) {
        control<QAction>(item, main)->trigger();
        QWidget* window = nullptr;
        // The opened window is taken to be the active one that is not the main window.
        QTRY_VERIFY((window = QApplication::activeWindow()) && window != main);
        QCOMPARE(QAccessible::queryAccessibleInterface(window)->role(), QAccessible::Dialog);
        window->close();
        QTRY_VERIFY(QApplication::activeWindow() != window);
    }
}

// auto drives a relay board only when the settings name one; one that is not plugged in
// ends the start with a message saying so, rather than switching nothing on the simulated
// port.
void TstProgram::relayBoardNamedInTheSettings() {
    // Skipped in a build without hidapi, where no relay board can be driven.
    if (!relayboards::supported())
        QSKIP("built without hidapi");
    // The auto back end, which the settings file will point at a relay board.
    Journey j({"--port-backend", "auto"});
    {
        // The store goes out of scope before the start, so the program reads a file that already
        // holds the board name.
        SettingsStore settings(j.path(QStringLiteral("settings.ini")));
        settings.write(QStringLiteral("HidRelayBoard"), QStringLiteral("NOSUCH"));
    }
    // A named board that is not found ends the start with code 2, before any main window, and a
    // box says so.
    QCOMPARE(j.start(), std::optional<int>(2));
    QVERIFY(!j.window());
    QVERIFY2(j.answerer.seen.join('|').contains("No USB relay board"),
             qPrintable(j.answerer.seen.join('|')));
}

// Makes the application object and runs the test functions in order.
QTEST_MAIN(TstProgram)
#include "tst_program.moc"
