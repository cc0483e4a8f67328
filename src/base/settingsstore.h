#pragma once

#include <QObject>
#include <QString>

// The per-user store of string options: application "Tovek Pin Control", section
// "Settings", an INI file. A key never written reads "". Nothing is cached, so
// every read sees what another window or copy saved last.
//
// The store reads and writes the INI text itself: comment lines ("#", ";"), other
// sections, key order and unknown keys stay as they are; a save changes the one line of
// the key (or adds it) and replaces the file atomically. Values read and write as
// QSettings' IniFormat does for strings, so files of either read the same.
class SettingsStore : public QObject {
    Q_OBJECT
public:
    // path empty: VELUMOR_SETTINGS, else the per-user default file.
    explicit SettingsStore(const QString& path = QString(), QObject* parent = nullptr);
    ~SettingsStore() override;

    // whole (optional): false when the file could not be read whole (unreadable, or a
    // damaged line), so the value may not be what was meant: "" may hide a key on a
    // damaged line (a reader that must fail closed, like the password check, asks).
    // The keys on the good lines are read all the same.
    QString read(const QString& key, bool* whole = nullptr);
    // Not written into a file that was not read whole: that would seal its damage in.
    void write(const QString& key, const QString& value);

    // Reads the file now: true when every line of it was understood (or it is absent).
    bool readWhole();

    QString fileName() const { return m_path; }
    static QString defaultFileName();

    // The problem met with the file, in words; "" while all is well (again).
    QString problem() const { return m_problem; }

Q_SIGNALS:
    // Emitted once per problem: the file cannot be read (whole) or written. Once the file
    // reads well again (repaired by hand), a later problem is told again.
    void problemFound(const QString& text);

private:
    enum class Access { Read, Write };
    void tell(Access access, const QString& text);
    void allWell(Access access);

    QString m_path;
    QString m_problem;
    Access m_problemAccess = Access::Read;
};
