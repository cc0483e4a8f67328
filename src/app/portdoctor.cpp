/*
 * Diagnoses whether and why the program can drive a real port. From a portsurvey Survey and the
 * caller's Options, judge() builds a Context and runs each check of kChecks in turn, and each
 * check appends DoctorFinding lines (ok, note or problem) to the same list. It also works out
 * whether backend auto would open the parallel ports. It then puts a verdict before every check's
 * finding and adds a note on the simulated port's state file at the end. report() turns each
 * finding into one line.
 */
#include "app/portdoctor.h"

#include "hw/devicenode.h"
#include "hw/sim/simbackend.h"

#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <cstring>

namespace {

using Kind = DoctorFinding::Kind;
using portsurvey::Device;
using portsurvey::Survey;

// The options the checks need, resolved once in judge(): names are trimmed, and the board lists
// stay empty when their support is not built. serialRelayChannels is always overwritten from the
// options.
struct Context {
    QString simStateFile;
    QString inUse;
    bool holdsPorts = false;
    bool serving = false;
    QList<relayboards::Board> relayBoards;
    bool relayBoardsSupported = false;
    QString relayBoardNamed;
    QString gpioChip;
    QList<gpiochips::Chip> gpioChips;
    std::optional<TimingMode> timing;
    QList<ftdiboards::Board> ftdiBoards;
    bool ftdiSupported = false;
    QString ftdiBoardNamed;
    QString root;
    QString serialRelay;
    int serialRelayChannels = 8;
};

// Uppercase hexadecimal without leading zeros, followed by "h": 0x378 gives "378h", and 0x3bc
// gives "3BCh".
QString hex(quint16 address) {
    return QString::number(address, 16).toUpper() + QLatin1Char('h');
}

// The C library's text for an errno value, decoded with the local encoding.
QString errorText(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

// Paths are shown with the platform's separators.
QString shown(const QString& path) {
    return QDir::toNativeSeparators(path);
}

// "/dev/parport0 (378h)".
QString named(const Device& d) {
    return d.base ? QStringLiteral("%1 (%2)").arg(shown(d.path), hex(*d.base)) : shown(d.path);
}

// When the user name is unknown, "$USER" keeps the printed commands usable in a shell.
QString userName(const Survey& s) {
    return s.userName.isEmpty() ? QStringLiteral("$USER") : s.userName;
}

// A node, a base address and a clean open. Holders are not considered here, so a port that opens
// but is held still counts as usable.
bool usableDevice(const Device& d) {
    return d.node && d.base && d.openError == 0;
}

// What auto does: it opens every device that has an address, or none; a port another
// program holds is not waited for.
bool autoOpensPorts(const Survey& s, bool holdsPorts) {
    // Devices without a node or a base address are ignored. One refused device, or one held by
    // another program (a holder counts only when holdsPorts is false), makes the answer false at
    // once. For example, if parport0 opens but parport1 gets EACCES, the answer is false, and with
    // no addressed device it is also false.
    bool any = false;
    for (const Device& d : s.devices) {
        if (!d.node || !d.base)
            continue;
        if (d.openError != 0 || (!d.holder.isEmpty() && !holdsPorts))
            return false;
        any = true;
    }
    return any;
}

// "lp" and any holder starting with "ppdev" get an explanation; any other holder is named as a
// driver.
QString holderText(const QString& holder) {
    if (holder == QLatin1String("lp"))
        return QStringLiteral("the printer driver lp (it is printing)");
    if (holder.startsWith(QLatin1String("ppdev")))
        return QStringLiteral("a program that opened the port through ppdev (a running velumor "
                              "perhaps)");
    return QStringLiteral("the driver %1").arg(holder);
}

void checkUser(const Survey& s, const Context& c, DoctorFindings& out) {
    if (!c.inUse.isEmpty())
        out << DoctorFinding{Kind::Note, QStringLiteral("This window drives: %1.").arg(c.inUse)};
    // uid 0 means root, whose rights hide the permission problems the later checks would show for
    // a normal user.
    if (s.uid == 0)
        out << DoctorFinding{Kind::Note,
                             QStringLiteral("You run this as root: a normal user may be refused "
                                            "what works here. Ask again as that user.")};
}

void checkModules(const Survey& s, const Context&, DoctorFindings& out) {
    // Each known port as "parport0 at 378h", or just "parport0" when the kernel gives no base
    // address.
    QStringList known;
    for (const Device& d : s.devices)
        known << QStringLiteral("parport%1").arg(d.number) +
                     (d.base ? QStringLiteral(" at %1").arg(hex(*d.base)) : QString());
    const QString keep = QStringLiteral("(to load them at every start, list them in /etc/modules)");
    // With no device known, the check tells apart "driver not loaded" from "loaded but found
    // nothing" and stops, since checking for ppdev means nothing without a port.
    if (s.devices.isEmpty()) {
        if (!s.hasModule(QStringLiteral("parport_pc"))) {
            out << DoctorFinding{Kind::Problem,
                                 QStringLiteral("The kernel's parallel port driver parport_pc "
                                                "is not loaded, so no parallel port is known. If "
                                                "this PC has one (on the board or a PCI/PCIe "
                                                "card), load the drivers: sudo modprobe -a "
                                                "parport_pc ppdev %1.")
                                     .arg(keep)};
        } else {
            out << DoctorFinding{Kind::Problem,
                                 QStringLiteral("parport_pc is loaded but found no parallel "
                                                "port: check that the port is enabled in the "
                                                "firmware (BIOS) set-up, or that the PCI/PCIe "
                                                "card sits well.")};
        }
        return;
    }
    // Ports are known but no /dev/parportN nodes exist without ppdev, so this is a problem and the
    // Ok finding is skipped.
    if (!s.hasModule(QStringLiteral("ppdev"))) {
        out << DoctorFinding{Kind::Problem,
                             QStringLiteral("The kernel knows %1, but ppdev is not loaded, so "
                                            "there is no /dev/parportN to open: sudo modprobe "
                                            "ppdev %2.")
                                 .arg(known.join(QStringLiteral(", ")), keep)};
        return;
    }
    out << DoctorFinding{Kind::Ok, QStringLiteral("The kernel knows %1; parport_pc and ppdev "
                                                  "are loaded.")
                                       .arg(known.join(QStringLiteral(", ")))};
}

void checkDevices(const Survey& s, const Context& c, DoctorFindings& out) {
    // Devices without a node get no finding here.
    for (const Device& d : s.devices) {
        if (!d.node)
            continue;
        if (!d.base) {
            out << DoctorFinding{Kind::Problem,
                                 QStringLiteral("The kernel tells no base address for %1 "
                                                "(/proc/sys/dev/parport/parport%2/base-addr), "
                                                "so it cannot be given an address.")
                                     .arg(shown(d.path))
                                     .arg(d.number)};
            continue;
        }
        // The status register is the base address plus one: 378h gives 379h. The quint16 cast
        // keeps the sum in the register address type.
        const QString registers = QStringLiteral("data register %1, status register %2")
                                      .arg(hex(*d.base), hex(quint16(*d.base + 1)));
        if (d.openError == 0) {
            out << DoctorFinding{Kind::Ok, QStringLiteral("%1 is the parallel port at %2 (%3), "
                                                          "and you can open it.")
                                               .arg(shown(d.path), hex(*d.base), registers)};
        } else if (d.openError == EACCES || d.openError == EPERM) {
            const QString group = d.groupName;
            // 0060 is octal for the group's read and write bits, and both are needed. With mode
            // 0640 the group can only read, so the root-only text applies.
            const bool groupMayUse = (d.mode & 0060) == 0060;
            // When the group cannot use the node, or it is root's or unnamed, joining it would not
            // help, so the udev rule is advised.
            if (!groupMayUse || group.isEmpty() || group == QLatin1String("root")) {
                // The mode is printed as four octal digits padded with zeros, for example 0600.
                out << DoctorFinding{
                    Kind::Problem,
                    QStringLiteral("You may not open %1: it belongs to %2 with mode %3, so only "
                                   "root may use it (no udev rule gave it to group lp). Give it "
                                   "to group lp: echo 'KERNEL==\"parport[0-9]*\", GROUP=\"lp\", "
                                   "MODE=\"0660\"' | sudo tee /etc/udev/rules.d/60-parport.rules "
                                   "&& sudo udevadm trigger, and join group lp (sudo usermod -aG "
                                   "lp %4, then log out and in again).")
                        .arg(named(d), group.isEmpty() ? QStringLiteral("group %1").arg(d.groupGid)
                                                       : QStringLiteral("group ") + group)
                        .arg(d.mode, 4, 8, QLatin1Char('0'))
                        .arg(userName(s))};
            } else if (s.memberOfInFile.contains(group) && !s.groupNames.contains(group)) {
                // The user is listed as a member in the group file, but this process lacks the
                // group, so the membership came after the login began.
                out << DoctorFinding{Kind::Problem,
                                     QStringLiteral("You may not open %1 yet: you were added to "
                                                    "its group %2, but this login started "
                                                    "before. Log out and in again (or start a "
                                                    "shell with the group: newgrp %2).")
                                         .arg(named(d), group)};
            } else {
                out << DoctorFinding{Kind::Problem,
                                     QStringLiteral("You may not open %1: it belongs to group %2 "
                                                    "and you are not a member. Join it: sudo "
                                                    "usermod -aG %2 %3, then log out and in "
                                                    "again (the new group counts from a new "
                                                    "login on).")
                                         .arg(named(d), group, userName(s))};
            }
        } else {
            // Other open errors are shown with their system text.
            out << DoctorFinding{
                Kind::Problem,
                QStringLiteral("%1 cannot be opened: %2.").arg(named(d), errorText(d.openError))};
        }
        // A holder is reported even when the open worked, so one device can get two findings. It
        // is a note when the caller says this program holds ports, and a problem otherwise.
        if (!d.holder.isEmpty() && c.holdsPorts)
            out << DoctorFinding{Kind::Note, QStringLiteral("parport%1 is held now by %2 (this "
                                                            "program, or one started from it).")
                                                 .arg(d.number)
                                                 .arg(holderText(d.holder))};
        else if (!d.holder.isEmpty())
            out << DoctorFinding{Kind::Problem,
                                 QStringLiteral("parport%1 is held now by %2: until it lets go, "
                                                "velumor cannot use the port (backend auto runs "
                                                "on the simulated port then).")
                                     .arg(d.number)
                                     .arg(holderText(d.holder))};
    }
}

void checkPrinterDriver(const Survey& s, const Context&, DoctorFindings& out) {
    // With the lp module unloaded, nothing is said.
    if (!s.hasModule(QStringLiteral("lp")))
        return;
    QStringList ports;
    for (const Device& d : s.devices) {
        // The ports whose attached drivers include lp.
        if (d.attached.contains(QLatin1String("lp")))
            ports << QStringLiteral("parport%1").arg(d.number);
    }
    const QString rid = QStringLiteral("If a program waits for the port or cannot claim it, "
                                       "unload lp: sudo rmmod lp (and keep it from loading: "
                                       "echo 'blacklist lp' | sudo tee "
                                       "/etc/modprobe.d/velumor-no-lp.conf).");
    // Either way this is a note: lp only gets in the way while it prints.
    if (ports.isEmpty())
        out << DoctorFinding{Kind::Note,
                             QStringLiteral("The printer driver lp is loaded but holds no "
                                            "parallel port. %1")
                                 .arg(rid)};
    else
        out << DoctorFinding{Kind::Note,
                             QStringLiteral("The printer driver lp is loaded and attached to %1: "
                                            "it takes the port whenever it prints. %2")
                                 .arg(ports.join(QStringLiteral(", ")), rid)};
}

void checkUsbPrinters(const Survey& s, const Context&, DoctorFindings& out) {
    // One note per USB printer adapter found.
    for (const QString& path : s.usbPrinters)
        out << DoctorFinding{Kind::Note,
                             QStringLiteral("%1 is a USB printer adapter, not a parallel port: it "
                                            "only passes whole bytes on to a printer and cannot "
                                            "switch or read single pins, so velumor cannot use "
                                            "it.")
                                 .arg(shown(path))};
}

void checkDirect(const Survey& s, const Context&, DoctorFindings& out) {
    // Negative means the direct backend is not built, 0 means ioperm succeeded, and anything else
    // is an errno value.
    const int err = s.iopermError;
    QString text;
    // Only a successful ioperm becomes Ok; every other outcome stays a note, since the direct
    // backend is used only when named.
    Kind kind = Kind::Note;
    if (err < 0) {
        text = QStringLiteral("The direct backend (raw port I/O) is not built for this platform.");
    } else if (err == 0) {
        kind = Kind::Ok;
        // Success is credited to root when uid is 0, and to CAP_SYS_RAWIO otherwise.
        text = QStringLiteral("The direct backend could work here: this process may use port I/O "
                              "(ioperm)%1. It is used only when named (--port-backend direct); "
                              "prefer ppdev.")
                   .arg(s.uid == 0 ? QStringLiteral(" as root")
                                   : QStringLiteral(" with CAP_SYS_RAWIO"));
    } else if (err == ENOSYS) {
        text = QStringLiteral("This kernel offers no port I/O (ioperm: %1), so the direct backend "
                              "cannot work here.")
                   .arg(errorText(err));
    } else if (err == EPERM || err == EACCES) {
        text = QStringLiteral("The direct backend would need root or the CAP_SYS_RAWIO capability "
                              "(ioperm: %1); prefer ppdev.")
                   .arg(errorText(err));
    } else {
        text =
            QStringLiteral("The direct backend cannot work here (ioperm: %1).").arg(errorText(err));
    }
    out << DoctorFinding{kind, text};
}

void checkListening(const Survey& s, const Context& c, DoctorFindings& out) {
    const quint16 port = s.tcpPort;
    // Port 0 lets the system pick a free port, so neither a taken port nor a privilege check
    // applies.
    if (port == 0) {
        out << DoctorFinding{Kind::Ok,
                             QStringLiteral("In server mode velumor listens on any free TCP port "
                                            "(port 0 was chosen).")};
        return;
    }
    // While serving, the taken port is this program's own listener.
    if (s.tcpPortTaken && c.serving) {
        out << DoctorFinding{Kind::Ok, QStringLiteral("This program listens on TCP port %1 "
                                                      "(server mode).")
                                           .arg(port)};
        return;
    }
    // There is no return here: a taken port is reported, and the privilege check below still adds
    // its finding.
    if (s.tcpPortTaken)
        out << DoctorFinding{Kind::Problem,
                             QStringLiteral("Another program listens on TCP port %1 already (a "
                                            "velumor server perhaps): stop it, or start both ends "
                                            "with another port (--tcp-port).")
                                 .arg(port)};
    // For example, the default port 692 with unprivilegedPortStart 1024 is privileged, so
    // listening needs root or the net-bind capability.
    const bool privileged = port < s.unprivilegedPortStart;
    if (!privileged || s.uid == 0 || s.capNetBind) {
        out << DoctorFinding{Kind::Ok, QStringLiteral("You may listen on TCP port %1 (server "
                                                      "mode).")
                                           .arg(port)};
        return;
    }
    out << DoctorFinding{Kind::Problem,
                         QStringLiteral("You may not listen on TCP port %1 (server mode): ports "
                                        "below %2 need a privilege. Either start both ends with "
                                        "another port (velumor --tcp-port 6920, or "
                                        "VELUMOR_TCP_PORT=6920), or allow the program once: sudo "
                                        "setcap cap_net_bind_service=+ep \"$(command -v "
                                        "velumor)\".")
                             .arg(port)
                             .arg(s.unprivilegedPortStart)};
}

// USB relay boards: each one with its serial and whether this user may open its node.
void checkRelayBoards(const Survey&, const Context& c, DoctorFindings& out) {
    // Said only where a board is plugged in or named: most machines have none.
    if (!c.relayBoardsSupported) {
        // Without hidapi, the lack is reported only when the options name a board.
        if (!c.relayBoardNamed.isEmpty())
            out << DoctorFinding{Kind::Problem,
                                 QStringLiteral("This velumor is built without hidapi: it cannot "
                                                "drive the USB relay board your options name.")};
        return;
    }
    if (c.relayBoards.isEmpty()) {
        if (!c.relayBoardNamed.isEmpty())
            out << DoctorFinding{Kind::Problem,
                                 QStringLiteral("Your options name the USB relay board \"%1\", "
                                                "and no USB relay board (USB id 16c0:05df, "
                                                "\"USBRelayN\") is plugged in.")
                                     .arg(c.relayBoardNamed)};
        return;
    }
    bool namedFound = false;
    for (const relayboards::Board& b : c.relayBoards) {
        // A board counts as the named one by its path or by its serial.
        const bool named = !c.relayBoardNamed.isEmpty() &&
                           (b.path == c.relayBoardNamed || b.serial == c.relayBoardNamed);
        namedFound = namedFound || named;
        // For example "(1 relay)" or "(8 relays)": the "s" is added unless the count is exactly
        // one.
        const QString board = QStringLiteral("USB relay board %1 (%2 relay%3) at %4 (%5)")
                                  .arg(b.product)
                                  .arg(b.relays)
                                  .arg(b.relays == 1 ? QString() : QStringLiteral("s"))
                                  .arg(shown(b.path), relayboards::accessText(b));
        // A board that cannot be opened gives no serial; it gets the permission fix and no Ok
        // finding.
        if (b.openError != 0) {
            out << DoctorFinding{
                Kind::Problem,
                QStringLiteral("%1: you may not open it (%2), so its serial is "
                               "unknown. %3")
                    .arg(board, errorText(b.openError), relayboards::permissionFix())};
            continue;
        }
        // An unknown serial shows as "?" in the suggested command.
        const QString serial = b.serial.isEmpty() ? QStringLiteral("?") : b.serial;
        out << DoctorFinding{
            Kind::Ok,
            QStringLiteral("%1, serial %2: usable%3 (--port-backend hidrelay "
                           "--hidrelay-board %2).")
                .arg(board, serial,
                     named ? QStringLiteral(", and the one your options name") : QString())};
    }
    // Said after the loop, once every plugged-in board has been compared with the name.
    if (!c.relayBoardNamed.isEmpty() && !namedFound)
        out << DoctorFinding{Kind::Problem,
                             QStringLiteral("Your options name the USB relay board \"%1\", and "
                                            "no board plugged in has that serial or path.")
                                 .arg(c.relayBoardNamed)};
}

QString gpioLineText(int offset, const GpioLines::Info& line) {
    // For example, offset 4 named "LED", an output, unheld, gives: 4 "LED" output free. An empty
    // consumer shows as "?".
    QString text = QString::number(offset);
    if (!line.name.isEmpty())
        text += QStringLiteral(" \"%1\"").arg(line.name);
    text += line.output ? QStringLiteral(" output") : QStringLiteral(" input");
    if (line.activeLow)
        text += QStringLiteral(" active-low");
    text += line.used ? QStringLiteral(" used by \"%1\"")
                            .arg(line.consumer.isEmpty() ? QStringLiteral("?") : line.consumer)
                      : QStringLiteral(" free");
    return text;
}

// The GPIO chips with their lines and who holds them; the configured chip judged.
void checkGpio(const Survey& s, const Context& c, DoctorFindings& out) {
    // Whether a chip is named for the gpio backend decides if missing chips are a problem or just
    // a note.
    const bool wanted = !c.gpioChip.isEmpty();
    if (c.gpioChips.isEmpty()) {
        out << DoctorFinding{wanted ? Kind::Problem : Kind::Note,
                             QStringLiteral("No GPIO chip (/dev/gpiochipN) here: the gpio "
                                            "backend has nothing to drive.")};
        return;
    }
    bool found = false;
    for (const gpiochips::Chip& chip : c.gpioChips) {
        // A chip matches by name, path or label, and the label is compared only when the chip has
        // one.
        const bool named = c.gpioChip == chip.name || c.gpioChip == chip.path ||
                           (!chip.label.isEmpty() && c.gpioChip == chip.label);
        found = found || named;
        // An unopenable chip is a problem only when it is the named one. A refusal gets the group
        // and udev advice, and other errors get their system text.
        if (chip.openError != 0) {
            const bool refused = chip.openError == EACCES || chip.openError == EPERM;
            out << DoctorFinding{
                named ? Kind::Problem : Kind::Note,
                refused ? QStringLiteral("You may not open the GPIO chip %1. Join the group "
                                         "that owns it: sudo usermod -aG gpio %2, then log out "
                                         "and in again (where no group owns it, a udev rule "
                                         "gives it one: SUBSYSTEM==\"gpio\", "
                                         "KERNEL==\"gpiochip*\", GROUP=\"gpio\", "
                                         "MODE=\"0660\").")
                              .arg(shown(chip.path), userName(s))
                        : QStringLiteral("The GPIO chip %1 does not open: %2.")
                              .arg(shown(chip.path), errorText(chip.openError))};
            continue;
        }
        QStringList lines;
        // A line's offset is its index in chip.lines.
        for (int i = 0; i < chip.lines.size(); ++i)
            lines << gpioLineText(i, chip.lines[i]);
        out << DoctorFinding{
            named ? Kind::Ok : Kind::Note,
            QStringLiteral("GPIO chip %1 (%2, %3), %4 lines%5: %6.")
                .arg(chip.name, chip.label.isEmpty() ? QStringLiteral("no label") : chip.label,
                     shown(chip.path))
                .arg(chip.lines.size())
                .arg(named ? QStringLiteral(", the gpio backend's chip") : QString(),
                     lines.join(QStringLiteral("; ")))};
    }
    // A named chip that matched none of the listed chips.
    if (wanted && !found)
        out << DoctorFinding{Kind::Problem,
                             QStringLiteral("The GPIO chip \"%1\" named for the gpio backend is "
                                            "not here (give a name, path or label of one above).")
                                 .arg(c.gpioChip)};
}

// The FTDI boards, who holds each, and whether the one named can be driven.
void checkFtdiBoards(const Survey&, const Context& c, DoctorFindings& out) {
    const QString& named = c.ftdiBoardNamed;
    // Without libftdi1, the lack is reported only when a board is named.
    if (!c.ftdiSupported) {
        if (!named.isEmpty())
            out << DoctorFinding{Kind::Problem,
                                 QStringLiteral("This velumor is built without libftdi1: it "
                                                "cannot drive the FTDI board your options "
                                                "name.")};
        return;
    }
    if (c.ftdiBoards.isEmpty()) {
        if (!named.isEmpty())
            out << DoctorFinding{Kind::Problem,
                                 QStringLiteral("Your options name the FTDI board \"%1\", and "
                                                "no FTDI board (USB id 0403:6001, 6010, 6011, "
                                                "6014, 6015) is plugged in.")
                                     .arg(named)};
        return;
    }
    bool namedFound = false;
    for (const ftdiboards::Board& b : c.ftdiBoards) {
        // The board decides by itself whether it answers to the name.
        const bool chosen = !named.isEmpty() && b.matches(named);
        namedFound = namedFound || chosen;
        QString board =
            QStringLiteral("FTDI board %1 (%2, %3)").arg(b.name(), shown(b.node), b.access.text());
        // When a kernel driver is bound, it is named, along with its tty when there is one.
        if (!b.driver.isEmpty())
            board += QStringLiteral(", driven by the kernel's %1%2")
                         .arg(b.driver,
                              b.tty.isEmpty() ? QString() : QStringLiteral(" as %1").arg(b.tty));
        // Only refusals are reported here; other open errors go on to the holders check.
        if (b.access.openError == EACCES || b.access.openError == EPERM) {
            out << DoctorFinding{chosen ? Kind::Problem : Kind::Note,
                                 QStringLiteral("%1: you may not open it. %2")
                                     .arg(board, ftdiboards::permissionFix())};
            continue;
        }
        QStringList held;
        // Holders of the USB node and of the kernel's tty are listed together; any holder blocks
        // the board.
        if (!b.nodeHolders.isEmpty())
            held << devicenode::holdersText(b.nodeHolders);
        if (!b.ttyHolders.isEmpty())
            held << QStringLiteral("%1 through %2")
                        .arg(devicenode::holdersText(b.ttyHolders), b.tty);
        if (!held.isEmpty()) {
            out << DoctorFinding{
                chosen ? Kind::Problem : Kind::Note,
                QStringLiteral("%1: in use by %2.").arg(board, held.join(QStringLiteral(", ")))};
            continue;
        }
        // The serial is suggested when there is one, and the bus path otherwise.
        const QString id = b.serial.isEmpty() ? b.busPath : b.serial;
        out << DoctorFinding{
            Kind::Ok,
            QStringLiteral("%1: usable%2 (--port-backend ftdi --ftdi-board %3; velumor takes the "
                           "kernel's serial driver off the chip while it drives it).")
                .arg(board, chosen ? QStringLiteral(", and the one your options name") : QString(),
                     id)};
    }
    if (!named.isEmpty() && !namedFound)
        out << DoctorFinding{Kind::Problem,
                             QStringLiteral("Your options name the FTDI board \"%1\", and no "
                                            "board plugged in has that serial, description or "
                                            "bus path.")
                                 .arg(named)};
}

// The serial relay module's tty; without one named, the serial ports it could be.
void checkSerialRelay(const Survey& s, const Context& c, DoctorFindings& out) {
    // With no tty named, the ttyUSB* and ttyACM* nodes under c.root + "/dev" are offered as
    // candidates. QDir::System is needed because device nodes are not regular files.
    if (c.serialRelay.isEmpty()) {
        const QDir dev(c.root + QStringLiteral("/dev"));
        const QStringList ttys =
            dev.entryList({QStringLiteral("ttyUSB*"), QStringLiteral("ttyACM*")}, QDir::System);
        if (!ttys.isEmpty())
            out << DoctorFinding{Kind::Note,
                                 QStringLiteral("Serial ports that may be a serial relay "
                                                "module: %1 (--port-backend serialrelay "
                                                "--serial-relay /dev/TTY).")
                                     .arg(ttys.join(QStringLiteral(", ")))};
        return;
    }
    const QString& path = c.serialRelay;
    const devicenode::Access a = devicenode::access(path);
    // A missing node ends the check with a problem.
    if (!a.exists) {
        out << DoctorFinding{Kind::Problem,
                             QStringLiteral("The serial relay module's tty %1 is not there: "
                                            "plugged in?")
                                 .arg(shown(path))};
        return;
    }
    // A refusal gets the group advice for this node and user.
    if (a.openError == EACCES || a.openError == EPERM) {
        out << DoctorFinding{
            Kind::Problem,
            QStringLiteral("You may not open the serial relay module's tty %1 (%2). ")
                    .arg(shown(path), a.text()) +
                devicenode::joinGroupFix(a, userName(s))};
        return;
    }
    // The holders of the tty, looked up under the same root.
    const QString who = devicenode::holdersText(devicenode::holders(path, c.root));
    // An open error other than a refusal, or a known holder, means the tty is in use. It is a note
    // when the holder is unknown or this window itself drives the path, and a problem otherwise.
    if (a.openError != 0 || !who.isEmpty()) {
        out << DoctorFinding{
            who.isEmpty() || c.inUse.contains(path) ? Kind::Note : Kind::Problem,
            QStringLiteral("The serial relay module's tty %1 (%2) is in use by %3.")
                .arg(shown(path), a.text(),
                     who.isEmpty()
                         ? QStringLiteral("another program (%1)").arg(errorText(a.openError))
                         : who)};
        return;
    }
    // Only a node that exists, opens and has no holder reaches the Ok finding.
    out << DoctorFinding{Kind::Ok,
                         QStringLiteral("Serial relay module at %1 (%2): usable, %3 channels at "
                                        "9600 baud. It cannot be read back: velumor shows the "
                                        "relays as it wrote them.")
                             .arg(shown(path), a.text())
                             .arg(c.serialRelayChannels)};
}

// Whether a script's waits stay on time while other programs keep the processors busy.
void checkTiming(const Survey&, const Context& c, DoctorFindings& out) {
    // Without timing information, this check adds nothing.
    if (!c.timing)
        return;
    if (c.timing->realTime) {
        out << DoctorFinding{Kind::Ok, QStringLiteral("%1: a script's waits stay on time under "
                                                      "load.")
                                           .arg(c.timing->statusText())};
        return;
    }
    out << DoctorFinding{Kind::Note,
                         QStringLiteral("%1: a script's waits may end late while other programs "
                                        "keep the processors busy. To permit real-time: "
                                        "\"@velumor - rtprio 10\" in "
                                        "/etc/security/limits.conf (then log in again), "
                                        "LimitRTPRIO=10 in a systemd unit, or the desktop's "
                                        "rtkit.")
                             .arg(c.timing->statusText())};
}

// Each check adds its findings; a new subject is one more function in this list.
using Check = void (*)(const Survey&, const Context&, DoctorFindings&);
// The report lists the checks' findings in this order, after the verdict.
const Check kChecks[] = {checkUser,        checkModules,    checkDevices,     checkPrinterDriver,
                         checkUsbPrinters, checkDirect,     checkListening,   checkRelayBoards,
                         checkGpio,        checkFtdiBoards, checkSerialRelay, checkTiming};

} // namespace

QString DoctorFinding::line() const {
    // The tag is chosen by the kind's underlying value, so Kind's enumerators must stay in the
    // order ok, note, problem. The result looks like "problem: text".
    static const char* const tags[] = {"ok", "note", "problem"};
    return QStringLiteral("%1: %2").arg(QLatin1String(tags[int(kind)]), text);
}

PortDoctor::PortDoctor(const Options& options) {
    // This constructor surveys the machine now; the other takes a survey that was already made.
    judge(portsurvey::survey(options.survey), options);
}

PortDoctor::PortDoctor(const portsurvey::Survey& survey, const Options& options) {
    judge(survey, options);
}

void PortDoctor::judge(const Survey& survey, const Options& options) {
    Context c;
    // With no state file given, the simulated backend's default is described.
    c.simStateFile =
        options.simStateFile.isEmpty() ? SimBackend::defaultStateFile() : options.simStateFile;
    c.inUse = options.inUse;
    c.holdsPorts = options.holdsPorts;
    c.serving = options.serving;
    c.relayBoardsSupported = options.relayBoardsSupported;
    // Boards are listed only when support is built; a list in the options is used instead of
    // searching.
    if (c.relayBoardsSupported)
        c.relayBoards = options.relayBoards ? *options.relayBoards : relayboards::find();
    c.relayBoardNamed = options.relayBoardNamed;
    c.timing = options.timing;
    c.gpioChip = options.gpioChip.trimmed();
    c.root = options.survey.root;
    c.ftdiSupported = options.ftdiSupported;
    if (c.ftdiSupported)
        c.ftdiBoards = options.ftdiBoards ? *options.ftdiBoards : ftdiboards::find(c.root);
    c.ftdiBoardNamed = options.ftdiBoardNamed.trimmed();
    c.serialRelay = options.serialRelay.trimmed();
    c.serialRelayChannels = options.serialRelayChannels;
    // A chip-listing callback takes precedence. Without it and without gpiod, the list stays empty
    // and checkGpio reports no chip.
    if (options.gpioChips)
        c.gpioChips = options.gpioChips();
#ifdef VELUMOR_HAVE_GPIOD
    else
        c.gpioChips = gpiochips::list(options.survey.root);
#endif
    // m_usable depends only on the survey and holdsPorts, not on the checks' findings.
    m_usable = autoOpensPorts(survey, options.holdsPorts);
    for (Check check : kChecks)
        check(survey, c, m_findings);

    // The verdict first: what the program does with all this.
    QStringList ports;
    // These are the ports that open, whether held or not, so the second verdict can name ports
    // that open while auto still declines.
    for (const Device& d : survey.devices) {
        if (usableDevice(d))
            ports << QStringLiteral("%1 at %2").arg(shown(d.path), hex(*d.base));
    }
    DoctorFinding verdict;
    // For example, parport0 opens but lp holds it and holdsPorts is false: auto declines, ports
    // lists parport0, and the middle verdict applies.
    if (m_usable) {
        verdict = {Kind::Ok, QStringLiteral("A real parallel port is usable: velumor (backend "
                                            "auto) drives %1.")
                                 .arg(ports.join(QStringLiteral(", ")))};
    } else if (!ports.isEmpty()) {
        verdict = {Kind::Problem,
                   QStringLiteral("velumor would run on the simulated port: you can open %1, but "
                                  "backend auto opens every parallel port device or none, and "
                                  "one of them is refused or held (see below).")
                       .arg(ports.join(QStringLiteral(", ")))};
    } else {
        verdict = {Kind::Problem, QStringLiteral("No real parallel port is usable: velumor would "
                                                 "run on the simulated port.")};
    }
    // The verdict is worked out last but shown first.
    m_findings.prepend(verdict);
    // The simulated port note always comes last.
    m_findings << DoctorFinding{
        Kind::Note,
        QStringLiteral("The simulated port (used when no real port is, or with --port-backend "
                       "sim) keeps its registers in %1 (%2).")
            .arg(shown(c.simStateFile), QFileInfo::exists(c.simStateFile)
                                            ? QStringLiteral("it exists")
                                            : QStringLiteral("it is made at first use"))};
}

QString PortDoctor::report() const {
    QStringList out;
    // One line per finding, with no trailing newline.
    for (const DoctorFinding& f : m_findings)
        out << f.line();
    return out.join(QLatin1Char('\n'));
}
