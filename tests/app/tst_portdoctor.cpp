/*
 * Tests PortDoctor's verdict on a machine's port setup. situation() builds a Survey of an ordinary
 * user with one parallel port at 378h and spoils one thing per case name, which doubles as the
 * data tag; PortDoctor judges that Survey under Options and yields findings, a report of one line
 * per finding tagged "ok: ", "note: " or "problem: ", an exit code and whether a real parallel
 * port is usable. The table tests look for each expected piece on some report line and for each
 * absent piece nowhere. Other tests pass GPIO chips, USB relay boards, FTDI boards, a serial relay
 * tty and a timing mode through Options, and one builds a file tree for the survey to read.
 */
#include "app/portdoctor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <pty.h>
#include <unistd.h>

using portsurvey::Device;
using portsurvey::Survey;

namespace {

// A parallel port device that its group lp (gid 7) may read and write with mode 0660; openError 0
// is a device this user opens, an errno such as EACCES one refused.
Device port(int number, int base, int openError = 0) {
    Device d;
    d.number = number;
    d.path = QStringLiteral("/dev/parport%1").arg(number);
    d.base = quint16(base);
    d.groupName = QStringLiteral("lp");
    d.groupGid = 7;
    d.mode = 0660;
    d.openError = openError;
    return d;
}

// A normal user on a PC with LPT1, everything set up; each situation spoils one thing.
Survey situation(const QString& name) {
    // The base: user alice (uid 1000) in her own group and in lp, the group file agreeing with the
    // login's groups, all three parport modules loaded, port I/O refused with EPERM, and TCP port
    // 692, which the "all good" row reports as needing a privilege.
    Survey s;
    s.uid = 1000;
    s.userName = QStringLiteral("alice");
    s.groups = {1000, 7};
    s.groupNames = {QStringLiteral("alice"), QStringLiteral("lp")};
    s.memberOfInFile = s.groupNames;
    s.modules = QStringList{"parport", "parport_pc", "ppdev"};
    s.devices = {port(0, 0x378)};
    s.iopermError = EPERM;
    s.tcpPort = 692;
    if (name == "all good") {
    } else if (name == "no parport at all") {
        // Nothing loaded, no device, and ioperm failing with ENOSYS, which the report words as
        // "Function not implemented".
        s.modules.clear();
        s.devices.clear();
        s.iopermError = ENOSYS;
    } else if (name == "parport_pc finds no port") {
        // parport_pc is loaded but found nothing, so there is no device to judge.
        s.modules = QStringList{"parport", "parport_pc"};
        s.devices.clear();
    } else if (name == "no ppdev") {
        // Without ppdev the kernel still knows the port, but there is no device node to open
        // (ENOENT).
        s.modules = QStringList{"parport", "parport_pc"};
        s.devices[0].node = false;
        s.devices[0].openError = ENOENT;
    } else if (name == "not in lp") {
        // lp is gone from both the login's groups and the group file, so the advice is to join lp.
        s.groups = {1000};
        s.groupNames = {QStringLiteral("alice")};
        s.memberOfInFile = s.groupNames;
        s.devices[0].openError = EACCES;
    } else if (name == "joined lp, same login") {
        // The group file still lists alice in lp (memberOfInFile keeps the base) while this
        // login's groups lack it: the advice is a new login or newgrp, not usermod.
        s.groups = {1000};
        s.groupNames = {QStringLiteral("alice")};
        s.devices[0].openError = EACCES;
    } else if (name == "root only device") {
        // Owned by root with mode 0600: joining a group cannot help, and the report points to a
        // udev rule instead.
        s.devices[0].groupName = QStringLiteral("root");
        s.devices[0].groupGid = 0;
        s.devices[0].mode = 0600;
        s.devices[0].openError = EACCES;
    } else if (name == "two ports") {
        // Both ports open, and the report lists them in device order: 278h, then 378h.
        s.devices = {port(0, 0x278), port(1, 0x378)};
    } else if (name == "one of two refused") {
        // One refused device is enough: backend auto opens every device or none, so the run would
        // be simulated and the exit is 1.
        s.devices = {port(0, 0x278, EACCES), port(1, 0x378)};
    } else if (name == "no base address") {
        // The base is cleared, not set to zero: the kernel tells no address at all.
        s.devices[0].base.reset();
    } else if (name == "lp loaded") {
        s.modules << QStringLiteral("lp");
        s.devices[0].attached = QStringList{"lp"};
    } else if (name == "held by another program" || name == "held by this program") {
        s.devices[0].holder = QStringLiteral("ppdev0");
        s.devices[0].attached = QStringList{"ppdev0"};
    } else if (name == "held by the printer driver") {
        s.modules << QStringLiteral("lp");
        s.devices[0].holder = QStringLiteral("lp");
        s.devices[0].attached = QStringList{"lp"};
    } else if (name == "usb printer cable") {
        s.modules.clear();
        s.devices.clear();
        s.usbPrinters = {QStringLiteral("/dev/usb/lp0")};
    } else if (name == "root") {
        // As root, ioperm succeeds (0), so the direct backend could work and port 692 may be
        // listened on.
        s.uid = 0;
        s.iopermError = 0;
    } else if (name == "tcp port free for all") {
        // unprivilegedPortStart 0 lets any user bind any port, so no setcap advice is given.
        s.unprivilegedPortStart = 0;
    } else if (name == "tcp port with capability") {
        s.capNetBind = true;
    } else if (name == "tcp port taken") {
        // Root may bind 692, yet another listener has it already: a problem line that leaves the
        // exit code at 0.
        s.uid = 0;
        s.tcpPortTaken = true;
    } else if (name == "tcp port taken by this server") {
        // The same taken port, but findings() sets Options::serving for this tag, so the listener
        // is this program.
        s.tcpPortTaken = true;
    } else if (name == "tcp port 0") {
        // Port 0 asks for any free port, so the report names no number.
        s.tcpPort = 0;
    } else if (name == "direct not built") {
        // An iopermError of -1 gives the "not built" note, which does not mention ioperm.
        s.iopermError = -1;
    } else {
        // A data tag with no case here stops the test at once instead of judging the base survey
        // under a wrong name.
        qFatal("no situation %s", qPrintable(name));
    }
    return s;
}

} // namespace

