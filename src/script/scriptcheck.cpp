/*
 * Runs the command-line check mode. wanted looks for --check in argv, and run parses the options,
 * picks the server or client rules and reads each file line by line. Every line goes to
 * diagnoseNext with a Flow that carries state from line to line within one file, and each
 * diagnostic is printed as soon as it is found. When a diagnosis needs the number of command lines
 * still to come, a callback opens the file again and counts from the reader's position. The exit
 * code is 2 for bad usage or any unreadable file, otherwise 1 if any diagnostic is an error,
 * otherwise 0.
 */
#include "script/scriptcheck.h"

#include "base/optionspec.h"
#include "script/scriptdiagnostics.h"
#include "script/scriptfile.h"

#include <QCommandLineParser>
#include <QFile>
#include <QTextStream>
#include <cstring>

namespace scriptcheck {

namespace {

// The command lines of the file from byte position on, read a second time from there; -1
// where the file cannot be read twice (a pipe).
int commandsAfter(const QFile& file, const QString& path, qint64 position,
                  scriptdiagnostics::Mode mode) {
    // A sequential device such as a pipe cannot be opened again at a byte position.
    if (file.isSequential())
        return -1;
    // A separate QFile leaves the main reader's position untouched.
    QFile again(path);
    if (!again.open(QIODevice::ReadOnly | QIODevice::Unbuffered) || !again.seek(position))
        return -1;
    ScriptLineReader reader(again);
    int count = 0;
    QString line;
    while (reader.next(&line))
        count += scriptdiagnostics::isCommandLine(line, mode) ? 1 : 0;
    // A failed second read gives -1 rather than a partial count.
    return reader.failed() ? -1 : count;
}

} // namespace

// Scans from argv[1] and stops at "--", so "prog -- --check" is not check mode.
bool wanted(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0)
            return false;
        if (std::strcmp(argv[i], "--check") == 0)
            return true;
    }
    return false;
}

int run(const QStringList& arguments, QTextStream& out, QTextStream& err) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Checks script files and says which lines will not do what they look "
                       "like, as FILE:LINE:COLUMN: severity: message."));
    static const OptionSpecs specs{
        {QStringLiteral("check"), QString(), QString(), QString(),
         QStringLiteral("Check the script files given.")},
        {QStringLiteral("server"), QString(), QString(), QString(),
         QStringLiteral("Use the server window's rules.")},
        {QStringLiteral("client"), QString(), QString(), QString(),
         QStringLiteral("Use the client window's rules (the default).")},
    };
    optionspec::addTo(parser, specs);
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help."));
    parser.addOption(help);
    parser.addPositionalArgument(QStringLiteral("files"), QStringLiteral("Script files (.kmp)."),
                                 QStringLiteral("FILE..."));
    // A parse problem exits with 2 before help is even looked at.
    if (const QString problem = optionspec::parse(parser, arguments, specs); !problem.isEmpty()) {
        err << "velumor: " << problem << "\n";
        err.flush();
        return 2;
    }
    if (parser.isSet(help)) {
        out << parser.helpText();
        out.flush();
        return 0;
    }
    // Setting both options is a usage error; with neither set the client rules apply.
    if (parser.isSet(QStringLiteral("server")) && parser.isSet(QStringLiteral("client"))) {
        err << "velumor: --check takes --server or --client, not both\n";
        err.flush();
        return 2;
    }
    const QStringList files = parser.positionalArguments();
    if (files.isEmpty()) {
        err << "velumor: --check needs at least one script file\n";
        err.flush();
        return 2;
    }
    const auto mode = parser.isSet(QStringLiteral("server")) ? scriptdiagnostics::Mode::Server
                                                             : scriptdiagnostics::Mode::Client;
    // Both flags gather over all files, so an unreadable file does not stop the ones after it.
    bool unreadable = false;
    bool errors = false;
    for (const QString& path : files) {
        QFile file;
        if (const ScriptFileResult opened = openScriptFile(path, file, true); !opened.ok) {
            err << "velumor: " << opened.error << "\n";
            unreadable = true;
            continue;
        }
        // One line at a time, each line's diagnostics as it is read: memory stays bounded
        // by the longest line, and what was found is out before a read that may wait.
        ScriptLineReader reader(file);
        // The lines printed so far go out before a read that may block.
        reader.beforeRead = [&out] { out.flush(); };
        scriptdiagnostics::Flow flow;
        QString line;
        int number = 0;
        while (reader.next(&line)) {
            ++number;
            // Lazy, so the file is only read again when diagnoseNext actually asks.
            const auto more = [&] { return commandsAfter(file, path, reader.position(), mode); };
            const bool onlyLine = number == 1 && reader.lastWasFinal();
            for (const auto& d :
                 scriptdiagnostics::diagnoseNext(line, number, mode, onlyLine, flow, more)) {
                out << scriptdiagnostics::formatDiagnostic(path, d) << "\n";
                // Only Error severity raises the exit code to 1; other severities leave it.
                errors = errors || d.severity == scriptdiagnostics::Severity::Error;
            }
        }
        // Diagnostics printed before the failure are flushed first, so they appear ahead of the
        // read error.
        if (reader.failed()) {
            out.flush();
            err << "velumor: " << unfinishedReadText(path, file) << "\n";
            unreadable = true;
        }
    }
    out.flush();
    err.flush();
    // An unreadable file wins: the exit code is 2 even when errors were also found.
    if (unreadable)
        return 2;
    return errors ? 1 : 0;
}

} // namespace scriptcheck
