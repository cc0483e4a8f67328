/*
 * Tests SimBackend, a simulated port space kept in a file that several openings and processes
 * share: a header of kHeaderSize bytes, then one byte for each of the 65536 addresses. Only the
 * listed port bases have registers: data at the base and status at base+1. Every other address
 * reads 255 and drops writes. The port list is stored in the file, so every opening sees a change
 * at once. The tests cover fresh and existing files, refusing anything that is not such a file
 * without touching it, and upgrading the earlier header-less layout. They also cover another
 * process truncating, locking or replacing the file.
 */
#include "hw/sim/simbackend.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

// A missing or unreadable file gives an empty array.
QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// An earlier header-less state file: 255 everywhere but the registers given.
QByteArray oldLayout(const QList<int>& addressValuePairs) {
    QByteArray space(SimBackend::kSpaceSize, char(0xFF));
    // Values are read two at a time; a trailing odd value is ignored.
    for (int i = 0; i + 1 < addressValuePairs.size(); i += 2)
        space[addressValuePairs[i]] = char(addressValuePairs[i + 1]);
    return space;
}

// Collects every problem message a SimBackend raises once watch() is called.
struct Problems {
    QStringList said;
    void watch(SimBackend& sim) {
        sim.setProblemHandler([this](const QString& text) { said << text; });
    }
};

} // namespace

class TstSimBackend : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void freshFile();
    void sharedBetweenOpenings();
    void existingFileKeepsItsState();
    void portsWherePortsAre_data();
    void portsWherePortsAre();
    void addAndRemovePorts();
    void refusedAndLeftUntouched_data();
    void refusedAndLeftUntouched();
    void oldLayoutUpgraded_data();
    void oldLayoutUpgraded();
    void oldLayoutUpgradedThroughALink();
    void truncatedByAnotherProcess();
    void lockHeldByAnotherProcess();
    void replacedByAnotherProcess();
    void concurrentFirstUsersShareOneFile();
};

void TstSimBackend::freshFile() {
    QTemporaryDir dir;
    const QString path = dir.filePath("state/sim-port"); // folder made on demand
    QString error;
    auto sim = SimBackend::open(path, &error);
    QVERIFY2(sim, qPrintable(error));
    QVERIFY(sim->isSimulated());
    QVERIFY(sim->description().contains("simulated"));
    QVERIFY(sim->description().contains("378h"));

    const QByteArray bytes = fileBytes(path);
    QCOMPARE(bytes.size(), SimBackend::kFileSize);
    QVERIFY(bytes.startsWith("velumor-sim-port"));
    // Each address is checked both in the file after the header and through read(). Only 378h
    // (data 0) and 379h (status 127) of the one default port differ from 255.
    for (int a = 0; a < 65536; ++a) {
        const int expected = a == 0x378 ? 0 : a == 0x379 ? 127 : 255;
        const int inFile = quint8(bytes[SimBackend::kHeaderSize + a]);
        if (inFile != expected || sim->read(quint16(a)) != expected)
            QFAIL(qPrintable(QStringLiteral("address %1h: file %2, read %3, expected %4")
                                 .arg(QString::number(a, 16))
                                 .arg(inFile)
                                 .arg(sim->read(quint16(a)))
                                 .arg(expected)));
    }
    QCOMPARE(sim->portBases(), QList<quint16>{0x378});
}

// Two openings of one path see each other's register writes and port list at once, without
// reopening.
void TstSimBackend::sharedBetweenOpenings() {
    QTemporaryDir dir;
    const QString path = dir.filePath("sim-port");
    auto a = SimBackend::open(path, nullptr);
    auto b = SimBackend::open(path, nullptr);
    QVERIFY(a && b);
    a->write(0x379, 95);
    QCOMPARE(int(b->read(0x379)), 95);
    b->write(0x378, 7);
    QCOMPARE(int(a->read(0x378)), 7);
    QVERIFY(a->setPortBases({0x378, 0x278}, nullptr)); // seen by the other opening at once
    b->write(0x278, 9);
    QCOMPARE(int(a->read(0x278)), 9);
}

