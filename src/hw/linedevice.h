#pragma once

#include "hw/portbackend.h"

#include <QString>
#include <optional>

// A device of plain lines in place of a parallel port: the eight outputs of D0..D7 and
// the five inputs of pins::kInputs, as levels (bit n of the outputs: D<n> high; bit i of
// the inputs: kInputs[i] high, i.e. open). It knows nothing of registers or addresses;
// LineRegisterView shows it as a port.
class LineDevice : public ProblemReporter {
public:
    virtual ~LineDevice() = default;
    virtual QString name() const = 0;        // "gpio", "hidrelay"
    virtual QString description() const = 0; // shown to the user: what is being driven
    // True when outputs() asks the device for its levels (another program may have
    // changed them); false when it gives the levels this process drives.
    virtual bool readsOutputsBack() const = 0;
    // The output levels; none when the device does not answer.
    virtual std::optional<quint8> outputs() = 0;
    virtual void setOutputs(quint8 levels) = 0;
    // The input levels; a device without inputs reports them all open.
    virtual quint8 inputs() = 0;
};
