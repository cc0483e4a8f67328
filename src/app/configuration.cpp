#include "app/configuration.h"

#include "base/settingsstore.h"

#include <QCommandLineParser>
#include <cstdio>

namespace configuration {

namespace {

void fail(const QString& text) {
    std::fprintf(stderr, "velumor: %s\n", qPrintable(text));
    std::fflush(stderr);
}

} // namespace

void describe(QCommandLineParser& parser) {
    parser.setApplicationDescription(
        QStringLiteral("Switch loads and read contacts through a parallel port."));
    parser.addHelpOption();
    parser.addVersionOption();
    optionspec::addTo(parser, options::all());
    parser.addPositionalArgument(QStringLiteral("script"),
                                 QStringLiteral("A script file (.kmp) to load and run at once. "
                                                "The remaining arguments, joined by spaces, "
                                                "are its path."),
                                 QStringLiteral("[script]"));
    // Options first; everything from the script path on belongs to the path.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
}

std::optional<CommandLine> parse(const QStringList& arguments) {
    QCommandLineParser parser;
    describe(parser);
    parser.process(arguments);
    const QString problem = optionspec::firstProblem(parser, options::all());
    if (!problem.isEmpty()) {
        fail(problem);
        return std::nullopt;
    }
    const bool server = parser.isSet(QStringLiteral("server"));
    const bool client = parser.isSet(QStringLiteral("client"));
    if (server && client) {
        fail(QStringLiteral("--server and --client exclude each other."));
        return std::nullopt;
    }
    if (parser.isSet(QStringLiteral("vcd-vector")) && !parser.isSet(QStringLiteral("vcd"))) {
        fail(QStringLiteral("--vcd-vector adds to the --vcd file: give --vcd FILE too."));
        return std::nullopt;
    }
    CommandLine c;
    c.common = options::readCommon(parser);
    c.headless = parser.isSet(QStringLiteral("headless"));
    c.setPassword = parser.isSet(QStringLiteral("set-password"));
    if (server)
        c.mode = Station::Mode::Server;
    else if (client)
        c.mode = Station::Mode::Client;
    c.script = parser.positionalArguments().join(QLatin1Char(' '));
    c.listen = parser.value(QStringLiteral("listen")).trimmed();
    c.vcd = parser.value(QStringLiteral("vcd"));
    c.vcdVector = parser.isSet(QStringLiteral("vcd-vector"));
    c.safe = safeoutput::readOptions(parser);
    c.fleet = fleet::readOptions(parser);
    return c;
}

Configuration resolve(const CommandLine& given, SettingsStore& settings, const QString& hostName) {
    Configuration c;
    c.given = given;
    c.port = options::portOptions(given.common, &settings);
    c.safe = safeoutput::resolve(settings, given.safe, &c.safeWarning);
    c.broker = fleet::resolve(settings, given.fleet, hostName, &c.brokerError);
    if (c.broker && !fleet::passwordSendable(*c.broker, &c.brokerError))
        c.broker.reset();
    c.start = startup::showStartWindowChoice(settings, given.mode);
    return c;
}

} // namespace configuration
