#pragma once

#include "io/portpanel.h"

#include <QString>

// What a script run needs from the window it runs in.
class ScriptHost {
public:
    virtual ~ScriptHost() = default;
    virtual bool isClientWindow() const = 0;
    // The value box TxtLptmain (its change rule runs) and the window's Set.
    virtual void setValueBox(const QString& text) = 0;
    virtual PortPanel::SetResult performSet() = 0; // failures not reported: the run does
    virtual QString localStatusText() const = 0;   // lblLocalStatusPort
    virtual QString remoteStatusText() const = 0;  // lblRemoteStatusPort ("" in the server)
    virtual void hidePalette() = 0;                // the one symbol palette, if open
    virtual void endProgram() = 0;                 // END: tray icon away, process ends now
};