class TstPortDoctor : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void findings_data();
    void findings();
    void verdictComesFirst();
    void fakeTreeEndToEnd();
    void relayBoards_data();
    void relayBoards();
    void gpioChips_data();
    void gpioChips();
    void timingLine_data();
    void timingLine();
    void ftdiBoards_data();
    void ftdiBoards();
    void serialRelay();
};

void TstPortDoctor::findings_data() {
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("lines"); // each is part of one line of the report
    QTest::addColumn<QStringList>("absent");

    // Used by the "not in lp" row; the usermod command carries the survey's user name.
    const QString group = "problem: You may not open /dev/parport0 (378h): it belongs to group lp "
                          "and you are not a member. Join it: sudo usermod -aG lp alice, then log "
                          "out and in again";
    // Exit 0 despite the TCP problem line: the exit code follows the parallel port verdict alone.
    QTest::newRow("all good") << 0
                              << QStringList{"ok: A real parallel port is usable: velumor (backend "
                                             "auto) drives /dev/parport0 at 378h.",
                                             "ok: The kernel knows parport0 at 378h; parport_pc "
                                             "and ppdev are loaded.",
                                             "ok: /dev/parport0 is the parallel port at 378h "
                                             "(data register 378h, status register 379h), and "
                                             "you can open it.",
                                             "note: The direct backend would need root or the "
                                             "CAP_SYS_RAWIO capability",
                                             "problem: You may not listen on TCP port 692 (server "
                                             "mode): ports below 1024 need a privilege."}
                              << QStringList{"printer driver", "USB", "You run this as root"};
    // With nothing loaded the verdict is the simulated port, whose state file the report takes
    // from Options::simStateFile.
    QTest::newRow("no parport at all")
        << 1
        << QStringList{"problem: No real parallel port is usable: velumor would run on the "
                       "simulated port.",
                       "note: The simulated port (used when no real port is, or with "
                       "--port-backend sim) keeps its registers in /tmp/doctor-sim (it is made "
                       "at first use).",
                       "problem: The kernel's parallel port driver parport_pc is not loaded",
                       "sudo modprobe -a parport_pc ppdev",
                       "note: This kernel offers no port I/O (ioperm: Function not "
                       "implemented), so the direct backend cannot work here."}
        << QStringList{"/dev/parport0"};
    QTest::newRow("parport_pc finds no port")
        << 1 << QStringList{"problem: parport_pc is loaded but found no parallel port"}
        << QStringList{"modprobe"};
    QTest::newRow("no ppdev") << 1
                              << QStringList{"problem: The kernel knows parport0 at 378h, but "
                                             "ppdev is not loaded, so there is no /dev/parportN "
                                             "to open: sudo modprobe ppdev"}
                              << QStringList{"can open", "usermod"};
    QTest::newRow("not in lp") << 1 << QStringList{group, "(the new group counts from a new login"}
                               << QStringList{"can open"};
    QTest::newRow("joined lp, same login")
        << 1
        << QStringList{"problem: You may not open /dev/parport0 (378h) yet: you were added to its "
                       "group lp, but this login started before. Log out and in again (or start "
                       "a shell with the group: newgrp lp)."}
        << QStringList{"usermod -aG lp alice, then"};
    QTest::newRow("root only device")
        << 1
        << QStringList{"problem: You may not open /dev/parport0 (378h): it belongs to group root "
                       "with mode 0600, so only root may use it",
                       "/etc/udev/rules.d/60-parport.rules"}
        << QStringList{};
    QTest::newRow("two ports")
        << 0
        << QStringList{"ok: A real parallel port is usable: velumor (backend auto) drives "
                       "/dev/parport0 at 278h, /dev/parport1 at 378h.",
                       "ok: The kernel knows parport0 at 278h, parport1 at 378h;",
                       "ok: /dev/parport0 is the parallel port at 278h (data register 278h, "
                       "status register 279h)",
                       "ok: /dev/parport1 is the parallel port at 378h"}
        << QStringList{};
    // Half usable still fails: the report says backend auto opens every device or none.
    QTest::newRow("one of two refused")
        << 1
        << QStringList{"problem: velumor would run on the simulated port: you can open "
                       "/dev/parport1 at 378h, but backend auto opens every parallel port device "
                       "or none",
                       "problem: You may not open /dev/parport0 (278h): it belongs to group lp"}
        << QStringList{};
    QTest::newRow("no base address")
        << 1 << QStringList{"problem: The kernel tells no base address for /dev/parport0"}
        << QStringList{"can open"};
    QTest::newRow("lp loaded") << 0
                               << QStringList{"note: The printer driver lp is loaded and attached "
                                              "to parport0: it takes the port whenever it prints.",
                                              "sudo rmmod lp"}
                               << QStringList{};
    // Held by another ppdev user, the port cannot be used now, so backend auto would fall back to
    // the simulated port and the exit is 1.
    QTest::newRow("held by another program")
        << 1
        << QStringList{"problem: velumor would run on the simulated port: you can open "
                       "/dev/parport0 at 378h, but backend auto opens every parallel port device "
                       "or none, and one of them is refused or held",
                       "problem: parport0 is held now by a program that opened the port through "
                       "ppdev (a running velumor perhaps): until it lets go, velumor cannot use "
                       "the port (backend auto runs on the simulated port then)."}
        << QStringList{};
    // The same survey as the row above, but the holder is this program, so the port counts as
    // usable and the hold is only a note.
    QTest::newRow("held by this program")
        << 0
        << QStringList{"ok: A real parallel port is usable",
                       "note: parport0 is held now by a program that opened the port through "
                       "ppdev (a running velumor perhaps) (this program, or one started from it)."}
        << QStringList{};
    QTest::newRow("held by the printer driver")
        << 1
        << QStringList{"problem: parport0 is held now by the printer driver lp (it is printing)"}
        << QStringList{};
    // A USB printer cable is no parallel port, so no real port is usable and the exit is 1.
    QTest::newRow("usb printer cable")
        << 1
        << QStringList{"note: /dev/usb/lp0 is a USB printer adapter, not a parallel port: it only "
                       "passes whole bytes on to a printer and cannot switch or read single pins"}
        << QStringList{};
    QTest::newRow("root") << 0
                          << QStringList{"note: You run this as root",
                                         "ok: The direct backend could work here: this process "
                                         "may use port I/O (ioperm) as root.",
                                         "ok: You may listen on TCP port 692 (server mode)."}
                          << QStringList{};
    QTest::newRow("tcp port free for all")
        << 0 << QStringList{"ok: You may listen on TCP port 692 (server mode)."}
        << QStringList{"setcap"};
    QTest::newRow("tcp port with capability")
        << 0 << QStringList{"ok: You may listen on TCP port 692"} << QStringList{"setcap"};
    // A problem line with exit 0, since the TCP port does not enter the parallel port verdict.
    QTest::newRow("tcp port taken")
        << 0 << QStringList{"problem: Another program listens on TCP port 692 already"}
        << QStringList{};
    QTest::newRow("tcp port taken by this server")
        << 0 << QStringList{"ok: This program listens on TCP port 692 (server mode)."}
        << QStringList{"Another program", "may not listen"};
    QTest::newRow("tcp port 0") << 0
                                << QStringList{"ok: In server mode velumor listens on any free "
                                               "TCP port"}
                                << QStringList{"692"};
    QTest::newRow("direct not built")
        << 0 << QStringList{"note: The direct backend (raw port I/O) is not built"}
        << QStringList{"ioperm"};
}