void TstSimBackend::existingFileKeepsItsState() {
    QTemporaryDir dir;
    const QString path = dir.filePath("sim-port");
    // The temporary backend is destroyed at the end of this statement, so the value must survive
    // in the file.
    SimBackend::open(path, nullptr)->write(0x378, 129);
    auto again = SimBackend::open(path, nullptr);
    QVERIFY(again);
    QCOMPARE(int(again->read(0x378)), 129);
    // The status register, never written, keeps its fresh value 127.
    QCOMPARE(int(again->read(0x379)), 127);
}

void TstSimBackend::portsWherePortsAre_data() {
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("readBack"); // after writing 5
    QTest::newRow("LPT1 data") << 0x378 << 5;
    // The status register also takes writes.
    QTest::newRow("LPT1 status") << 0x379 << 5;
    QTest::newRow("LPT2 data, no port") << 0x278 << 255;
    QTest::newRow("LPT2 status, no port") << 0x279 << 255;
    QTest::newRow("LPT3 data, no port") << 0x3BC << 255;
    // base+2 has no register here, so the write is lost.
    QTest::newRow("LPT1 control, no register") << 0x37A << 255;
    QTest::newRow("top address") << 0xFFFF << 255;
    QTest::newRow("address 0") << 0 << 255;
}

void TstSimBackend::portsWherePortsAre() {
    QFETCH(int, address);
    QTemporaryDir dir;
    auto sim = SimBackend::open(dir.filePath("sim-port"), nullptr);
    QVERIFY(sim);
    sim->write(quint16(address), 5);
    QTEST(int(sim->read(quint16(address))), "readBack");
    // A second opening reads the same values from the file, so writes to addresses without a
    // register are not stored there either.
    auto other = SimBackend::open(dir.filePath("sim-port"), nullptr);
    QTEST(int(other->read(quint16(address))), "readBack");
}

void TstSimBackend::addAndRemovePorts() {
    QTemporaryDir dir;
    auto sim = SimBackend::open(dir.filePath("sim-port"), nullptr);
    QVERIFY(sim);
    sim->write(0x378, 33);
    QString error;
    QVERIFY2(sim->setPortBases({0x378, 0x278}, &error), qPrintable(error));
    QCOMPARE(sim->portBases(), (QList<quint16>{0x378, 0x278}));
    // A new port starts with fresh values, data 0 and status 127, while the existing port keeps
    // its data.
    QCOMPARE(int(sim->read(0x278)), 0); // a new port
    QCOMPARE(int(sim->read(0x279)), 127);
    QCOMPARE(int(sim->read(0x378)), 33); // kept
    sim->write(0x278, 5);
    QCOMPARE(int(sim->read(0x278)), 5);
    QVERIFY(sim->description().contains("278h"));

    // After 378h is removed, its addresses read 255 and drop writes, while 278h keeps its 5.
    QVERIFY(sim->setPortBases({0x278}, &error));
    QCOMPARE(int(sim->read(0x378)), 255);
    QCOMPARE(int(sim->read(0x379)), 255);
    sim->write(0x378, 1);
    QCOMPARE(int(sim->read(0x378)), 255);
    QCOMPARE(int(sim->read(0x278)), 5);

    // Bases one apart would share a register, so they are refused.
    QVERIFY(!sim->setPortBases({0x378, 0x379}, &error)); // overlapping registers
    QVERIFY(error.contains("overlap"));
    // 0xFFFF is refused too, and a refused change leaves the list as it was.
    QVERIFY(!sim->setPortBases({0xFFFF}, &error));
    QCOMPARE(sim->portBases(), QList<quint16>{0x278});
}

// kind picks what is put at the path; said is a fragment the error must contain.
void TstSimBackend::refusedAndLeftUntouched_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("said");
    QTest::newRow("device") << "device"
                            << "a device";
    QTest::newRow("symlink to a device") << "symlink"
                                         << "a device";
    QTest::newRow("FIFO") << "fifo"
                          << "a pipe";
    QTest::newRow("socket") << "socket"
                            << "a socket";
    QTest::newRow("folder") << "folder"
                            << "a folder";
    QTest::newRow("text file") << "text"
                               << "bytes";
    // Files of either known size are refused when their content is not the backend's own.
    QTest::newRow("foreign file of the old size") << "foreign64k"
                                                  << "someone else";
    QTest::newRow("foreign file of the new size") << "foreign"
                                                  << "someone else";
    QTest::newRow("newer version") << "newer"
                                   << "another version";
    QTest::newRow("dangling symlink") << "dangling"
                                      << "is a symbolic link to";
}

