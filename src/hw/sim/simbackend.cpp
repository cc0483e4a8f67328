/*
 * Runs a simulated port on a shared SimStateFile and falls back to memory once that file is lost.
 * Each read or write first lets checkFile look at the file, then goes through the file's register
 * access. A loss at any point calls detach, which builds m_memory from fresh registers on the last
 * known bases plus this process's own writes, kept in m_lastWrites and m_written. After detaching,
 * m_memory answers every read and takes every write, and setPortBases edits only memory.
 */
#include "hw/sim/simbackend.h"

#include <QStringList>

SimBackend::SimBackend(std::unique_ptr<SimStateFile> file)
    : m_file(std::move(file)), m_bases(m_file->bases()) {}

SimBackend::~SimBackend() = default;

std::unique_ptr<SimBackend> SimBackend::open(const QString& stateFile, QString* error) {
    QString ignored;
    // error may be null, but the file's open still needs somewhere to write its text.
    auto file = SimStateFile::open(stateFile, error ? error : &ignored);
    if (!file)
        return nullptr;
    return std::unique_ptr<SimBackend>(new SimBackend(std::move(file)));
}

QString SimBackend::description() const {
    QStringList ports;
    for (quint16 base : m_bases)
        ports << QString::number(base, 16).toUpper() + QLatin1Char('h');
    return QStringLiteral("simulated port (%1; ports at %2)")
        .arg(SimStateFile::shownPath(m_file->path()),
             ports.isEmpty() ? QStringLiteral("none") : ports.join(", "));
}

QList<quint16> SimBackend::portBases() {
    // Rereads the header so that ports another process added or removed show up. A header that no
    // longer reads detaches.
    if (!m_detached) {
        QString loss;
        if (const auto bases = m_file->readHeader(&loss))
            m_bases = *bases;
        else
            detach(loss);
    }
    return m_bases;
}

void SimBackend::checkFile() {
    QString loss;
    // check looks at the file at most every 250 ms and answers Sound in between.
    switch (m_file->check(&loss)) {
    case SimStateFile::Check::Sound:
        break;
    case SimStateFile::Check::Lost:
        detach(loss);
        return;
    // The open file stays usable. check returns Replaced only once, so this is said once.
    case SimStateFile::Check::Replaced:
        reportProblem(QStringLiteral("The simulated port state file %1 was removed or "
                                     "replaced by another process; this program keeps using "
                                     "its own copy, which other programs no longer see.")
                          .arg(SimStateFile::shownPath(m_file->path())));
        break;
    }
    m_bases = m_file->bases();
}

void SimBackend::detach(const QString& why) {
    if (m_detached)
        return;
    m_detached = true;
    // Untouched registers read data 0 and status 127, and every other address reads 255.
    m_memory = SimStateFile::freshSpace(m_bases);
    for (int a = 0; a < kSpaceSize; ++a) {
        // Only registers of ports still listed get this process's writes back; a write to a port
        // since removed is dropped.
        if (m_written[size_t(a)] && SimStateFile::hasRegister(m_bases, quint16(a)))
            m_memory[a] = m_lastWrites[a];
    }
    reportProblem(QStringLiteral("The simulated port state file %1 %2; this program keeps its "
                                 "simulated port in memory from now on.")
                      .arg(SimStateFile::shownPath(m_file->path()), why));
}

void SimBackend::remember(quint16 address, quint8 value) {
    m_lastWrites.data()[address] = char(value);
    m_written[address] = true;
}

quint8 SimBackend::read(quint16 address) {
    if (!m_detached) {
        checkFile();
        if (!m_detached) {
            quint8 byte = 0xFF;
            QString loss;
            switch (m_file->readRegister(address, &byte, &loss)) {
            case SimStateFile::Access::Port:
                return byte;
            // An address without a port reads 255, as on a machine with no port there.
            case SimStateFile::Access::NoPort:
                return 0xFF;
            case SimStateFile::Access::Lost:
                detach(loss);
                break;
            }
        }
    }
    // Reached once detached, including by a loss earlier in this same call.
    return quint8(m_memory[address]);
}

void SimBackend::write(quint16 address, quint8 value) {
    if (!m_detached) {
        checkFile();
        if (!m_detached) {
            QString loss;
            switch (m_file->writeRegister(address, value, &loss)) {
            case SimStateFile::Access::Port:
                // Only writes the file took are remembered for a later detach.
                remember(address, value);
                return;
            case SimStateFile::Access::NoPort:
                return;
            case SimStateFile::Access::Lost:
                detach(loss);
                break;
            }
        }
    }
    // Once detached, addresses outside the ports ignore the write.
    if (SimStateFile::hasRegister(m_bases, address)) {
        remember(address, value);
        m_memory[address] = char(value);
    }
}

bool SimBackend::setPortBases(const QList<quint16>& wanted, QString* error) {
    QString ignored;
    QString* err = error ? error : &ignored;
    QList<quint16> bases;
    for (quint16 base : wanted) {
        // A base of 0xFFFF would wrap its status register around to 0x0000.
        if (base == 0xFFFF) {
            *err = QStringLiteral("A port at FFFFh has no room for its status register.");
            return false;
        }
        for (quint16 other : bases) {
            // Two ports overlap when they share a base or one's status register is the other's
            // base; for example 378h and 379h.
            if (base == other || base == quint16(other + 1) || other == quint16(base + 1)) {
                *err = QStringLiteral("The ports at %1h and %2h overlap.")
                           .arg(QString::number(other, 16).toUpper(),
                                QString::number(base, 16).toUpper());
                return false;
            }
        }
        bases << base;
    }
    if (bases.size() > kMaxPorts) {
        *err = QStringLiteral("At most %1 simulated ports.").arg(kMaxPorts);
        return false;
    }
    if (m_detached) {
        const QByteArray fresh = SimStateFile::freshSpace(bases);
        for (int a = 0; a < kSpaceSize; ++a) {
            // Registers of ports kept from before keep their values. Every register of a removed
            // or added port takes its fresh value, so a removed port reads 255 and an added one
            // starts new.
            if (!SimStateFile::hasRegister(bases, quint16(a)) ||
                !SimStateFile::hasRegister(m_bases, quint16(a)))
                m_memory[a] = fresh[a];
        }
        m_bases = bases;
        return true;
    }
    QString loss;
    if (!m_file->writeBases(bases, err, &loss)) {
        // An empty loss means only the lock could not be had; the file is still in use and the
        // ports stay as they were.
        if (!loss.isEmpty())
            detach(loss);
        return false;
    }
    m_bases = bases;
    return true;
}
