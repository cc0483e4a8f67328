/*
 * Keeps the settings window's state apart from any widget: option groups, check boxes and eleven
 * string fields that mirror them, plus the safe-output, broker, USB relay, gpio and password
 * values. load() reads every key from the SettingsStore and keeps a copy of each value group as it
 * was stored. accept() checks all groups, writes only the changed keys of those groups, writes all
 * eleven fields, and then saves the password, hashing it on a worker thread when needed. Signals
 * tell the window what changed, what was refused and when to close.
 */
#include "app/settingsform.h"

#include "app/options.h"
#include "app/safeoutput.h"
#include "app/startup.h"
#include "base/settingsstore.h"
#include "fleet/brokerconfig.h"
#include "fleet/fleettopics.h"
#include "hw/backendoptions.h"
#include "remote/passwordhash.h"
#ifdef VELUMOR_HAVE_GPIOD
#include "hw/gpio/gpiolinemap.h"
#endif

#include <QFile>
#include <QFutureWatcher>
#include <QLatin1String>
#include <QtConcurrent/QtConcurrentRun>
#include <tuple>
#include <utility>

namespace {
// The backend keys as QStrings, built once, for the store's read and write calls.
const QString kGpioChipKey = QLatin1String(backendoptions::kGpioChipKey);
const QString kGpioLinesKey = QLatin1String(backendoptions::kGpioLinesKey);
const QString kHidrelayBoardKey = QLatin1String(backendoptions::kHidrelayBoardKey);
using Option = SettingsForm::Option;
using Check = SettingsForm::Check;
using Field = SettingsForm::Field;
using Group = SettingsForm::Group;

// Each option's group and the field it sets, in Option order.
struct OptionInfo {
    Group group;
    Field field;
};
// Indexed by the Option's integer value, so its rows must stay in the enum's order; e.g.
// Option::Lpt2 is 3, which gives PortAddress and Field::Lpt2.
constexpr OptionInfo kOptions[] = {
    {Group::StartMode, Field::StartClient},   {Group::StartMode, Field::StartServer},
    {Group::PortAddress, Field::Lpt1},        {Group::PortAddress, Field::Lpt2},
    {Group::PortAddress, Field::Lpt3},        {Group::PortAddress, Field::LptAuto},
    {Group::StartWindow, Field::StartNormal}, {Group::StartWindow, Field::StartMinimize},
};
// Indexed by Check's value: AutoCheck 0, Hotkey 1, PromptExit 2.
constexpr Field kCheckFields[] = {Field::AutoCheck, Field::Hotkey, Field::PromptExit};

struct FieldInfo {
    const char* key;
    const char* initial;
};
// Indexed by Field's value: each field's settings key and the value it holds until select() or
// setChecked() changes it; accept() writes them in this order.
constexpr FieldInfo kFields[] = {
    {"Start Client", "0"}, {"Start Server", "0"}, {"Lpt1", "0"},        {"Lpt2", "0"},
    {"Lpt3", "0"},         {"LptAuto", ""},       {"Start Normal", ""}, {"Start Minimize", ""},
    {"AutoCheck", "0"},    {"Hotkey", "0"},       {"PromptExit", ""},
};

// One opening step: when the key of the option's or the flag's field holds the value,
// select the option or set the flag.
struct Step {
    // Each step sets exactly one of option and check: load() uses check whenever option is empty.
    std::optional<Option> option;
    std::optional<Check> check;
    const char* value;
    // Used only by check steps, as the state setChecked() gives the flag.
    bool tick;
};
// Applied in order, so a later match wins: with both "Lpt1" and "Lpt3" stored as "1", Lpt3 ends
// selected. An empty "LptAuto" selects LptAuto, an empty "AutoCheck" ticks it, and "PromptExit" is
// unticked only by "0".
const Step kOpeningSteps[] = {
    {Option::StartClient, {}, "1", false},   {Option::StartServer, {}, "1", false},
    {Option::Lpt1, {}, "1", false},          {Option::Lpt2, {}, "1", false},
    {Option::Lpt3, {}, "1", false},          {Option::LptAuto, {}, "1", false},
    {Option::LptAuto, {}, "", false},        {Option::StartNormal, {}, "1", false},
    {Option::StartMinimize, {}, "1", false}, {{}, Check::AutoCheck, "1", true},
    {{}, Check::AutoCheck, "0", false},      {{}, Check::AutoCheck, "", true},
    {{}, Check::Hotkey, "1", true},          {{}, Check::PromptExit, "0", false},
};

const QString kOne = QStringLiteral("1");
const QString kZero = QStringLiteral("0");
} // namespace

