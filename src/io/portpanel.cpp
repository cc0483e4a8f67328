/*
 * Holds the state behind one main window's port controls as Qt properties; most setters emit their
 * signal only when the text actually changes. Output flows from the eight check boxes through
 * ComposeOutputValue into the value box, and Set writes that box's byte to the data register and
 * reads it back. RefreshLocalPort runs after every write and on each auto-check timeout; it reads
 * the data and status registers, and that cascades into the binary views and pin indicators. The
 * client and server roles differ in timer interval, starting state, the rule applied to value-box
 * changes and the checks Set makes. Until selectPort runs, the addresses fall back to fixed
 * defaults.
 */
#include "io/portpanel.h"

#include "base/notifier.h"
#include "base/settingsstore.h"
#include "hw/pins.h"
#include "hw/port.h"
#include "io/valuetext.h"

namespace {
const QString kAutoCheckOn = QStringLiteral("Auto check local port timer on");
const QString kAutoCheckOff = QStringLiteral("Auto check local port timer off");
const QString kRangeMessage = QStringLiteral("The output value must in 0 to 255");

int pinIndex(int pin) {
    // A negative index marks a pin with no indicator; the callers either check for it or clamp it.
    return pins::inputIndex(pin);
}

} // namespace

PortPanel::PortPanel(Role role, Port& port, SettingsStore& settings, Notifier& notifier,
                     QObject* parent)
    : QObject(parent), m_role(role), m_port(port), m_settings(settings), m_notifier(notifier) {
    // Every indicator starts as "0"; the client then shows its pin 15 as "1".
    for (auto& ind : m_indicators)
        ind.text = QStringLiteral("0");
    if (m_role == Role::Client) {
        indicator(15).text = QStringLiteral("1");
        m_autoCheck.setInterval(2000);
        m_autoCheckCaption = QStringLiteral("Auto check local  port timer on");
    } else {
        m_autoCheck.setInterval(500);
        m_autoCheckCaption = kAutoCheckOn;
        // The client's timer stays stopped here, and selectPort later starts it according to the
        // "AutoCheck" setting.
        m_autoCheck.start(); // the server watches its inputs from creation
    }
    connect(&m_autoCheck, &QTimer::timeout, this, &PortPanel::RefreshLocalPort);
}

void PortPanel::selectPort() {
    const auto probe = m_role == Role::Client ? portaddress::Probe::StatusRegisters
                                              : portaddress::Probe::DataRegisters;
    // Probe readings go into the status text; through setLblLocalStatusPort they also update the
    // pin indicators.
    m_pair = portaddress::SelectPortAddress(m_settings, m_port, probe,
                                            [this](const QString& t) { setLblLocalStatusPort(t); });
    Q_EMIT portAddressChanged();
    if (m_role == Role::Client) {
        // "0" starts it off; "1" and "" (never written) start it on.
        const QString autoCheck = m_settings.ReadSetting(QStringLiteral("AutoCheck"));
        // Any other stored value leaves the timer as the constructor left it, which for the client
        // is stopped.
        if (autoCheck == QLatin1String("0"))
            setAutoCheck(false);
        else if (autoCheck == QLatin1String("1") || autoCheck.isEmpty())
            setAutoCheck(true);
    }
}

quint16 PortPanel::dataAddress() const {
    // Before selectPort, or when the text does not parse, the data address is 0x378 and the status
    // address is 0x379.
    return portaddress::fromText(m_pair.data).value_or(0x378);
}

quint16 PortPanel::statusAddress() const {
    return portaddress::fromText(m_pair.status).value_or(0x379);
}

void PortPanel::setCheck(int index, bool ticked) {
    // An out-of-range index is ignored without any signal.
    if (index < 0 || index > 7)
        return;
    const bool changed = m_checks[size_t(index)] != ticked;
    m_checks[size_t(index)] = ticked;
    // Each box stores its bit weight: ticking index 3 stores 8. The value box is recomposed even
    // when nothing changed.
    m_bits[size_t(index)] = ticked ? quint8(1u << index) : 0;
    if (changed)
        Q_EMIT checksChanged();
    ComposeOutputValue();
}

void PortPanel::ComposeOutputValue() {
    // The value is the sum of the weights: with boxes 0 and 7 ticked, it is 1 + 128 = 129.
    int sum = 0;
    for (quint8 bit : m_bits)
        sum += bit;
    setTxtLptmain(QString::number(sum));
}

