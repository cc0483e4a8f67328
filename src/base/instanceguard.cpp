#include "base/instanceguard.h"

InstanceGuard::InstanceGuard(const QString& settingsFile)
    // Not "<file>.lock": QSettings takes that one itself to write the file, and a guard
    // holding it would make the first save wait on its own lock for ever.
    : m_path(settingsFile + QStringLiteral(".running")),
      m_lock(std::make_unique<QLockFile>(m_path)) {
    m_lock->setStaleLockTime(0); // a lock is stale only when its process is gone
}

bool InstanceGuard::tryAcquire() {
    if (m_held)
        return true;
    m_held = m_lock->tryLock(0);
    if (!m_held && m_lock->error() == QLockFile::LockFailedError) {
        // tryLock already removes locks of dead processes; a second attempt covers a race.
        if (m_lock->removeStaleLockFile())
            m_held = m_lock->tryLock(0);
    }
    return m_held;
}

void InstanceGuard::release() {
    if (m_held)
        m_lock->unlock();
    m_held = false;
}
