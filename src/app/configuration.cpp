/*
 * Handles velumor's command line in three steps. describe declares the options on a
 * QCommandLineParser, and check parses the arguments and then tests values and combinations,
 * returning the first message or "". usageProblem runs only that check; parse runs it, reports a
 * problem on stderr, serves version and help, and copies the options into a CommandLine. resolve
 * then merges that CommandLine with the settings store and host name into a Configuration.
 */
#include "app/configuration.h"

#include "base/settingsstore.h"

#include <QCommandLineParser>
#include <cstdio>
#include <cstdlib>

namespace configuration {

namespace {

// The flush makes the message appear before the caller returns nullopt and the program ends.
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
    // The same options::all() list is given to optionspec::parse and firstProblem in check, so
    // what is declared and what is validated come from one list.
    optionspec::addTo(parser, options::all());
    parser.addPositionalArgument(QStringLiteral("script"),
                                 QStringLiteral("A script file (.kmp) to load and run at once. "
                                                "The remaining arguments, joined by spaces, "
                                                "are its path."),
                                 QStringLiteral("[script]"));
    // Options first; everything from the script path on belongs to the path.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
}

namespace {

// Both check and parse use this to set help and version requests apart from a normal run.
bool asksHelpOrVersion(const QCommandLineParser& parser) {
    return parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all")) ||
           parser.isSet(QStringLiteral("version"));
}

// Parses arguments on parser and checks every value and combination: "" when good.
QString check(QCommandLineParser& parser, const QStringList& arguments) {
    // describe runs on the caller's parser, so parse can read the values from that same parser
    // afterwards.
    describe(parser);
    const QString problem = optionspec::parse(parser, arguments, options::all());
    // A parse problem is returned at once, while help or version returns "" and skips every later
    // check, so "--help --server --client" is not refused.
    if (!problem.isEmpty() || asksHelpOrVersion(parser))
        return problem;
    if (const QString bad = optionspec::firstProblem(parser, options::all()); !bad.isEmpty())
        return bad;
    if (parser.isSet(QStringLiteral("server")) && parser.isSet(QStringLiteral("client")))
        return QStringLiteral("--server and --client exclude each other.");
    if (parser.isSet(QStringLiteral("vcd-vector")) && !parser.isSet(QStringLiteral("vcd")))
        return QStringLiteral("--vcd-vector adds to the --vcd file: give --vcd FILE too.");
    return QString();
}

} // namespace

QString usageProblem(const QStringList& arguments) {
    QCommandLineParser parser;
    return check(parser, arguments);
}

// Parse runs check on its own parser, then reads every value from it.
std::optional<CommandLine> parse(const QStringList& arguments) {
    QCommandLineParser parser;
    if (const QString problem = check(parser, arguments); !problem.isEmpty()) {
        fail(problem);
        return std::nullopt;
    }
    // Version is printed here with its own text and ends the process before process() would handle
    // it.
    if (parser.isSet(QStringLiteral("version"))) {
        std::fputs(qPrintable(optionspec::versionText(QStringLiteral("velumor"))), stdout);
        std::exit(0);
    }
    // process() shows the help and exits, so the lines below run only when no help was asked for.
    if (asksHelpOrVersion(parser))
        parser.process(arguments); // Qt's help (and --help-all's), exit code 0
    const bool server = parser.isSet(QStringLiteral("server"));
    const bool client = parser.isSet(QStringLiteral("client"));
    CommandLine c;
    c.common = options::readCommon(parser);
    c.headless = parser.isSet(QStringLiteral("headless"));
    c.setPassword = parser.isSet(QStringLiteral("set-password"));
    // When neither option is set, mode stays empty; check has already refused both at once.
    if (server)
        c.mode = Station::Mode::Server;
    else if (client)
        c.mode = Station::Mode::Client;
    // The positional arguments are joined by single spaces, so the arguments "my" and "run.kmp"
    // become "my run.kmp".
    c.script = parser.positionalArguments().join(QLatin1Char(' '));
    c.listen = parser.value(QStringLiteral("listen")).trimmed();
    c.sourceBlockIpv4 = parser.value(QStringLiteral("source-block-ipv4"));
    c.sourceBlockIpv6 = parser.value(QStringLiteral("source-block-ipv6"));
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
    // A broker whose password cannot be sent is dropped, and brokerError keeps the reason, so the
    // run goes on with no broker link.
    if (c.broker && !fleet::passwordSendable(*c.broker, &c.brokerError))
        c.broker.reset();
    c.start = startup::showStartWindowChoice(settings, given.mode);
    // The last argument, 32 for IPv4 and 64 for IPv6, matches the defaults the Configuration
    // fields start with.
    c.sourceBlockIpv4 = options::sourceBlock(QStringLiteral("source-block-ipv4"),
                                             given.sourceBlockIpv4, settings, 32);
    c.sourceBlockIpv6 = options::sourceBlock(QStringLiteral("source-block-ipv6"),
                                             given.sourceBlockIpv6, settings, 64);
    return c;
}

} // namespace configuration
