#pragma once

#include <QObject>
#include <QString>
#include <optional>

// What a remote port said about itself: its data and status bytes, each with the text
// the remote panel shows for it. A server's reply is text, so a field may be missing or
// hold no byte; a broker station's reading always has both bytes.
struct RemoteReading {
    std::optional<QString> dataText; // none: the reply had no data field (the shown one stays)
    QString statusText;
    std::optional<quint8> data;   // the data field as a byte, when it is one
    std::optional<quint8> status; // the status field as a byte, when it is one

    static RemoteReading fromBytes(quint8 data, quint8 status);
    static RemoteReading fromTexts(const std::optional<QString>& dataText,
                                   const QString& statusText);
};

// One answer of a remote target, with the line the reply log shows for it.
struct RemoteReply {
    enum class Kind {
        Connected,    // a server took the login: server names it ("host - address")
        Disconnected, // a server's disconnect notice: server names the one that went
        Status        // the port's data and status: reading
    };
    Kind kind = Kind::Status;
    QString text; // the message as the log and the reply line show it
    QString server;
    RemoteReading reading;

    static RemoteReply status(quint8 data, quint8 status); // the line a server sends
};

// A remote port the client's remote panel drives: a server over TCP, or a station on a
// broker. Requests go out in the order made; answers come back as replied().
class RemoteTarget : public QObject {
    Q_OBJECT
public:
    enum class Connection { Offline, Connecting, Online };

    using QObject::QObject;

    virtual Connection connection() const = 0;
    bool online() const { return connection() == Connection::Online; }
    // False when the port cannot be reached; nothing is sent then.
    virtual bool setData(quint8 value) = 0;
    // Asks for the data and status bytes; the answer comes as a Status reply.
    virtual bool requestStatus() = 0;

Q_SIGNALS:
    void replied(const RemoteReply& reply);
    void connectionChanged(RemoteTarget::Connection connection);
};

// A remote target among named stations (those on a broker): one is chosen at a time.
class StationTarget : public RemoteTarget {
    Q_OBJECT
public:
    using RemoteTarget::RemoteTarget;

    // The station to drive; "" for none.
    virtual void select(const QString& station) = 0;
    virtual QString station() const = 0;
};
