/*
 * Drives the connector's pins through a GPIO chip's lines. open builds the line map, opens the
 * chip and fits the map to the chip's line count, then takes the lines at once or, for AtFirstUse,
 * at the first access through ready. take requests outputs and inputs together, may tell a
 * leftover watchdog holder to end, retries while lines are busy, and reads back the output levels
 * it starts from. After that, outputs returns the levels last read or written, setOutputs writes
 * and keeps them, and inputs reads the input lines; each kind of problem is reported once.
 */
#include "hw/gpio/gpiodevice.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>
#include <unistd.h>

namespace {

// Ten tries 50 ms apart give about half a second for a busy line to come free.
constexpr int kBusyRetries = 10;
constexpr int kBusyRetryMs = 50;
// A watchdog told to end is another process: on a loaded machine it may take seconds to run.
constexpr int kToldHolderRetries = 60;

QString chipText(const GpioLines& lines) {
    const QString label = lines.chipLabel();
    return label.isEmpty() ? lines.chipName()
                           : QStringLiteral("%1 (%2)").arg(lines.chipName(), label);
}

} // namespace

std::unique_ptr<GpioDevice> GpioDevice::open(const PortOptions& options, QString* error,
                                             Request request) {
    QString ignored;
    // A null error is allowed: messages then go to a local string, so later code can write *err
    // without checking.
    QString* err = error ? error : &ignored;
    std::optional<GpioLineMap> map = GpioLineMap();
    if (!options.gpioLines.trimmed().isEmpty()) {
        map = GpioLineMap::parse(options.gpioLines, err);
        if (!map)
            return nullptr;
    }
    const QString chip =
        options.gpioChip.trimmed().isEmpty() ? QLatin1String(kDefaultChip) : options.gpioChip;
    auto lines = gpiochips::open(chip, err);
    if (!lines)
        return nullptr;
    return open(std::move(lines), *map, err, request);
}

std::unique_ptr<GpioDevice> GpioDevice::open(std::unique_ptr<GpioLines> lines, GpioLineMap map,
                                             QString* error, Request request) {
    QString ignored;
    QString* err = error ? error : &ignored;
    // fitTo drops the entries past the chip's last line and names them; the device still opens
    // with the rest, and ready reports the dropped ones once.
    const QStringList missing = map.fitTo(lines->lineCount());
    if (map.outputOffsets().empty() && map.inputOffsets().empty()) {
        *err = QStringLiteral("The GPIO chip %1 has %2 lines, none of those the line map "
                              "names (%3). Give lines it has with --gpio-lines.")
                   .arg(chipText(*lines))
                   .arg(lines->lineCount())
                   .arg(missing.join(QStringLiteral(", ")));
        return nullptr;
    }
    std::unique_ptr<GpioDevice> backend(new GpioDevice(std::move(lines), std::move(map), missing));
    // Set before take, because it picks the consumer label and whether busy lines are retried.
    backend->m_lateRequest = request == Request::AtFirstUse;
    if (request == Request::AtOpen && !backend->take(err))
        return nullptr;
    return backend;
}

GpioDevice::GpioDevice(std::unique_ptr<GpioLines> lines, GpioLineMap map, QStringList missing)
    : m_lines(std::move(lines)), m_map(std::move(map)), m_missing(std::move(missing)) {}

// A line held by the output watchdog of a program that has ended: that watchdog is told
// to end (SIGTERM, which it takes only while it holds). True when one was told.
bool GpioDevice::endSafeHolder(int offset) {
    // Only a label made of kSafeConsumer followed by a process number names a holder this can end.
    const QString consumer = m_lines->info(offset).consumer;
    if (!consumer.startsWith(QLatin1String(kSafeConsumer)))
        return false;
    bool ok = false;
    const pid_t pid = consumer.mid(int(qstrlen(kSafeConsumer))).toInt(&ok);
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    // The signal goes only to a live process whose command line contains --output-watchdog.
    // Numbers below 2 and non-numeric suffixes are skipped, since kill with 0 or -1 would signal a
    // whole group or every process.
    if (!ok || pid <= 1 || !cmdline.open(QIODevice::ReadOnly) ||
        !cmdline.readAll().contains("--output-watchdog"))
        return false;
    return ::kill(pid, SIGTERM) == 0;
}

