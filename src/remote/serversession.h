#pragma once

#include "base/tcpendpoint.h"
#include "remote/loginguard.h"
#include "remote/passwordhash.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

class LocalPort;
class SettingsStore;

// The server window's connection: listens for one client at a time, admits it only
// after a matching password, answers its requests and writes its output values to the
// local port, and goes back to listening when the connection ends. Lives on the GUI
// thread with its socket and timers; only the password check runs elsewhere.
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
    static constexpr int kLoginDeadline = 10000;
    // The setting that names the one address to listen on ("" = every address).
    static inline const QString kListenAddressKey = QStringLiteral("ListenAddress");

    ServerSession(LocalPort& local, SettingsStore& settings, QObject* parent = nullptr);

    // Tests set a loopback listen address on it before start().
    TcpEndpoint& tcp() { return m_socket; }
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
    QTimer& loginDeadline() { return m_deadline; }
    LoginGuard& loginGuard() { return m_guard; }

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
    bool loggedIn() const { return m_loggedIn; }

    // "Listening on port TCP 692..." with the given port number.
    static QString listeningText(quint16 port);

    void sendStatusReply();

Q_SIGNALS:
    void statusTextChanged(const QString&);
    void localAddressChanged(const QString&);
    void lastRequestChanged(const QString&);
    void connectedChanged(bool);
    void listeningChanged(bool);
    // An accepted connection ended without "Close": the peer vanished, the network went,
    // or the login deadline passed.
    void clientLost();
    // One line for the server's log: a login, right or wrong, or a connection refused or
    // dropped, with the time and the peer's address; never a password.
    void logLine(const QString& line);

private:
    void onConnectionRequest();
    void onMessage();
    void onPasswordChecked(bool match);
    void onSocketState();
    void onWatch();
    void startCheck();
    void log(const QString& text);
    void onDeadline();
    void sendConnectReply();
    void returnToListening();
    void listen();
    void setStatus(const QString& text);
    void setConnected(bool connected);
    void setListening(bool listening);

    LocalPort& m_local;
    SettingsStore& m_settings;
    TcpEndpoint m_socket;
    PasswordCheck m_check;
    LoginGuard m_guard;
    QElapsedTimer m_clock;
    QTimer m_watch;
    QTimer m_deadline;
    QTimer m_pace; // a password check waiting for its turn
    QString m_stored;
    QString m_offered;
    QString m_peer; // of the current connection
    quint16 m_port;
    quint16 m_boundPort = 0;
    QString m_badListenAddress;
    QString m_status = QStringLiteral("Status");
    QString m_ip = QStringLiteral("IP address");
    QString m_received = QStringLiteral("0");
    bool m_connected = false;
    bool m_listening = false;
    bool m_loggedIn = false;
    int m_accepted = 0;
    bool m_hasClient = false; // a connection has been accepted and not yet ended
};
