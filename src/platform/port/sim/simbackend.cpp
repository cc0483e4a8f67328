/*
 * Keeps a simulated 64 KiB port I/O space in a memory-mapped file, so reads and writes go straight
 * to bytes that other processes mapping the same file share. open chooses the state file: the one
 * given, or a default in the runtime directory, or the temp directory when there is no runtime
 * directory. It refuses a file of any other nonzero size, creates a fresh one when the file is
 * absent or empty, then opens and maps it. read and write index that mapping with no checks, so
 * they rely on open having returned a backend.
 */
#include "platform/port/sim/simbackend.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

QByteArray freshSpace() {
    // Every byte starts as 0xFF; only the two LPT1 bytes set below differ.
    QByteArray space(SimBackend::kSpaceSize, char(0xFF));
    space[0x378] = char(0);
    space[0x379] = char(127);
    return space;
}

} // namespace

QString SimBackend::defaultStateFile() {
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QDir::tempPath();
    return QDir(dir).filePath(QStringLiteral("velumor-sim-port"));
}

std::unique_ptr<SimBackend> SimBackend::open(const QString& stateFile, QString* error) {
    const QString path = stateFile.isEmpty() ? defaultStateFile() : stateFile;
    const QFileInfo info(path);
    // A zero-size file passes here and is filled below. For example, a 100-byte file is refused,
    // while a 65536-byte file is reused with its registers as they stand.
    if (info.exists() && info.size() != 0 && info.size() != kSpaceSize) {
        // Not ours: never overwrite a file named by mistake.
        if (error)
            *error = QStringLiteral("%1 is not a simulated port state file (it has %2 bytes, "
                                    "a state file has %3). Name another file with --sim-state.")
                         .arg(path)
                         .arg(info.size())
                         .arg(kSpaceSize);
        return nullptr;
    }
    if (!info.exists() || info.size() == 0) {
        // Written whole and renamed into place, so another process never maps half a file.
        QDir().mkpath(info.absolutePath());
        // QSaveFile writes to a temporary file and renames it only on commit, so a failed write
        // leaves no partial file at path.
        QSaveFile fresh(path);
        if (!fresh.open(QIODevice::WriteOnly) || fresh.write(freshSpace()) != kSpaceSize ||
            !fresh.commit()) {
            if (error)
                *error = QStringLiteral("Cannot create the simulated port state file %1: %2")
                             .arg(path, fresh.errorString());
            return nullptr;
        }
    }
    // The constructor only names the file; the unique_ptr deletes the backend on each early return
    // below.
    std::unique_ptr<SimBackend> backend(new SimBackend(path));
    if (!backend->m_file.open(QIODevice::ReadWrite)) {
        if (error)
            *error = QStringLiteral("Cannot open the simulated port state file %1: %2")
                         .arg(path, backend->m_file.errorString());
        return nullptr;
    }
    // m_space points into this mapping, so it is valid only while m_file lives inside the backend.
    uchar* mapped = backend->m_file.map(0, kSpaceSize);
    if (!mapped) {
        if (error)
            *error = QStringLiteral("Cannot map the simulated port state file %1: %2")
                         .arg(path, backend->m_file.errorString());
        return nullptr;
    }
    backend->m_space = mapped;
    return backend;
}

QString SimBackend::description() const {
    return QStringLiteral("simulated port (%1)").arg(QDir::toNativeSeparators(stateFile()));
}

quint8 SimBackend::read(quint16 address) {
    // A quint16 address is at most 65535, so it always falls inside the 65536-byte mapping.
    return m_space[address];
}

void SimBackend::write(quint16 address, quint8 value) {
    // The byte lands in the shared mapping, where every process that mapped the same state file
    // reads it back.
    m_space[address] = value;
}
