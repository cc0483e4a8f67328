/*
 * Writes samples as a Value Change Dump. The header declares a 1-bit wire for each data bit and
 * each input pin, plus an optional byte vector. changes emits only the wires that differ from the
 * previous sample, after one time stamp. An open writer keeps the previous sample and the last
 * stamped time between write calls, and put reports the first write failure through problem.
 * finish adds a closing stamp and closes the file, and the destructor calls it; exportSamples runs
 * the same path over a stored deque and leaves flushing to finish.
 */
#include "io/vcdwriter.h"

#include "hw/port.h"

#include <QDateTime>
#include <QFile>

namespace {

// Identifier codes: D0..D7, then pin10, pin11, pin12, pin13, pin15, then the byte.
char dataCode(int bit) {
    // Codes count up from '!': the eight data bits take the first eight, the five pins the next
    // five, and the byte the one after, so all fourteen are distinct single characters.
    return char('!' + bit);
}
char pinCode(int index) {
    return char('!' + 8 + index);
}
constexpr char kByteCode = '!' + 13;

char level(bool known, bool high) {
    // 'x' marks a level whose register has never been seen; VCD reads it as unknown.
    return known ? (high ? '1' : '0') : 'x';
}

} // namespace

VcdWriter::VcdWriter(Vector vector, QObject* parent) : QObject(parent), m_vector(vector) {}

VcdWriter::~VcdWriter() {
    // Closing at the clock's present time gives the last level a duration; with no file open,
    // finish only reports the failure state.
    finish(Port::processMicroseconds());
}

QByteArray VcdWriter::header(Vector vector) {
    QByteArray h;
    h +=
        "$date\n  " + QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toLatin1() + "\n$end\n";
    h += "$version\n  Velumor " VELUMOR_VERSION "\n$end\n";
    h += "$comment\n  Parallel port: outputs D0..D7 (pins 2..9), inputs as levels on the "
         "connector (pins 10, 12, 13, 15 read 0 when grounded). Time: microseconds since "
         "the program started.\n$end\n";
    h += "$timescale 1 us $end\n";
    h += "$scope module lpt $end\n";
    for (int bit = 0; bit < 8; ++bit)
        h += "$var wire 1 " + QByteArray(1, dataCode(bit)) + " D" + QByteArray::number(bit) +
             " $end\n";
    for (int i = 0; i < 5; ++i)
        h += "$var wire 1 " + QByteArray(1, pinCode(i)) + " pin" +
             QByteArray::number(TimingRecorder::kInputPins[i]) + " $end\n";
    if (vector == Vector::Include)
        h += "$var wire 8 " + QByteArray(1, kByteCode) + " data [7:0] $end\n";
    h += "$upscope $end\n$enddefinitions $end\n";
    return h;
}

QByteArray VcdWriter::changes(const TimingSample* previous, const TimingSample& sample,
                              Vector vector, qint64* lastTime) {
    QByteArray out;
    // Times never go back, even if a caller's clock did.
    const qint64 time = qMax(sample.us, qMax<qint64>(*lastTime, 0));
    auto stamp = [&] {
        // The stamp is written once, before this sample's first change, and only when the time has
        // moved on. A sample that changes nothing writes nothing, not even a stamp.
        if (out.isEmpty() && time != *lastTime) {
            out += '#' + QByteArray::number(time) + '\n';
            *lastTime = time;
        }
    };
    const bool all = previous == nullptr;
    for (int bit = 0; bit < 8; ++bit) {
        const bool high = sample.data & (1u << bit);
        // A change of dataKnown rewrites all eight bits even when the bits match, so each level
        // moves from x to its value.
        if (all || previous->dataKnown != sample.dataKnown ||
            bool(previous->data & (1u << bit)) != high) {
            stamp();
            out += level(sample.dataKnown, high);
            out += dataCode(bit);
            out += '\n';
        }
    }
    for (int i = 0; i < 5; ++i) {
        // Pins are looked up through their status bit, in the same kInputPins order that pinCode
        // and the header use.
        const int bit = TimingRecorder::statusBitOfPin(TimingRecorder::kInputPins[i]);
        const bool high = sample.status & (1u << bit);
        if (all || previous->statusKnown != sample.statusKnown ||
            bool(previous->status & (1u << bit)) != high) {
            stamp();
            out += level(sample.statusKnown, high);
            out += pinCode(i);
            out += '\n';
        }
    }
    if (vector == Vector::Include &&
        (all || previous->dataKnown != sample.dataKnown || previous->data != sample.data)) {
        stamp();
        out += 'b';
        // The vector holds the byte as eight binary digits, e.g. data 5 gives b00000101.
        out += sample.dataKnown ? QByteArray::number(sample.data, 2).rightJustified(8, '0')
                                : QByteArray("xxxxxxxx");
        out += ' ';
        out += kByteCode;
        out += '\n';
    }
    return out;
}

