/*
 * Registers a file type with the freedesktop desktop for the current user. start writes a
 * shared-mime-info package, a desktop entry whose Exec runs the given program, and a
 * default-application line in mimeapps.list, then runs update-mime-database and
 * update-desktop-database one after another as child processes. Each tool runs under a single-shot
 * timer that kills it; a missing tool only adds a note, while a tool that fails, crashes or times
 * out ends the run with a failure. The result always arrives through finished from the event loop,
 * never from inside start.
 */
#include "base/xdgfileassociation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <algorithm>

const QString XdgFileAssociation::kMimeType = QStringLiteral("application/x-tovekparallelcontrol");
const QString XdgFileAssociation::kDesktopId = QStringLiteral("velumor-kmp.desktop");

namespace {
const QString kPackageName = QStringLiteral("velumor-kmp.xml");
constexpr int kDefaultToolTimeoutMs = 30000;

// The escapes of a desktop entry string value.
QString escapeString(const QString& value) {
    QString out;
    // Each character is handled once, so "a\b" becomes "a\\b"; newline, tab and carriage return
    // become two-character escapes and everything else passes through.
    for (const QChar c : value) {
        switch (c.unicode()) {
        case '\\':
            out += QLatin1String("\\\\");
            break;
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\t':
            out += QLatin1String("\\t");
            break;
        case '\r':
            out += QLatin1String("\\r");
            break;
        default:
            out += c;
        }
    }
    return out;
}

bool writeText(const QString& path, const QString& text, QString* error) {
    // Missing parent folders are created first; mkpath also succeeds when they already exist.
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        *error = QStringLiteral("cannot create the folder %1").arg(QFileInfo(path).absolutePath());
        return false;
    }
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves the old file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0 || !file.commit()) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

QString lastLine(const QByteArray& output) {
    // Empty lines are dropped, so trailing line ends do not make the result empty.
    const QStringList lines =
        QString::fromLocal8Bit(output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return lines.isEmpty() ? QString() : lines.last().trimmed();
}
} // namespace

XdgFileAssociation::XdgFileAssociation(Places places, QObject* parent)
    : FileAssociation(parent), m_places(std::move(places)) {
    // Started afresh for each tool in runNextTool and stopped in toolDone.
    m_toolTimeout.setSingleShot(true);
    m_toolTimeout.setInterval(kDefaultToolTimeoutMs);
    connect(&m_toolTimeout, &QTimer::timeout, this, [this] {
        // The flag lets toolDone tell a process this timer killed from one that crashed by itself.
        m_timedOut = true;
        if (m_process)
            m_process->kill();
    });
}

XdgFileAssociation::~XdgFileAssociation() {
    if (m_process) {
        // Signals are cut first so toolDone cannot run on an object being destroyed; the wait for
        // the killed tool is bounded to one second.
        m_process->disconnect(this);
        m_process->kill();
        m_process->waitForFinished(1000);
    }
}

QString XdgFileAssociation::dataHome() const {
    // An empty place falls back to the user's standard location; the same holds for configHome.
    return m_places.dataHome.isEmpty()
               ? QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
               : m_places.dataHome;
}

QString XdgFileAssociation::configHome() const {
    return m_places.configHome.isEmpty()
               ? QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
               : m_places.configHome;
}

QString XdgFileAssociation::mimePackagePath() const {
    return QDir(dataHome()).filePath(QStringLiteral("mime/packages/") + kPackageName);
}

QString XdgFileAssociation::desktopEntryPath() const {
    return QDir(dataHome()).filePath(QStringLiteral("applications/") + kDesktopId);
}

QString XdgFileAssociation::mimeAppsPath() const {
    return QDir(configHome()).filePath(QStringLiteral("mimeapps.list"));
}

QString XdgFileAssociation::mimePackage() {
    return QStringLiteral(
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
               "  <mime-type type=\"%1\">\n"
               "    <comment>Tovek Parallel Pro</comment>\n"
               "    <sub-class-of type=\"text/plain\"/>\n"
               "    <generic-icon name=\"text-x-script\"/>\n"
               "    <glob pattern=\"*.kmp\"/>\n"
               "  </mime-type>\n"
               "</mime-info>\n")
        .arg(kMimeType);
}

