#pragma once

#include "hw/gpio/gpiolinemap.h"
#include "hw/gpio/gpiolines.h"
#include "hw/linedevice.h"
#include "hw/portbackend.h"

// The connector's pins on GPIO lines: the output lines of D0..D7 and the input lines of
// pins 10, 11, 12, 13, 15, as the line map names them. Pins the chip has no line for
// read as on a port without them (output low, input open) and ignore writes; that is
// said once, at the first access. Before the lines are taken (or when taking them
// failed) the outputs read low and the inputs open.
class GpioDevice : public LineDevice {
public:
    static constexpr const char* kConsumer = "velumor";
    // The output watchdog's lines, held at the safe byte after its program died:
    // "velumor-safe:<process>". Opening the lines ends that holder (it has nothing left to
    // do once a program takes the outputs again).
    static constexpr const char* kSafeConsumer = "velumor-safe:";
    static constexpr const char* kDefaultChip = "gpiochip0";

    // AtFirstUse opens the chip now (so it and the permission are known) but takes the
    // lines at the first access: the output watchdog's way, as the program holds them.
    enum class Request { AtOpen, AtFirstUse };
    // The chip and line map of the options (defaults: kDefaultChip, GpioLineMap::kDefault).
    static std::unique_ptr<GpioDevice> open(const PortOptions& options, QString* error,
                                            Request request = Request::AtOpen);
    static std::unique_ptr<GpioDevice> open(std::unique_ptr<GpioLines> lines, GpioLineMap map,
                                            QString* error, Request request = Request::AtOpen);

    QString name() const override { return QStringLiteral("gpio"); }
    QString description() const override;
    // The levels read when the lines were taken, then those written.
    bool readsOutputsBack() const override { return false; }
    std::optional<quint8> outputs() override;
    void setOutputs(quint8 levels) override;
    quint8 inputs() override;

    const GpioLineMap& lineMap() const { return m_map; }
    QString chipName() const { return m_lines->chipName(); }
    // What the chip lacks of the map, in words; empty when it has every line.
    QStringList missingLines() const { return m_missing; }

private:
    GpioDevice(std::unique_ptr<GpioLines> lines, GpioLineMap map, QStringList missing);
    bool take(QString* error);
    bool endSafeHolder(int offset);
    bool ready();
    void tellOnce(bool* told, const QString& text);

    std::unique_ptr<GpioLines> m_lines;
    GpioLineMap m_map;
    QStringList m_missing;
    bool m_lateRequest = false;
    bool m_taken = false;
    bool m_takeFailed = false;
    bool m_missingTold = false;
    bool m_writeFailTold = false;
    bool m_readFailTold = false;
    quint8 m_outputs = 0;
};
