#pragma once

#include "base/tcpendpoint.h"
#include "base/tcplistener.h"
#include "remote/admission.h"
#include "remote/loginguard.h"
#include "remote/passwordhash.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <map>
#include <memory>

class LocalPort;
class SettingsStore;

// The server window's connection: serves one logged-in client at a time, admits it only
// after a matching password, answers its requests and writes its output values to the
// local port. While nobody is logged in it listens on and holds several connections
// that have not offered their password yet, as `Admission` allows, so a crowd of silent
// or guessing peers cannot keep a real client out; once one logs in the others are
// closed and it stops listening until that client leaves. Password checks of every
// source together are paced (`LoginGuard`). Lives on the GUI thread with its sockets
// and timers; only the password check runs elsewhere.
class ServerSession : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusTextChanged)
    Q_PROPERTY(QString localAddress READ localAddress NOTIFY localAddressChanged)
    Q_PROPERTY(QString lastRequest READ lastRequest NOTIFY lastRequestChanged)
    // A client logged in or not: the lamp, the connection caption, the eleven output and
    // check controls (enabled while connected) and both "Connect as Client" items
    // (disabled while connected) all follow this one state.
    Q_PROPERTY(bool connected READ connected NOTIFY connectedChanged)
    Q_PROPERTY(QString connectionCaption READ connectionCaption NOTIFY connectedChanged)
    Q_PROPERTY(quint32 lampColour READ lampColour NOTIFY connectedChanged)
    Q_PROPERTY(bool controlsEnabled READ controlsEnabled NOTIFY connectedChanged)
    Q_PROPERTY(bool connectAsClientEnabled READ connectAsClientEnabled NOTIFY connectedChanged)
    Q_PROPERTY(bool listening READ listening NOTIFY listeningChanged)

public:
    static constexpr int kWatchInterval = 1000;
    // A logged-in peer that stops answering is given up after about 11 s.
    static constexpr TcpEndpoint::KeepAlive kKeepAlive{true, 5, 2, 3, 10000};
    // Drops of one reason told one by one in a window, the rest summed up at its end.
    static constexpr int kDropLinesPerWindow = 5;
    static constexpr int kDropWindowMs = 5000;
    // The setting that names the one address to listen on ("" = every address).
    static inline const QString kListenAddressKey = QStringLiteral("ListenAddress");

    ServerSession(LocalPort& local, SettingsStore& settings, QObject* parent = nullptr);

    // Tests set a loopback listen address on it before start().
    TcpListener& tcp() { return m_listener; }
    // The port to listen on; 0 lets the system choose once, then that port is kept.
    void setPort(quint16 port) { m_port = port; }
    // Listen on this address only ("" = every address). Text that is no IP address is
    // not replaced by every address: the server then does not listen and says why.
    void setListenAddress(const QString& text);
    quint16 port() const { return m_port; }

    // The connection steps of window load: disconnected state, a port reading, listen.
    void start();
    // Exit and unload: the socket closes and the watch stops.
    void stop();

    QTimer& watch() { return m_watch; }
    LoginGuard& loginGuard() { return m_guard; }
    // The limits on connections not yet logged in; set before start().
    void setAdmissionLimits(const Admission::Limits& limits) { m_admission.setLimits(limits); }
    const Admission::Limits& admissionLimits() const { return m_admission.limits(); }
    // Connections held that have not logged in.
    int waitingConnections() const { return int(m_waiting.size()); }
    // The logged-in client's keepalive as its socket has it (off: nobody logged in).
    TcpEndpoint::KeepAlive clientKeepAlive() const;

    QString statusText() const { return m_status; }
    QString localAddress() const { return m_ip; }
    // The last request taken after login (a password is never kept).
    QString lastRequest() const { return m_received; }
    bool connected() const { return m_connected; }
    QString connectionCaption() const;
    quint32 lampColour() const;
    bool controlsEnabled() const { return m_connected; }
    bool connectAsClientEnabled() const { return !m_connected; }
    bool listening() const { return m_listening; }
    // A matching password has been accepted on the current connection.
    bool loggedIn() const { return m_client != nullptr; }

    // "Listening on port TCP 692..." with the given port number.
    static QString listeningText(quint16 port);

    void sendStatusReply();

Q_SIGNALS:
    void statusTextChanged(const QString&);
    void localAddressChanged(const QString&);
    void lastRequestChanged(const QString&);
    void connectedChanged(bool);
    void listeningChanged(bool);
    // A logged-in client's connection ended without "Close": the peer vanished or the
    // network went (its keepalive unanswered).
    void clientLost();
    // Bytes were read from a connection, logged in or not (tests wait on it).
    void dataArrived(qint64 bytes);
    // One line for the server's log: a login, right or wrong, or a connection refused or
    // dropped, with the time and the peer's address; never a password.
    void logLine(const QString& line);

private:
    // A connection that has not logged in.
    struct Waiting {
        std::unique_ptr<TcpEndpoint> tcp;
        QString peer;
        QString offered; // its password until its check runs; never logged
    };
    using Id = Admission::Id;

    void onConnectionRequest();
    void onWaitingMessage(Id id);
    void onWaitingState(Id id);
    void onClientMessage();
    void onPasswordChecked(bool match);
    void onClientState();
    void onWatch();
    void onDeadline();
    void scheduleChecks();
    void drop(Id id);
    void dispose(std::unique_ptr<TcpEndpoint> tcp);
    void dropAllWaiting(const QString& reason);
    void armDeadline();
    void logIn(Id id);
    int penaltyOf(const QString& block) const;
    void log(const QString& text);
    // A dropped connection: told, or counted into the window's summary.
    void logDrop(const QString& reason, const QString& line);
    void flushDrops();
    void sendConnectReply();
    void endClient(bool lost);
    void listen();
    void setStatus(const QString& text);
    void setConnected(bool connected);
    void setListening(bool listening);

    LocalPort& m_local;
    SettingsStore& m_settings;
    TcpListener m_listener;
    std::map<Id, Waiting> m_waiting;
    std::unique_ptr<TcpEndpoint> m_client; // logged in
    Admission m_admission;
    Id m_nextId = 0;
    Id m_checking = Id(-1); // whose password is being checked
    PasswordCheck m_check;
    LoginGuard m_guard;
    QElapsedTimer m_clock;
    QTimer m_watch;
    QTimer m_deadline; // the next connection due in m_admission
    QTimer m_pace;     // a password check waiting for its turn
    QTimer m_dropWindow;
    QHash<QString, int> m_dropsTold;
    QHash<QString, int> m_dropsUntold;
    QString m_peer; // of the logged-in client
    quint16 m_port;
    quint16 m_boundPort = 0;
    QString m_badListenAddress;
    QString m_status = QStringLiteral("Status");
    QString m_ip = QStringLiteral("IP address");
    QString m_received = QStringLiteral("0");
    bool m_connected = false;
    bool m_listening = false;
    bool m_started = false;
    int m_accepted = 0;
};
