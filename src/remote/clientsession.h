#pragma once

#include "remote/replylog.h"
#include "remote/tcptarget.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <optional>

class LocalPort;
class Notifier;

// Each entry kept once: later copies removed, the order unchanged.
QStringList withoutDuplicates(const QStringList& entries);

// The client window's connection to a remote port: the connection panel, the remote data
// and status panels and the server list, as properties the widgets show. The remote
// status byte is what the script's IF INR compares against. The remote port is a TCP
// server, or with a broker a station there (useStation): the same requests go out and the
// same replies come back. Lives on the GUI thread with its targets and timers.
class ClientSession : public QObject {
    Q_OBJECT
    Q_PROPERTY(
        QString localAddressCaption READ localAddressCaption NOTIFY localAddressCaptionChanged)
    Q_PROPERTY(
        QString serverAddress READ serverAddress WRITE setServerAddress NOTIFY serverAddressChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged)
    Q_PROPERTY(QString targetAddress READ targetAddress NOTIFY targetAddressChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusChanged)
    Q_PROPERTY(quint32 statusColour READ statusColour NOTIFY statusChanged)
    // showConnected / showIdle: the lamp, and the enabled state of the remote panel, its
    // three buttons, its auto check and its data views.
    Q_PROPERTY(bool connected READ connected NOTIFY connectedChanged)
    Q_PROPERTY(quint32 lampColour READ lampColour NOTIFY connectedChanged)
    Q_PROPERTY(bool remoteEnabled READ remoteEnabled NOTIFY connectedChanged)
    Q_PROPERTY(bool connectEnabled READ connectEnabled NOTIFY enabledChanged)
    // The address and password fields.
    Q_PROPERTY(bool loginFieldsEnabled READ loginFieldsEnabled NOTIFY enabledChanged)
    // Both "Connect as Server" items (menu bar and tray menu).
    Q_PROPERTY(bool connectAsServerEnabled READ connectAsServerEnabled NOTIFY enabledChanged)
    Q_PROPERTY(QString lastReply READ lastReply NOTIFY lastReplyChanged)
    // replyLogChanged: the log was replaced (cleared, or its oldest lines dropped);
    // replyLogAppended: text added at its end, the rest unchanged.
    Q_PROPERTY(QString replyLog READ replyLog NOTIFY replyLogChanged)
    Q_PROPERTY(QStringList servers READ servers NOTIFY serversChanged)
    Q_PROPERTY(int serverIndex READ serverIndex WRITE setServerIndex NOTIFY serverIndexChanged)
    Q_PROPERTY(QString remoteDataText READ remoteDataText NOTIFY remoteDataTextChanged)
    Q_PROPERTY(QString remoteDataBits READ remoteDataBits NOTIFY remoteDataBitsChanged)
    Q_PROPERTY(QString remoteStatusText READ remoteStatusText NOTIFY remoteStatusTextChanged)
    Q_PROPERTY(bool autoCheckRemote READ autoCheckRemote WRITE setAutoCheckRemote NOTIFY
                   autoCheckRemoteChanged)
    Q_PROPERTY(
        QString autoCheckRemoteCaption READ autoCheckRemoteCaption NOTIFY autoCheckRemoteChanged)
    Q_PROPERTY(Login login READ login NOTIFY loginChanged)

public:
    // How the last login on a TCP server went, as far as the client can tell.
    enum class Login {
        None,             // not tried, on its way, or accepted
        Refused,          // the server answered the password with its disconnect notice
        ClosedBeforeLogin // the server closed the connection before accepting the password
    };
    Q_ENUM(Login)

    static constexpr int kLoginDelay = 3000;
    static constexpr int kWatchInterval = 1000;
    static constexpr int kAutoCheckInterval = 4000;
    static constexpr int kMaxPasswordLength = 8;

    ClientSession(LocalPort& local, Notifier& notifier, QObject* parent = nullptr);

    TcpTarget& tcp() { return m_tcp; }
    // The server port to connect to (the default port unless set).
    void setPort(quint16 port) { m_port = port; }
    quint16 port() const { return m_port; }

    QTimer& loginDelay() { return m_loginDelay; }
    QTimer& connectionWatch() { return m_watch; }
    QTimer& autoCheckTimer() { return m_autoCheck; }

    // Window load: the caption with this machine's address, then showIdle.
    void load();
    // Unload and exit: the socket closes.
    void unload();

    // Commands.
    void connectToServer();
    void disconnectFromServer();
    void sendValue();         // remote "Set": the local output value, when it is a byte
    void resetRemote();       // remote "Reset": 0
    void checkRemote();       // remote "Check": data and status asked for
    void connectToSelected(); // "Connect to" the selected server

    // The broker's stations, when there is a broker.
    void setStationTarget(StationTarget* target);
    // Drives this station through the broker from now on; a TCP server is left as with
    // disconnectFromServer. connectToServer goes back to TCP. False without a broker or
    // a name.
    bool useStation(const QString& station);
    // The station driven through the broker; "" while the panel drives a TCP server.
    QString brokerStation() const;
    // A digit key of the main keyboard with hot keys on (the caller reads "Hotkey"):
    // 0 sends 0, 1..8 send the bit of D0..D7, while the remote panel is enabled.
    // Returns whether a byte was handed to the remote port.
    bool sendHotkeyDigit(int digit);

