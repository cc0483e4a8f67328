#pragma once

#include "hw/pins.h"
#include "io/portstate.h"
#include "io/setrule.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <array>

class Notifier;
class Port;
class SettingsStore;

// The view model of one main window's local port: the eight output bits, the value box,
// Set / Reset / Clear / Check, the data and status views, the pin indicators and the
// local auto-check. The port itself is the typed PortState; this adds what the window
// shows of it, as texts the widgets only display.
class PortPanel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString valueText READ valueText WRITE setValueText NOTIFY valueTextChanged)
    Q_PROPERTY(QString valueBinary READ valueBinary NOTIFY valueBinaryChanged)
    Q_PROPERTY(QString dataText READ dataText NOTIFY dataTextChanged)
    Q_PROPERTY(QString dataBinary READ dataBinary NOTIFY dataBinaryChanged)
    Q_PROPERTY(QString pictureBits READ pictureBits NOTIFY pictureBitsChanged)
    Q_PROPERTY(QString pictureRemoteTarget READ pictureRemoteTarget NOTIFY pictureBitsChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusTextChanged)
    Q_PROPERTY(QString statusBinary READ statusBinary NOTIFY statusBinaryChanged)
    Q_PROPERTY(QString dataAddressText READ dataAddressText NOTIFY portAddressChanged)
    Q_PROPERTY(QString statusAddressText READ statusAddressText NOTIFY portAddressChanged)
    Q_PROPERTY(bool autoCheck READ autoCheck WRITE setAutoCheck NOTIFY autoCheckChanged)
    Q_PROPERTY(QString autoCheckCaption READ autoCheckCaption NOTIFY autoCheckChanged)
    Q_PROPERTY(QString heading READ heading NOTIFY headingChanged)
    Q_PROPERTY(bool headingRemote READ headingRemote NOTIFY headingChanged)

public:
    enum class Role { Client, Server };

    static constexpr const auto& kInputPins = pins::kInputPins;

    PortPanel(Role role, Port& port, SettingsStore& settings, Notifier& notifier,
              QObject* parent = nullptr);

    // Creation steps of this panel: port selection (its probe readings pass through the
    // status display), then for the client the auto-check from "AutoCheck". No refresh.
    void selectPort();

    Role role() const { return m_role; }
    Port& port() { return m_state.port(); }
    PortState& state() { return m_state; }

    // Output bits (index 0..7 = D0..D7). Changing a box composes the value box.
    bool check(int index) const { return m_checks[size_t(index)]; }
    void setCheck(int index, bool ticked);
    void composeValue();
    void clear();

    QString valueText() const { return m_value; }
    // Any text put into the value box; in the client the change rule runs.
    void setValueText(const QString& text);
    // The client's typing filter: digits and backspace (code 8) only.
    static bool acceptsTypedCharacter(QChar c);

    // Set of this window, by the one Set rule (setrule::decide). reportFailures: say in
    // words why nothing was written (a user's click); a script reports its own failures.
    SetResult set(bool reportFailures = true);
    // What Set does after its write, for a write of Set's byte made elsewhere (a script's
    // timing thread): the read-back into the client's value box, then a refresh.
    void showWritten(quint8 readBack);
    void reset();
    void refresh(); // Check: reads both registers

    QString valueBinary() const { return m_valueBinary; }
    QString dataText() const { return m_dataText; }
    QString dataBinary() const { return m_dataBinary; }
    // The connector picture's data bits: whichever data byte, local or remote, changed last.
    QString pictureBits() const { return m_pictureBits; }
    // Whose byte those are: the remote target's address, empty for the local port.
    QString pictureRemoteTarget() const { return m_pictureRemoteTarget; }
    void setPictureBits(const QString& bits, const QString& remoteTarget = QString());
    QString statusText() const { return m_statusText; }
    QString statusBinary() const { return m_statusBinary; }
    QString dataAddressText() const { return m_state.addresses().data; }
    QString statusAddressText() const { return m_state.addresses().status; }
    quint16 dataAddress() const { return m_state.dataAddress(); }
    quint16 statusAddress() const { return m_state.statusAddress(); }

    // Pin indicators of the inputs 10, 11, 12, 13, 15.
    QString indicatorText(int pin) const;
    bool indicatorActive(int pin) const;

    bool autoCheck() const { return m_autoCheck.isActive(); }
    void setAutoCheck(bool on);
    QString autoCheckCaption() const { return m_autoCheckCaption; }
    int autoCheckInterval() const { return m_autoCheck.interval(); }

    QString heading() const { return m_heading; }
    bool headingRemote() const { return m_headingRemote; }
    void setRemoteHeading(); // "Remote Printer Port" in blue, after remote traffic

    // Simulated port only: ground or release an input pin (10, 11, 12, 13, 15) by
    // writing the simulated status register, then refresh. False on real hardware.
    bool toggleSimulatedInput(int pin) { return m_state.toggleSimulatedInput(pin); }

Q_SIGNALS:
    void valueTextChanged(const QString&);
    void valueBinaryChanged(const QString&);
    void dataTextChanged(const QString&);
    void dataBinaryChanged(const QString&);
    void pictureBitsChanged(const QString&);
    void statusTextChanged(const QString&);
    void statusBinaryChanged(const QString&);
    void portAddressChanged();
    void autoCheckChanged(bool);
    void headingChanged();
    void checksChanged();
    void indicatorsChanged();

private:
    struct Indicator {
        QString text;
        bool active = false;
    };
    Indicator& indicator(int pin);
    const Indicator& indicator(int pin) const;
    void mark(int pin, bool active);
    void showData(quint8 data);
    void showStatus(quint8 status);
    void showPins();
    void setHeading(const QString& text, bool remote);
    void setValueRaw(const QString& text);
    void reportUnwritable(const QString& text);

    Role m_role;
    PortState m_state;
    SettingsStore& m_settings;
    Notifier& m_notifier;
    std::array<bool, 8> m_checks{};
    QString m_value = QStringLiteral("0");
    QString m_valueBinary = QStringLiteral("00000000");
    QString m_dataText;
    QString m_dataBinary = QStringLiteral("00000000");
    QString m_pictureBits = QStringLiteral("00000000"); // as its source views start
    QString m_pictureRemoteTarget;
    QString m_statusText;
    QString m_statusBinary;
    std::array<Indicator, 5> m_indicators;
    QTimer m_autoCheck;
    QString m_autoCheckCaption;
    QString m_heading = QStringLiteral("Local Printer Port");
    bool m_headingRemote = false;
};
