/*
 * Checks portsurvey::survey against a fake machine built in a temporary folder, with no real
 * hardware involved. FakeMachine writes kernel and account files under its folder. Its survey()
 * points Options.root there and swaps device opening and ioperm for lambdas that record the opened
 * names and return fixed error codes. Each test builds only the files it needs, runs one survey
 * and compares fields of the returned Survey.
 */
#include "hw/portsurvey.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <unistd.h>

namespace {

// A fake machine: the files the kernel and the account databases show, under a folder.
struct FakeMachine {
    // Removed with the FakeMachine, so every survey must run while its machine is still alive.
    QTemporaryDir dir;
    // Holds bare file names, so comparisons do not depend on the temporary path.
    QStringList opened; // devices the survey asked to open
    void write(const QString& name, const QByteArray& text) {
        const QString path = dir.filePath(name);
        // Creates missing parent folders, so deep paths such as proc/sys/... can be written in one
        // call.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        // On failure QVERIFY marks the test failed and returns from write only.
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    void folder(const QString& name) { QDir().mkpath(dir.filePath(name)); }
    // The default 692 is the port the listening rows encode as 02B4.
    portsurvey::Survey survey(quint16 tcpPort = 692) {
        portsurvey::Options o;
        o.root = dir.path();
        o.tcpPort = tcpPort;
        o.openDevice = [this](const QString& path) {
            opened << QFileInfo(path).fileName();
            // Only parport1 is refused, which is why d1.openError is EACCES and d0's is 0.
            return path.endsWith("parport1") ? EACCES : 0;
        };
        // Fixed at ENOSYS, so iopermError is checked without touching real port permissions.
        o.ioperm = [] { return ENOSYS; };
        return portsurvey::survey(o);
    }
};

} // namespace

class TstPortSurvey : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void devicesAndDrivers();
    void identity();
    void modules_data();
    void modules();
    void listening_data();
    void listening();
    void emptyMachine();
};

void TstPortSurvey::devicesAndDrivers() {
    FakeMachine m;
    // The process's own gid, so files created here carry the group that the fake group file calls
    // lp.
    const QByteArray gid = QByteArray::number(getgid());
    m.write("etc/group", "root:x:0:\nlp:x:" + gid + ":alice\n");
    m.write("dev/parport0", "");
    m.write("dev/parport1", "");
    // A name without a number, which is why only three devices are expected.
    m.write("dev/parportx", "");
    // Owner and group read and write give the 0660 mode checked on d1.
    QFile(m.dir.filePath("dev/parport1"))
        .setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                        QFile::WriteGroup);
    // Two ports as the kernel names them (parport0 is 278h), a third without ppdev.
    m.write("proc/sys/dev/parport/parport0/base-addr", "632\t-1\n");
    // A holder of "lp" comes through as is, while "none" below becomes an empty holder.
    m.write("proc/sys/dev/parport/parport0/devices/active", "lp\n");
    m.folder("proc/sys/dev/parport/parport0/devices/lp");
    m.folder("proc/sys/dev/parport/parport0/devices/ppdev0");
    m.write("proc/sys/dev/parport/parport1/base-addr", "888\t-1\n");
    m.write("proc/sys/dev/parport/parport1/devices/active", "none\n");
    m.write("proc/sys/dev/parport/parport2/base-addr", "956\t-1\n");
    m.write("dev/usb/lp0", "");
    // Only lp0 is expected among USB printers, so hiddev0 must be skipped.
    m.write("dev/usb/hiddev0", "");

    const portsurvey::Survey s = m.survey();
    QCOMPARE(s.devices.size(), 3);
    const portsurvey::Device& d0 = s.devices[0];
    QCOMPARE(d0.path, m.dir.filePath("dev/parport0"));
    QCOMPARE(d0.base, std::optional<quint16>(0x278));
    QVERIFY(d0.node);
    QCOMPARE(d0.holder, QString("lp"));
    QCOMPARE(d0.attached, (QStringList{"lp", "ppdev0"}));
    QCOMPARE(d0.groupName, QString("lp"));
    QCOMPARE(d0.openError, 0);
    const portsurvey::Device& d1 = s.devices[1];
    QCOMPARE(d1.base, std::optional<quint16>(0x378));
    QCOMPARE(d1.holder, QString()); // "none": free
    QCOMPARE(d1.mode, 0660u);
    QCOMPARE(d1.openError, EACCES);
    const portsurvey::Device& d2 = s.devices[2];
    QCOMPARE(d2.number, 2);
    QVERIFY(!d2.node);
    QCOMPARE(d2.base, std::optional<quint16>(0x3BC));
    // Only device nodes are opened.
    QCOMPARE(m.opened, (QStringList{"parport0", "parport1"}));
    QCOMPARE(s.usbPrinters, QStringList{m.dir.filePath("dev/usb/lp0")});
    QCOMPARE(s.iopermError, ENOSYS);
}