void TstSimBackend::refusedAndLeftUntouched() {
    QFETCH(QString, kind);
    QFETCH(QString, said);
    QTemporaryDir dir;
    const QString path = dir.filePath("target");
    const QByteArray native = QFile::encodeName(path);
    QByteArray content;
    // Both device kinds make path a link to a character node inside the temporary folder.
    if (kind == "device" || kind == "symlink") {
        // A null device of our own: a fault here must never hit the system's /dev/null.
        const QString device = dir.filePath("null");
        if (::mknod(QFile::encodeName(device).constData(), S_IFCHR | 0666, makedev(1, 3)) != 0)
            QSKIP("cannot make a device node here (needs root)");
        QVERIFY(QFile::link(device, path));
    } else if (kind == "dangling") {
        QVERIFY(QFile::link(dir.filePath("gone"), path));
    } else if (kind == "fifo") {
        QCOMPARE(::mkfifo(native.constData(), 0600), 0);
    } else if (kind == "socket") {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        QVERIFY(size_t(native.size()) < sizeof address.sun_path);
        std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    } else if (kind == "folder") {
        QVERIFY(QDir().mkdir(path));
    } else {
        if (kind == "text")
            content = "keep me\n";
        else if (kind == "foreign64k")
            content = QByteArray(SimBackend::kSpaceSize, char(0)); // e.g. zeros
        else
            content = QByteArray(SimBackend::kFileSize, 'x');
        // newer takes a file made by SimBackend itself and raises byte 16 to kVersion + 1, so only
        // that byte differs from a file the backend accepts.
        if (kind == "newer") {
            // The lambda creates the file and gives back its path within one expression; the
            // opened backend is dropped at once.
            content = fileBytes([&] {
                const QString made = dir.filePath("made");
                SimBackend::open(made, nullptr);
                return made;
            }());
            content[16] = char(SimBackend::kVersion + 1);
        }
        writeBytes(path, content);
    }
    // For device the node itself is opened; for symlink the link is opened. Both routes to the
    // same node are therefore refused.
    const QString opened = kind == "device" ? dir.filePath("null") : path;
    struct stat before {};
    // lstat looks at the link itself, so a replaced or retargeted entry would show as a changed
    // inode or mode.
    QCOMPARE(::lstat(QFile::encodeName(opened).constData(), &before), 0);

    QString error;
    QVERIFY(!SimBackend::open(opened, &error));
    QVERIFY2(error.contains(said), qPrintable(error));

    struct stat after {};
    QCOMPARE(::lstat(QFile::encodeName(opened).constData(), &after), 0);
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_mode, before.st_mode);
    // Regular-file kinds must keep their bytes exactly; the other kinds have no content to
    // compare.
    if (!content.isEmpty())
        QCOMPARE(fileBytes(path), content);
    QVERIFY(!QFile::exists(dir.filePath("gone"))); // nothing made where a link points
}

void TstSimBackend::oldLayoutUpgraded_data() {
    QTest::addColumn<QList<int>>("old"); // address, value pairs of the header-less file
    QTest::addColumn<QList<int>>("ports");
    QTest::addColumn<QList<int>>("reads"); // address, value pairs afterwards
    QTest::newRow("fresh earlier file") << QList<int>{0x378, 0, 0x379, 127} << QList<int>{0x378}
                                        << QList<int>{0x378, 0, 0x379, 127, 0x278, 255};
    // Bytes at addresses that belong to no register are reset to 255 by the upgrade.
    QTest::newRow("LPT1 written, stray bytes cleared")
        << QList<int>{0x378, 129, 0x379, 95, 0x1234, 7} << QList<int>{0x378}
        << QList<int>{0x378, 129, 0x379, 95, 0x1234, 255};
    // The non-255 byte at 279h leads to 278h being kept as a second port, whose data register
    // keeps the old 255. 3BCh gets no port.
    QTest::newRow("LPT2 in use keeps its port")
        << QList<int>{0x378, 0, 0x379, 127, 0x279, 120} << QList<int>{0x378, 0x278}
        << QList<int>{0x279, 120, 0x278, 255, 0x3BD, 255};
}

