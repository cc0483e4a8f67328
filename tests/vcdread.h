/*
 * Feeds a Value Change Dump file to external reader programs and parses what they make of it.
 * throughGtkwave converts the file to FST with vcd2fst, dumps it back as text with fst2vcd and
 * collects each value change. throughSigrok reads sigrok-cli's CSV output into rows of samples.
 * Both report failure by filling *error and returning std::nullopt, and both need *error to start
 * empty, because its emptiness is their success test.
 */
#pragma once

// A Value Change Dump read back by real readers from Debian: GTKWave's vcd2fst and
// fst2vcd (every signal, vectors too) and sigrok-cli's VCD input (1-bit signals).

#include <QFile>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <optional>

namespace vcdread {

struct Change {
    qint64 time;
    QString name;
    QString value; // "0", "1", "x" or the bits of a vector
};

inline bool haveGtkwave() {
    return !QStandardPaths::findExecutable(QStringLiteral("vcd2fst")).isEmpty() &&
           !QStandardPaths::findExecutable(QStringLiteral("fst2vcd")).isEmpty();
}

inline bool haveSigrok() {
    return !QStandardPaths::findExecutable(QStringLiteral("sigrok-cli")).isEmpty();
}

// Runs one program to completion within 60 seconds. A timeout, crash or nonzero exit sets *error
// to the program name and its stderr and yields an empty array; otherwise the result is stdout.
inline QByteArray run(const QString& program, const QStringList& args, QString* error) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        *error = program + QStringLiteral(" failed: ") +
                 QString::fromLocal8Bit(p.readAllStandardError());
        return QByteArray();
    }
    return p.readAllStandardOutput();
}

// Every value change, in file order, as GTKWave's reader understood the file.
inline std::optional<QList<Change>> throughGtkwave(const QString& vcd, QString* error) {
    // The temporary folder, and the FST file in it, are removed when this function returns.
    QTemporaryDir dir;
    const QString fst = dir.filePath(QStringLiteral("read.fst"));
    run(QStringLiteral("vcd2fst"), {vcd, fst}, error);
    // vcd2fst can succeed yet leave no file, and that case gets its own error text.
    if (!error->isEmpty() || !QFile::exists(fst)) {
        if (error->isEmpty())
            *error = QStringLiteral("vcd2fst wrote nothing");
        return std::nullopt;
    }
    const QByteArray text = run(QStringLiteral("fst2vcd"), {fst}, error);
    if (!error->isEmpty())
        return std::nullopt;
    QMap<QString, QString> names; // identifier code -> wire name
    QList<Change> changes;
    qint64 time = -1;
    for (QByteArray line : text.split('\n')) {
        line = line.trimmed();
        if (line.startsWith("$var")) {
            // A declaration such as $var wire 1 ! D0 $end splits into at least five fields, with
            // the identifier code fourth and the name fifth.
            const QList<QByteArray> f = line.simplified().split(' ');
            if (f.size() >= 5)
                names[QString::fromLatin1(f[3])] = QString::fromLatin1(f[4]);
        } else if (line.startsWith('#')) {
            time = line.mid(1).toLongLong();
        } else if (line.startsWith('b')) {
            const QList<QByteArray> f = line.split(' ');
            if (f.size() == 2)
                changes.append({time, names.value(QString::fromLatin1(f[1])),
                                QString::fromLatin1(f[0].mid(1))});
        } else if (!line.isEmpty() && QByteArray("01xXzZ").contains(line[0]) && time >= 0) {
            changes.append({time, names.value(QString::fromLatin1(line.mid(1))),
                            QString(QLatin1Char(line[0])).toLower()});
        }
    }
    return changes;
}

// sigrok-cli's samples at 1 MHz from time 0: rows[t][name] is the level at t us.
struct Samples {
    QStringList channels;
    QList<QByteArray> rows;
    int level(qint64 us, const QString& channel) const {
        const int c = int(channels.indexOf(channel));
        // The result is -1 for a time outside the rows, an unknown channel, or a row too short to
        // hold that channel.
        if (us < 0 || us >= rows.size() || c < 0)
            return -1;
        const QList<QByteArray> f = rows[us].split(',');
        return c < f.size() ? f[c].toInt() : -1;
    }
};

inline std::optional<Samples> throughSigrok(const QString& vcd, QString* error) {
    const QByteArray text =
        run(QStringLiteral("sigrok-cli"),
            {QStringLiteral("-I"), QStringLiteral("vcd:skip=0"), QStringLiteral("-i"), vcd,
             QStringLiteral("-O"), QStringLiteral("csv")},
            error);
    if (!error->isEmpty())
        return std::nullopt;
    Samples s;
    for (const QByteArray& line : text.split('\n')) {
        // The channel names follow the colon on this header line, comma-separated and in the order
        // of the CSV columns.
        if (line.startsWith("; Channels")) {
            const QByteArray list = line.mid(line.indexOf(':') + 1);
            for (const QByteArray& name : list.split(','))
                s.channels << QString::fromLatin1(name.trimmed());
        } else if (!line.isEmpty() && (line[0] == '0' || line[0] == '1')) {
            s.rows << line;
        }
    }
    return s;
}

} // namespace vcdread