bool GpioDevice::take(QString* error) {
    const std::vector<int> outputs = m_map.outputOffsets();
    const std::vector<int> inputs = m_map.inputOffsets();
    // The watchdog's late request labels the lines with its own process number, the form
    // endSafeHolder looks for; a normal open uses the plain consumer.
    const QByteArray consumer = m_lateRequest
                                    ? QByteArray(kSafeConsumer) + QByteArray::number(::getpid())
                                    : QByteArray(kConsumer);
    // Outputs start at the levels that put every data bit at 0, so active-low lines start high.
    int rc = m_lines->request(outputs, m_map.outputLevels(0), inputs, consumer);
    bool holderTold = false;
    if (rc == EBUSY && !m_lateRequest) {
        // Every output line is checked even after one holder was told: the call comes before || so
        // it is never skipped.
        for (int offset : outputs)
            holderTold = endSafeHolder(offset) || holderTold;
    }
    // Taken at first use (the watchdog, whose program has just died): the kernel may not
    // have closed that program's lines yet. Give it a moment; this process has no window.
    // A holder told to end: longer for it to go (this is the port opening, before any window).
    const int retries = holderTold ? kToldHolderRetries : kBusyRetries;
    // Retries happen only for the watchdog or after a holder was told; a normal open whose line
    // another program holds fails at once. A told holder gets 60 tries of 50 ms, about three
    // seconds.
    for (int retry = 0; rc == EBUSY && (m_lateRequest || holderTold) && retry < retries; ++retry) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kBusyRetryMs));
        rc = m_lines->request(outputs, m_map.outputLevels(0), inputs, consumer);
    }
    if (rc != 0) {
        if (rc == EBUSY) {
            // Name the program that holds a line, as the kernel knows it.
            std::vector<int> all = outputs;
            all.insert(all.end(), inputs.begin(), inputs.end());
            // The first line the kernel reports as used is named; if none is, the general errno
            // message below is given.
            for (int offset : all) {
                const GpioLines::Info info = m_lines->info(offset);
                if (!info.used)
                    continue;
                *error =
                    QStringLiteral("Line %1 of the GPIO chip %2 is in use by %3. End "
                                   "that program (or free the line) and try again.")
                        .arg(offset)
                        .arg(chipText(*m_lines), info.consumer.isEmpty()
                                                     ? QStringLiteral("another program")
                                                     : QStringLiteral("\"%1\"").arg(info.consumer));
                return false;
            }
        }
        *error = QStringLiteral("Cannot take the lines of the GPIO chip %1: %2.")
                     .arg(chipText(*m_lines), QString::fromLocal8Bit(std::strerror(rc)));
        return false;
    }
    // Starts m_outputs from the levels the lines actually hold; if that read fails, the earlier
    // value stays.
    std::vector<int> levels;
    if (m_lines->readOutputs(&levels))
        m_outputs = m_map.outputPins(levels);
    m_taken = true;
    return true;
}

bool GpioDevice::ready() {
    // A failed take is not retried: its error is reported once, and from then on the outputs read
    // 0 and the inputs open.
    if (!m_taken && !m_takeFailed) {
        QString error;
        if (!take(&error)) {
            m_takeFailed = true;
            reportProblem(error);
        }
    }
    // The note on missing lines waits until the lines are taken, so it is never given for a device
    // whose take failed.
    if (m_taken && !m_missing.isEmpty())
        tellOnce(&m_missingTold,
                 QStringLiteral("The GPIO chip %1 has %2 lines, so these pins have none: %3. "
                                "Writes to them are ignored; they read as on a port without "
                                "them.")
                     .arg(chipText(*m_lines))
                     .arg(m_lines->lineCount())
                     .arg(m_missing.join(QStringLiteral(", "))));
    return m_taken;
}

void GpioDevice::tellOnce(bool* told, const QString& text) {
    if (*told)
        return;
    *told = true;
    reportProblem(text);
}

QString GpioDevice::description() const {
    return QStringLiteral("GPIO chip %1 at %2, lines %3 (D0..D7/pins 10, 11, 12, 13, 15)")
        .arg(chipText(*m_lines), QDir::toNativeSeparators(m_lines->chipPath()), m_map.text());
}

std::optional<quint8> GpioDevice::outputs() {
    // Before the lines are taken, or after taking them failed, 0 stands for all outputs low.
    return ready() ? m_outputs : 0;
}

quint8 GpioDevice::inputs() {
    if (!ready())
        return pins::kAllInputsOpen;
    std::vector<int> levels;
    if (!m_lines->readInputs(&levels)) {
        tellOnce(&m_readFailTold,
                 QStringLiteral("The GPIO chip %1 did not answer a read of its input lines "
                                "(%2); the inputs read as open.")
                     .arg(chipText(*m_lines), QString::fromLocal8Bit(std::strerror(errno))));
        return pins::kAllInputsOpen;
    }
    return m_map.inputPins(levels);
}

void GpioDevice::setOutputs(quint8 levels) {
    if (!ready())
        return;
    // Pins without a line are not kept: they read back low.
    m_outputs = m_map.outputPins(m_map.outputLevels(levels));
    if (!m_lines->setOutputs(m_map.outputLevels(levels)))
        tellOnce(&m_writeFailTold,
                 QStringLiteral("The GPIO chip %1 refused a write to its output lines (%2).")
                     .arg(chipText(*m_lines), QString::fromLocal8Bit(std::strerror(errno))));
}