void TstPortDoctor::findings() {
    QFETCH(int, exitCode);
    QFETCH(QStringList, lines);
    QFETCH(QStringList, absent);
    PortDoctor::Options options;
    options.simStateFile = QStringLiteral("/tmp/doctor-sim");
    // The data tag picks the situation; these two tags also set the options that change how the
    // same survey is judged.
    options.holdsPorts = QByteArray(QTest::currentDataTag()) == "held by this program";
    options.serving = QByteArray(QTest::currentDataTag()) == "tcp port taken by this server";
    options.relayBoards = QList<relayboards::Board>{}; // whatever this machine has
    const PortDoctor doctor(situation(QString::fromUtf8(QTest::currentDataTag())), options);
    const QString report = doctor.report();
    QCOMPARE(doctor.exitCode(), exitCode);
    // In every row a real port is usable exactly when the exit code is 0.
    QCOMPARE(doctor.realPortUsable(), exitCode == 0);
    // Split into lines so each expected piece must lie within one report line, and so each line's
    // tag can be checked below.
    const QStringList reportLines = report.split('\n');
    for (const QString& part : lines) {
        bool found = false;
        for (const QString& line : reportLines)
            found = found || line.contains(part);
        QVERIFY2(found, qPrintable(QStringLiteral("missing \"%1\" in:\n%2").arg(part, report)));
    }
    for (const QString& part : absent)
        QVERIFY2(!report.contains(part),
                 qPrintable(QStringLiteral("unexpected \"%1\" in:\n%2").arg(part, report)));
    // One finding a line, each tagged.
    for (const QString& line : reportLines)
        QVERIFY2(line.startsWith("ok: ") || line.startsWith("note: ") ||
                     line.startsWith("problem: "),
                 qPrintable(line));
}