void TstPortSurvey::identity() {
    FakeMachine m;
    // Uid's second field, 1000, is the effective uid. CapEff 0x20402 is 0x20000 + 0x400 + 0x2,
    // which sets bits 17, 10 and 1.
    m.write("proc/self/status",
            "Name:\tvelumor-port\nUid:\t0\t1000\t1000\t1000\nGid:\t1000\t1000\t1000\t1000\n"
            "Groups:\t24 1000 \nCapEff:\t0000000000020402\n");
    m.write("etc/passwd", "root:x:0:0::/root:/bin/sh\nalice:x:1000:1000::/home/alice:/bin/sh\n");
    m.write("etc/group", "root:x:0:\nlp:x:7:alice,bob\ncdrom:x:24:alice\nalice:x:1000:\n");
    const portsurvey::Survey s = m.survey();
    QCOMPARE(s.uid, 1000u); // the effective one
    QCOMPARE(s.userName, QString("alice"));
    // The expected list puts 1000 before 24, although the Groups line gives 24 first.
    QCOMPARE(s.groups, (QList<uint>{1000, 24}));
    QCOMPARE(s.groupNames, (QStringList{"alice", "cdrom"}));
    // The file lists alice in lp, which this process does not have yet.
    QVERIFY(s.memberOfInFile.contains("lp"));
    QVERIFY(!s.groupNames.contains("lp"));
    QVERIFY(s.capRawIo);       // bit 17
    QVERIFY(s.capNetBind);     // bit 10
    QVERIFY(s.capDacOverride); // bit 1
}

void TstPortSurvey::modules_data() {
    QTest::addColumn<QByteArray>("procModules");
    QTest::addColumn<QStringList>("sysModule"); // folders under /sys/module
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("none") << QByteArray("ext4 1 0 - Live 0x0\n") << QStringList{} << QStringList{};
    QTest::newRow("all four loaded")
        << QByteArray("lp 28672 0 - Live 0x0\nppdev 24576 0 - Live 0x0\n"
                      "parport_pc 45056 0 - Live 0x0\nparport 69632 3 lp,ppdev,parport_pc, Live\n")
        << QStringList{} << QStringList{"parport", "parport_pc", "ppdev", "lp"};
    // Folders under sys/module count as loaded even when absent from proc/modules. The expected
    // order is the same in both rows, whatever order proc/modules uses.
    QTest::newRow("built in parport, module ppdev")
        << QByteArray("ppdev 24576 0 - Live 0x0\n") << QStringList{"parport", "parport_pc"}
        << QStringList{"parport", "parport_pc", "ppdev"};
    // Matching must be on the whole name, so lp_foo does not count as lp.
    QTest::newRow("a name that only starts alike")
        << QByteArray("lp_foo 1 0 - Live 0x0\n") << QStringList{} << QStringList{};
}

void TstPortSurvey::modules() {
    QFETCH(QByteArray, procModules);
    QFETCH(QStringList, sysModule);
    QFETCH(QStringList, expected);
    FakeMachine m;
    m.write("proc/modules", procModules);
    for (const QString& name : sysModule)
        m.folder("sys/module/" + name);
    QCOMPARE(m.survey().modules, expected);
}

void TstPortSurvey::listening_data() {
    QTest::addColumn<QByteArray>("tcp");
    QTest::addColumn<QByteArray>("tcp6");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("taken");
    const QByteArray header = "  sl  local_address rem_address   st tx_queue rx_queue\n";
    // 02B4 is 692 in hex, and state 0A is the listening state that marks the port taken.
    QTest::newRow("listening on 692") << header + "   0: 00000000:02B4 00000000:0000 0A 0\n"
                                      << QByteArray() << 692 << true;
    // State 01 on the same port is a connection, not a listener, so the port is not taken.
    QTest::newRow("692 connected, not listening")
        << header + "   0: 0100007F:02B4 0100007F:9C40 01 0\n"
        << QByteArray() << 692 << false;
    QTest::newRow("listening on IPv6") << header
                                       << header + "   0: 00000000000000000000000000000000:02B4 "
                                                   "00000000000000000000000000000000:0000 0A 0\n"
                                       << 692 << true;
    // 1B04 is 6916, a different port from 692.
    QTest::newRow("another port") << header + "   0: 00000000:1B04 00000000:0000 0A 0\n"
                                  << QByteArray() << 692 << false;
    QTest::newRow("port 0 is never taken") << header + "   0: 00000000:0000 00000000:0000 0A 0\n"
                                           << QByteArray() << 0 << false;
}

void TstPortSurvey::listening() {
    QFETCH(QByteArray, tcp);
    QFETCH(QByteArray, tcp6);
    QFETCH(int, port);
    QFETCH(bool, taken);
    FakeMachine m;
    m.write("proc/net/tcp", tcp);
    m.write("proc/net/tcp6", tcp6);
    // Read back as unprivilegedPortStart; without this file the survey gives 1024.
    m.write("proc/sys/net/ipv4/ip_unprivileged_port_start", "80\n");
    const portsurvey::Survey s = m.survey(quint16(port));
    QCOMPARE(s.tcpPortTaken, taken);
    QCOMPARE(s.unprivilegedPortStart, 80);
}

void TstPortSurvey::emptyMachine() {
    // Nothing to read: no port, nobody known, the kernel's usual start of free ports.
    FakeMachine m;
    const portsurvey::Survey s = m.survey();
    QVERIFY(s.devices.isEmpty());
    QVERIFY(s.modules.isEmpty());
    QVERIFY(s.usbPrinters.isEmpty());
    QCOMPARE(s.userName, QString());
    QCOMPARE(s.unprivilegedPortStart, 1024);
    QVERIFY(!s.tcpPortTaken);
    // No device nodes exist, so the openDevice lambda is never called.
    QVERIFY(m.opened.isEmpty());
}

QTEST_MAIN(TstPortSurvey)
#include "tst_portsurvey.moc"
