/*
 * Reads the start-up window choice from the store and builds the fixed start-up texts.
 */
#include "app/startup.h"

#include "base/settingsstore.h"

namespace startup {

StartChoice showStartWindowChoice(SettingsStore& settings,
                                  std::optional<Station::Mode> modeOverride) {
    StartChoice choice;
    choice.mode = settings.read(QStringLiteral("Start Server")) == QLatin1String("1")
                      ? Station::Mode::Server
                      : Station::Mode::Client;
    // The override replaces only the mode; the shown flag still comes from the store.
    if (modeOverride)
        choice.mode = *modeOverride;
    choice.shown = settings.read(QStringLiteral("Start Minimize")) != QLatin1String("1");
    return choice;
}

QString alreadyRunningText() {
    return QStringLiteral(
        "This program is already running\n\nCheck the system tray or your taskbar");
}

QString applicationTitle() {
    return QStringLiteral("Velumor");
}

// E.g. failureText(5, "Load", "gone") gives "5:Error in Load.  Error Message: gone".
QString failureText(int number, const QString& procedure, const QString& description) {
    return QStringLiteral("%1:Error in %2.  Error Message: %3")
        .arg(number)
        .arg(procedure, description);
}

} // namespace startup
