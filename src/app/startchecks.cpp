/*
 * Two start-up gates: one refuses a run without windows whose settings file was not read whole,
 * the other takes the single-instance guard and turns a failure into a message and an exit code.
 */
#include "app/startchecks.h"

#include "app/startup.h"
#include "base/instanceguard.h"
#include "base/notifier.h"
#include "base/settingsstore.h"

#include <QDir>

namespace startchecks {

QString headlessRefusal(SettingsStore& settings, const safeoutput::Overrides& safe,
                        std::optional<Station::Mode> mode) {
    // With both bytes given and client mode, nothing is needed from the file, so it is not
    // checked.
    if (safe.safe && safe.powerOn && mode == Station::Mode::Client)
        return QString();
    if (settings.readWhole())
        return QString();
    return QStringLiteral("Not started: a run without windows takes its safe and power-on "
                          "output bytes (SafeOutput, PowerOnOutput) and, as a server, its "
                          "password from %1, which could not be read whole. Repair the file, "
                          "or give --safe-output, --power-on-output and --client.")
        .arg(QDir::toNativeSeparators(settings.fileName()));
}

std::optional<int> acquireInstance(InstanceGuard& guard, Notifier& notifier) {
    if (guard.tryAcquire())
        return std::nullopt;
    // A problem text means the lock could not be made (critical, code 2); without one, another
    // copy holds it (code 1).
    if (!guard.problem().isEmpty()) {
        notifier.message(startup::applicationTitle(), guard.problem(), Notifier::Icon::Critical);
        return 2;
    }
    notifier.message(startup::applicationTitle(), startup::alreadyRunningText(),
                     Notifier::Icon::Information);
    return 1;
}

} // namespace startchecks
