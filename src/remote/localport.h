#pragma once

#include <QString>
#include <QtGlobal>

// This machine's own port as the remote sessions use it: a server writes the bytes its
// client sends and reports its readings; a client takes the value to send from it and
// shows there that remote traffic happened. The station wires it to its port panel.
class LocalPort {
public:
    struct Reading {
        quint8 data = 0;
        quint8 status = 0;
    };

    virtual ~LocalPort() = default;

    // Reads data and status afresh; the panel shows the reading too.
    virtual Reading refresh() = 0;
    // Writes the data byte (no refresh).
    virtual void writeData(quint8 value) = 0;
    // The output value put up to send, as entered.
    virtual QString outputValueText() const = 0;
    // Remote traffic happened: the panel says it shows the remote port.
    virtual void remoteTrafficShown() = 0;
    // The remote data byte's bits ("00001001") for the port picture, and whose they are.
    virtual void showRemoteDataBits(const QString& bits, const QString& remoteTarget) = 0;
};