QString XdgFileAssociation::quoteExecArgument(const QString& argument) {
    // Quoted only where needed: some launchers (xdg-open without a known desktop) split
    // Exec at spaces and do not understand quotes at all.
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    // For example /opt/app/run stays bare, while /home/a b/run becomes "/home/a b/run".
    const bool quote =
        std::any_of(argument.begin(), argument.end(), [](QChar c) { return reserved.contains(c); });
    QString out;
    for (const QChar c : argument) {
        // The four escaped characters are all in the reserved set, so text that needs them is
        // always quoted; a percent sign is doubled either way, so 50% becomes 50%%.
        if (quote && (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
                      c == QLatin1Char('\\')))
            out += QLatin1Char('\\');
        else if (c == QLatin1Char('%'))
            out += QLatin1Char('%'); // a literal percent sign is doubled
        out += c;
    }
    return quote ? QLatin1Char('"') + out + QLatin1Char('"') : out;
}

QString XdgFileAssociation::desktopEntry(const QString& program) {
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Velumor\n"
                          "Comment=Run a Tovek Parallel Pro script (*.kmp)\n"
                          "Exec=%1 %f\n"
                          "MimeType=%2;\n"
                          "NoDisplay=true\n"
                          "Terminal=false\n")
        .arg(escapeString(quoteExecArgument(program)), kMimeType);
}

QString XdgFileAssociation::withDefaultApplication(const QString& mimeApps, const QString& mimeType,
                                                   const QString& desktopId) {
    const QString header = QStringLiteral("[Default Applications]");
    const QString entry = mimeType + QLatin1Char('=') + desktopId;
    // split always yields at least one element, so last() is valid even for empty text.
    QStringList lines = mimeApps.split(QLatin1Char('\n'));
    // A text ending in a line end leaves an empty last element, removed here and restored by the
    // join below.
    if (lines.last().isEmpty())
        lines.removeLast(); // the text's final line end

    qsizetype group = -1;
    qsizetype end = lines.size();
    // Finds the group header and the next group's header, which bounds it; end stays at the line
    // count when the group comes last.
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = lines.at(i).trimmed();
        if (!line.startsWith(QLatin1Char('[')))
            continue;
        if (group >= 0) {
            end = i;
            break;
        }
        if (line == header)
            group = i;
    }
    if (group < 0) {
        // A blank line separates the new group from existing text; empty text gets only the header
        // and the entry.
        if (!lines.isEmpty() && !lines.last().trimmed().isEmpty())
            lines << QString();
        lines << header << entry;
        return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
    }
    // insertAt follows the group's last line that is neither blank nor a comment, so a new entry
    // joins the existing ones instead of landing after trailing blanks or comments.
    qsizetype insertAt = group + 1;
    bool placed = false;
    for (qsizetype i = group + 1; i < end; ++i) {
        const QString line = lines.at(i);
        if (!line.trimmed().isEmpty() && !line.trimmed().startsWith(QLatin1Char('#')))
            insertAt = i + 1;
        // Matches on the key before the first '=', ignoring spaces, so " application/x =
        // a.desktop" counts.
        if (line.section(QLatin1Char('='), 0, 0).trimmed() != mimeType)
            continue;
        if (placed) { // a second line for the same type would be ambiguous
            // Index and end both step back so the line that moved into position i is still checked
            // and the group bound stays right.
            lines.removeAt(i--);
            --end;
            continue;
        }
        // The first matching line is replaced whole, so other applications listed for this type on
        // it are dropped.
        lines[i] = entry;
        placed = true;
    }
    if (!placed)
        lines.insert(insertAt, entry);
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

bool XdgFileAssociation::writeFiles(const QString& program) {
    QString error;
    QString mimeApps;
    QFile existing(mimeAppsPath());
    // A missing mimeapps.list counts as empty; an existing one that cannot be read stops the run
    // before anything is written, so its content is never overwritten.
    if (existing.exists()) {
        if (!existing.open(QIODevice::ReadOnly)) {
            m_result.failure =
                QStringLiteral("cannot read %1: %2").arg(mimeAppsPath(), existing.errorString());
            return false;
        }
        mimeApps = QString::fromUtf8(existing.readAll());
    }
    // Written in order; the first failure stops the rest and its message becomes the result, while
    // files already written stay.
    if (!writeText(mimePackagePath(), mimePackage(), &error) ||
        !writeText(desktopEntryPath(), desktopEntry(program), &error) ||
        !writeText(mimeAppsPath(), withDefaultApplication(mimeApps, kMimeType, kDesktopId),
                   &error)) {
        m_result.failure = error;
        return false;
    }
    return true;
}

