#pragma once

#include <QLockFile>
#include <QString>
#include <memory>

// One running copy per settings store: a lock file beside the settings file, apart from
// the lock the settings store takes to write.
// A copy that crashed leaves a stale lock, which the next start takes over.
class InstanceGuard {
public:
    explicit InstanceGuard(const QString& settingsFile);
    // false: another live copy holds it, or (problem() not "") the lock file cannot be made.
    bool tryAcquire();
    bool held() const { return m_held; }
    void release();
    QString lockFileName() const { return m_path; }
    // Why the last tryAcquire could not make the lock file, in words with its path; ""
    // when it was taken or another copy holds it.
    QString problem() const { return m_problem; }

private:
    QString m_path;
    std::unique_ptr<QLockFile> m_lock;
    bool m_held = false;
    QString m_problem;
};
