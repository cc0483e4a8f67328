// velumor-docgen: the manual pages and bash completions of velumor and velumor-port, written
// from the option declarations the programs parse, so they cannot drift from --help.
//   velumor-docgen OUTDIR   writes velumor.1, velumor-port.1, velumor.bash, velumor-port.bash
//                           and the .kmp type's MIME package (the one the program installs
//                           per user), velumor-kmp.xml

#include "app/configuration.h"
#include "app/options.h"
#include "base/xdgfileassociation.h"
#include "portcommands.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTextStream>
#include <cstdio>

namespace {

// Holds everything manPage needs for one program. options points at an option list owned
// elsewhere, which must outlive the Page.
struct Page {
    QString program;
    QString summary;     // the NAME line after the dash
    QString synopsis;    // after the program name, in roff
    QString description; // plain text, kept as it is laid out
    const OptionSpecs* options;
    QString exitStatus;
};

// Text as roff reads it literally: backslashes escaped, no line taken for a request.
QString roff(const QString& text) {
    // Backslashes become \e before hyphens become \-, so the backslashes added for hyphens are not
    // escaped again. A leading . or ' gets \& so that roff prints the line instead of running it
    // as a request; for example, .hidden becomes \&.hidden.
    QString out = text;
    out.replace(QLatin1Char('\\'), QLatin1String("\\e"));
    out.replace(QLatin1Char('-'), QLatin1String("\\-"));
    QStringList lines = out.split(QLatin1Char('\n'));
    for (QString& line : lines) {
        if (line.startsWith(QLatin1Char('.')) || line.startsWith(QLatin1Char('\'')))
            line.prepend(QLatin1String("\\&"));
    }
    return lines.join(QLatin1Char('\n'));
}

QString optionTitle(const OptionSpec& spec) {
    // The name and value name are escaped first and the font escapes are added around them
    // afterwards, so the font escapes stay live. A name of port-log gives \fB\-\-port\-log\fR.
    QString title = QStringLiteral("\\fB\\-\\-%1\\fR").arg(roff(spec.name));
    if (spec.takesValue())
        title += QStringLiteral(" \\fI%1\\fR").arg(roff(spec.valueName));
    return title;
}

QString manPage(const Page& page) {
    QString out;
    QTextStream s(&out);
    // .TH takes the upper-case program name, section 1, an empty date, the version and the
    // manual's title.
    s << ".TH " << page.program.toUpper() << " 1 \"\" \"" << roff(QStringLiteral(VELUMOR_VERSION))
      << "\" \"Velumor\"\n";
    s << ".SH NAME\n" << roff(page.program) << " \\- " << roff(page.summary) << "\n";
    // The synopsis goes in as it is, because it already holds roff font escapes that roff() would
    // break.
    s << ".SH SYNOPSIS\n.B " << roff(page.program) << "\n" << page.synopsis << "\n";
    // .nf and .fi turn filling off and back on, so the description's own line breaks stay as
    // written.
    s << ".SH DESCRIPTION\n.nf\n" << roff(page.description) << "\n.fi\n";
    s << ".SH OPTIONS\n";
    // Help and version are written by hand with their short forms, ahead of the declared options.
    s << ".TP\n\\fB\\-h\\fR, \\fB\\-\\-help\\fR\nShow the options and exit.\n";
    s << ".TP\n\\fB\\-v\\fR, \\fB\\-\\-version\\fR\nShow the version and exit.\n";
    QStringList environment;
    for (const OptionSpec& spec : *page.options) {
        // Hidden options appear neither in the manual page nor in the completion.
        if (spec.hidden)
            continue;
        s << ".TP\n" << optionTitle(spec) << "\n" << roff(spec.help) << "\n";
        // Each option with an environment variable adds an ENVIRONMENT entry, and the section is
        // written only if at least one option does.
        if (!spec.environment.isEmpty())
            environment << QStringLiteral(".TP\n.B %1\nRead when \\fB\\-\\-%2\\fR is not given.\n")
                               .arg(roff(spec.environment), roff(spec.name));
    }
    if (!environment.isEmpty())
        s << ".SH ENVIRONMENT\n" << environment.join(QString());
    s << ".SH EXIT STATUS\n" << roff(page.exitStatus) << "\n";
    // Each page points at the other: velumor's page to velumor-port, and any other page to
    // velumor.
    s << ".SH SEE ALSO\n"
      << (page.program == QLatin1String("velumor") ? ".BR velumor\\-port (1)\n"
                                                   : ".BR velumor (1)\n")
      << "and /usr/share/doc/velumor/README.md\n";
    return out;
}

// Completion of options (and their file values) for one program; commands, if any, after them.
QString completion(const QString& program, const OptionSpecs& specs, const QStringList& commands) {
    QStringList names{QStringLiteral("--help"), QStringLiteral("--version")};
    QStringList fileOptions;
    QStringList valueOptions;
    for (const OptionSpec& spec : specs) {
        if (spec.hidden)
            continue;
        names << QStringLiteral("--") + spec.name;
        if (!spec.takesValue())
            continue;
        // An option counts as taking a file when it declares a file kind or its value is named
        // file or folder. After such an option bash completes paths; after any other value option
        // it completes nothing.
        const bool file = !spec.fileKind.isEmpty() || spec.valueName == QLatin1String("file") ||
                          spec.valueName == QLatin1String("folder");
        (file ? fileOptions : valueOptions) << QStringLiteral("--") + spec.name;
    }
    // Hyphens become underscores, so velumor-port gets the function _velumor_port.
    const QString function =
        QStringLiteral("_") + QString(program).replace(QLatin1Char('-'), QLatin1Char('_'));
    QString out;
    QTextStream s(&out);
    s << "# bash completion for " << program << " (written from its option declarations)\n";
    s << function << "()\n{\n";
    s << "    local cur prev words cword\n";
    s << "    _init_completion || return\n";
    s << "    case $prev in\n";
    if (!fileOptions.isEmpty())
        s << "        " << fileOptions.join(QLatin1Char('|')) << ")\n"
          << "            _filedir\n            return\n            ;;\n";
    if (!valueOptions.isEmpty())
        s << "        " << valueOptions.join(QLatin1Char('|')) << ")\n"
          << "            return\n            ;;\n";
    s << "    esac\n";
    if (!commands.isEmpty()) {
        // Options come before the command; after it, the command's own arguments.
        s << "    local i\n"
          << "    for ((i = 1; i < cword; i++)); do\n"
          << "        case ${words[i]} in\n"
          << "            " << commands.join(QLatin1Char('|')) << ") return ;;\n"
          << "        esac\n"
          << "    done\n";
    }
    s << "    if [[ $cur == -* ]]; then\n"
      << "        COMPREPLY=($(compgen -W '" << names.join(QLatin1Char(' ')) << "' -- \"$cur\"))\n"
      << "        return\n"
      << "    fi\n";
    // Without commands, a bare word completes to .kmp files; otherwise it completes to the command
    // names.
    if (commands.isEmpty())
        s << "    _filedir kmp\n";
    else
        s << "    COMPREPLY=($(compgen -W '" << commands.join(QLatin1Char(' '))
          << "' -- \"$cur\"))\n";
    // complete is run only when the function definition succeeded.
    s << "} &&\n    complete -F " << function << " " << program << "\n";
    return out;
}

// Creates or truncates the file. A failed open or a short write prints the path to stderr and
// returns false.
bool write(const QDir& dir, const QString& name, const QString& text) {
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(text.toUtf8()) != text.toUtf8().size()) {
        std::fprintf(stderr, "velumor-docgen: cannot write %s\n", qPrintable(file.fileName()));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    // Exactly one argument, the output folder, is accepted, and misuse exits with code 2.
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: velumor-docgen OUTDIR\n");
        return 2;
    }
    const QDir dir(args.at(1));
    // The folder and its parents are made if missing. Failure exits with code 1 and prints no
    // message.
    if (!dir.mkpath(QStringLiteral(".")))
        return 1;

