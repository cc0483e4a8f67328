// GpioLines through libgpiod 1.x (Debian 12: 1.6).
#include "hw/gpio/gpiolines.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <gpiod.h>

namespace {

// Null C strings from libgpiod become an empty QString, so names and consumers the chip leaves
// unset read as "" in Info.
QString fromC(const char* text) {
    return text ? QString::fromUtf8(text) : QString();
}

// A bulk of the chip's lines, by offset.
bool bulkOf(gpiod_chip* chip, const std::vector<int>& offsets, gpiod_line_bulk* bulk) {
    // Initialising empties the bulk first. One offset the chip lacks fails the whole bulk, which
    // request() answers with EINVAL before any line is requested.
    gpiod_line_bulk_init(bulk);
    for (int offset : offsets) {
        gpiod_line* line = gpiod_chip_get_line(chip, unsigned(offset));
        if (!line)
            return false;
        gpiod_line_bulk_add(bulk, line);
    }
    return true;
}

// Holds one opened chip for its lifetime and at most one output bulk and one input bulk;
// m_holdsOutputs and m_holdsInputs record which bulks are actually requested, so release() only
// gives back what was taken.
class Gpiod1Lines : public GpioLines {
public:
    Gpiod1Lines(gpiod_chip* chip, QString path) : m_chip(chip), m_path(std::move(path)) {}
    ~Gpiod1Lines() override {
        // Held lines are released before the chip that their handles came from is closed.
        release();
        gpiod_chip_close(m_chip);
    }

    QString chipName() const override { return fromC(gpiod_chip_name(m_chip)); }
    QString chipLabel() const override { return fromC(gpiod_chip_label(m_chip)); }
    QString chipPath() const override { return m_path; }
    int lineCount() const override { return int(gpiod_chip_num_lines(m_chip)); }

    Info info(int offset) const override {
        Info info;
        gpiod_line* line = gpiod_chip_get_line(m_chip, unsigned(offset));
        if (!line)
            return info;
        // Without the update libgpiod keeps the info from when the handle was first fetched, and a
        // consumer that took or dropped the line since then would be missed.
        gpiod_line_update(line); // what the kernel says now, not at the first look
        info.name = fromC(gpiod_line_name(line));
        info.consumer = fromC(gpiod_line_consumer(line));
        info.used = gpiod_line_is_used(line);
        info.output = gpiod_line_direction(line) == GPIOD_LINE_DIRECTION_OUTPUT;
        info.activeLow = gpiod_line_active_state(line) == GPIOD_LINE_ACTIVE_STATE_LOW;
        return info;
    }

    int request(const std::vector<int>& outputs, const std::vector<int>& levels,
                const std::vector<int>& inputs, const QByteArray& consumer) override {
        // Any earlier request is dropped first, so calling request() again replaces the held lines
        // instead of adding to them.
        release();
        if (!bulkOf(m_chip, outputs, &m_outputs) || !bulkOf(m_chip, inputs, &m_inputs))
            return EINVAL;
        // An output keeps the level it has (a program before this one may have set it):
        // read it through a request that leaves the direction as it is.
        std::vector<int> start = levels;
        // Missing levels are padded with 0 and extra ones cut, so start has one value per output:
        // three outputs given {1} start as {1,0,0} unless they are kept.
        start.resize(outputs.size(), 0);
        std::vector<int> keep;
        for (size_t i = 0; i < outputs.size(); ++i) {
            // Only lines the kernel already reports as outputs have a level to keep; keep holds
            // their positions i, which index both start and m_outputs.
            if (info(outputs[i]).output)
                keep.push_back(int(i));
        }
        if (!keep.empty()) {
            // This request only reads the current levels and is released again before the real
            // output request takes the same lines.
            gpiod_line_bulk asIs;
            gpiod_line_bulk_init(&asIs);
            for (int i : keep)
                gpiod_line_bulk_add(&asIs, m_outputs.lines[i]);
            const gpiod_line_request_config config{consumer.constData(),
                                                   GPIOD_LINE_REQUEST_DIRECTION_AS_IS, 0};
            // A refusal here, such as EBUSY from another consumer, returns before any line is
            // held, so nothing needs releasing.
            if (gpiod_line_request_bulk(&asIs, &config, nullptr) != 0)
                return errno;
            // Sized to the libgpiod bulk maximum so any bulk fits; values[k] belongs to the k-th
            // kept line.
            int values[GPIOD_LINE_BULK_MAX_LINES] = {};
            const bool read = gpiod_line_get_value_bulk(&asIs, values) == 0;
            gpiod_line_release_bulk(&asIs);
            // If the read fails, the kept outputs start at the given levels instead.
            if (read) {
                for (size_t k = 0; k < keep.size(); ++k)
                    start[size_t(keep[k])] = values[k];
            }
        }
        if (!outputs.empty()) {
            // On failure m_holdsOutputs is still false from release(), so errno is returned with
            // nothing held.
            if (gpiod_line_request_bulk_output(&m_outputs, consumer.constData(), start.data()) != 0)
                return errno;
            m_holdsOutputs = true;
        }
        if (!inputs.empty()) {
            if (gpiod_line_request_bulk_input(&m_inputs, consumer.constData()) != 0) {
                // errno is saved before release(), whose libgpiod calls may change it; release()
                // also gives back the outputs taken above, so a failed request holds no lines.
                const int err = errno;
                release();
                return err;
            }
            m_holdsInputs = true;
        }
        return 0;
    }

