#include "hw/ppdev/ppdevbackend.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// A fake kernel tree: <root>/dev/parportN and <root>/proc/sys/dev/parport/parportN/base-addr.
struct FakeTree {
    QTemporaryDir dir;
    QString root() const { return dir.path(); }
    QString devicePath(const QString& name) const { return dir.filePath("dev/" + name); }
    // A regular file stands for the device: it exists, but no ppdev ioctl works on it.
    void device(const QString& name) {
        QDir().mkpath(dir.filePath("dev"));
        QFile f(devicePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    void baseAddr(int number, const QByteArray& text) {
        const QString folder =
            dir.filePath(QStringLiteral("proc/sys/dev/parport/parport%1").arg(number));
        QDir().mkpath(folder);
        QFile f(folder + "/base-addr");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
};

// Stands in for an opened device; remembers what reached it.
struct FakeChannel : PpdevChannel {
    quint8 data = 0;
    quint8 status = 0;
    QList<int> writes;
    quint8 readData() override { return data; }
    quint8 readStatus() override { return status; }
    void writeData(quint8 value) override {
        writes << value;
        data = value;
    }
};

} // namespace

class TstPpdevBackend : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void baseAddress_data();
    void baseAddress();
    void mapping_data();
    void mapping();
    void registersReachTheirDevice();
    void unopenableDevice_data();
    void unopenableDevice();
    void noDevice();
    void noBaseAddress();
    void claimAtFirstUse();
    void heldByAnother_data();
    void heldByAnother();
};

void TstPpdevBackend::baseAddress_data() {
    QTest::addColumn<bool>("fileExists");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("base"); // -1: none

    QTest::newRow("kernel format, base and upper base") << true << QByteArray("888\t-1\n") << 888;
    QTest::newRow("spaces") << true << QByteArray("  632 1656\n") << 632;
    QTest::newRow("number alone") << true << QByteArray("956") << 956;
    QTest::newRow("missing file") << false << QByteArray() << -1;
    QTest::newRow("empty file") << true << QByteArray("") << -1;
    QTest::newRow("not decimal") << true << QByteArray("0x378\t-1\n") << -1;
    QTest::newRow("negative") << true << QByteArray("-1\t-1\n") << -1;
    QTest::newRow("status register beyond 64K") << true << QByteArray("65535\n") << -1;
    QTest::newRow("highest usable") << true << QByteArray("65534\n") << 65534;
}

void TstPpdevBackend::baseAddress() {
    QFETCH(bool, fileExists);
    QFETCH(QByteArray, text);
    QFETCH(int, base);
    FakeTree tree;
    tree.device("parport0");
    if (fileExists)
        tree.baseAddr(0, text);
    const QList<ppdev::Device> devices = ppdev::scanDevices(tree.root());
    QCOMPARE(devices.size(), 1);
    QCOMPARE(devices[0].path, tree.devicePath("parport0"));
    QCOMPARE(devices[0].base.has_value(), base >= 0);
    if (base >= 0)
        QCOMPARE(int(*devices[0].base), base);
}

void TstPpdevBackend::mapping_data() {
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("device"); // N of parportN, -1: none
    QTest::addColumn<int>("reg");    // ppdev::Register

    const int data = int(ppdev::Register::Data);
    const int status = int(ppdev::Register::Status);
    const int none = int(ppdev::Register::None);
    QTest::newRow("parport0 data") << 0x378 << 0 << data;
    QTest::newRow("parport0 status") << 0x379 << 0 << status;
    QTest::newRow("parport0 control is not mapped") << 0x37A << -1 << none;
    QTest::newRow("below parport0") << 0x377 << -1 << none;
    QTest::newRow("parport1 data") << 0x278 << 1 << data;
    QTest::newRow("parport1 status") << 0x279 << 1 << status;
    QTest::newRow("parport10 after parport2") << 0x3BC << 10 << data;
    QTest::newRow("parport10 status") << 0x3BD << 10 << status;
    QTest::newRow("same base: the lower number wins") << 0xE000 << 3 << data;
    QTest::newRow("address 0") << 0 << -1 << none;
    QTest::newRow("address 65535") << 0xFFFF << -1 << none;
}

void TstPpdevBackend::mapping() {
    QFETCH(int, address);
    QFETCH(int, device);
    QFETCH(int, reg);
    FakeTree tree;
    for (const char* name : {"parport0", "parport1", "parport2", "parport10", "parport3",
                             "parport4", "parportx", "parport1a", "lp0"})
        tree.device(name);
    tree.baseAddr(0, "888\t-1\n");
    tree.baseAddr(1, "632\t-1\n");
    // parport2 has no base-addr: present, but answers nowhere
    tree.baseAddr(3, "57344\t-1\n");
    tree.baseAddr(4, "57344\t-1\n");
    tree.baseAddr(10, "956\t-1\n");

    const QList<ppdev::Device> devices = ppdev::scanDevices(tree.root());
    QList<int> numbers;
    for (const auto& d : devices)
        numbers << d.number;
    QCOMPARE(numbers, (QList<int>{0, 1, 2, 3, 4, 10}));
    QVERIFY(!devices[2].base);

    const ppdev::Target t = ppdev::locate(devices, quint16(address));
    QCOMPARE(int(t.reg), reg);
    QCOMPARE(t.device < 0 ? -1 : devices[t.device].number, device);
}

void TstPpdevBackend::registersReachTheirDevice() {
    auto* lpt1 = new FakeChannel;
    auto* lpt2 = new FakeChannel;
    lpt1->data = 12;
    lpt1->status = 127;
    lpt2->data = 34;
    lpt2->status = 95;
    ppdev::Device d1{0, "/dev/parport0", quint16(0x378)};
    ppdev::Device d2{1, "/dev/parport1", quint16(0x278)};
    std::vector<std::unique_ptr<PpdevChannel>> channels;
    channels.emplace_back(lpt1);
    channels.emplace_back(lpt2);
    PpdevBackend backend({d1, d2}, std::move(channels));

    QCOMPARE(backend.name(), QStringLiteral("ppdev"));
    QVERIFY(!backend.isSimulated());
    QVERIFY(backend.description().contains("/dev/parport0 at 378h"));
    QVERIFY(backend.description().contains("/dev/parport1 at 278h"));

    QCOMPARE(int(backend.read(0x378)), 12);
    QCOMPARE(int(backend.read(0x379)), 127);
    QCOMPARE(int(backend.read(0x278)), 34);
    QCOMPARE(int(backend.read(0x279)), 95);
    QCOMPARE(int(backend.read(0x37A)), 255);
    QCOMPARE(int(backend.read(0x3BC)), 255);

    backend.write(0x378, 129);
    backend.write(0x379, 1); // status is input: nothing reaches a device
    backend.write(0x3BC, 2); // no port there
    backend.write(0x278, 0);
    QCOMPARE(lpt1->writes, QList<int>{129});
    QCOMPARE(lpt2->writes, QList<int>{0});
    QCOMPARE(int(backend.read(0x378)), 129);
}

void TstPpdevBackend::unopenableDevice_data() {
    QTest::addColumn<QString>("device"); // what stands at dev/parport0
    QTest::addColumn<QString>("step");
    QTest::addColumn<QString>("reason");
    // All fail for root as well: a folder cannot be opened for writing, a plain file
    // takes no ppdev ioctl, a write-only kernel setting cannot be opened for reading.
    QTest::newRow("open fails") << "folder"
                                << "open"
                                << "directory";
    QTest::newRow("claim fails") << "file"
                                 << "claim"
                                 << "";
    QTest::newRow("no permission") << "no permission"
                                   << "open" << QString::fromLocal8Bit(std::strerror(EACCES));
}

void TstPpdevBackend::unopenableDevice() {
    QFETCH(QString, device);
    QFETCH(QString, step);
    QFETCH(QString, reason);
    FakeTree tree;
    if (device == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(tree.devicePath("parport0")));
    } else if (device == QLatin1String("file")) {
        tree.device("parport0");
    } else if (::geteuid() != 0) {
        tree.device("parport0");
        QVERIFY(QFile::setPermissions(tree.devicePath("parport0"), QFileDevice::Permissions()));
    } else {
        const char* refusesRoot = "/proc/sys/vm/drop_caches";
        const int fd = ::open(refusesRoot, O_RDWR);
        if (fd >= 0 || errno != EACCES) {
            if (fd >= 0)
                ::close(fd);
            QSKIP("running as root, and no device here that root may not open");
        }
        QDir().mkpath(tree.dir.filePath("dev"));
        QVERIFY(QFile::link(QString::fromLatin1(refusesRoot), tree.devicePath("parport0")));
    }
    tree.baseAddr(0, "888\t-1\n");
    QVERIFY(PpdevBackend::devicePresent(tree.root()));