void TstSimBackend::oldLayoutUpgraded() {
    QFETCH(QList<int>, old);
    QFETCH(QList<int>, ports);
    QFETCH(QList<int>, reads);
    QTemporaryDir dir;
    const QString path = dir.filePath("sim-port");
    writeBytes(path, oldLayout(old));
    QString error;
    auto sim = SimBackend::open(path, &error);
    QVERIFY2(sim, qPrintable(error));
    QList<quint16> expectedPorts;
    for (int p : ports)
        expectedPorts << quint16(p);
    QCOMPARE(sim->portBases(), expectedPorts);
    for (int i = 0; i + 1 < reads.size(); i += 2)
        QCOMPARE(int(sim->read(quint16(reads[i]))), reads[i + 1]);
    // After upgrading, the file has the full size and header, and it opens directly from then on.
    QCOMPARE(fileBytes(path).size(), SimBackend::kFileSize);
    QVERIFY(fileBytes(path).startsWith("velumor-sim-port"));
    QVERIFY(SimBackend::open(path, &error)); // and opens as it is from now on
}

void TstSimBackend::oldLayoutUpgradedThroughALink() {
    QTemporaryDir dir;
    const QString target = dir.filePath("real-port");
    const QString link = dir.filePath("sim-port");
    writeBytes(target, oldLayout({0x378, 5, 0x379, 127}));
    QVERIFY(QFile::link(target, link));
    auto sim = SimBackend::open(link, nullptr);
    QVERIFY(sim);
    QCOMPARE(int(sim->read(0x378)), 5);
    QVERIFY(QFileInfo(link).isSymLink()); // the link stays, its file is upgraded
    QCOMPARE(fileBytes(target).size(), SimBackend::kFileSize);
    sim->write(0x378, 6);
    // A fresh opening of the target itself sees the write made through the link.
    QCOMPARE(int(SimBackend::open(target, nullptr)->read(0x378)), 6);
}

void TstSimBackend::truncatedByAnotherProcess() {
    QTemporaryDir dir;
    const QString path = dir.filePath("sim-port");
    auto sim = SimBackend::open(path, nullptr);
    QVERIFY(sim);
    Problems problems;
    problems.watch(*sim);
    sim->write(0x378, 77);
    // Another process empties the file.
    QCOMPARE(::truncate(QFile::encodeName(path).constData(), 0), 0);
    QCOMPARE(int(sim->read(0x378)), 77); // what this process wrote is kept
    QCOMPARE(int(sim->read(0x379)), 127);
    QCOMPARE(int(sim->read(0x278)), 255);
    sim->write(0x378, 78);
    QCOMPARE(int(sim->read(0x378)), 78);
    sim->write(0x278, 1); // still no port there
    QCOMPARE(int(sim->read(0x278)), 255);
    // Once the truncation is noticed, the backend keeps the port state in this process and stops
    // writing to the file.
    QVERIFY(sim->detached());
    QCOMPARE(problems.said.size(), 1); // said once
    QVERIFY2(problems.said.first().contains("truncated"), qPrintable(problems.said.first()));
    QCOMPARE(fileBytes(path).size(), 0); // and the file is not written behind the other's back
}