// The design state: StartNormal selected and PromptExit ticked, while every field starts at its
// kFields initial, which these two selections do not change.
SettingsForm::SettingsForm(SettingsStore& settings, QObject* parent)
    : QObject(parent), m_settings(settings) {
    m_selected[index(Option::StartNormal)] = true;
    m_checked[index(Check::PromptExit)] = true;
    for (int i = 0; i < kFieldCount; ++i)
        m_fields[i] = QLatin1String(kFields[i].initial);
}

QString SettingsForm::fieldKey(Field field) {
    return QLatin1String(kFields[index(field)].key);
}
SettingsForm::Field SettingsForm::fieldOf(Option option) {
    return kOptions[index(option)].field;
}
SettingsForm::Field SettingsForm::fieldOf(Check check) {
    return kCheckFields[index(check)];
}
SettingsForm::Group SettingsForm::groupOf(Option option) {
    return kOptions[index(option)].group;
}

bool SettingsForm::isSelected(Option option) const {
    return m_selected[index(option)];
}

// The first selected option of the group in Option order, or nullopt when none is, as for the
// start mode before load() finds a stored "1".
std::optional<SettingsForm::Option> SettingsForm::selected(Group group) const {
    for (int i = 0; i < kOptionCount; ++i) {
        if (m_selected[i] && kOptions[i].group == group)
            return static_cast<Option>(i);
    }
    return std::nullopt;
}

void SettingsForm::select(Option option) {
    const Group group = groupOf(option);
    // The start window's fields hold "1" or nothing, the others "1" or "0".
    const QString off = group == Group::StartWindow ? QString() : kZero;
    // Rewrites every field of the group, so selecting the chosen option again writes the same
    // values; e.g. select(Option::StartMinimize) leaves "Start Normal" empty and "Start Minimize"
    // at "1", while select(Option::Lpt2) sets Lpt1, Lpt3 and LptAuto to "0".
    for (int i = 0; i < kOptionCount; ++i) {
        if (kOptions[i].group != group)
            continue;
        m_selected[i] = i == index(option);
        setField(kOptions[i].field, m_selected[i] ? kOne : off);
    }
    // Emitted on each call, even when the selection did not change.
    Q_EMIT optionSelected(option);
}

void SettingsForm::setChecked(Check check, bool checked) {
    // No change means no write and no signal: an unticked AutoCheck met by a stored "0" keeps its
    // initial field.
    if (m_checked[index(check)] == checked)
        return;
    m_checked[index(check)] = checked;
    setField(fieldOf(check), checked ? kOne : kZero);
    Q_EMIT checkChanged(check, checked);
}

void SettingsForm::editPassword(const QString& text) {
    // Longer text is cut to kPasswordLength characters; any edit, even to empty text, marks the
    // password edited, so accept() no longer keeps the stored one.
    m_password = text.left(kPasswordLength);
    m_passwordEdited = true;
}

QString SettingsForm::passwordNote() const {
    return m_passwordStored ? QStringLiteral("A password is set; type a new one to replace it.")
                            : QStringLiteral("No password is set.");
}

