// Saving one key into a big settings file beside a plain copy of the same file: the save
// reads the file once and writes it once, so the ratio stays the same as the file grows.
// Prints, per size, the median time of each and their ratio, from one run on this machine.
//
//   bench_settings [ROUNDS-OF-MEASUREMENT]

#include "base/settingsstore.h"
#include "median.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Comment and key lines of 100 bytes each, the key to change in the middle.
QByteArray settingsText(qsizetype size) {
    QByteArray text = "[Settings]\n";
    const QByteArray filler(90, 'x');
    for (int i = 0; text.size() < size; ++i) {
        text += "# " + filler + "\nKey" + QByteArray::number(i) + "=" + filler + "\n";
        if (i == 1000)
            text += "Middle=0\n";
    }
    return text;
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    QTemporaryDir dir;
    std::printf("%10s %12s %12s %8s\n", "file MB", "save ms", "copy ms", "ratio");
    for (const qsizetype mb : {2, 20, 200}) {
        const QString path = dir.filePath(QStringLiteral("s%1.ini").arg(mb));
        {
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly) || file.write(settingsText(mb << 20)) < 0)
                return 1;
        }
        SettingsStore store(path);
        int value = 0;
        const double save =
            medianMs(rounds, [&] { store.write("Middle", QString::number(++value)); });
        const QString copy = path + QStringLiteral(".copy");
        const double plain = medianMs(rounds, [&] {
            QFile::remove(copy);
            QFile::copy(path, copy);
        });
        if (!store.problem().isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(store.problem()));
            return 1;
        }
        std::printf("%10lld %12.1f %12.1f %8.2f\n", static_cast<long long>(mb), save, plain,
                    save / plain);
        QFile::remove(copy);
        QFile::remove(path);
    }
    return 0;
}