bool VcdWriter::open(const QString& path, QString* error) {
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        if (error)
            *error = QStringLiteral("Cannot write the timing file %1: %2")
                         .arg(path, file->errorString());
        return false;
    }
    // The state is reset only after the file has opened, so a failed open leaves the writer as it
    // was.
    m_file = std::move(file);
    m_hasPrevious = false;
    m_lastTime = -1;
    m_failed = false;
    put(header(m_vector));
    return true;
}

void VcdWriter::write(const TimingSample& sample) {
    if (!m_file)
        return;
    const QByteArray text =
        changes(m_hasPrevious ? &m_previous : nullptr, sample, m_vector, &m_lastTime);
    // m_previous is updated even when the text is empty, so the next comparison is made against
    // this sample.
    m_previous = sample;
    m_hasPrevious = true;
    if (!text.isEmpty())
        put(text);
}

void VcdWriter::put(const QByteArray& text) {
    // In live mode each write is also flushed; a short write and a failed flush both count as
    // failure.
    const bool ok = m_file->write(text) == text.size() && (!m_flushEach || m_file->flush());
    // After the first failure, later ones stay silent, though put still tries each write.
    if (ok || m_failed)
        return;
    // Told once: a full disk would otherwise say so at every change.
    m_failed = true;
    m_failure = m_file->errorString();
    Q_EMIT problem(QStringLiteral("Writing the timing file %1 failed (%2); the run goes on, "
                                  "the file is incomplete.")
                       .arg(m_file->fileName(), m_failure));
}

bool VcdWriter::finish(qint64 endUs, QString* error) {
    if (!m_file)
        return !m_failed;
    // A closing stamp needs at least one stamp already written and an end time after it; otherwise
    // none is added.
    if (endUs > m_lastTime && m_lastTime >= 0)
        put('#' + QByteArray::number(endUs) + '\n');
    // Export mode flushes here for the first time, and a flush failure is recorded only if no
    // failure came before it.
    if (!m_flushEach && !m_failed && !m_file->flush()) {
        m_failed = true;
        m_failure = m_file->errorString();
    }
    if (m_failed && error)
        *error = QStringLiteral("Writing the timing file %1 failed: %2")
                     .arg(m_file->fileName(), m_failure);
    // Resetting closes the file, so a second finish or the destructor finds no file and only
    // returns the failure state.
    m_file.reset();
    return !m_failed;
}

QString VcdWriter::fileName() const {
    return m_file ? m_file->fileName() : QString();
}

bool VcdWriter::exportSamples(const std::deque<TimingSample>& samples, qint64 endUs,
                              const QString& path, Vector vector, QString* error) {
    VcdWriter writer(vector);
    // Flushing is left to finish, so the whole deque is written before any flush.
    writer.m_flushEach = false; // whole, at once: one write at the end
    if (!writer.open(path, error))
        return false;
    for (const TimingSample& s : samples)
        writer.write(s);
    return writer.finish(endUs, error);
}
