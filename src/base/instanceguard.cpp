#include "base/instanceguard.h"

#include "base/filecreation.h"

#include <QDir>

InstanceGuard::InstanceGuard(const QString& settingsFile)
    // Not "<file>.lock": the settings store takes that one itself to write the file, and a
    // guard holding it would make the first save wait on its own lock.
    : m_path(settingsFile + QStringLiteral(".running")),
      m_lock(std::make_unique<QLockFile>(m_path)) {
    m_lock->setStaleLockTime(0); // a lock is stale only when its process is gone
}

bool InstanceGuard::tryAcquire() {
    if (m_held)
        return true;
    m_problem.clear();
    m_held = m_lock->tryLock(0);
    if (!m_held && m_lock->error() == QLockFile::LockFailedError) {
        // tryLock already removes locks of dead processes; a second attempt covers a race.
        if (m_lock->removeStaleLockFile())
            m_held = m_lock->tryLock(0);
    }
    // Only a lock another process holds means another copy: any other failure is the
    // file that could not be made (read-only folder, full disk).
    if (!m_held && m_lock->error() != QLockFile::LockFailedError) {
        QString why = fileCreationProblem(m_path);
        if (why.isEmpty())
            why = m_lock->error() == QLockFile::PermissionError
                      ? QStringLiteral("permission denied")
                      : QStringLiteral("the disk may be full or the folder unwritable");
        m_problem = QStringLiteral("The lock file %1, which keeps a second copy from running "
                                   "on the same settings, cannot be made: %2.")
                        .arg(QDir::toNativeSeparators(m_path), why);
    }
    return m_held;
}

void InstanceGuard::release() {
    if (m_held)
        m_lock->unlock();
    m_held = false;
}
