#include "app/setpassword.h"

#include "base/lineinput.h"
#include "base/settingsstore.h"
#include "remote/passwordhash.h"

#include <QDir>

namespace setpassword {

int run(SettingsStore& settings, LineInput& input, const std::function<void(QString)>& say) {
    // Before the password is typed: a file not read whole is not written.
    if (!settings.readWhole()) {
        say(settings.problem() + QStringLiteral(" Nothing changed."));
        return kExitNotSaved;
    }
    const bool terminal = input.isTerminal();
    const auto line = input.readLine(QStringLiteral("New server password: "), true);
    if (!line) {
        say(QStringLiteral("No password given: nothing changed."));
        return kExitRefused;
    }
    const QString plain = QString::fromLocal8Bit(*line);
    if (plain.isEmpty()) {
        // An empty password admits every client; the settings window can still set one.
        say(QStringLiteral("An empty password would accept every client: nothing changed."));
        return kExitRefused;
    }
    if (const QString problem = passwordhash::passwordProblem(plain); !problem.isEmpty()) {
        say(problem + QStringLiteral(" Nothing changed."));
        return kExitRefused;
    }
    if (terminal) {
        const auto again = input.readLine(QStringLiteral("Again: "), true);
        if (!again || QString::fromLocal8Bit(*again) != plain) {
            say(QStringLiteral("The two entries differ: nothing changed."));
            return kExitRefused;
        }
    }
    storeServerPassword(settings, plain);
    if (!settings.problem().isEmpty()) {
        say(settings.problem());
        return kExitNotSaved;
    }
    // Read back: a file that takes the write but keeps something else is no success.
    if (!passwordhash::verifyPassword(settings.read(passwordhash::kSettingKey), plain)) {
        say(QStringLiteral("The password could not be saved in %1.")
                .arg(QDir::toNativeSeparators(settings.fileName())));
        return kExitNotSaved;
    }
    say(QStringLiteral("Server password saved (hashed) in %1; a running server uses it from "
                       "the next login.")
            .arg(QDir::toNativeSeparators(settings.fileName())));
    return kExitDone;
}

} // namespace setpassword
