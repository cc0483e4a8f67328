#pragma once

#include "io/setrule.h"

#include <QString>
#include <optional>

class Port;

// What a script run needs from the window it runs in.
class ScriptHost {
public:
    virtual ~ScriptHost() = default;
    virtual bool isClientWindow() const = 0;
    // The value box (its change rule runs) and the window's Set.
    virtual void setValueBox(const QString& text) = 0;
    virtual SetResult performSet() = 0; // failures not reported: the run does
    // IF INP: the local status byte last read; IF INR: the remote status byte last shown.
    // No value: nothing read or shown yet (and never a remote one in the server).
    virtual std::optional<quint8> localStatus() const = 0;
    virtual std::optional<quint8> remoteStatus() const = 0;
    virtual void hidePalette() = 0; // the one symbol palette, if open
    virtual void endProgram() = 0;  // END: tray icon away, process ends now

    // The timing engine's road to the port: the Port and data register the window's Set
    // writes (null: none; the run then waits on this thread), and what the window shows
    // after such a write, made on the engine's thread: the rest of its Set (read-back into
    // the value box, readings). Called on this thread, in the order of the writes.
    virtual Port* timedPort() { return nullptr; }
    virtual quint16 dataAddress() const { return 0; }
    virtual void showWritten(quint8 readBack) { Q_UNUSED(readBack); }
};
