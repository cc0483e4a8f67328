#pragma once

#include <QObject>
#include <QString>
#include <array>
#include <optional>

class SettingsStore;
template <typename T> class QFutureWatcher;

// What the settings window edits, without a widget: the option groups, the check boxes,
// the hidden value fields that OK saves, and the server password field. The window only
// shows this state and forwards the user's clicks.
class SettingsForm : public QObject {
    Q_OBJECT
public:
    // The choices, each in one mutually exclusive group; choosing one sets its field to "1".
    enum class Option {
        StartClient,
        StartServer,
        Lpt1,
        Lpt2,
        Lpt3,
        LptAuto,
        StartNormal,
        StartMinimize
    };
    enum class Group { StartMode, PortAddress, StartWindow };
    // The flags, each saved as "1" or "0" in its field.
    enum class Check { AutoCheck, Hotkey, PromptExit };
    // The hidden fields, in the order OK writes them, each under its settings key.
    enum class Field {
        StartClient,
        StartServer,
        Lpt1,
        Lpt2,
        Lpt3,
        LptAuto,
        StartNormal,
        StartMinimize,
        AutoCheck,
        Hotkey,
        PromptExit
    };
    static constexpr int kOptionCount = 8;
    static constexpr int kCheckCount = 3;
    static constexpr int kFieldCount = 11;
    static constexpr int kPasswordLength = 8;

    // Starts in the design state; load() then shows the stored values.
    explicit SettingsForm(SettingsStore& settings, QObject* parent = nullptr);
    // A password still being hashed is saved before the form goes.
    ~SettingsForm() override;

    // The key a field is saved under ("LptAuto", "Start Server"), and the field an option
    // or a flag sets.
    static QString fieldKey(Field field);
    static Field fieldOf(Option option);
    static Field fieldOf(Check check);
    static Group groupOf(Option option);

    bool isSelected(Option option) const;
    std::optional<Option> selected(Group group) const;
    bool isChecked(Check check) const { return m_checked[index(check)]; }
    QString field(Field field) const { return m_fields[index(field)]; }

    // The user (or a loading step) selects an option: the others of its group are
    // deselected and the hidden fields follow. Selecting a selected option mirrors again.
    void select(Option option);
    // Ticks or unticks a box; the hidden field follows only when the state changes.
    void setChecked(Check check, bool checked);

    // The password field: empty at opening, whatever is stored. Text past
    // kPasswordLength characters is refused.
    QString password() const { return m_password; }
    bool passwordEdited() const { return m_passwordEdited; }
    void editPassword(const QString& text);
    // Whether a server password was stored when the window opened, in words.
    QString passwordNote() const;

    // The safe outputs ("SafeOutput", "PowerOnOutput" as typed, "" for none; "SafeOnStop",
    // "SafeOnClientLoss"). OK saves a key only when it differs from what was stored.
    struct SafeOutputs {
        QString safe;
        QString powerOn;
        bool onStop = false;
        bool onClientLoss = false;
    };
    SafeOutputs safeOutputs() const { return m_safe; }
    void setSafeOutputs(const SafeOutputs& values) { m_safe = values; }

    // The broker link ("MqttUrl", "MqttStation", "MqttUser", "MqttPassword", "MqttCaFile",
    // "MqttAllowPlainPassword", "MqttSafeAfter"). OK checks them and saves a key only when
    // it differs from what was stored. The broker needs the password itself, so it is kept
    // as typed, and the settings file is then made readable by its owner only.
    struct Broker {
        QString url;
        QString station;
        QString user;
        QString password;
        QString caFile;
        bool allowPlainPassword = false;
        QString safeAfter;
    };
    Broker broker() const { return m_broker; }
    void setBroker(const Broker& values) { m_broker = values; }

    // The USB relay board ("HidRelayBoard": a serial or a hidraw node; "" for none). Naming
    // one makes the port choice auto use it. OK saves it only when it differs from what was
    // stored, and refuses what is neither.
    QString hidrelayBoard() const { return m_hidrelayBoard; }
    void setHidrelayBoard(const QString& board) { m_hidrelayBoard = board; }
    // The gpio backend's chip and line map ("GpioChip", "GpioLines"; "" for the default
    // map). A chip named here makes port backend auto use it. OK refuses a line map it
    // cannot read and saves a key only when it differs from what was stored.
    struct Gpio {
        QString chip;
        QString lines;
    };
    Gpio gpio() const { return m_gpio; }
    void setGpio(const Gpio& values) { m_gpio = values; }

    // The FTDI board and pin map, the serial relay module's tty and channels ("FtdiBoard",
    // "FtdiPins", "SerialRelay", "SerialRelayChannels"; "" for none or the default). A board
    // or tty named here makes port backend auto use it. OK refuses a pin map or channel
    // count the options would refuse and saves a key only when it differs from what was
    // stored.
    struct UsbRelays {
        QString ftdiBoard;
        QString ftdiPins;
        QString serialRelay;
        QString serialRelayChannels;
    };
    UsbRelays usbRelays() const { return m_usbRelays; }
    void setUsbRelays(const UsbRelays& values) { m_usbRelays = values; }

    // The opening steps, each reading its key afresh.
    void load();
    // OK: saves every hidden field, then the password, then asks to close. A password to
    // hash takes about a second, so that happens on a worker thread while isSaving().
    void accept();
    bool isSaving() const { return m_saving != nullptr; }
    // Cancel: asks to close, saves nothing.
    void cancel();

Q_SIGNALS:
    void optionSelected(SettingsForm::Option option);
    void checkChanged(SettingsForm::Check check, bool checked);
    void passwordNoteChanged(const QString& note);
    void savingChanged(bool saving);
    void closeRequested();
    void safeOutputsLoaded();
    void brokerLoaded();
    void hidrelayBoardLoaded();
    void gpioLoaded();
    void usbRelaysLoaded();
    // OK refused what the user typed (a safe-output value that is no byte, a password no
    // client could send): nothing was saved and the window stays open.
    void refused(const QString& text);

private:
    static int index(Option option) { return static_cast<int>(option); }
    static int index(Check check) { return static_cast<int>(check); }
    static int index(Field field) { return static_cast<int>(field); }
    void setField(Field field, const QString& value) { m_fields[index(field)] = value; }
    void savePassword();
    bool saveSafeOutputs();
    bool checkBroker();
    void saveBroker();
    bool checkHidrelayBoard();
    bool checkGpio();
    void saveGpio();
    bool checkUsbRelays();
    void saveUsbRelays();

    SettingsStore& m_settings;
    std::array<bool, kOptionCount> m_selected{};
    std::array<bool, kCheckCount> m_checked{};
    std::array<QString, kFieldCount> m_fields;
    QString m_password;
    bool m_passwordEdited = false;
    bool m_passwordStored = false;
    QFutureWatcher<QString>* m_saving = nullptr;
    SafeOutputs m_safe;
    SafeOutputs m_safeStored;
    Broker m_broker;
    Broker m_brokerStored;
    QString m_hidrelayBoard;
    QString m_hidrelayBoardStored;
    Gpio m_gpio;
    Gpio m_gpioStored;
    UsbRelays m_usbRelays;
    UsbRelays m_usbRelaysStored;
};