namespace {
// A chip the user may not open (openError set) has no label and no lines; an open one gets
// lineCount default lines, which the report shows as "input free".
gpiochips::Chip gpioChip(int number, const QString& label, int lineCount, int openError = 0) {
    gpiochips::Chip c;
    c.name = QStringLiteral("gpiochip%1").arg(number);
    c.path = QStringLiteral("/dev/") + c.name;
    c.label = openError ? QString() : label;
    c.openError = openError;
    if (!openError) {
        for (int i = 0; i < lineCount; ++i)
            c.lines << GpioLines::Info{};
    }
    return c;
}
} // namespace

void TstPortDoctor::gpioChips_data() {
    QTest::addColumn<QString>("named"); // the gpio backend's chip, "" for none
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("absent");
    QTest::newRow("no chip, none named")
        << "" << QStringList{"note: No GPIO chip (/dev/gpiochipN) here"} << QStringList{"ok: GPIO"};
    QTest::newRow("chips listed with lines and consumers")
        << ""
        << QStringList{"note: GPIO chip gpiochip0 (mcp2221_gpio, /dev/gpiochip0), 4 lines: "
                       "0 \"GP0\" output used by \"velumor\"; 1 input free; 2 output "
                       "active-low used by \"gpioset\"; 3 input free.",
                       "note: GPIO chip gpiochip1 (pinctrl, /dev/gpiochip1), 2 lines"}
        << QStringList{"problem: You may not open the GPIO chip", "is not here"};
    QTest::newRow("the named chip, by label")
        << "mcp2221_gpio"
        << QStringList{"ok: GPIO chip gpiochip0 (mcp2221_gpio, /dev/gpiochip0), 4 lines, the gpio "
                       "backend's chip: 0"}
        << QStringList{"problem: The GPIO chip"};
    QTest::newRow("the named chip, by path")
        << "/dev/gpiochip1" << QStringList{"ok: GPIO chip gpiochip1 (pinctrl"}
        << QStringList{"is not here"};
    // gpiochip7 matches none of the three chips by name, label or path.
    QTest::newRow("named chip not here")
        << "gpiochip7"
        << QStringList{"problem: The GPIO chip \"gpiochip7\" named for the gpio backend is not "
                       "here"}
        << QStringList{"ok: GPIO"};
    // gpiochip2 is the refused chip, so naming it gives join-the-group advice rather than "is not
    // here".
    QTest::newRow("named chip refused")
        << "gpiochip2"
        << QStringList{"problem: You may not open the GPIO chip /dev/gpiochip2. Join the group "
                       "that owns it: sudo usermod -aG gpio alice, then log out and in again"}
        << QStringList{"is not here"};
}