// Applies the option and flag steps first, then loads each value group and keeps a copy of it as
// stored, so the save methods can skip unchanged keys; each group's load signal follows its own
// assignment.
void SettingsForm::load() {
    for (const Step& step : kOpeningSteps) {
        // Each step reads its field's key from the store again rather than from the form's fields.
        const Field field = step.option ? fieldOf(*step.option) : fieldOf(*step.check);
        if (m_settings.read(fieldKey(field)) != QLatin1String(step.value))
            continue;
        if (step.option)
            select(*step.option);
        else
            setChecked(*step.check, step.tick);
    }
    // Nothing stored for the start mode: shown as the program would start, as the design
    // state shows "Startup normal"; the fields change only when the user chooses.
    if (!selected(Group::StartMode)) {
        // Reads "Start Server" through the same rule startup uses, with no command-line override.
        const bool server =
            startup::showStartWindowChoice(m_settings).mode == Station::Mode::Server;
        const Option shown = server ? Option::StartServer : Option::StartClient;
        // Only the selection flags change here, not the fields, and select() is not called.
        for (int i = 0; i < kOptionCount; ++i) {
            if (kOptions[i].group == Group::StartMode)
                m_selected[i] = i == index(shown);
        }
        Q_EMIT optionSelected(shown);
    }
    // A flag key counts as ticked only when it holds exactly "1"; any other text reads as false.
    const auto ticked = [this](const QString& key) { return m_settings.read(key) == kOne; };
    // The brace order follows the SafeOutputs members: safe, powerOn, onStop, onClientLoss.
    m_safe = {m_settings.read(safeoutput::kSafeOutputKey), m_settings.read(safeoutput::kPowerOnKey),
              ticked(safeoutput::kSafeOnStopKey), ticked(safeoutput::kSafeOnClientLossKey)};
    m_safeStored = m_safe;
    Q_EMIT safeOutputsLoaded();
    // The brace order follows the Broker members, with allowPlainPassword read as a flag.
    m_broker = {m_settings.read(fleet::kUrlKey),      m_settings.read(fleet::kStationKey),
                m_settings.read(fleet::kUserKey),     m_settings.read(fleet::kPasswordKey),
                m_settings.read(fleet::kCaFileKey),   ticked(fleet::kAllowPlainKey),
                m_settings.read(fleet::kSafeAfterKey)};
    m_brokerStored = m_broker;
    Q_EMIT brokerLoaded();
    m_hidrelayBoard = m_settings.read(kHidrelayBoardKey);
    m_hidrelayBoardStored = m_hidrelayBoard;
    Q_EMIT hidrelayBoardLoaded();
    m_gpio = {m_settings.read(kGpioChipKey), m_settings.read(kGpioLinesKey)};
    m_gpioStored = m_gpio;
    Q_EMIT gpioLoaded();
    m_usbRelays = {m_settings.read(QLatin1String(backendoptions::kFtdiBoardKey)),
                   m_settings.read(QLatin1String(backendoptions::kFtdiPinsKey)),
                   m_settings.read(QLatin1String(backendoptions::kSerialRelayKey)),
                   m_settings.read(QLatin1String(backendoptions::kSerialRelayChannelsKey))};
    m_usbRelaysStored = m_usbRelays;
    Q_EMIT usbRelaysLoaded();
    // The stored password is a hash: the field cannot show it, only say whether there is one.
    m_passwordStored = !m_settings.read(passwordhash::kSettingKey).isEmpty();
    Q_EMIT passwordNoteChanged(passwordNote());
}

// Checks both bytes before writing either, so a refusal writes nothing; the texts are checked as
// typed but saved trimmed, and only keys that differ from the loaded copy are written.
bool SettingsForm::saveSafeOutputs() {
    const std::tuple<QString, QString, QString> bytes[] = {
        {safeoutput::kSafeOutputKey, m_safe.safe, QStringLiteral("safe output")},
        {safeoutput::kPowerOnKey, m_safe.powerOn, QStringLiteral("power-on output")}};
    for (const auto& [key, text, what] : bytes) {
        if (!options::settingProblem(key, text).isEmpty()) {
            // %1 becomes "safe output" or "power-on output", the third item of the failing row.
            Q_EMIT refused(QStringLiteral("The %1 must be a value from 0 to 255, or empty for "
                                          "none.")
                               .arg(what));
            return false;
        }
    }
    // Compares the trimmed text against the copy load() kept, so a stored " 5" is rewritten as
    // "5".
    const auto save = [this](const QString& key, const QString& value, const QString& stored) {
        if (value != stored)
            m_settings.write(key, value);
    };
    const auto yesNo = [](bool on) { return on ? kOne : kZero; };
    save(safeoutput::kSafeOutputKey, m_safe.safe.trimmed(), m_safeStored.safe);
    save(safeoutput::kPowerOnKey, m_safe.powerOn.trimmed(), m_safeStored.powerOn);
    if (m_safe.onStop != m_safeStored.onStop)
        m_settings.write(safeoutput::kSafeOnStopKey, yesNo(m_safe.onStop));
    if (m_safe.onClientLoss != m_safeStored.onClientLoss)
        m_settings.write(safeoutput::kSafeOnClientLossKey, yesNo(m_safe.onClientLoss));
    return true;
}

