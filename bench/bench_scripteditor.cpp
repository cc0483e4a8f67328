// The script editor of the client window with a 200,000-line script: loading it, and the
// time from a keystroke to the repainted editor (highlighting, diagnostics of the lines
// touched, the margin, and the byte-exact copy the run holds), beside a bare
// QPlainTextEdit holding the same text. Runs offscreen. One run prints every figure.

#include "app/station.h"
#include "base/notifier.h"
#include "base/settingsstore.h"
#include "base/tray.h"
#include "gui/clientwindow.h"
#include "gui/scriptbinding.h"
#include "gui/scripteditor.h"
#include "hw/port.h"
#include "hw/sim/simbackend.h"
#include "script/scriptdiagnostics.h"
#include "script/scriptinterpreter.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QListWidget>
#include <QLocale>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTextBlock>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Times, on the offscreen platform, how the client window's script editor loads a 200,000-line
// script and how long a keystroke takes to reach a repainted editor, beside a bare QPlainTextEdit
// holding the same text. script builds the text, keystrokes times 60 keys typed at the middle line
// and gives their median and maximum, and row prints one comparison line. main builds a client
// station over a simulated port in a temporary directory. For a clean pattern and a trap pattern
// it then loads, types "x" and Return into both editors, and sets the editor's per-line
// diagnostics beside a whole-script diagnose.
constexpr int kLines = 200000;
constexpr int kKeys = 60;

QString script(const QStringList& pattern) {
    QStringList lines;
    lines.reserve(kLines);
    for (int i = 0; i < kLines; ++i)
        lines << pattern.at(i % pattern.size());
    return lines.join(QStringLiteral("\r\n"));
}

struct Figures {
    double medianMs = 0;
    double maxMs = 0;
};

// Keystrokes in the middle of the text, each followed by a synchronous repaint.
Figures keystrokes(QPlainTextEdit* editor, int key, const QString& text) {
    // The block is looked up again on each call, so the Return run types at the end of block
    // 100000 after the 60 x's.
    QTextCursor cursor(editor->document()->findBlockByNumber(kLines / 2));
    cursor.movePosition(QTextCursor::EndOfBlock);
    editor->setTextCursor(cursor);
    editor->centerCursor();
    // Scrolling and layout from centerCursor run here, before any key is timed.
    QApplication::processEvents();
    std::vector<double> ms;
    for (int i = 0; i < kKeys; ++i) {
        QElapsedTimer timer;
        timer.start();
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
        QApplication::sendEvent(editor, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
        QApplication::sendEvent(editor, &release);
        // repaint paints at once, so painting falls inside the timed span.
        editor->viewport()->repaint();
        ms.push_back(timer.nsecsElapsed() / 1e6);
        // Work the editor defers between keys runs here, outside the timed span.
        QApplication::processEvents(); // what the event loop does between two keys
    }
    std::sort(ms.begin(), ms.end());
    // With 60 sorted times, index 30 is the upper of the two middle values, and back() is the
    // slowest.
    return {ms[ms.size() / 2], ms.back()};
}

void row(const char* name, Figures window, Figures bare) {
    // The floor of 1e-6 keeps a zero bare median from dividing by zero.
    std::printf("%-34s %10.2f %10.2f %10.2f %10.2f %8.1fx\n", name, window.medianMs, window.maxMs,
                bare.medianMs, bare.maxMs, window.medianMs / std::max(bare.medianMs, 1e-6));
}

} // namespace