    QString error;
    QVERIFY(!PpdevBackend::open(tree.root(), &error));
    QVERIFY2(error.startsWith("Cannot use the parallel port " + tree.devicePath("parport0") + " (" +
                              step + ": "),
             qPrintable(error));
    for (const char* remedy : {"group lp", "sudo usermod -aG lp $USER", "log in again",
                               "parport_pc", "ppdev", "lp does not hold"})
        QVERIFY2(error.contains(remedy), qPrintable(error));
    QVERIFY2(error.contains(reason, Qt::CaseInsensitive), qPrintable(error));

    // auto takes the simulation instead, and says why the real port was not used
    PortOptions options;
    options.ppdevRoot = tree.root();
    options.simStateFile = tree.dir.filePath("sim-port");
    error.clear();
    auto backend = openPortBackend(options, &error);
    QVERIFY(backend);
    QVERIFY(backend->isSimulated());
    QVERIFY2(error.startsWith("Cannot use the parallel port"), qPrintable(error));
}

void TstPpdevBackend::noDevice() {
    FakeTree tree;
    QDir().mkpath(tree.dir.filePath("dev"));
    QVERIFY(!PpdevBackend::devicePresent(tree.root()));
    QString error;
    QVERIFY(!PpdevBackend::open(tree.root(), &error));
    QVERIFY2(error.contains("No parallel port device") && error.contains("parport_pc"),
             qPrintable(error));

    // Asked for by name, ppdev never turns into the simulation.
    PortOptions options;
    options.backend = "ppdev";
    options.ppdevRoot = tree.root();
    options.simStateFile = tree.dir.filePath("sim-port");
    error.clear();
    QVERIFY(!openPortBackend(options, &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!QFile::exists(options.simStateFile));

    // auto with no device: the simulation, nothing to complain about
    options.backend = "auto";
    error.clear();
    auto backend = openPortBackend(options, &error);
    QVERIFY(backend && backend->isSimulated());
    QCOMPARE(error, QString());
}

void TstPpdevBackend::noBaseAddress() {
    FakeTree tree;
    tree.device("parport0");
    QString error;
    QVERIFY(!PpdevBackend::open(tree.root(), &error));
    QVERIFY2(error.contains(tree.devicePath("parport0")) && error.contains("base-addr"),
             qPrintable(error));
}

// The output watchdog opens the devices at start, while the program holds the claim, and
// claims only when it writes. A plain file stands for the device: it opens, but takes no
// ppdev ioctl, so the claim at first use fails and nothing is written or read.
void TstPpdevBackend::claimAtFirstUse() {
    FakeTree tree;
    tree.device("parport0");
    tree.baseAddr(0, "888\t-1\n");
    QString error;
    QVERIFY(!PpdevBackend::open(tree.root(), &error, PpdevBackend::Claim::AtOpen));
    QVERIFY2(error.contains("claim"), qPrintable(error));

    error.clear();
    auto backend = PpdevBackend::open(tree.root(), &error, PpdevBackend::Claim::AtFirstUse);
    QVERIFY2(backend, qPrintable(error));
    backend->write(0x378, 5); // the claim fails: dropped, as the backend drops every failure
    QCOMPARE(int(backend->read(0x378)), 255);
    QCOMPARE(QFile(tree.devicePath("parport0")).size(), 0);

    // Permission is still checked at the start.
    if (::geteuid() != 0) {
        QVERIFY(QFile::setPermissions(tree.devicePath("parport0"), QFileDevice::Permissions()));
        QVERIFY(!PpdevBackend::open(tree.root(), &error, PpdevBackend::Claim::AtFirstUse));
        QVERIFY2(error.contains("(open: "), qPrintable(error));
    }
}

void TstPpdevBackend::heldByAnother_data() {
    QTest::addColumn<QByteArray>("active"); // devices/active of parport0; empty: no file
    QTest::addColumn<QString>("error");     // a part of the message
    QTest::newRow("free") << QByteArray("none\n") << "(claim: ";
    QTest::newRow("no such file (older kernels)") << QByteArray() << "(claim: ";
    QTest::newRow("another program through ppdev")
        << QByteArray("ppdev0\n")
        << "The parallel port %1 is in use by another program (ppdev0; a running velumor "
           "perhaps). End it and try again.";
    QTest::newRow("the printer driver")
        << QByteArray("lp\n") << "is in use by the printer driver lp, which is printing.";
}

void TstPpdevBackend::heldByAnother() {
    // The kernel's PPCLAIM sleeps while another holds the port, without end: opening must
    // not claim then, but say who holds it. (A regular file takes no PPCLAIM, so "claim"
    // in the message shows that the claim was tried.)
    QFETCH(QByteArray, active);
    QFETCH(QString, error);
    FakeTree tree;
    tree.device("parport0");
    tree.baseAddr(0, "888\t-1\n");
    if (!active.isEmpty()) {
        QFile f(tree.dir.filePath("proc/sys/dev/parport/parport0/devices/active"));
        QVERIFY(QDir().mkpath(QFileInfo(f).absolutePath()));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(active);
    }
    QString message;
    QVERIFY(!PpdevBackend::open(tree.root(), &message));
    const QString expected = error.contains("%1") ? error.arg(tree.devicePath("parport0")) : error;
    QVERIFY2(message.contains(expected), qPrintable(message));
    // The output watchdog waits for the dead program's claim to go: it opens all the same.
    QVERIFY(PpdevBackend::open(tree.root(), &message, PpdevBackend::Claim::AtFirstUse));
}

QTEST_GUILESS_MAIN(TstPpdevBackend)
#include "tst_ppdevbackend.moc"
