#include "script/scriptcheck.h"

#include "base/optionspec.h"
#include "script/scriptdiagnostics.h"
#include "script/scriptfile.h"

#include <QCommandLineParser>
#include <QTextStream>
#include <cstring>

namespace scriptcheck {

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
    bool unreadable = false;
    bool errors = false;
    for (const QString& file : files) {
        const ScriptFileResult read = readScriptFile(file);
        if (!read.ok) {
            err << "velumor: " << read.error << "\n";
            unreadable = true;
            continue;
        }
        for (const auto& d : scriptdiagnostics::diagnose(read.text, mode)) {
            out << scriptdiagnostics::formatDiagnostic(file, d) << "\n";
            errors = errors || d.severity == scriptdiagnostics::Severity::Error;
        }
    }
    out.flush();
    err.flush();
    if (unreadable)
        return 2;
    return errors ? 1 : 0;
}

} // namespace scriptcheck