void PortPanel::Clear() {
    // Only ticked boxes go through setCheck, so each one emits checksChanged and recomposes the
    // value box; with no box ticked, nothing happens.
    for (int i = 0; i < 8; ++i) {
        if (m_checks[size_t(i)])
            setCheck(i, false);
    }
}

bool PortPanel::acceptsTypedCharacter(QChar c) {
    // Code 8 is backspace, so the filter still lets the user delete.
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QChar(8);
}

void PortPanel::setValueRaw(const QString& text) {
    if (m_value == text)
        return;
    m_value = text;
    Q_EMIT TxtLptmainChanged(m_value);
}

void PortPanel::setTxtLptmain(const QString& text) {
    // The server stores any text unchanged, with no rounding and no update of the binary view.
    if (m_role == Role::Server) {
        setValueRaw(text);
        return;
    }
    // The client's change rule: binary view, then the rounded whole number.
    const bool isNumber = valuetext::parseNumber(text).has_value();
    // A non-numeric text keeps the previous binary view, but the text itself is still stored
    // below.
    if (text.isEmpty() || isNumber) {
        const QString binary = ToBinaryText(text);
        if (binary != m_valueBinary) {
            m_valueBinary = binary;
            Q_EMIT lblBinaryMainChanged(m_valueBinary);
        }
    }
    QString stored = text;
    if (const auto rounded = valuetext::roundedNumber(text))
        stored = QString::number(*rounded);
    setValueRaw(stored);
}

void PortPanel::reportUnwritable(const QString& text) {
    m_notifier.message(QStringLiteral("Error"),
                       QStringLiteral("\"%1\" is not a whole number from 0 to 255; nothing was "
                                      "written to the port.")
                           .arg(text),
                       Notifier::Icon::Information);
}

PortPanel::SetResult PortPanel::Set(bool reportFailures) {
    return m_role == Role::Client ? CmdSetLocal(reportFailures) : cmdSet(reportFailures);
}

PortPanel::SetResult PortPanel::CmdSetLocal(bool reportFailures) {
    const quint16 address = dataAddress();
    // An empty box is reset to "0", and nothing is written.
    if (m_value.isEmpty()) {
        setTxtLptmain(QStringLiteral("0"));
        return SetResult::EmptyBox;
    }
    const auto number = valuetext::parseNumber(m_value);
    // A value above 255 is refused with a message even when reportFailures is false; other
    // failures fall through to toByte.
    if (number && *number > 255) {
        m_notifier.message(QStringLiteral("Error"), kRangeMessage, Notifier::Icon::Information);
        setTxtLptmain(QStringLiteral("0"));
        return SetResult::RangeRefused;
    }
    const auto byte = valuetext::toByte(m_value);
    if (!byte) {
        if (reportFailures)
            reportUnwritable(m_value);
        // This separates a number that is not a byte, such as a negative one, from a text that is
        // not a number.
        return number ? SetResult::OutOfByteRange : SetResult::NotANumber;
    }
    m_port.PortOut(address, *byte);
    // The box shows the value read back from the register, not the text that was typed.
    setTxtLptmain(QString::number(m_port.PortIn(address)));
    RefreshLocalPort();
    return SetResult::Written;
}

PortPanel::SetResult PortPanel::cmdSet(bool reportFailures) {
    const quint16 address = dataAddress();
    const auto byte = valuetext::toByte(m_value);
    if (!byte) {
        if (reportFailures)
            reportUnwritable(m_value);
        // The server has no separate empty or above-255 step, so every failure comes from toByte.
        return valuetext::parseNumber(m_value) ? SetResult::OutOfByteRange : SetResult::NotANumber;
    }
    m_port.PortOut(address, *byte);
    // The server shows the read-back in the data view; the value box is left as it was.
    setDataText(QString::number(m_port.PortIn(address)));
    RefreshLocalPort();
    return SetResult::Written;
}

void PortPanel::Reset() {
    // Writes zero but leaves the value box and the check boxes as they are.
    m_port.PortOut(dataAddress(), 0);
    RefreshLocalPort();
}

void PortPanel::setDataText(const QString& text) {
    if (m_dataText != text) {
        m_dataText = text;
        Q_EMIT lblGetinputChanged(m_dataText);
    }
    const QString binary = ToBinaryText(m_dataText);
    if (binary != m_dataBinary) {
        m_dataBinary = binary;
        Q_EMIT dataBinaryChanged(m_dataBinary);
        setLblBinary3(m_dataBinary); // the binary view copies itself into the picture
    }
}