    bool setOutputs(const std::vector<int>& levels) override {
        // With no outputs held, because none were requested or the request failed, the write does
        // nothing and counts as success.
        if (!m_holdsOutputs)
            return true;
        std::vector<int> values = levels;
        // Levels are padded or cut to the bulk's line count, so a short vector drives the
        // remaining lines low.
        values.resize(m_outputs.num_lines, 0);
        return gpiod_line_set_value_bulk(&m_outputs, values.data()) == 0;
    }
    bool readOutputs(std::vector<int>* levels) override {
        return read(m_holdsOutputs, &m_outputs, levels);
    }
    bool readInputs(std::vector<int>* levels) override {
        return read(m_holdsInputs, &m_inputs, levels);
    }

private:
    // levels comes back empty and the call succeeds when the bulk is not held; otherwise it gets
    // one value per line in request order.
    static bool read(bool held, gpiod_line_bulk* bulk, std::vector<int>* levels) {
        levels->clear();
        if (!held)
            return true;
        levels->assign(bulk->num_lines, 0);
        return gpiod_line_get_value_bulk(bulk, levels->data()) == 0;
    }
    void release() {
        if (m_holdsOutputs)
            gpiod_line_release_bulk(&m_outputs);
        if (m_holdsInputs)
            gpiod_line_release_bulk(&m_inputs);
        // Both flags are cleared, so a second release() in a row releases nothing twice.
        m_holdsOutputs = m_holdsInputs = false;
    }

    gpiod_chip* m_chip;
    QString m_path;
    gpiod_line_bulk m_outputs{};
    gpiod_line_bulk m_inputs{};
    bool m_holdsOutputs = false;
    bool m_holdsInputs = false;
};

QString devRoot(const QString& root) {
    // An empty root means the real filesystem, so "" gives "/dev" and a root "/tmp/x" gives
    // "/tmp/x/dev".
    return QDir(root.isEmpty() ? QStringLiteral("/") : root).filePath(QStringLiteral("dev"));
}

// /dev/gpiochipN, sorted by N.
QStringList chipPaths(const QString& root) {
    const QDir dev(devRoot(root));
    // QDir::System is needed because device nodes are not regular files; names that are not
    // exactly gpiochip followed by digits are dropped next.
    QStringList names = dev.entryList({QStringLiteral("gpiochip*")}, QDir::System | QDir::Files);
    static const QRegularExpression number(QStringLiteral("^gpiochip(\\d+)$"));
    names.erase(std::remove_if(names.begin(), names.end(),
                               [](const QString& n) { return !number.match(n).hasMatch(); }),
                names.end());
    // Sorts by number, not text, so gpiochip10 comes after gpiochip2 rather than after gpiochip1.
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        return number.match(a).captured(1).toInt() < number.match(b).captured(1).toInt();
    });
    QStringList paths;
    for (const QString& n : names)
        paths << dev.filePath(n);
    return paths;
}