// The chips with their lines; the one the gpio backend is set to judged.
void TstPortDoctor::gpioChips() {
    QFETCH(QString, named);
    QFETCH(QStringList, lines);
    QFETCH(QStringList, absent);
    // The one row whose function gives no chips is told by its tag.
    const bool none = QByteArray(QTest::currentDataTag()).startsWith("no chip");
    PortDoctor::Options options;
    options.simStateFile = QStringLiteral("/tmp/doctor-sim");
    options.gpioChip = named;
    // Options takes the chips as a function returning them; this one gives gpiochip0 labelled
    // mcp2221_gpio with 4 lines, gpiochip1 labelled pinctrl with 2, and gpiochip2 refused with
    // EACCES.
    options.gpioChips = [none] {
        if (none)
            return QList<gpiochips::Chip>{};
        gpiochips::Chip mcp = gpioChip(0, "mcp2221_gpio", 4);
        mcp.lines[0] = {QStringLiteral("GP0"), QStringLiteral("velumor"), true, true, false};
        mcp.lines[2] = {QString(), QStringLiteral("gpioset"), true, true, true};
        return QList<gpiochips::Chip>{mcp, gpioChip(1, "pinctrl", 2),
                                      gpioChip(2, QString(), 0, EACCES)};
    };
    const QString report = PortDoctor(situation("all good"), options).report();
    for (const QString& part : lines)
        QVERIFY2(report.contains(part),
                 qPrintable(QStringLiteral("missing \"%1\" in:\n%2").arg(part, report)));
    for (const QString& part : absent)
        QVERIFY2(!report.contains(part),
                 qPrintable(QStringLiteral("unexpected \"%1\" in:\n%2").arg(part, report)));
}

void TstPortDoctor::timingLine_data() {
    QTest::addColumn<bool>("given");
    QTest::addColumn<bool>("realTime");
    QTest::addColumn<QString>("line"); // "": no timing line at all
    // Without Options::timing the report has no timing line at all.
    QTest::newRow("not given") << false << false << "";
    QTest::newRow("real-time") << true << true
                               << "ok: Timing: real-time (root): a script's waits stay on time";
    QTest::newRow("normal") << true << false
                            << "note: Timing: normal (RLIMIT_RTPRIO is 0): a script's waits may "
                               "end late";
}

