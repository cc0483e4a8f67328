#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <memory>
#include <vector>

// The whole of libgpiod behind one small class: one opened gpiochip and the lines this
// process holds on it. One implementation per libgpiod API (gpiolines_gpiod1.cpp for
// 1.x), chosen by the build; tests use a double.
class GpioLines {
public:
    struct Info {
        QString name;     // "" when the chip names none
        QString consumer; // who holds the line; "" when free
        bool used = false;
        bool output = false;
        bool activeLow = false;
    };

    virtual ~GpioLines() = default;
    virtual QString chipName() const = 0;  // "gpiochip0"
    virtual QString chipLabel() const = 0; // "mcp2221_gpio"
    virtual QString chipPath() const = 0;  // "/dev/gpiochip0"
    virtual int lineCount() const = 0;
    virtual Info info(int offset) const = 0;

    // Takes the lines for this process under the consumer name. An output that is an
    // output already keeps its level; the others start at the level given. 0 or errno
    // (EBUSY: another consumer holds one; info() then names it).
    virtual int request(const std::vector<int>& outputs, const std::vector<int>& levels,
                        const std::vector<int>& inputs, const QByteArray& consumer) = 0;
    // Levels in the order of the request; false when the chip refused.
    virtual bool setOutputs(const std::vector<int>& levels) = 0;
    virtual bool readOutputs(std::vector<int>* levels) = 0;
    virtual bool readInputs(std::vector<int>* levels) = 0;
};

namespace gpiochips {

// One gpiochip as the doctor shows it.
struct Chip {
    QString path;  // /dev/gpiochipN
    QString name;  // gpiochipN
    QString label; // "" when it could not be opened
    int openError = 0;
    QList<GpioLines::Info> lines;
};

// Whether this build reaches GPIO chips at all.
bool available();
// Every /dev/gpiochipN under root ("" is "/"), sorted by N.
QList<Chip> list(const QString& root = QString());

// Opens the chip named by its name (gpiochip0), path (/dev/gpiochip0) or label
// (mcp2221_gpio). Null with a sentence a user can act on when there is none, or it may
// not be opened.
std::unique_ptr<GpioLines> open(const QString& chip, QString* error);

} // namespace gpiochips
