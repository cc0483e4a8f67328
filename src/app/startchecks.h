#pragma once

#include "app/safeoutput.h"
#include "app/station.h"

#include <QString>
#include <optional>

class InstanceGuard;
class Notifier;
class SettingsStore;

// Start-up checks that end a start before the port is touched.
namespace startchecks {

// A run without windows takes its safe and power-on bytes (SafeOutput, PowerOnOutput)
// and, as a server, its password from the settings file, and nobody watches it start: on
// a file not read whole one of them may be lost on the damaged line, so it does not
// start. It needs nothing of the file when the command line gives both bytes and
// --client. The refusal in words, "" to go on; the file's problem itself is told by the
// store.
QString headlessRefusal(SettingsStore& settings, const safeoutput::Overrides& safe,
                        std::optional<Station::Mode> mode);

// The exit code when the guard is not taken, the reason told: 1 another copy runs, 2 its
// lock file cannot be made.
std::optional<int> acquireInstance(InstanceGuard& guard, Notifier& notifier);

} // namespace startchecks
