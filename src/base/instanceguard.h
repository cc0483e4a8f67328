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
    bool tryAcquire(); // false: another live copy holds it
    bool held() const { return m_held; }
    void release();
    QString lockFileName() const { return m_path; }

private:
    QString m_path;
    std::unique_ptr<QLockFile> m_lock;
    bool m_held = false;
};
