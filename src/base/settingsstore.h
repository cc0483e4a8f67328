#pragma once

#include <QObject>
#include <QSettings>
#include <memory>

// The per-user store of string options: application "Tovek Pin Control", section
// "Settings", an INI file. A key never written reads "". Nothing is cached, so
// every read sees what another window or copy saved last.
class SettingsStore : public QObject {
    Q_OBJECT
public:
    // path empty: VELUMOR_SETTINGS, else the per-user default file.
    explicit SettingsStore(const QString& path = QString(), QObject* parent = nullptr);
    ~SettingsStore() override;

    // readable (optional): false when the file could not be read, so "" says nothing
    // about the key (a reader that must fail closed, like the password check, asks).
    QString ReadSetting(const QString& key, bool* readable = nullptr);
    void WriteSetting(const QString& key, const QString& value);

    QString fileName() const { return m_path; }
    static QString defaultFileName();

    // The problem met with the file, in words; "" while all is well (again).
    QString problem() const { return m_problem; }

Q_SIGNALS:
    // Emitted once per problem: the file cannot be read or written. Once the file reads
    // well again (repaired by hand), a later problem is told again.
    void problemFound(const QString& text);

private:
    bool checkStatus(const char* what);
    void reopenAfterProblem();
    QString fileStamp() const;

    QString m_path;
    std::unique_ptr<QSettings> m_settings;
    QString m_problem;
    const char* m_problemWhat = ""; // "read" or "written"
    QString m_problemStamp;         // the file as it was when the error was met
};