// The tool says how waits are timed, with what permits real-time where it is not.
void TstPortDoctor::timingLine() {
    QFETCH(bool, given);
    QFETCH(bool, realTime);
    QFETCH(QString, line);
    PortDoctor::Options options;
    options.simStateFile = QStringLiteral("/tmp/doctor-sim");
    // The reason shows in the timing line in parentheses, as "(root)" or "(RLIMIT_RTPRIO is 0)".
    if (given) {
        TimingMode mode;
        mode.realTime = realTime;
        mode.reason = realTime ? QStringLiteral("root") : QStringLiteral("RLIMIT_RTPRIO is 0");
        options.timing = mode;
    }
    const QString report = PortDoctor(situation("all good"), options).report();
    if (line.isEmpty()) {
        QVERIFY2(!report.contains("Timing:"), qPrintable(report));
        return;
    }
    QVERIFY2(report.contains(line), qPrintable(report));
    // LimitRTPRIO=10 is named only when the waits are not real-time, as what would permit it.
    QCOMPARE(report.contains("LimitRTPRIO=10"), !realTime);
}

// The verdict is the report's first line and, with Options::inUse set, the second finding says
// what the window drives; value(1) yields an empty finding when there are fewer than two, so the
// comparison fails instead of crashing.
void TstPortDoctor::verdictComesFirst() {
    PortDoctor::Options options;
    options.inUse = QStringLiteral("sim: simulated port");
    options.simStateFile = QStringLiteral("/tmp/doctor-sim");
    const PortDoctor good(situation("all good"), options);
    QVERIFY(good.report().startsWith("ok: A real parallel port is usable"));
    QCOMPARE(good.findings().value(1).text, QString("This window drives: sim: simulated port."));
    const PortDoctor bad(situation("not in lp"), options);
    QVERIFY(bad.report().startsWith("problem: No real parallel port is usable"));
}

void TstPortDoctor::fakeTreeEndToEnd() {
    // The survey read from files, judged: what velumor-port doctor does on a machine.
    QTemporaryDir dir;
    // Writes a file under the temporary root, making its directories first.
    auto write = [&dir](const QString& name, const QByteArray& text) {
        const QString path = dir.filePath(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(text);
    };
    // The fake group file gives lp this process's gid, the group a file it creates normally gets,
    // so the survey can name the device's group lp.
    const QByteArray gid = QByteArray::number(getgid());
    // The status lists only group 1000, so alice is not in lp, and CapEff all zero grants no
    // capability.
    write("proc/self/status", "Uid:\t1000\t1000\t1000\t1000\nGid:\t1000\t1000\t1000\t1000\n"
                              "Groups:\t1000\nCapEff:\t0000000000000000\n");
    write("etc/passwd", "alice:x:1000:1000::/home/alice:/bin/sh\n");
    write("etc/group", "alice:x:1000:\nlp:x:" + gid + ":\n");
    write("dev/parport0", "");
    // Mode 0660: owner and group may read and write, others nothing.
    QFile(dir.filePath("dev/parport0"))
        .setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                        QFile::WriteGroup);
    // base-addr holds decimal 888, which is 0x378, hence "378h" in the expected message.
    write("proc/sys/dev/parport/parport0/base-addr", "888\t-1\n");
    write("proc/modules", "ppdev 24576 0 - Live 0x0\nparport_pc 45056 0 - Live 0x0\n"
                          "parport 69632 2 ppdev,parport_pc, Live 0x0\n");
    PortDoctor::Options options;
    options.survey.root = dir.path();
    // Every open is refused with EACCES and ioperm with EPERM, so nothing on this machine is
    // touched and the verdict is fixed.
    options.survey.openDevice = [](const QString&) { return EACCES; };
    options.survey.ioperm = [] { return EPERM; };
    options.simStateFile = dir.filePath("sim");
    const PortDoctor doctor(options);
    QCOMPARE(doctor.exitCode(), 1);
    // The path in the message is the device under the temporary root, as the survey found it.
    QVERIFY2(doctor.report().contains(
                 QStringLiteral("problem: You may not open %1 (378h): it belongs to group lp and "
                                "you are not a member. Join it: sudo usermod -aG lp alice")
                     .arg(dir.filePath("dev/parport0"))),
             qPrintable(doctor.report()));
}

// Lets QList<relayboards::Board> serve as a QTest data column.
Q_DECLARE_METATYPE(QList<relayboards::Board>)