int main(int argc, char* argv[]) {
    // Set before QApplication exists, because the platform plugin is chosen when it is
    // constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QLocale::setDefault(QLocale::c());

    // The settings file and the simulated port's file live in this directory, which is removed
    // when main returns.
    QTemporaryDir dir;
    SettingsStore settings(dir.filePath(QStringLiteral("settings.ini")));
    QString error;
    auto backend = SimBackend::open(dir.filePath(QStringLiteral("sim-port")), &error);
    if (!backend) {
        std::fprintf(stderr, "simulated port: %s\n", qPrintable(error));
        return 1;
    }
    Port port(std::move(backend));
    ConsoleNotifier notifier;
    notifier.quiet = true;
    AppContext context{port, settings, notifier, QString()};
    Station station(Station::Mode::Client, context);
    NoTray tray;
    ClientWindow window(station, tray);
    window.resize(1000, 800);
    window.show();
    // Both widgets are looked up by object name.
    auto* editor = window.findChild<ScriptEditor*>(QStringLiteral("Script"));
    auto* list = window.findChild<QListWidget*>(QStringLiteral("lstDiagnostics"));

    QPlainTextEdit bare;
    // Same size and no wrapping, so each text line is one painted line in the bare editor.
    bare.resize(editor->size());
    bare.setLineWrapMode(QPlainTextEdit::NoWrap);
    bare.show();

    const QStringList clean{"# running light", "SLEEP 100MS", "DEC 1P", "IF INP 095 085P", "{D3}",
                            "SLEEP 2",         "dec 128p"};
    const QStringList traps{"PAUSE ",   " DEC 5P", "IF INP 95 255P", "SLEEP 5MS",
                            "DEC 300P", "DEC 5",   "SLEPP 5",        "hello world"};

    std::printf("script editor, %d lines; milliseconds\n", kLines);
    std::printf("%-34s %10s %10s %10s %10s %9s\n", "", "window", "(max)", "bare", "(max)", "ratio");
    for (const auto& [name, pattern] :
         {std::pair{"clean", clean}, std::pair{"every line a trap", traps}}) {
        const QString text = script(pattern);
        QElapsedTimer timer;
        timer.start();
        // The window is loaded through the interpreter's script; the timed span covers only what
        // setScript does before it returns.
        station.interpreter().setScript(text);
        const double load = timer.nsecsElapsed() / 1e6;
        timer.restart();
        bare.setPlainText(scriptbinding::toEditorText(text));
        const double bareLoad = timer.nsecsElapsed() / 1e6;
        // Deferred loading work runs here, after both loads are timed and before typing starts.
        QApplication::processEvents();
        std::printf("%-34s %10.1f %10s %10.1f %10s %8.1fx\n",
                    (QByteArray(name) + ": load").constData(), load, "", bareLoad, "",
                    load / std::max(bareLoad, 1e-6));
        row((QByteArray(name) + ": keystroke to repaint").constData(),
            keystrokes(editor, Qt::Key_X, QStringLiteral("x")),
            keystrokes(&bare, Qt::Key_X, QStringLiteral("x")));
        row((QByteArray(name) + ": Return to repaint").constData(),
            keystrokes(editor, Qt::Key_Return, QStringLiteral("\r")),
            keystrokes(&bare, Qt::Key_Return, QStringLiteral("\r")));
        // The list, gathered after typing stops, with the whole-text check beside it.
        timer.restart();
        int found = 0;
        // Gathers the diagnostics stored on each block of the editor's document, which by now
        // includes the typed text.
        for (QTextBlock b = editor->document()->begin(); b.isValid(); b = b.next())
            found += int(ScriptHighlighter::diagnosticsOf(b).size());
        const double gather = timer.nsecsElapsed() / 1e6;
        timer.restart();
        // The whole-script check runs on the interpreter's copy of the script.
        const auto all = scriptdiagnostics::diagnose(station.interpreter().script(),
                                                     scriptdiagnostics::Mode::Client);
        const double check = timer.nsecsElapsed() / 1e6;
        std::printf("%-34s %10.1f %10s %10.1f %10s %8.1fx  (%d / %lld found)\n",
                    (QByteArray(name) + ": list vs --check").constData(), gather, "", check, "",
                    gather / std::max(check, 1e-6), found, static_cast<long long>(all.size()));
        Q_UNUSED(list);
    }
    return 0;
}
