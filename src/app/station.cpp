#include "app/station.h"

#include "platform/port/port.h"
#include "platform/settingsstore.h"

Station::Station(Mode mode, AppContext& context, QObject* parent)
    : QObject(parent), m_mode(mode), m_context(context),
      m_panel(std::make_unique<PortPanel>(mode == Mode::Client ? PortPanel::Role::Client
                                                               : PortPanel::Role::Server,
                                          context.port, context.settings, context.notifier)) {}

Station::~Station() = default;

QString Station::trayTip() const {
    return isClient() ? QStringLiteral("Client Mode") : QStringLiteral("Server Mode");
}

QString Station::portDescription() const {
    return m_context.port.backendDescription();
}

void Station::create() {
    m_panel->selectPort();
    m_panel->RefreshLocalPort();
}

void Station::runCommandLineScript() {}

void Station::hotkey(int digit, bool keypad) {
    if (!isClient() || digit < 0 || digit > 8)
        return;
    if (m_context.settings.ReadSetting(QStringLiteral("Hotkey")) != QLatin1String("1"))
        return;
    const quint8 value = digit == 0 ? 0 : quint8(1u << (digit - 1));
    if (keypad)
        m_context.port.PortOut(m_panel->dataAddress(), value); // boxes and value box untouched
    // The main keyboard's digits go to a connected server (remote control).
}
