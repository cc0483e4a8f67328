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

const OptionSpec* find(const OptionSpecs& specs, const QString& name) {
    for (const OptionSpec& spec : specs) {
        if (spec.name == name)
            return &spec;
    }
    return nullptr;
}

QString firstProblem(const QCommandLineParser& parser, const OptionSpecs& specs) {
    for (const OptionSpec& spec : specs) {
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
    if (!given.isEmpty() || spec.environment.isEmpty())
        return given;
    return qEnvironmentVariable(qPrintable(spec.environment));
}

} // namespace optionspec
