#pragma once

#include "io/timingrecorder.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <deque>
#include <memory>

class QFile;

// The port's levels as a Value Change Dump (IEEE 1364): timescale 1 us, one 1-bit wire
// per line (D0..D7, pin10, pin11, pin12, pin13, pin15, levels as on the connector) and the
// data byte as an 8-bit vector. Times are those of --port-log (microseconds since the
// program started). Unknown levels are "x".
class VcdWriter : public QObject {
    Q_OBJECT
public:
    // sigrok 0.5 (PulseView 0.4) stops reading at the first vector change; for it the
    // vector can be left out.
    enum class Vector { Include, Omit };

    explicit VcdWriter(Vector vector = Vector::Include, QObject* parent = nullptr);
    ~VcdWriter() override;

    // Creates (truncates) the file and writes the header; false with a message when the
    // path cannot be written.
    bool open(const QString& path, QString* error);
    // Writes the changes of one sample, flushed, so a run cut short leaves a readable file.
    // A failed write is told once by problem(); later samples are still tried.
    void write(const TimingSample& sample);
    void close();
    QString fileName() const;

    // Writes samples, whole, to a file (File > Export timing...); endUs after the last
    // sample closes the file with that time, so viewers show how long the last levels held.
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
    bool m_failed = false;
};
