#include "base/settingsstore.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {
const QString kSection = QStringLiteral("Settings");

// The text after "key=" as it stands in the file (the last one wins, as in QSettings).
// For values QSettings reads as something other than text: a hand-edited "ab,cd" is a
// list to it, whose text would read as "".
QString valueAsWritten(const QString& path, const QString& key) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray section = '[' + kSection.toUtf8() + ']';
    bool inSection = false;
    QString value;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (line.startsWith('[')) {
            inSection = line == section;
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        if (inSection && equals > 0 &&
            QString::fromUtf8(QByteArray::fromPercentEncoding(line.left(equals).trimmed())) == key)
            value = QString::fromUtf8(line.mid(equals + 1).trimmed());
    }
    return value;
}
} // namespace

QString SettingsStore::defaultFileName() {
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return QDir(dir).filePath(QStringLiteral("velumor/Tovek Pin Control.ini"));
}

SettingsStore::SettingsStore(const QString& path, QObject* parent) : QObject(parent) {
    m_path = path;
    if (m_path.isEmpty())
        m_path = qEnvironmentVariable("VELUMOR_SETTINGS");
    if (m_path.isEmpty())
        m_path = defaultFileName();
    m_path = QFileInfo(m_path).absoluteFilePath();
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    m_settings = std::make_unique<QSettings>(m_path, QSettings::IniFormat);
}

SettingsStore::~SettingsStore() = default;

bool SettingsStore::checkStatus(const char* what) {
    const QSettings::Status status = m_settings->status();
    if (status != QSettings::NoError && m_problemStamp.isEmpty())
        m_problemStamp = fileStamp();
    if (status == QSettings::NoError) {
        m_problemStamp.clear();
        // Repaired: a new problem is told again. A good read says nothing about writing.
        if (qstrcmp(m_problemWhat, what) == 0 || qstrcmp(what, "written") == 0)
            m_problem.clear();
        return true;
    }
    if (m_problem.isEmpty()) {
        m_problem = status == QSettings::FormatError
                        ? QStringLiteral("The settings file %1 is damaged and cannot be read; "
                                         "the program goes on with empty settings. Repair or "
                                         "delete the file.")
                              .arg(QDir::toNativeSeparators(m_path))
                        : QStringLiteral("The settings file %1 cannot be %2; check its "
                                         "permissions. The program goes on with empty settings.")
                              .arg(QDir::toNativeSeparators(m_path), QString::fromLatin1(what));
        m_problemWhat = what;
        Q_EMIT problemFound(m_problem);
    }
    return false;
}

QString SettingsStore::fileStamp() const {
    const QFileInfo info(m_path);
    return QStringLiteral("%1 %2 %3")
        .arg(info.exists())
        .arg(info.size())
        .arg(info.lastModified().toMSecsSinceEpoch());
}

void SettingsStore::reopenAfterProblem() {
    // QSettings keeps its first error for good: a fresh object reads a changed (repaired)
    // file. Not an unchanged one: the process-wide cache would hand the fresh object the
    // damaged file's partial reading without the error.
    if (m_settings->status() == QSettings::NoError)
        return;
    const QString stamp = fileStamp();
    if (m_problemStamp.isEmpty() || stamp == m_problemStamp) {
        m_problemStamp = stamp; // the error came with the object's first reading
        return;
    }
    m_problemStamp = stamp;
    m_settings = std::make_unique<QSettings>(m_path, QSettings::IniFormat);
}

QString SettingsStore::ReadSetting(const QString& key, bool* readable) {
    reopenAfterProblem();
    m_settings->sync(); // another copy or window may have written since
    const QString name = kSection + QLatin1Char('/') + key;
    // QSettings parses a section when it is first used: only then is a damaged line known.
    const QVariant value = m_settings->value(name);
    const bool ok = checkStatus("read");
    if (readable)
        *readable = ok;
    if (!ok)
        return QString();
    if (value.typeId() == QMetaType::QString || !m_settings->contains(name))
        return value.toString();
    return valueAsWritten(m_path, key);
}

void SettingsStore::WriteSetting(const QString& key, const QString& value) {
    reopenAfterProblem();
    m_settings->sync();
    m_settings->value(kSection + QLatin1Char('/') + key); // parses the section
    if (m_settings->status() == QSettings::FormatError) {
        // Rewriting a file we could not parse would drop whatever it still holds.
        checkStatus("written");
        return;
    }
    m_settings->setValue(kSection + QLatin1Char('/') + key, value);
    m_settings->sync();
    checkStatus("written");
}
