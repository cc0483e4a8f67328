#pragma once

#include "hw/pins.h"
#include "io/portaddress.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <array>

class Notifier;
class Port;
class SettingsStore;

// The output byte and the input monitor of one main window: the eight output bits,
// the value box, Set / Reset / Clear / Check, the data and status views, the pin
// indicators and the local auto-check. Every text the behaviour reads back is a
// property here; the widgets only show them.
class PortPanel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString TxtLptmain READ TxtLptmain WRITE setTxtLptmain NOTIFY TxtLptmainChanged)
    Q_PROPERTY(QString lblBinaryMain READ lblBinaryMain NOTIFY lblBinaryMainChanged)
    Q_PROPERTY(QString lblGetinput READ lblGetinput NOTIFY lblGetinputChanged)
    Q_PROPERTY(QString dataBinary READ dataBinary NOTIFY dataBinaryChanged)
    Q_PROPERTY(QString lblBinary3 READ lblBinary3 NOTIFY lblBinary3Changed)
    Q_PROPERTY(QString lblLocalStatusPort READ lblLocalStatusPort NOTIFY lblLocalStatusPortChanged)
    Q_PROPERTY(QString lblBinary4 READ lblBinary4 NOTIFY lblBinary4Changed)
    Q_PROPERTY(QString lblPortAddress READ lblPortAddress NOTIFY portAddressChanged)
    Q_PROPERTY(QString lblPortAddressStatus READ lblPortAddressStatus NOTIFY portAddressChanged)
    Q_PROPERTY(bool autoCheck READ autoCheck WRITE setAutoCheck NOTIFY autoCheckChanged)
    Q_PROPERTY(QString autoCheckCaption READ autoCheckCaption NOTIFY autoCheckChanged)
    Q_PROPERTY(QString Frmeport READ Frmeport NOTIFY FrmeportChanged)
    Q_PROPERTY(bool FrmeportRemote READ FrmeportRemote NOTIFY FrmeportChanged)

public:
    enum class Role { Client, Server };

    // What a Set did. The script interpreter tells the failures apart.
    enum class SetResult {
        Written,       // the byte went to the port
        EmptyBox,      // client: empty box set to "0", nothing written
        RangeRefused,  // client: above 255, message shown, box "0", nothing written
        NotANumber,    // nothing written: the text is not a number (server: or empty)
        OutOfByteRange // nothing written: negative, or (server) above 255 after rounding
    };

    static constexpr const auto& kInputPins = pins::kInputPins;

    PortPanel(Role role, Port& port, SettingsStore& settings, Notifier& notifier,
              QObject* parent = nullptr);

    // Creation steps of this panel: port selection (its probe readings pass through the
    // status display), then for the client the auto-check from "AutoCheck". No refresh.
    void selectPort();

    Role role() const { return m_role; }
    Port& port() { return m_port; }

    // Output bits (index 0..7 = Check1..Check8). Changing a box composes the value box.
    bool check(int index) const { return m_checks[size_t(index)]; }
    void setCheck(int index, bool ticked);
    void ComposeOutputValue();
    void Clear();

    QString TxtLptmain() const { return m_value; }
    // Any text put into the value box; in the client the change rule runs.
    void setTxtLptmain(const QString& text);
    // The client's typing filter: digits and backspace (code 8) only.
    static bool acceptsTypedCharacter(QChar c);

    // "Set" of this window (client: CmdSetLocal, server: cmdSet). reportFailures: say in
    // words why nothing was written (a user's click); a script reports its own failures.
    SetResult Set(bool reportFailures = true);
    SetResult CmdSetLocal(bool reportFailures = true);
    SetResult cmdSet(bool reportFailures = true);
    void Reset();
    void RefreshLocalPort();
    void ShowStatusPins();

    QString lblBinaryMain() const { return m_valueBinary; }
    QString lblGetinput() const { return m_dataText; }
    QString dataBinary() const { return m_dataBinary; } // lblBinary1 (client) / txtBinary (server)
    QString lblBinary3() const { return m_pictureBits; }
    void setLblBinary3(const QString& bits); // the remote data view copies itself here too
    QString lblLocalStatusPort() const { return m_statusText; }
    void setLblLocalStatusPort(const QString& text); // runs ShowStatusPins when it changes
    QString lblBinary4() const { return m_statusBinary; }
    QString lblPortAddress() const { return m_pair.data; }
    QString lblPortAddressStatus() const { return m_pair.status; }
    quint16 dataAddress() const;
    quint16 statusAddress() const;

    // Pin indicators Txtc10, Txtc11, Txtc12, Txtc13, Txtc15.
    QString indicatorText(int pin) const;
    bool indicatorActive(int pin) const;

    bool autoCheck() const { return m_autoCheck.isActive(); }
    void setAutoCheck(bool on);
    QString autoCheckCaption() const { return m_autoCheckCaption; }
    int autoCheckInterval() const { return m_autoCheck.interval(); }

    QString Frmeport() const { return m_heading; }
    bool FrmeportRemote() const { return m_headingRemote; }
    void setRemoteHeading(); // "Remote Printer Port" in blue, after remote traffic

    // Simulated port only: ground or release an input pin (10, 11, 12, 13, 15) by
    // writing the simulated status register, then refresh. False on real hardware.
    bool toggleSimulatedInput(int pin);

Q_SIGNALS:
    void TxtLptmainChanged(const QString&);
    void lblBinaryMainChanged(const QString&);
    void lblGetinputChanged(const QString&);
    void dataBinaryChanged(const QString&);
    void lblBinary3Changed(const QString&);
    void lblLocalStatusPortChanged(const QString&);
    void lblBinary4Changed(const QString&);
    void portAddressChanged();
    void autoCheckChanged(bool);
    void FrmeportChanged();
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
    void setDataText(const QString& text);
    void setHeading(const QString& text, bool remote);
    void setValueRaw(const QString& text);
    void reportUnwritable(const QString& text);

    Role m_role;
    Port& m_port;
    SettingsStore& m_settings;
    Notifier& m_notifier;
    PortAddressPair m_pair;
    std::array<bool, 8> m_checks{};
    std::array<quint8, 8> m_bits{};
    QString m_value = QStringLiteral("0");
    QString m_valueBinary = QStringLiteral("00000000");
    QString m_dataText;
    QString m_dataBinary = QStringLiteral("00000000");
    QString m_pictureBits = QStringLiteral("00000000"); // as its source views start
    QString m_statusText;
    QString m_statusBinary;
    std::array<Indicator, 5> m_indicators;
    QTimer m_autoCheck;
    QString m_autoCheckCaption;
    QString m_heading = QStringLiteral("Local Printer Port");
    bool m_headingRemote = false;
};
