/*
 * Turns the typed readings of PortState into the texts and flags one window shows, and turns the
 * eight output boxes and the value box into port writes. The constructor links the auto-check
 * timer to refresh and PortState's data and status signals to showData and showStatus, so every
 * read lands in the views. selectPort must follow construction: it picks the addresses and, for
 * the client, applies the stored AutoCheck. Ticking a box rebuilds the value box through
 * composeValue; set() judges that text with setrule::decide and writes the byte.
 */
#include "app/portpanel.h"

#include "base/notifier.h"
#include "base/settingsstore.h"
#include "io/valuetext.h"

namespace {
// The two captions setAutoCheck swaps between; the client's caption at creation is its own literal
// until setAutoCheck first runs.
const QString kAutoCheckOn = QStringLiteral("Auto check local port timer on");
const QString kAutoCheckOff = QStringLiteral("Auto check local port timer off");
const QString kRangeMessage = QStringLiteral("The output value must in 0 to 255");

// Negative for a pin outside the inputs; indicator clamps that to slot 0, and the public readers
// test it first.
int pinIndex(int pin) {
    return pins::inputIndex(pin);
}

} // namespace

PortPanel::PortPanel(Role role, Port& port, SettingsStore& settings, Notifier& notifier,
                     QObject* parent)
    : QObject(parent), m_role(role), m_state(port), m_settings(settings), m_notifier(notifier) {
    for (auto& ind : m_indicators)
        ind.text = QStringLiteral("0");
    // The client starts with a stopped 2000 ms timer and pin 15 showing "1"; the server polls
    // every 500 ms from creation.
    if (m_role == Role::Client) {
        indicator(15).text = QStringLiteral("1");
        m_autoCheck.setInterval(2000);
        m_autoCheckCaption = QStringLiteral("Auto check local  port timer on");
    } else {
        m_autoCheck.setInterval(500);
        m_autoCheckCaption = kAutoCheckOn;
        m_autoCheck.start(); // the server watches its inputs from creation
    }
    connect(&m_autoCheck, &QTimer::timeout, this, &PortPanel::refresh);
    connect(&m_state, &PortState::addressesChanged, this, &PortPanel::portAddressChanged);
    connect(&m_state, &PortState::statusByteChanged, this, &PortPanel::showStatus);
    connect(&m_state, &PortState::dataByteChanged, this, &PortPanel::showData);
    // A local refresh puts the client's heading back to local after setRemoteHeading made it
    // remote.
    connect(&m_state, &PortState::refreshed, this, [this] {
        if (m_role == Role::Client)
            setHeading(QStringLiteral("Local Printer Port"), false);
    });
}

void PortPanel::selectPort() {
    // The client probes with status registers, the server with data registers.
    m_state.selectAddresses(m_settings, m_role == Role::Client ? portaddress::Probe::StatusRegisters
                                                               : portaddress::Probe::DataRegisters);
    if (m_role == Role::Client) {
        // "0" starts it off; "1" and "" (never written) start it on.
        const QString autoCheck = m_settings.read(QStringLiteral("AutoCheck"));
        if (autoCheck == QLatin1String("0"))
            setAutoCheck(false);
        else if (autoCheck == QLatin1String("1") || autoCheck.isEmpty())
            setAutoCheck(true);
    }
}

void PortPanel::setCheck(int index, bool ticked) {
    if (index < 0 || index > 7)
        return;
    // Taken before the store so checksChanged fires only on a real change, while composeValue
    // still runs each time.
    const bool changed = m_checks[size_t(index)] != ticked;
    m_checks[size_t(index)] = ticked;
    if (changed)
        Q_EMIT checksChanged();
    composeValue();
}

void PortPanel::composeValue() {
    int sum = 0;
    // Bit i adds 2^i: boxes 0 and 3 ticked give 1 + 8 = 9, so the box reads "9".
    for (int i = 0; i < 8; ++i) {
        if (m_checks[size_t(i)])
            sum += 1 << i;
    }
    setValueText(QString::number(sum));
}

// Only ticked boxes are unticked, so with none ticked the value box is left as it is.
void PortPanel::clear() {
    for (int i = 0; i < 8; ++i) {
        if (m_checks[size_t(i)])
            setCheck(i, false);
    }
}

bool PortPanel::acceptsTypedCharacter(QChar c) {
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QChar(8);
}

// Equal text emits nothing, so the widgets see only real changes.
void PortPanel::setValueRaw(const QString& text) {
    if (m_value == text)
        return;
    m_value = text;
    Q_EMIT valueTextChanged(m_value);
}

void PortPanel::setValueText(const QString& text) {
    if (m_role == Role::Server) {
        setValueRaw(text);
        return;
    }
    // The client's change rule: binary view, then the rounded whole number.
    const bool isNumber = valuetext::parseNumber(text).has_value();
    // The binary view follows only empty or numeric text; any other text leaves the last binary
    // view in place.
    if (text.isEmpty() || isNumber) {
        const QString binary = toBinaryText(text);
        if (binary != m_valueBinary) {
            m_valueBinary = binary;
            Q_EMIT valueBinaryChanged(m_valueBinary);
        }
    }
    setValueRaw(setrule::clientBoxText(text));
}

