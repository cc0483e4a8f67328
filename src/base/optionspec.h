#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <utility>
#include <vector>

class QCommandLineParser;

// One command-line option as the layer that uses it declares it, once. The parser, the
// help text, velumor's pre-parse before any application object, the output watchdog's
// command line and the checks are all derived from these declarations.
struct OptionSpec {
    OptionSpec(QString name_, QString valueName_, QString environment_, QString settingsKey_,
               QString help_, std::function<QString(const QString&)> check_ = {},
               bool hidden_ = false, QString fileKind_ = QString(), bool streamOk_ = false)
        : name(std::move(name_)), valueName(std::move(valueName_)),
          environment(std::move(environment_)), settingsKey(std::move(settingsKey_)),
          help(std::move(help_)), check(std::move(check_)), hidden(hidden_),
          fileKind(std::move(fileKind_)), streamOk(streamOk_) {}

    QString name;        // without "--"
    QString valueName;   // "" : a flag
    QString environment; // read when the option is not given ("" : none)
    QString settingsKey; // read when neither is given ("" : none)
    QString help;
    // "" when the value is good, else the sentence saying why (exit code 2). Empty: any value.
    std::function<QString(const QString& value)> check;
    bool hidden = false; // not in --help
    // The value names a file of this kind ("settings file"; "" : not a file), which tools
    // that check paths before they start look at; streamOk: a pipe or terminal will do.
    QString fileKind;
    bool streamOk = false;

    bool takesValue() const { return !valueName.isEmpty(); }
};
using OptionSpecs = std::vector<OptionSpec>;

namespace optionspec {

void addTo(QCommandLineParser& parser, const OptionSpecs& specs);
// Parses arguments (arguments[0]: the program) on parser, which holds specs and the help
// and version options; options come before the first other argument. "" when it parses,
// else the sentence for the usage error. A long option written with one dash ("-headless")
// is named as written: Qt would read it as short options ("Unknown options: e, a, d, ...").
QString parse(QCommandLineParser& parser, const QStringList& arguments, const OptionSpecs& specs);
// "<program> <version>" and the copyright line, for --version.
QString versionText(const QString& program);
const OptionSpec* find(const OptionSpecs& specs, const QString& name);
// The first failed check among the options set on parser ("" when all pass).
QString firstProblem(const QCommandLineParser& parser, const OptionSpecs& specs);
// The option, else its environment variable.
QString optionOrEnvironment(const QCommandLineParser& parser, const OptionSpec& spec);

} // namespace optionspec
