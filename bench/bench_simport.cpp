// A write to the simulated port beside the simplest code doing the same work on the same
// kind of file: a loop of one-byte pwrite calls. Prints the median time per write of each
// and their ratio, from one run on this machine (a real parallel port takes about 1 us an
// access through ppdev).
//
//   bench_simport [ROUNDS-OF-MEASUREMENT]

#include "hw/sim/simbackend.h"
#include "median.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 9;
    constexpr int kWrites = 100000;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sim-port"));
    QString error;
    auto port = SimBackend::open(path, &error);
    if (!port) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    const int fd = ::open(qPrintable(dir.filePath(QStringLiteral("plain"))),
                          O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || ::ftruncate(fd, SimBackend::kFileSize) != 0)
        return 1;
    int value = 0;
    const double sim = medianMs(rounds, [&] {
        for (int i = 0; i < kWrites; ++i)
            port->write(0x378, quint8(++value));
    });
    const double plain = medianMs(rounds, [&] {
        for (int i = 0; i < kWrites; ++i) {
            const char byte = char(++value);
            if (::pwrite(fd, &byte, 1, SimBackend::kHeaderSize + 0x378) != 1)
                std::abort();
        }
    });
    int check = 0;
    const double reads = medianMs(rounds, [&] {
        for (int i = 0; i < kWrites; ++i)
            check += port->read(0x378);
    });
    ::close(fd);
    std::printf("%-28s %10s\n", "", "ns/access");
    std::printf("%-28s %10.0f\n", "simulated port write", sim * 1e6 / kWrites);
    std::printf("%-28s %10.0f\n", "simulated port read", reads * 1e6 / kWrites);
    std::printf("%-28s %10.0f\n", "plain pwrite of one byte", plain * 1e6 / kWrites);
    std::printf("write / pwrite ratio: %.2f\n", sim / plain);
    return check == -1;
}