void PortPanel::reportUnwritable(const QString& text) {
    m_notifier.message(QStringLiteral("Error"),
                       QStringLiteral("\"%1\" is not a whole number from 0 to 255; nothing was "
                                      "written to the port.")
                           .arg(text),
                       Notifier::Icon::Information);
}

SetResult PortPanel::set(bool reportFailures) {
    const bool client = m_role == Role::Client;
    // Judges the box's current text, not the boxes.
    const SetDecision decision = setrule::decide(m_value, client);
    switch (decision.result) {
    case SetResult::Written:
        // The write's read-back reaches the client's box through showWritten.
        showWritten(m_state.write(decision.byte));
        break;
    case SetResult::EmptyBox:
        // An empty box becomes "0" with no write.
        setValueText(QStringLiteral("0"));
        break;
    case SetResult::RangeRefused:
        m_notifier.message(QStringLiteral("Error"), kRangeMessage, Notifier::Icon::Information);
        setValueText(QStringLiteral("0"));
        break;
    case SetResult::NotANumber:
    case SetResult::OutOfByteRange:
        // Without reportFailures nothing is said and the box keeps its text for the caller to
        // report.
        if (reportFailures)
            reportUnwritable(m_value);
        break;
    }
    return decision.result;
}

void PortPanel::showWritten(quint8 readBack) {
    if (m_role == Role::Client)
        setValueText(QString::number(readBack));
    m_state.refresh();
}

void PortPanel::reset() {
    // Writes 0 without touching the boxes or the value box.
    m_state.write(0);
    m_state.refresh();
}

void PortPanel::refresh() {
    m_state.refresh();
}

void PortPanel::showData(quint8 data) {
    const QString text = QString::number(data);
    if (m_dataText != text) {
        m_dataText = text;
        Q_EMIT dataTextChanged(m_dataText);
    }
    // The picture follows only when the binary view changes, so a remote byte put in by
    // setPictureBits stays until the local byte changes.
    const QString binary = toBinaryText(m_dataText);
    if (binary != m_dataBinary) {
        m_dataBinary = binary;
        Q_EMIT dataBinaryChanged(m_dataBinary);
        setPictureBits(m_dataBinary); // the binary view copies itself into the picture
    }
}

void PortPanel::setPictureBits(const QString& bits, const QString& remoteTarget) {
    if (m_pictureBits == bits && m_pictureRemoteTarget == remoteTarget)
        return;
    m_pictureBits = bits;
    m_pictureRemoteTarget = remoteTarget;
    Q_EMIT pictureBitsChanged(m_pictureBits);
}

void PortPanel::showStatus(quint8 status) {
    // Unlike the data text, this is emitted on every reading, equal or not.
    m_statusText = QString::number(status);
    Q_EMIT statusTextChanged(m_statusText);
    const QString binary = toBinaryText(m_statusText);
    if (binary != m_statusBinary) {
        m_statusBinary = binary;
        Q_EMIT statusBinaryChanged(m_statusBinary);
    }
    showPins();
}

void PortPanel::showPins() {
    // Each reading marks at most the first active (grounded) input; marks stay until a
    // quiet reading.
    const std::optional<quint8> status = m_state.statusByte();
    // Walks kInputPins in order and stops at the first grounded pin, leaving the other marks as
    // they were.
    for (int pin : kInputPins) {
        if (status && pins::groundedIn(*status, pin)) {
            mark(pin, true);
            return;
        }
    }
    for (int pin : kInputPins)
        mark(pin, false);
}

PortPanel::Indicator& PortPanel::indicator(int pin) {
    // An unknown pin falls back to slot 0.
    return m_indicators[size_t(qMax(0, pinIndex(pin)))];
}

const PortPanel::Indicator& PortPanel::indicator(int pin) const {
    return m_indicators[size_t(qMax(0, pinIndex(pin)))];
}

void PortPanel::mark(int pin, bool active) {
    Indicator& ind = indicator(pin);
    // A grounded input shows "0", a quiet one "1".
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
    // The caption and signal are set even when the timer was already in that state.
    m_autoCheckCaption = on ? kAutoCheckOn : kAutoCheckOff;
    Q_EMIT autoCheckChanged(on);
}

void PortPanel::setHeading(const QString& text, bool remote) {
    if (m_heading == text && m_headingRemote == remote)
        return;
    m_heading = text;
    m_headingRemote = remote;
    Q_EMIT headingChanged();
}

void PortPanel::setRemoteHeading() {
    if (m_role == Role::Client)
        setHeading(QStringLiteral("Remote Printer Port"), true);
}