// Used whenever opening fails with EACCES or EPERM; path may also be a comma-joined list of the
// refused chips.
QString permissionFix(const QString& path) {
    return QStringLiteral("You may not open %1. Join the group that owns it (Debian and "
                          "Raspberry Pi OS: sudo usermod -aG gpio $USER, then log in again); "
                          "where no group owns it, a udev rule gives it one: "
                          "SUBSYSTEM==\"gpio\", KERNEL==\"gpiochip*\", GROUP=\"gpio\", "
                          "MODE=\"0660\".")
        .arg(QDir::toNativeSeparators(path));
}

} // namespace

namespace gpiochips {

bool available() {
    // Always true in this libgpiod implementation.
    return true;
}

QList<Chip> list(const QString& root) {
    QList<Chip> chips;
    for (const QString& path : chipPaths(root)) {
        Chip c;
        c.path = path;
        c.name = QFileInfo(path).fileName();
        // A chip that does not open is still listed, with its errno, an empty label and no lines.
        gpiod_chip* chip = gpiod_chip_open(QFile::encodeName(path).constData());
        if (!chip) {
            c.openError = errno;
            chips << c;
            continue;
        }
        // The wrapper takes ownership of chip and closes it when this iteration ends.
        Gpiod1Lines lines(chip, path);
        c.label = lines.chipLabel();
        for (int i = 0; i < lines.lineCount(); ++i)
            c.lines << lines.info(i);
        chips << c;
    }
    return chips;
}

std::unique_ptr<GpioLines> open(const QString& chipText, QString* error) {
    QString ignored;
    // Messages are written through err, so a null error pointer is allowed.
    QString* err = error ? error : &ignored;
    const QString wanted = chipText.trimmed();
    const auto openPath = [err](const QString& path) -> std::unique_ptr<GpioLines> {
        gpiod_chip* chip = gpiod_chip_open(QFile::encodeName(path).constData());
        if (chip)
            return std::make_unique<Gpiod1Lines>(chip, path);
        const int e = errno;
        if (e == EACCES || e == EPERM)
            *err = permissionFix(path);
        else
            *err =
                QStringLiteral("Cannot open the GPIO chip %1: %2.")
                    .arg(QDir::toNativeSeparators(path), QString::fromLocal8Bit(std::strerror(e)));
        return nullptr;
    };
    const QStringList paths = chipPaths(QString());
    // Text with a slash is taken as a path and opened only if that file exists; otherwise it falls
    // through to the "No GPIO chip" message.
    if (wanted.contains(QLatin1Char('/'))) {
        if (QFileInfo::exists(wanted))
            return openPath(wanted);
    } else {
        // A bare name is matched against the listed chip paths, so "gpiochip0" opens
        // "/dev/gpiochip0".
        const QString byName = QStringLiteral("/dev/") + wanted;
        if (paths.contains(byName))
            return openPath(byName);
        // A label: every chip that opens is asked.
        QStringList refused;
        // Otherwise the text is taken as a label. The first chip whose label matches is returned,
        // and chips refused for lack of permission are remembered for the message.
        for (const QString& path : paths) {
            gpiod_chip* chip = gpiod_chip_open(QFile::encodeName(path).constData());
            if (!chip) {
                if (errno == EACCES || errno == EPERM)
                    refused << path;
                continue;
            }
            if (fromC(gpiod_chip_label(chip)) == wanted)
                return std::make_unique<Gpiod1Lines>(chip, path);
            gpiod_chip_close(chip);
        }
        // The permission advice is given only when no label matched and at least one chip could
        // not be opened, since the wanted chip could be among them.
        if (!refused.isEmpty()) {
            *err = QStringLiteral("No GPIO chip \"%1\" among those you may open; ").arg(wanted) +
                   permissionFix(refused.join(QStringLiteral(", ")));
            return nullptr;
        }
    }
    // Reached for a path that does not exist, or for a name or label that matched nothing while
    // every chip could be opened.
    if (paths.isEmpty())
        *err = QStringLiteral("No GPIO chip \"%1\": this machine has no GPIO chip at all "
                              "(/dev/gpiochipN). Load the driver of the chip the lines are on "
                              "(e.g. sudo modprobe hid-mcp2221 for an MCP2221 on USB).")
                   .arg(wanted);
    else
        *err = QStringLiteral("No GPIO chip \"%1\". Give its name, path or label with "
                              "--gpio-chip: this machine has %2 (velumor-port doctor lists "
                              "them with their lines).")
                   .arg(wanted, paths.join(QStringLiteral(", ")));
    return nullptr;
}

} // namespace gpiochips