// Someone keeps the lock (flock(1) here, standing for any reader of the file): opening
// and changing the ports give up after a short wait and name the holder.
void TstSimBackend::lockHeldByAnotherProcess() {
    QTemporaryDir dir;
    const QString path = dir.filePath("sim-port");
    auto sim = SimBackend::open(path, nullptr);
    QVERIFY(sim);
    QProcess holder;
    // flock holds an exclusive lock on the file, prints held, then stays in cat until its stdin is
    // closed.
    holder.start(QStringLiteral("flock"),
                 {QStringLiteral("--exclusive"), path, QStringLiteral("-c"),
                  QStringLiteral("echo held; exec cat")});
    if (!holder.waitForStarted())
        QSKIP("flock(1) is not installed");
    QByteArray out;
    // Waits up to 10 s for the lock to be in place before the refusal is timed.
    QTRY_VERIFY2_WITH_TIMEOUT((out += holder.readAllStandardOutput()).contains("held"),
                              (out + holder.readAllStandardError()).constData(), 10000);
    QElapsedTimer clock;
    clock.start();
    QString error;
    QVERIFY(!SimBackend::open(path, &error));
    // The error names the holding process's command and the 2 s it waited.
    QVERIFY2(error.contains("is locked by process") && error.contains("(flock)") &&
                 error.contains("was not let go within 2 s"),
             qPrintable(error));
    QVERIFY2(!sim->setPortBases({0x378, 0x278}, &error), "changed under another's lock");
    QVERIFY2(error.contains("is locked by process"), qPrintable(error));
    QVERIFY(clock.elapsed() < 60000); // bounded, not for as long as the lock is held
    // Register accesses do not take the lock: the port goes on.
    sim->write(0x378, 5);
    QCOMPARE(int(sim->read(0x378)), 5);
    QVERIFY(!sim->detached());
    // Closing cat's stdin ends the holder, which lets go of the lock.
    holder.closeWriteChannel();
    QVERIFY(holder.waitForFinished(10000));
    QVERIFY(SimBackend::open(path, &error));
    QVERIFY2(sim->setPortBases({0x378, 0x278}, &error), qPrintable(error));
}

void TstSimBackend::replacedByAnotherProcess() {
    QTemporaryDir dir;
    const QString path = dir.filePath("sim-port");
    auto sim = SimBackend::open(path, nullptr);
    QVERIFY(sim);
    Problems problems;
    problems.watch(*sim);
    const QString other = dir.filePath("other");
    writeBytes(other, "not a port");
    QVERIFY(::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()) ==
            0);
    // The file is looked at again a few times a second, not on every access.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            // Writes go on until the periodic check notices; the value is kept in this process,
            // not written to the new file.
            sim->write(0x378, 12);
            return !problems.said.isEmpty();
        }(),
        5000);
    // After noticing, the backend still reads back what this process wrote.
    QCOMPARE(int(sim->read(0x378)), 12);
    sim->write(0x378, 13);
    QCOMPARE(int(sim->read(0x378)), 13);
    // The replacement is reported once, though writes go on after it.
    QCOMPARE(problems.said.size(), 1);
    QVERIFY2(problems.said.first().contains("replaced"), qPrintable(problems.said.first()));
    // The file that took the path is never overwritten.
    QCOMPARE(fileBytes(path), QByteArray("not a port"));
}

// In each of 25 rounds, six threads open the same fresh path at once. Every opening must end up on
// one shared file, so a write by any user is read by all.
void TstSimBackend::concurrentFirstUsersShareOneFile() {
    constexpr int kUsers = 6;
    for (int round = 0; round < 25; ++round) {
        QTemporaryDir dir;
        const QString path = dir.filePath("sim-port");
        std::unique_ptr<SimBackend> users[kUsers];
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < kUsers; ++i) {
            threads.emplace_back([&, i] {
                // Each thread spins until all have started, so the opens run as close together as
                // possible.
                ++ready;
                while (ready < kUsers) {
                }
                users[i] = SimBackend::open(path, nullptr);
            });
        }
        for (auto& t : threads)
            t.join();
        for (int i = 0; i < kUsers; ++i) {
            QVERIFY(users[i]);
            users[i]->write(0x378, quint8(i + 1));
            for (int j = 0; j < kUsers; ++j) {
                if (users[j]->read(0x378) != i + 1)
                    QFAIL(qPrintable(QStringLiteral("round %1: user %2 does not see user %3")
                                         .arg(round)
                                         .arg(j)
                                         .arg(i)));
            }
        }
        // The status register still reads its fresh 127 after all the openings.
        QCOMPARE(users[0]->read(0x379), quint8(127));
    }
}

QTEST_GUILESS_MAIN(TstSimBackend)
#include "tst_simbackend.moc"