namespace {
// A board at mode 0660 unless refused, when it gets 0600 and the errno; its product name carries
// the relay count, as "USBRelay2".
relayboards::Board relayBoard(const QString& path, int relays, const QString& serial,
                              int openError = 0) {
    relayboards::Board b;
    b.path = path;
    b.product = QStringLiteral("USBRelay%1").arg(relays);
    b.relays = relays;
    b.serial = serial;
    b.ownerName = QStringLiteral("root");
    b.groupName = QStringLiteral("plugdev");
    b.mode = openError ? 0600 : 0660;
    b.openError = openError;
    return b;
}
} // namespace

void TstPortDoctor::relayBoards_data() {
    QTest::addColumn<QList<relayboards::Board>>("boards");
    QTest::addColumn<QString>("named");
    QTest::addColumn<QStringList>("lines");
    // The refused board has no serial, which the report gives as unknown.
    const QList<relayboards::Board> two{relayBoard("/dev/hidraw0", 2, "QWERT"),
                                        relayBoard("/dev/hidraw1", 8, "", EACCES)};
    QTest::newRow("none: nothing said") << QList<relayboards::Board>{} << "" << QStringList{};
    // Naming a board when none is plugged in is a problem line of its own.
    QTest::newRow("none, one named")
        << QList<relayboards::Board>{} << "QWERT"
        << QStringList{"problem: Your options name the USB relay board \"QWERT\", and no USB "
                       "relay board (USB id 16c0:05df, \"USBRelayN\") is plugged in."};
    QTest::newRow("usable and refused")
        << two << ""
        << QStringList{"ok: USB relay board USBRelay2 (2 relays) at /dev/hidraw0 (root:plugdev "
                       "0660), serial QWERT: usable (--port-backend hidrelay --hidrelay-board "
                       "QWERT).",
                       "problem: USB relay board USBRelay8 (8 relays) at /dev/hidraw1 "
                       "(root:plugdev 0600): you may not open it (Permission denied), so its "
                       "serial is unknown. To use it without root, install the udev rule"};
    QTest::newRow("named by serial")
        << two << "QWERT" << QStringList{"serial QWERT: usable, and the one your options name"};
    // A board may be named by its node path as well as by its serial.
    QTest::newRow("named by node")
        << two << "/dev/hidraw0"
        << QStringList{"serial QWERT: usable, and the one your options name"};
    QTest::newRow("named, not plugged in")
        << two << "ABCDE"
        << QStringList{"problem: Your options name the USB relay board \"ABCDE\", and no board "
                       "plugged in has that serial or path."};
}

void TstPortDoctor::relayBoards() {
    QFETCH(QList<relayboards::Board>, boards);
    QFETCH(QString, named);
    QFETCH(QStringList, lines);
    PortDoctor::Options options;
    options.simStateFile = QStringLiteral("/tmp/doctor-sim");
    options.relayBoards = boards;
    options.relayBoardsSupported = true;
    options.relayBoardNamed = named;
    const PortDoctor doctor(situation("all good"), options);
    const QString report = doctor.report();
    for (const QString& part : lines)
        QVERIFY2(report.contains(part), qPrintable(report));
    // With no boards and none named the report must not mention relays at all.
    if (boards.isEmpty() && named.isEmpty())
        QVERIFY2(!report.contains("relay"), qPrintable(report));
    // The parallel port verdict stays the parallel port's.
    QCOMPARE(doctor.exitCode(), 0);
}