// Stops at the first problem and emits it; the URL is checked even when empty, while an empty
// station name or broker loss time skips its check.
bool SettingsForm::checkBroker() {
    const QString urlProblem = options::settingProblem(fleet::kUrlKey, m_broker.url.trimmed());
    if (!urlProblem.isEmpty()) {
        Q_EMIT refused(urlProblem);
        return false;
    }
    const QString station = m_broker.station.trimmed();
    if (!station.isEmpty() && !fleet::isValidStationName(station)) {
        Q_EMIT refused(QStringLiteral("The station name takes up to 64 letters, digits, \"_\" "
                                      "and \"-\"; empty for the host name."));
        return false;
    }
    const QString after = m_broker.safeAfter.trimmed();
    if (!after.isEmpty() && !options::settingProblem(fleet::kSafeAfterKey, after).isEmpty()) {
        Q_EMIT refused(QStringLiteral("The broker loss time must be seconds from 0 to 86400, or "
                                      "empty for never."));
        return false;
    }
    return true;
}

// Called only after checkBroker() passed. The password is compared and written untrimmed, unlike
// the other texts.
void SettingsForm::saveBroker() {
    const auto save = [this](const QString& key, const QString& value, const QString& stored) {
        if (value != stored)
            m_settings.write(key, value);
    };
    save(fleet::kUrlKey, m_broker.url.trimmed(), m_brokerStored.url);
    save(fleet::kStationKey, m_broker.station.trimmed(), m_brokerStored.station);
    save(fleet::kUserKey, m_broker.user.trimmed(), m_brokerStored.user);
    save(fleet::kPasswordKey, m_broker.password, m_brokerStored.password);
    save(fleet::kCaFileKey, m_broker.caFile.trimmed(), m_brokerStored.caFile);
    if (m_broker.allowPlainPassword != m_brokerStored.allowPlainPassword)
        m_settings.write(fleet::kAllowPlainKey, m_broker.allowPlainPassword ? kOne : kZero);
    save(fleet::kSafeAfterKey, m_broker.safeAfter.trimmed(), m_brokerStored.safeAfter);
    // The broker needs the password itself: no one but the owner may read the file.
    if (!m_broker.password.isEmpty())
        QFile::setPermissions(m_settings.fileName(),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

// A board's serial is the 5 characters of its state report; a node is a path.
bool SettingsForm::checkHidrelayBoard() {
    // A leading "/" makes the text a node path of any length; otherwise it is a serial of at most
    // 5 characters, and neither may hold a space or an unprintable character. E.g. "AB12C" and
    // "/dev/hidraw0" pass, "ABC123" and "AB 1" are refused, and empty means no board.
    const QString board = m_hidrelayBoard.trimmed();
    const bool path = board.startsWith(QLatin1Char('/'));
    bool blank = false;
    for (const QChar c : board)
        blank = blank || c.isSpace() || !c.isPrint();
    if (board.isEmpty() || (!blank && (path || board.size() <= 5)))
        return true;
    Q_EMIT refused(QStringLiteral("Name the USB relay board by its serial (up to 5 characters, "
                                  "as velumor-port doctor shows it) or by its node "
                                  "(/dev/hidrawN)."));
    return false;
}

// Without gpiod support a non-empty line map passes unchecked; with it, the parser's error text is
// what the user sees.
bool SettingsForm::checkGpio() {
    const QString lines = m_gpio.lines.trimmed();
    if (lines.isEmpty())
        return true;
#ifdef VELUMOR_HAVE_GPIOD
    QString error;
    if (!GpioLineMap::parse(lines, &error)) {
        Q_EMIT refused(error);
        return false;
    }
#endif
    return true;
}

void SettingsForm::saveGpio() {
    // The trimmed text is compared with the stored copy and written trimmed.
    if (m_gpio.chip.trimmed() != m_gpioStored.chip)
        m_settings.write(kGpioChipKey, m_gpio.chip.trimmed());
    if (m_gpio.lines.trimmed() != m_gpioStored.lines)
        m_settings.write(kGpioLinesKey, m_gpio.lines.trimmed());
}

// An empty value skips its check and stands for the default.
bool SettingsForm::checkUsbRelays() {
    const std::pair<const char*, QString> values[] = {
        {backendoptions::kFtdiPinsKey, m_usbRelays.ftdiPins.trimmed()},
        {backendoptions::kSerialRelayChannelsKey, m_usbRelays.serialRelayChannels.trimmed()}};
    for (const auto& [key, value] : values) {
        const QString problem =
            value.isEmpty() ? QString() : options::settingProblem(QLatin1String(key), value);
        if (!problem.isEmpty()) {
            Q_EMIT refused(problem);
            return false;
        }
    }
    return true;
}

void SettingsForm::saveUsbRelays() {
    const std::tuple<const char*, QString, QString> values[] = {
        {backendoptions::kFtdiBoardKey, m_usbRelays.ftdiBoard, m_usbRelaysStored.ftdiBoard},
        {backendoptions::kFtdiPinsKey, m_usbRelays.ftdiPins, m_usbRelaysStored.ftdiPins},
        {backendoptions::kSerialRelayKey, m_usbRelays.serialRelay, m_usbRelaysStored.serialRelay},
        {backendoptions::kSerialRelayChannelsKey, m_usbRelays.serialRelayChannels,
         m_usbRelaysStored.serialRelayChannels}};
    for (const auto& [key, value, stored] : values) {
        if (value.trimmed() != stored)
            m_settings.write(QLatin1String(key), value.trimmed());
    }
}

void SettingsForm::accept() {
    // While a hash is pending, further OK clicks are ignored.
    if (m_saving)
        return;
    // A password no client can send locks every client out: it is never saved, nor is a
    // hand-edited one that would be hashed unchanged below.
    const QString stored =
        m_passwordEdited ? QString() : m_settings.read(passwordhash::kSettingKey);
    const QString check = m_passwordEdited ? m_password : stored;
    // A stored hash record is kept without a check; only an edited password or stored text that is
    // no record goes through passwordProblem, and a refusal of the stored text asks for a new one.
    if (m_passwordEdited || !passwordhash::isRecord(stored)) {
        const QString problem = passwordhash::passwordProblem(check);
        if (!problem.isEmpty()) {
            Q_EMIT refused(m_passwordEdited ? problem
                                            : problem + QStringLiteral(" Type a new password."));
            return;
        }
    }
    // Checked before anything is written, so a refusal leaves the store as it was.
    if (!checkBroker() || !checkHidrelayBoard() || !checkGpio() || !checkUsbRelays() ||
        !saveSafeOutputs())
        return;
    // Every check has passed by here, and saveSafeOutputs() has already written its keys; the
    // remaining groups follow.
    saveBroker();
    if (m_hidrelayBoard.trimmed() != m_hidrelayBoardStored)
        m_settings.write(kHidrelayBoardKey, m_hidrelayBoard.trimmed());
    saveGpio();
    saveUsbRelays();
    // Every field is written on each OK, changed or not, in Field order.
    for (int i = 0; i < kFieldCount; ++i)
        m_settings.write(QLatin1String(kFields[i].key), m_fields[i]);
    QString plain = m_password;
    if (!m_passwordEdited) {
        // Untouched: keep what is stored, but never leave a password in clear text
        // (a hand-edited file).
        plain = stored;
        // Empty or already a hash: written back as it is, and the window closes with no worker.
        if (plain.isEmpty() || passwordhash::isRecord(plain)) {
            m_settings.write(passwordhash::kSettingKey, plain);
            Q_EMIT closeRequested();
            return;
        }
    }
    // Otherwise the text is hashed on a worker thread; the watcher, owned by the form, calls
    // savePassword() when done, then tells the window saving ended and asks it to close.
    m_saving = new QFutureWatcher<QString>(this);
    connect(m_saving, &QFutureWatcher<QString>::finished, this, [this] {
        savePassword();
        Q_EMIT savingChanged(false);
        Q_EMIT closeRequested();
    });
    Q_EMIT savingChanged(true);
    m_saving->setFuture(QtConcurrent::run(passwordhash::hashPassword, plain));
}

void SettingsForm::savePassword() {
    // Clears m_saving first, so isSaving() turns false and the destructor does not save a second
    // time.
    QFutureWatcher<QString>* saving = std::exchange(m_saving, nullptr);
    // Returns at once after finished; from the destructor it blocks until the worker ends.
    saving->waitForFinished();
    m_settings.write(passwordhash::kSettingKey, saving->result());
    saving->deleteLater();
}

SettingsForm::~SettingsForm() {
    // Waits for a pending hash, so closing the form right after OK still stores the password.
    if (m_saving)
        savePassword();
}

void SettingsForm::cancel() {
    Q_EMIT closeRequested();
}
