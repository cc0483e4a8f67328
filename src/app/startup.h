#pragma once

#include "app/station.h"

#include <QString>
#include <optional>

class SettingsStore;

namespace startup {

// Which main window to create and whether to show it.
struct StartChoice {
    Station::Mode mode = Station::Mode::Client;
    bool shown = true;
};

// "Start Server" = "1": server; "Start Minimize" = "1": hidden. modeOverride (the
// --server/--client options) replaces "Start Server" for this run only.
StartChoice showStartWindowChoice(SettingsStore& settings,
                                  std::optional<Station::Mode> modeOverride = std::nullopt);

// The single-instance refusal, caption "Velumor".
QString alreadyRunningText();
QString applicationTitle();

// "<number>:Error in <procedure>.  Error Message: <description>", caption "Warning".
QString failureText(int number, const QString& procedure, const QString& description);

} // namespace startup
