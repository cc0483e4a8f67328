#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

// Tells its owner of problems that arise during use (the device keeps working as well as
// it can), each once; the owner sets the handler.
class ProblemReporter {
public:
    void setProblemHandler(std::function<void(const QString&)> handler) {
        m_problem = std::move(handler);
    }

protected:
    ~ProblemReporter() = default;
    void reportProblem(const QString& text) {
        if (m_problem)
            m_problem(text);
    }

private:
    std::function<void(const QString&)> m_problem;
};

// One way of reaching the I/O space of a parallel port. Every backend keeps the
// contract the rest of the program relies on: an address without a port reads 255,
// a write has set the lines when it returns, nothing reports errors per access.
// Register devices (sim, ppdev, direct) are backends themselves; line devices (gpio,
// hidrelay, ftdi, serialrelay) are seen through LineRegisterView.
class PortBackend : public ProblemReporter {
public:
    virtual ~PortBackend() = default;
    virtual QString name() const = 0;        // "sim", "ppdev", "direct", "gpio", ...
    virtual QString description() const = 0; // shown to the user: what is being driven
    virtual bool isSimulated() const { return false; }
    // Data register bases where a port answers; empty when the backend cannot tell.
    virtual QList<quint16> portBases() { return {}; }
    virtual quint8 read(quint16 address) = 0;
    virtual void write(quint16 address, quint8 value) = 0;
};

struct PortOptions {
    QString backend = QStringLiteral("auto"); // auto | sim | ppdev | direct
    QString simStateFile;                     // empty: the per-user default
    QString ppdevRoot;                        // empty: "/" (tests point it at a fake tree)
    // The USB relay board (serial or hidraw path); "" : the only one plugged in. auto opens
    // a relay board only when one is named here.
    QString hidrelayBoard;
    // gpio: the chip (name, path or label) and the line map (GpioLineMap's text form);
    // empty: the defaults. A chip named here makes auto choose gpio.
    QString gpioChip;
    QString gpioLines;
    // ftdi: the board (serial, description or bus path; "" : the only one) and the pin
    // map (FtdiPinMap's text; "" : all eight pins outputs). A board named here makes auto
    // choose ftdi.
    QString ftdiBoard;
    QString ftdiPins;
    // serialrelay: the module's tty and channel count ("" : 8). A tty named here makes auto
    // choose serialrelay.
    QString serialRelay;
    QString serialRelayChannels;
};

// The registered backend names, in the order help texts list them.
QStringList portBackendNames();

// Opens the backend the options name ("auto": ppdev when a device opens, else sim).
// On failure returns null and sets *error to a sentence a user can act on.
std::unique_ptr<PortBackend> openPortBackend(const PortOptions& options, QString* error);

// The option/environment value, with VELUMOR_PORT_BACKEND and VELUMOR_SIM_STATE as fallbacks.
PortOptions portOptionsFromEnvironment(const QString& backendOption, const QString& simStateOption);
