/*
 * Builds QCommandLineParser options from the OptionSpecs declarations, parses argument lists
 * against them, and checks the values. parse scans the leading options itself so that a long
 * option written with one dash is reported by its name; only then does it hand the whole list to
 * Qt. addTo, plus the help and version options, must have been put on the parser before parse.
 * After a successful parse, firstProblem runs the per-option checks, and optionOrEnvironment falls
 * back to an environment variable.
 */
#include "base/optionspec.h"

#include <QCommandLineParser>

namespace optionspec {

void addTo(QCommandLineParser& parser, const OptionSpecs& specs) {
    for (const OptionSpec& spec : specs) {
        QCommandLineOption option(spec.name, spec.help, spec.valueName);
        if (spec.hidden)
            option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
}

QString parse(QCommandLineParser& parser, const QStringList& arguments, const OptionSpecs& specs) {
    // The help and version options every parser here has, with their one-letter forms.
    const QStringList builtIn{QStringLiteral("help"), QStringLiteral("help-all"),
                              QStringLiteral("version")};
    // Index 0 is the program name. The scan only looks at the options before the first other
    // argument.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& arg = arguments.at(i);
        // A lone "-" counts as an argument, not an option, and ends the scan like "--".
        if (arg == QLatin1String("--") || !arg.startsWith(QLatin1Char('-')) || arg.size() == 1)
            break; // the options end here
        if (arg.startsWith(QLatin1String("--"))) {
            const QString name = arg.mid(2);
            // For "--out file", the value is skipped so that a value like "-5" is not read as an
            // option. "--out=file" gives the name "out=file", which finds nothing, so nothing is
            // skipped.
            if (const OptionSpec* spec = find(specs, name); spec && spec->takesValue())
                ++i; // its value, which may start with a dash
            continue;
        }
        if (arg.size() == 2)
            continue; // a short option: Qt names it if unknown
        // For "-headless=1" the name is "headless". A known spec or "-help" gets the two-dash
        // hint, and any other multi-letter single-dash argument, grouped short letters included,
        // is reported as unknown.
        const QString name = arg.mid(1).section(QLatin1Char('='), 0, 0);
        if (find(specs, name) || builtIn.contains(name))
            return QStringLiteral("Unknown option '%1': long options take two dashes (--%2).")
                .arg(arg, name);
        return QStringLiteral("Unknown option '%1'.").arg(arg);
    }
    // Qt parses only after the leading options passed the scan, and its own error text is returned
    // unchanged.
    if (!parser.parse(arguments))
        return parser.errorText();
    return QString();
}

QString versionText(const QString& program) {
    return program + QLatin1Char(' ') + QLatin1String(VELUMOR_VERSION) + QLatin1Char('\n') +
           QLatin1String("Copyright (C) 2026 Velumor developers") + QLatin1Char('\n');
}

// Linear search that returns the first spec with the name. The pointer stays valid only while
// specs is not changed.
const OptionSpec* find(const OptionSpecs& specs, const QString& name) {
    for (const OptionSpec& spec : specs) {
        if (spec.name == name)
            return &spec;
    }
    return nullptr;
}

QString firstProblem(const QCommandLineParser& parser, const OptionSpecs& specs) {
    for (const OptionSpec& spec : specs) {
        // Flags, unchecked options and options not given are skipped. Checks run in declaration
        // order, so the earliest declared failure is the one reported.
        if (!spec.check || !spec.takesValue() || !parser.isSet(spec.name))
            continue;
        const QString problem = spec.check(parser.value(spec.name));
        if (!problem.isEmpty())
            return problem;
    }
    return QString();
}

QString optionOrEnvironment(const QCommandLineParser& parser, const OptionSpec& spec) {
    const QString given = parser.value(spec.name);
    // An explicitly empty value ("--x=") also falls back to the environment, because it cannot be
    // told apart from an absent option here.
    if (!given.isEmpty() || spec.environment.isEmpty())
        return given;
    return qEnvironmentVariable(qPrintable(spec.environment));
}

} // namespace optionspec
