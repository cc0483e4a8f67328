#pragma once

#include <QObject>
#include <QString>

// A station the remote panel drives by another road than a TCP server (a broker): it
// takes the client's requests and gives a server's replies.
class StationRemote : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The station to drive; "" for none.
    virtual void select(const QString& station) = 0;
    virtual QString station() const = 0;
    // The road is up and the station says it is there.
    virtual bool online() const = 0;
    // A client's request. False when it cannot reach the station.
    virtual bool request(const QString& text) = 0;

Q_SIGNALS:
    // The reply a server would have sent.
    void reply(const QString& text);
    void onlineChanged(bool online);
};