    // To the remote port, when it can be reached (else the panel shows why not).
    bool setRemoteData(quint8 value);
    bool requestRemoteStatus();
    void sendPassword();
    void showIdle();
    void showConnected();

    QString localAddressCaption() const { return m_caption; }
    QString serverAddress() const { return m_ip; }
    void setServerAddress(const QString& text);
    QString password() const { return m_password; }
    void setPassword(const QString& text);
    QString targetAddress() const { return m_lastAddress; }
    QString statusText() const { return m_status; }
    quint32 statusColour() const { return m_statusColor; }
    bool connected() const { return m_connected; }
    quint32 lampColour() const;
    bool remoteEnabled() const { return m_connected; }
    bool connectEnabled() const { return m_connectEnabled; }
    bool loginFieldsEnabled() const { return m_entryEnabled; }
    bool connectAsServerEnabled() const { return m_serverItemsEnabled; }
    QString lastReply() const { return m_reply; }
    QString replyLog() const { return m_log.text(); }
    QStringList servers() const { return m_people; }
    int serverIndex() const { return m_peopleIndex; }
    void setServerIndex(int index);
    QString selectedEntry() const;
    QString remoteDataText() const { return m_remoteDataText; }
    QString remoteDataBits() const { return m_remoteBinary; }
    QString remoteStatusText() const { return m_remoteStatusText; }
    // The last remote reading as bytes: none before the first, or when the reply's field
    // held no byte.
    std::optional<quint8> remoteData() const { return m_remoteData; }
    std::optional<quint8> remoteStatus() const { return m_remoteStatus; }
    bool autoCheckRemote() const { return m_autoCheck.isActive(); }
    void setAutoCheckRemote(bool on);
    QString autoCheckRemoteCaption() const;
    Login login() const { return m_login; }

Q_SIGNALS:
    void localAddressCaptionChanged(const QString&);
    void serverAddressChanged(const QString&);
    void passwordChanged(const QString&);
    void targetAddressChanged(const QString&);
    void statusChanged();
    void connectedChanged(bool);
    void enabledChanged();
    void lastReplyChanged(const QString&);
    void replyLogChanged(const QString&);
    void replyLogAppended(const QString& added);
    void serversChanged(const QStringList&);
    void serverIndexChanged(int);
    void remoteDataTextChanged(const QString&);
    void remoteDataBitsChanged(const QString&);
    void remoteStatusTextChanged(const QString&);
    void autoCheckRemoteChanged(bool);
    void loginChanged(ClientSession::Login);

private:
    bool ask(const std::function<bool(RemoteTarget&)>& request);
    bool viaBroker() const;
    void leaveStation();
    void showStationState();
    void onTcpReply(const RemoteReply& reply);
    void onStationReply(const RemoteReply& reply);
    void onWatch();
    void onAutoCheckTick();
    void showReply(const RemoteReply& reply);
    void showDisconnectNotice();
    bool setLastReply(const QString& text);
    void handleReply(const RemoteReply& reply);
    void clearLog();
    void appendLog(const QString& line);
    void setStatus(const QString& text, quint32 colour);
    void setConnected(bool connected);
    void setConnectEnabled(bool enabled);
    void setEntryEnabled(bool enabled);
    void setServerItemsEnabled(bool enabled);
    void setPeople(const QStringList& people, int index);
    void showRemoteData(const QString& text, std::optional<quint8> byte);
    void showRemoteStatus(const QString& text, std::optional<quint8> byte);
    void showRemoteBits(const QString& text);
    void setLogin(Login login);
    void onTcpConnection(RemoteTarget::Connection connection);
    // Another remote port from now on: nothing read from the last one stays shown.
    void forgetRemoteReadings();

    LocalPort& m_local;
    Notifier& m_notifier;
    TcpTarget m_tcp;
    QTimer m_loginDelay;
    QTimer m_watch;
    QTimer m_autoCheck;
    QPointer<StationTarget> m_station;
    quint16 m_port;
    QString m_caption = QStringLiteral("Connection");
    QString m_ip;
    QString m_password;
    QString m_lastAddress = QStringLiteral("IP");
    QString m_status = QStringLiteral("Idle....");
    quint32 m_statusColor = 0;
    bool m_connected = false;
    bool m_connectEnabled = true;
    bool m_entryEnabled = true;
    bool m_serverItemsEnabled = true;
    QString m_reply = QStringLiteral("Reply from server");
    ReplyLog m_log;
    QStringList m_people;
    int m_peopleIndex = -1;
    QString m_remoteDataText;
    QString m_remoteBinary;
    QString m_remoteStatusText;
    std::optional<quint8> m_remoteData;
    std::optional<quint8> m_remoteStatus;
    // The stage of a TCP login, from connectToServer to the server's "Connected" reply.
    enum class LoginStage { Idle, Connecting, Open } m_loginStage = LoginStage::Idle;
    Login m_login = Login::None;
};