void TstPortDoctor::ftdiBoards_data() {
    QTest::addColumn<QList<ftdiboards::Board>>("boards");
    QTest::addColumn<QString>("named");
    QTest::addColumn<QStringList>("lines");
    // A board this user may open, driven by ftdi_sio as /dev/ttyUSB0; the refused and held boards
    // copy it and change one thing each.
    ftdiboards::Board free;
    free.busPath = "1-1.2";
    free.product = "FT245R USB FIFO";
    free.serial = "A10K2";
    free.node = "/dev/bus/usb/001/005";
    free.access.exists = true;
    free.access.ownerName = "root";
    free.access.groupName = "plugdev";
    free.access.mode = 0660;
    free.driver = "ftdi_sio";
    free.tty = "/dev/ttyUSB0";
    ftdiboards::Board refused = free;
    refused.access.openError = EACCES;
    ftdiboards::Board held = free;
    // Held through its tty by one process, which the report names by program and pid.
    held.ttyHolders = {{812, "minicom"}};
    QTest::newRow("none, none named") << QList<ftdiboards::Board>{} << "" << QStringList{};
    QTest::newRow("none, one named")
        << QList<ftdiboards::Board>{} << "A10K2"
        << QStringList{"problem: Your options name the FTDI board \"A10K2\", and no FTDI board"};
    // Named by bus path, yet the suggested option names the board by its serial.
    QTest::newRow("usable and named")
        << QList<ftdiboards::Board>{free} << "1-1.2"
        << QStringList{"ok: FTDI board FT245R USB FIFO A10K2 at 1-1.2 (/dev/bus/usb/001/005, "
                       "root:plugdev 0660), driven by the kernel's ftdi_sio as /dev/ttyUSB0: "
                       "usable, and the one your options name (--port-backend ftdi --ftdi-board "
                       "A10K2;"};
    QTest::newRow("no permission")
        << QList<ftdiboards::Board>{refused} << "A10K2"
        << QStringList{"problem: FTDI board FT245R USB FIFO A10K2 at 1-1.2",
                       "you may not open it. To use it without root, install the udev rule",
                       "60-velumor-ftdi.rules"};
    QTest::newRow("held through the tty")
        << QList<ftdiboards::Board>{held} << ""
        << QStringList{"note: FTDI board FT245R USB FIFO A10K2 at 1-1.2",
                       "in use by minicom (pid 812) through /dev/ttyUSB0."};
    // ZZZ matches the board by no serial, description or bus path.
    QTest::newRow("named board missing")
        << QList<ftdiboards::Board>{free} << "ZZZ"
        << QStringList{"problem: Your options name the FTDI board \"ZZZ\", and no board plugged "
                       "in has that serial, description or bus path."};
}

void TstPortDoctor::ftdiBoards() {
    QFETCH(QList<ftdiboards::Board>, boards);
    QFETCH(QString, named);
    QFETCH(QStringList, lines);
    PortDoctor::Options options;
    options.simStateFile = QStringLiteral("/tmp/doctor-sim");
    options.relayBoards = QList<relayboards::Board>{};
    options.ftdiBoards = boards;
    options.ftdiSupported = true;
    options.ftdiBoardNamed = named;
    const PortDoctor doctor(situation("all good"), options);
    const QString report = doctor.report();
    for (const QString& part : lines)
        QVERIFY2(report.contains(part), qPrintable(report));
    if (boards.isEmpty() && named.isEmpty())
        QVERIFY2(!report.contains("FTDI"), qPrintable(report));
    // FTDI findings leave the parallel port verdict, and so the exit code, alone.
    QCOMPARE(doctor.exitCode(), 0);
}

void TstPortDoctor::serialRelay() {
    PortDoctor::Options options;
    options.simStateFile = QStringLiteral("/tmp/doctor-sim");
    options.relayBoards = QList<relayboards::Board>{};
    options.ftdiBoards = QList<ftdiboards::Board>{};
    // A tty path that does not exist gives a "not there" problem.
    options.serialRelay = QStringLiteral("/dev/velumor-no-such-tty");
    QVERIFY(PortDoctor(situation("all good"), options)
                .report()
                .contains("problem: The serial relay module's tty /dev/velumor-no-such-tty is "
                          "not there: plugged in?"));
    // A tty this process may open (a pty): usable, and not read back.
    int master = -1;
    int slave = -1;
    char name[256] = {};
    // openpty gives a pty pair whose slave name is a tty this process may open.
    QVERIFY(::openpty(&master, &slave, name, nullptr, nullptr) == 0);
    options.serialRelay = QString::fromLocal8Bit(name);
    options.serialRelayChannels = 4;
    // The report is made while both pty ends are open, so the tty exists when it is judged; the
    // finding carries the 4 channels given here and 9600 baud.
    const QString report = PortDoctor(situation("all good"), options).report();
    ::close(slave);
    ::close(master);
    QVERIFY2(report.contains(QStringLiteral("ok: Serial relay module at %1 (").arg(name)) &&
                 report.contains("usable, 4 channels at 9600 baud. It cannot be read back: "
                                 "velumor shows the relays as it wrote them."),
             qPrintable(report));
}

QTEST_MAIN(TstPortDoctor)
#include "tst_portdoctor.moc"
