/*
 * Reads and writes string settings in one Settings section of an INI file through QSettings,
 * syncing before each access so that changes from other processes or windows are seen. The
 * constructor chooses the path: the argument first, then VELUMOR_SETTINGS, then a file under the
 * generic config location. It makes that path absolute and creates its directory. After each
 * access checkStatus turns a QSettings error into one message, emitted through problemFound. It
 * returns false, so a failed read yields an empty string.
 */
#include "platform/settingsstore.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {
const QString kSection = QStringLiteral("Settings");
}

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
    // Made absolute so that a later change of working directory does not move the file, and so the
    // messages name the full path.
    m_path = QFileInfo(m_path).absoluteFilePath();
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    m_settings = std::make_unique<QSettings>(m_path, QSettings::IniFormat);
}

SettingsStore::~SettingsStore() = default;

bool SettingsStore::checkStatus(const char* what) {
    const QSettings::Status status = m_settings->status();
    if (status == QSettings::NoError)
        return true;
    // Only the first problem is stored and emitted; later failures still return false but stay
    // silent.
    if (m_problem.isEmpty()) {
        m_problem = status == QSettings::FormatError
                        ? QStringLiteral("The settings file %1 is damaged and cannot be read; "
                                         "the program goes on with empty settings. Repair or "
                                         "delete the file.")
                              .arg(QDir::toNativeSeparators(m_path))
                        : QStringLiteral("The settings file %1 cannot be %2; check its "
                                         "permissions. The program goes on with empty settings.")
                              .arg(QDir::toNativeSeparators(m_path), QString::fromLatin1(what));
        Q_EMIT problemFound(m_problem);
    }
    return false;
}

QString SettingsStore::ReadSetting(const QString& key) {
    m_settings->sync(); // another copy or window may have written since
    if (!checkStatus("read"))
        return QString();
    // A missing key also gives an empty string, the same result as a failed read.
    return m_settings->value(kSection + QLatin1Char('/') + key).toString();
}

void SettingsStore::WriteSetting(const QString& key, const QString& value) {
    m_settings->sync();
    if (m_settings->status() == QSettings::FormatError) {
        // Rewriting a file we could not parse would drop whatever it still holds.
        checkStatus("written");
        return;
    }
    m_settings->setValue(kSection + QLatin1Char('/') + key, value);
    // Synced at once so other processes see the value, and so a write failure shows up in the
    // status checked next.
    m_settings->sync();
    checkStatus("written");
}