    QCommandLineParser velumorParser;
    // The parser is filled only to read back its application description for the velumor page.
    configuration::describe(velumorParser);
    const Page velumor{
        QStringLiteral("velumor"),
        QStringLiteral("switch loads and read contacts through a parallel port"),
        QStringLiteral("[\\fIoptions\\fR] [\\fIscript.kmp\\fR]"),
        velumorParser.applicationDescription() +
            QStringLiteral(
                "\n\nThe eight data lines D0..D7 (pins 2..9) are outputs, the five status lines\n"
                "(pins 10, 11, 12, 13, 15) inputs; GPIO chips and USB relay boards can stand\n"
                "in for the port, and without any it runs on a simulated port. It runs timed\n"
                "scripts, drives another machine's port over TCP and serves a station on an\n"
                "MQTT broker. With --headless it runs without windows; messages then go to\n"
                "standard error."),
        &options::all(),
        QStringLiteral("0 on success; 1 when a headless script fails or a file cannot be "
                       "written; 2 on bad use; 128+signal when a headless client is "
                       "interrupted.")};
    const Page port{QStringLiteral("velumor-port"),
                    QStringLiteral("read and write the parallel port from the command line"),
                    QStringLiteral("[\\fIoptions\\fR] \\fIcommand\\fR [\\fIargs\\fR...]"),
                    portcommands::description(),
                    &options::common(),
                    QStringLiteral("0 on success; 2 on bad use or when the port cannot be "
                                   "opened; doctor: 0 when a real port is usable, 1 when "
                                   "velumor would run on the simulated port.")};
    // The && chain stops at the first file that cannot be written, so later files are not written,
    // and the program then exits with code 1.
    const bool ok =
        write(dir, QStringLiteral("velumor.1"), manPage(velumor)) &&
        write(dir, QStringLiteral("velumor-port.1"), manPage(port)) &&
        write(dir, QStringLiteral("velumor.bash"),
              completion(QStringLiteral("velumor"), options::all(), {})) &&
        write(
            dir, QStringLiteral("velumor-port.bash"),
            completion(QStringLiteral("velumor-port"), options::common(), portcommands::names())) &&
        write(dir, QStringLiteral("velumor-kmp.xml"), XdgFileAssociation::mimePackage());
    return ok ? 0 : 1;
}