void PortPanel::RefreshLocalPort() {
    const quint8 data = m_port.PortIn(dataAddress());
    const quint8 status = m_port.PortIn(statusAddress());
    // The status is set first, so the indicators follow the new reading before the data view
    // updates.
    setLblLocalStatusPort(QString::number(status));
    setDataText(QString::number(data));
    // Any local refresh returns the client's heading to local, which undoes setRemoteHeading.
    if (m_role == Role::Client)
        setHeading(QStringLiteral("Local Printer Port"), false);
}

void PortPanel::setLblBinary3(const QString& bits) {
    if (m_pictureBits == bits)
        return;
    m_pictureBits = bits;
    Q_EMIT lblBinary3Changed(m_pictureBits);
}

void PortPanel::setLblLocalStatusPort(const QString& text) {
    if (m_statusText == text)
        return;
    m_statusText = text;
    Q_EMIT lblLocalStatusPortChanged(m_statusText);
    ShowStatusPins();
}

void PortPanel::ShowStatusPins() {
    const QString s = ToBinaryText(m_statusText);
    if (s != m_statusBinary) {
        m_statusBinary = s;
        Q_EMIT lblBinary4Changed(m_statusBinary);
    }
    // Position 8 - statusBit assumes the text lists the highest bit first: bit 6 is at position 2.
    // A position past the end gives a null QChar, which matches neither '0' nor '1'.
    auto at = [&s](int position) { return position <= s.size() ? s.at(position - 1) : QChar(); };
    // Each reading marks at most the first active input; marks stay until a quiet reading.
    for (const pins::InputPin& p : pins::kInputs) {
        // An inverted pin is active on '1', any other pin on '0'. Returning early leaves the later
        // pins with their earlier marks.
        if (at(8 - p.statusBit) == (p.inverted ? QLatin1Char('1') : QLatin1Char('0'))) {
            mark(p.pin, true);
            return;
        }
    }
    for (int pin : kInputPins)
        mark(pin, false);
}

PortPanel::Indicator& PortPanel::indicator(int pin) {
    // An unknown pin is clamped onto the first indicator; the public readers check pinIndex before
    // calling this.
    return m_indicators[size_t(qMax(0, pinIndex(pin)))];
}

const PortPanel::Indicator& PortPanel::indicator(int pin) const {
    return m_indicators[size_t(qMax(0, pinIndex(pin)))];
}

void PortPanel::mark(int pin, bool active) {
    Indicator& ind = indicator(pin);
    // An active pin shows "0" and a quiet one shows "1".
    const QString text = active ? QStringLiteral("0") : QStringLiteral("1");
    if (ind.active == active && ind.text == text)
        return;
    ind.active = active;
    ind.text = text;
    Q_EMIT indicatorsChanged();
}

QString PortPanel::indicatorText(int pin) const {
    return pinIndex(pin) < 0 ? QString() : indicator(pin).text;
}

bool PortPanel::indicatorActive(int pin) const {
    return pinIndex(pin) >= 0 && indicator(pin).active;
}

void PortPanel::setAutoCheck(bool on) {
    if (on)
        m_autoCheck.start();
    else
        m_autoCheck.stop();
    // The caption and the signal follow every call, even when the state did not change.
    m_autoCheckCaption = on ? kAutoCheckOn : kAutoCheckOff;
    Q_EMIT autoCheckChanged(on);
}

void PortPanel::setHeading(const QString& text, bool remote) {
    if (m_heading == text && m_headingRemote == remote)
        return;
    m_heading = text;
    m_headingRemote = remote;
    Q_EMIT FrmeportChanged();
}

void PortPanel::setRemoteHeading() {
    if (m_role == Role::Client)
        setHeading(QStringLiteral("Remote Printer Port"), true);
}

bool PortPanel::toggleSimulatedInput(int pin) {
    const int bit = pins::bitOfPin(pin);
    // A negative bit means the pin is not an input, and a real port is never written here.
    if (!m_port.isSimulated() || bit < 0)
        return false;
    const quint16 status = statusAddress();
    // Flips one status bit: for bit 4, 0x7F becomes 0x6F.
    m_port.PortOut(status, quint8(m_port.PortIn(status) ^ (1u << bit)));
    RefreshLocalPort();
    return true;
}
