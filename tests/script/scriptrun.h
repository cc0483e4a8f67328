#pragma once

// A window's script run on the simulated port: the real port panel, its script host and
// the interpreter, with what the run wrote to the data register.

#include "app/panelscripthost.h"
#include "fixture.h"
#include "io/valuetext.h"
#include "script/scriptinterpreter.h"

#include <QSignalSpy>

struct ScriptRun : Fixture {
    std::unique_ptr<PortPanel> panel;
    std::unique_ptr<PanelScriptHost> host;
    std::unique_ptr<ScriptInterpreter> interpreter;
    std::unique_ptr<QSignalSpy> ended;
    QList<int> writes; // values written to the data register, in order
    QString remoteStatus;
    int palettesHidden = 0;
    int endRequests = 0;

    // messages: where messages go instead of the fixture's console notifier.
    explicit ScriptRun(bool client = true, Notifier* messages = nullptr) {
        Notifier& say = messages ? *messages : notifier;
        panel = std::make_unique<PortPanel>(
            client ? PortPanel::Role::Client : PortPanel::Role::Server, *port, *settings, say);
        panel->selectPort();
        panel->setAutoCheck(false); // the status display changes only when a test says so
        panel->refresh();
        host = std::make_unique<PanelScriptHost>(*panel);
        if (client)
            host->setRemoteStatusSource([this] { return valuetext::shownByte(remoteStatus); });
        host->setHidePalette([this] { ++palettesHidden; });
        host->setEndProgram([this] { ++endRequests; });
        interpreter = std::make_unique<ScriptInterpreter>(*host, say);
        ended = std::make_unique<QSignalSpy>(interpreter.get(), &ScriptInterpreter::runEnded);
        QObject::connect(port.get(), &Port::written, interpreter.get(),
                         [this](quint16 address, quint8 value) {
                             if (address == panel->dataAddress())
                                 writes.append(value);
                         });
    }

    // The status register as the inputs set it, read into the local status display.
    void setStatusRegister(int value) {
        port->writeRegister(panel->statusAddress(), quint8(value));
        panel->refresh();
    }

    ScriptInterpreter::RunEnd lastEnd() const {
        return ended->last().at(0).value<ScriptInterpreter::RunEnd>();
    }
};
