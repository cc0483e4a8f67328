#pragma once

#include "io/timingrecorder.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <deque>
#include <memory>

class QFile;

// The port's levels as a Value Change Dump (IEEE 1364): timescale 1 us, one 1-bit wire
// per line (D0..D7, pin10, pin11, pin12, pin13, pin15, levels as on the connector), and
// where asked the data byte as an 8-bit vector. Times are those of --port-log
// (microseconds since the program started). Unknown levels are "x". The one writer of the
// format: the live --vcd file and File > Export Timing... both go through it.
class VcdWriter : public QObject {
    Q_OBJECT
public:
    // sigrok (0.5, Debian's) stops reading at the first vector change, so the lines-only
    // form, which GTKWave reads too, is the default; the vector is for GTKWave's one trace.
    enum class Vector { Include, Omit };

    explicit VcdWriter(Vector vector = Vector::Omit, QObject* parent = nullptr);
    // Finishes the file at the present time of the port's clock, if still open.
    ~VcdWriter() override;

    // Creates (truncates) the file and writes the header; false with a message when the
    // path cannot be written.
    bool open(const QString& path, QString* error);
    // Writes the changes of one sample, flushed, so a run cut short leaves a readable file.
    // A failed write is told once by problem(); later samples are still tried.
    void write(const TimingSample& sample);
    // Closes the file with a last timestamp at endUs (when after the last change): readers
    // show a level only up to the next timestamp, sigrok drops the last change without it.
    // False when a write of the file failed (the text in error).
    bool finish(qint64 endUs, QString* error = nullptr);
    QString fileName() const;

    // Writes samples, whole, to a file (File > Export Timing...), finished at endUs.
    static bool exportSamples(const std::deque<TimingSample>& samples, qint64 endUs,
                              const QString& path, Vector vector, QString* error);

    static QByteArray header(Vector vector);
    // The text for one sample after previous (null: the first); lastTime: the last "#"
    // written, -1 before the first.
    static QByteArray changes(const TimingSample* previous, const TimingSample& sample,
                              Vector vector, qint64* lastTime);

Q_SIGNALS:
    void problem(const QString& text);

private:
    void put(const QByteArray& text);

    Vector m_vector;
    std::unique_ptr<QFile> m_file;
    TimingSample m_previous;
    bool m_hasPrevious = false;
    qint64 m_lastTime = -1;
    bool m_flushEach = true; // live: a run cut short leaves what it wrote
    bool m_failed = false;
    QString m_failure;
};
