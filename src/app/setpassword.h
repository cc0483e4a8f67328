#pragma once

#include <QString>
#include <functional>

class LineInput;
class SettingsStore;

// velumor --set-password: a new server password read from a terminal without echo
// (asked twice) or as one line from a pipe, checked and stored hashed, as the settings
// window's OK stores it. For a box without a desktop.
namespace setpassword {

constexpr int kExitDone = 0;
constexpr int kExitNotSaved = 1; // the settings file could not be read whole or written
constexpr int kExitRefused = 2;  // no input, empty, too long, a character no client sends

// Runs the command; say receives each line for standard error. Returns the exit code.
int run(SettingsStore& settings, LineInput& input, const std::function<void(QString)>& say);

} // namespace setpassword