void XdgFileAssociation::start(const QString& program) {
    // Reset so a repeated start reports only this run's outcome.
    m_result = AssociationResult();
    // Each tool: program name, package to mention when it is missing, and the folder it rebuilds.
    m_tools = {
        {QStringLiteral("update-mime-database"), QStringLiteral("shared-mime-info"),
         QDir(dataHome()).filePath(QStringLiteral("mime"))},
        {QStringLiteral("update-desktop-database"), QStringLiteral("desktop-file-utils"),
         QDir(dataHome()).filePath(QStringLiteral("applications"))},
    };
    if (!writeFiles(program)) {
        m_tools.clear();
        // Deferred so finished never fires before start returns and the caller has connected to
        // it.
        QTimer::singleShot(0, this, &XdgFileAssociation::finish);
        return;
    }
    QTimer::singleShot(0, this, &XdgFileAssociation::runNextTool);
}

void XdgFileAssociation::runNextTool() {
    if (m_tools.isEmpty()) {
        // Reached only after every tool either exited cleanly or was missing.
        m_result.made = true;
        return finish();
    }
    const Tool& tool = m_tools.first();
    // An empty toolDirs list makes findExecutable search the system PATH.
    const QString path = QStandardPaths::findExecutable(tool.name, m_places.toolDirs);
    if (path.isEmpty()) {
        m_result.notes << QStringLiteral("%1 is not installed (package %2), so the desktop "
                                         "may only see the change after it is refreshed.")
                              .arg(tool.name, tool.package);
        m_tools.removeFirst();
        // Each pass removes one tool, so this recursion is at most as deep as the tool list.
        return runNextTool();
    }
    m_process = new QProcess(this);
    connect(m_process, &QProcess::finished, this, &XdgFileAssociation::toolDone);
    connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        // Only a start failure is handled here, because a process that never started emits no
        // finished signal.
        if (error == QProcess::FailedToStart)
            toolDone();
    });
    // Cleared before each tool so an earlier tool's timeout is not carried over.
    m_timedOut = false;
    m_toolTimeout.start();
    m_process->start(path, {tool.folder});
}

void XdgFileAssociation::toolDone() {
    m_toolTimeout.stop();
    // The process stays readable below; deleteLater frees it only once control returns to the
    // event loop.
    QProcess* process = m_process;
    m_process = nullptr;
    process->deleteLater();
    const QString name = m_tools.takeFirst().name;
    // The start failure is checked before the timeout, and the timeout before the exit status,
    // because a killed process also shows as a crash.
    if (process->error() == QProcess::FailedToStart) {
        m_result.failure =
            QStringLiteral("%1 could not be started: %2").arg(name, process->errorString());
    } else if (m_timedOut) {
        m_result.failure = QStringLiteral("%1 did not finish in time and was stopped").arg(name);
    } else if (process->exitStatus() != QProcess::NormalExit || process->exitCode() != 0) {
        // Only the last non-empty stderr line is appended to the message.
        const QString said = lastLine(process->readAllStandardError());
        m_result.failure =
            process->exitStatus() != QProcess::NormalExit
                ? QStringLiteral("%1 crashed").arg(name)
                : QStringLiteral("%1 failed (exit code %2)").arg(name).arg(process->exitCode());
        if (!said.isEmpty())
            m_result.failure += QStringLiteral(": ") + said;
    } else {
        // A clean exit moves on to the next tool; every other branch ends the run here with its
        // failure set.
        return runNextTool();
    }
    finish();
}

void XdgFileAssociation::finish() {
    Q_EMIT finished(m_result);
}

std::unique_ptr<FileAssociation> createFileAssociation() {
    return std::make_unique<XdgFileAssociation>();
}
