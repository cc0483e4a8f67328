// velumor-port: the port backends of velumor on the command line, for shell scripts,
// for playing the inputs of the simulated port, and for checking a real port.

#include "app/options.h"
#include "app/portdoctor.h"
#include "base/realtime.h"
#include "base/settingsstore.h"
#include "base/tcpendpoint.h"
#include "hw/backendoptions.h"
#include "hw/pins.h"
#include "hw/port.h"
#include "hw/sim/simbackend.h"
#include "io/portaddress.h"
#include "io/valuetext.h"
#include "portcommands.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <cstdio>
#include <optional>

namespace {

// The exit code for every error this tool reports, whether it comes from the command line, the
// options or the port; fail() always returns it.
constexpr int kUsageError = 2;

// Results go to standard output, one line each, so a shell script can read them; errors and
// warnings go through fail() to standard error.
void say(const QString& line) {
    std::fprintf(stdout, "%s\n", qPrintable(line));
}

// Returns the exit code so callers can write return fail(...); where the text is only a warning
// (the auto choice, backend or settings problems) the return value is dropped.
int fail(const QString& text) {
    std::fprintf(stderr, "velumor-port: %s\n", qPrintable(text));
    return kUsageError;
}

// A checked command line: nothing touches the port before all of it is known good.
struct Command {
    QString name;
    // Set only for read and write; stays 0 for the other commands.
    quint16 address = 0;
    // Set only for write.
    quint8 value = 0;
    // Empty when sim-ports is given no address.
    QList<quint16> ports; // sim-ports
};

// One row per command: argCount is the exact number of arguments after the name, or kAnyCount for
// any number of them, each one a port address.
struct Syntax {
    const char* name;
    const char* args; // for the usage line
    int argCount;
};
constexpr int kAnyCount = -1;
const Syntax kCommands[] = {
    {"read", " ADDR", 1},
    {"write", " ADDR VALUE", 2},
    {"backend", "", 0},
    {"pins", "", 0},
    {"sim-ports", " [ADDR...]", kAnyCount},
    {"doctor", "", 0},
};

// Looks the first argument up in kCommands, then checks the count and parses the address and
// value; any failure fills *error and returns nullopt, so main never acts on half a command.
// Example: "write 0x378 129" gives address 888 and value 129.
std::optional<Command> parseCommand(const QStringList& args, QString* error) {
    const QString name = args.value(0);
    const Syntax* syntax = nullptr;
    // There is no break, but the names in the table are unique, so at most one row matches.
    for (const Syntax& s : kCommands) {
        if (name == QLatin1String(s.name))
            syntax = &s;
    }
    // An empty list gives an empty name, which matches no row, so it lands here and reads "no
    // command given".
    if (!syntax) {
        *error =
            (args.isEmpty() ? QStringLiteral("no command given")
                            : QStringLiteral("unknown command \"%1\"").arg(name)) +
            QStringLiteral("; use read, write, backend, pins, sim-ports or doctor (see --help).");
        return std::nullopt;
    }
    Command c;
    c.name = name;
    // Every argument after the name must be an address; the first bad one rejects the whole
    // command.
    if (syntax->argCount == kAnyCount) {
        for (const QString& arg : args.mid(1)) {
            const auto address = portaddress::parseUserAddress(arg);
            if (!address) {
                *error = QStringLiteral("bad port address \"%1\"; give the data register as "
                                        "0x378, 378h, &H378 or 888.")
                             .arg(arg);
                return std::nullopt;
            }
            c.ports << *address;
        }
        return c;
    }
    // The count includes the command name itself, hence the + 1: read needs exactly two arguments.
    if (args.size() != syntax->argCount + 1) {
        *error = QStringLiteral("usage: velumor-port [options] %1%2")
                     .arg(name, QLatin1String(syntax->args));
        return std::nullopt;
    }
    // For read and write the address is always args[1].
    if (syntax->argCount >= 1) {
        const auto address = portaddress::parseUserAddress(args[1]);
        if (!address) {
            *error = QStringLiteral("bad address \"%1\"; give 0..65535 as 0x378, 378h, &H378 "
                                    "or 888.")
                         .arg(args[1]);
            return std::nullopt;
        }
        c.address = *address;
    }
    if (syntax->argCount == 2) {
        const auto value = portaddress::parseUserValue(args[2]);
        if (!value) {
            *error =
                QStringLiteral("bad value \"%1\"; give 0..255 in decimal or as 0x81.").arg(args[2]);
            return std::nullopt;
        }
        c.value = *value;
    }
    return c;
}

// Formats each base as upper-case hex with an h suffix, so 888 becomes 378h; an empty list reads
// "none".
QString portList(const QList<quint16>& bases) {
    QStringList names;
    for (quint16 base : bases)
        names << QString::number(base, 16).toUpper() + QLatin1Char('h');
    return names.isEmpty() ? QStringLiteral("none") : names.join(QLatin1Char(' '));
}

// Options this run does not use are checked all the same: a typo is said now, not later.
// The checks and the files to look at come from the options' declarations.
bool checkOptions(const QCommandLineParser& parser, const CommonOptions& common, QString* error) {
    *error = optionspec::firstProblem(parser, options::common());
    // applyTcpPort runs only when firstProblem found nothing, because of the short-circuit.
    if (!error->isEmpty() || !options::applyTcpPort(common, error))
        return false;
    for (const OptionSpec& spec : options::common()) {
        const QString path = parser.value(spec.name);
        // Only options declared with a fileKind name a file, and unset ones are skipped.
        if (spec.fileKind.isEmpty() || path.isEmpty())
            continue;
        // The port log may be a pipe or a terminal (/dev/stderr).
        const QFileInfo info(path);
        // A folder is always refused; a device, pipe or socket only when the option does not allow
        // streams; a path that does not exist yet passes, since the file can still be made.
        if (info.isDir() || (!spec.streamOk && info.exists() && !info.isFile())) {
            *error = QStringLiteral("--%1 %2 is %3, not a %4.")
                         .arg(spec.name, path,
                              info.isDir() ? QStringLiteral("a folder")
                                           : QStringLiteral("a device, pipe or socket"),
                              spec.fileKind);
            return false;
        }
        // The file itself may be missing, but its folder must exist: /tmp/new/log fails when
        // /tmp/new does not.
        if (!info.absoluteDir().exists()) {
            *error = QStringLiteral("--%1 %2: the folder of the %3, %4, does not exist.")
                         .arg(spec.name, path, spec.fileKind, info.absolutePath());
            return false;
        }
    }
    return true;
}

// The data byte and the five inputs of the port the client window would select.
void showPins(Port& port, const CommonOptions& common) {
    SettingsStore settings(common.settingsFile);
    // Settings problems are printed at once on stderr; they do not change the exit code.
    QObject::connect(&settings, &SettingsStore::problemFound, &settings,
                     [](const QString& text) { fail(text); });
    // Chooses the data and status register pair the same way the client window would, from the
    // saved settings and the port.
    const PortAddressPair pair = portaddress::selectPortAddress(
        settings, port, portaddress::Probe::StatusRegisters, nullptr);
    // The pair holds its addresses as text, so each is parsed back to a number before the read.
    const quint8 data = port.readRegister(*portaddress::fromText(pair.data));
    const quint8 status = port.readRegister(*portaddress::fromText(pair.status));
    say(QStringLiteral("port %1 / %2").arg(pair.data, pair.status));
    // Only the simulation lists its port bases.
    if (port.isSimulated())
        say(QStringLiteral("ports %1").arg(portList(port.portBases())));
    // Each register is shown in decimal and then as the binary text from toBinaryText.
    say(QStringLiteral("data %1 %2").arg(data).arg(toBinaryText(QString::number(data))));
    say(QStringLiteral("status %1 %2").arg(status).arg(toBinaryText(QString::number(status))));
    // pins::groundedIn decides each input pin from the status byte alone; grounded reads as
    // active.
    for (int pin : pins::kInputPins) {
        const bool grounded = pins::groundedIn(status, pin);
        say(QStringLiteral("pin %1 %2")
                .arg(pin)
                .arg(grounded ? QStringLiteral("grounded (active)") : QStringLiteral("open")));
    }
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velumor-port"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VELUMOR_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(portcommands::description());
    parser.addHelpOption();
    parser.addVersionOption();
    // The options declared here come from options::common(), the same list that checkOptions
    // walks.
    optionspec::addTo(parser, options::common());
    parser.addPositionalArgument(QStringLiteral("command"), portcommands::synopsis(),
                                 QStringLiteral("command [args...]"));
    // Options first: from the command on every argument is the command's, so that a
    // negative value reads as a bad value and not as an option.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    // optionspec::parse returns a problem text, which is empty when the line parsed.
    if (const QString problem =
            optionspec::parse(parser, QCoreApplication::arguments(), options::common());
        !problem.isEmpty())
        return fail(problem);
    // Checked before the command, so --version works without one.
    if (parser.isSet(QStringLiteral("version"))) {
        std::fputs(qPrintable(optionspec::versionText(QStringLiteral("velumor-port"))), stdout);
        return 0;
    }
    // Also before the command; process() prints the help and ends the program here.
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all")))
        parser.process(app); // Qt's help (and --help-all's), exit code 0

    QString error;
    // The command is checked before the options and before any port is opened.
    const auto command = parseCommand(parser.positionalArguments(), &error);
    if (!command)
        return fail(error);

    const CommonOptions common = options::readCommon(parser);
    if (!checkOptions(parser, common, &error))
        return fail(error);
    // doctor returns from inside this branch, so the code below runs only for the other commands.
    if (command->name == QLatin1String("doctor")) {
        // Never opens the port: a claim could wait for another program.
        PortDoctor::Options doctorOptions;
        doctorOptions.survey.tcpPort = TcpEndpoint::defaultPort();
        const PortOptions portOptions = options::portOptions(common);
        doctorOptions.simStateFile = portOptions.simStateFile;
        doctorOptions.gpioChip = portOptions.gpioChip;
        doctorOptions.relayBoardNamed = portOptions.hidrelayBoard;
        doctorOptions.ftdiBoardNamed = portOptions.ftdiBoard;
        doctorOptions.serialRelay = portOptions.serialRelay;
        // A serial relay channel count that does not parse falls back to 8.
        doctorOptions.serialRelayChannels =
            backendoptions::serialRelayChannels(portOptions.serialRelayChannels).value_or(8);
        doctorOptions.timing = realtime::probe();
        const PortDoctor doctor(doctorOptions);
        say(doctor.report());
        // The exit code is the doctor's own, not kUsageError.
        return doctor.exitCode();
    }
    // A null backend is a failure; a backend together with a non-empty error is only a warning,
    // given just below.
    auto backend = openPortBackend(options::portOptions(common), &error);
    if (!backend)
        return fail(error);
    if (!error.isEmpty())
        fail(error); // auto chose the simulation; say why the real port was not used
    // From here the Port owns the backend.
    Port port(std::move(backend));
    // No event loop here: what the backend meets is said at once, on stderr.
    port.backend().setProblemHandler([](const QString& text) { fail(text); });
    // The trace file is opened before any register is read or written, and if it cannot be opened
    // the run ends first.
    if (!common.portLog.isEmpty() && !port.setTraceFile(common.portLog, &error))
        return fail(error);

    // The final else is pins: doctor has already returned, and parseCommand admits no other name.
    if (command->name == QLatin1String("read")) {
        say(QString::number(port.readRegister(command->address)));
    } else if (command->name == QLatin1String("write")) {
        port.writeRegister(command->address, command->value);
    } else if (command->name == QLatin1String("sim-ports")) {
        // Only the simulated backend can change its port bases; the cast is null for any other.
        auto* sim = dynamic_cast<SimBackend*>(&port.backend());
        if (!sim)
            return fail(QStringLiteral("sim-ports changes the simulated port only; this is %1.")
                            .arg(port.backendName()));
        // The bases change only when addresses were given; with none the current ones are shown as
        // they are.
        if (parser.positionalArguments().size() > 1 && !sim->setPortBases(command->ports, &error))
            return fail(error);
        say(QStringLiteral("ports %1").arg(portList(sim->portBases())));
    } else if (command->name == QLatin1String("backend")) {
        say(QStringLiteral("%1: %2").arg(port.backendName(), port.backendDescription()));
    } else {
        showPins(port, common);
    }
    // Checked last, so the command has already run and printed; a trace problem still ends in
    // kUsageError.
    if (!port.traceProblem().isEmpty())
        return fail(port.traceProblem()); // the port was written; its record was not
    return 0;
}
