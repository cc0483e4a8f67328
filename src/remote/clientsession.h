#pragma once

#include "base/tcpcontrol.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <deque>
#include <optional>

class StationRemote;
class Notifier;
class PortPanel;

// The log of received messages, one line each (the text and CR LF). It keeps every
// line up to kMaxLines lines or kMaxChars characters; past that the oldest lines go,
// kTrimLines at a time so that the text is rebuilt rarely, and a first line
// "... N older lines dropped ..." says how many went.
class ReplyLog {
public:
    static constexpr qsizetype kMaxLines = 10000;
    static constexpr qsizetype kTrimLines = 1000;
    static constexpr qsizetype kMaxChars = 4 * 1024 * 1024;

    // Adds text and CR LF at the end. Returns false when that was all, true when
    // older lines went and the whole text changed.
    bool append(const QString& line);
    void clear();
    const QString& text() const { return m_text; }
    qsizetype lines() const { return qsizetype(m_lengths.size()); } // without the marker
    qsizetype dropped() const { return m_dropped; }
    static QString marker(qsizetype dropped);

private:
    QString m_text;
    std::deque<qsizetype> m_lengths; // of each kept line, CR LF included
    qsizetype m_markerLength = 0;
    qsizetype m_dropped = 0;
};

// Each entry kept once: later copies removed, the order unchanged.
QStringList RemoveDuplicateEntries(const QStringList& entries);

// The client window's connection to a server: the connection panel, the remote data and
// status panels and the server list, as properties the widgets show. The remote status
// value (lblRemoteStatusPort) is what the script's IF INR compares against. With a broker
// the remote panel may drive a station there instead of a TCP server (useStation): the
// same requests go through the broker and the same replies come back.
class ClientSession : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString Frame1 READ Frame1 NOTIFY Frame1Changed)
    Q_PROPERTY(QString Txtip READ Txtip WRITE setTxtip NOTIFY TxtipChanged)
    Q_PROPERTY(QString txtPassword READ txtPassword WRITE setTxtPassword NOTIFY txtPasswordChanged)
    Q_PROPERTY(QString lblIPaddress READ lblIPaddress NOTIFY lblIPaddressChanged)
    Q_PROPERTY(QString Lblstatus READ Lblstatus NOTIFY LblstatusChanged)
    Q_PROPERTY(quint32 LblstatusColor READ LblstatusColor NOTIFY LblstatusChanged)
    // ShowConnected / ShowIdle: the lamp, and the enabled state of Framremote, the three
    // remote buttons, chkAutoCheckRemote, lblDec2 and lblBin2.
    Q_PROPERTY(bool connected READ connected NOTIFY connectedChanged)
    Q_PROPERTY(quint32 ConnStatusColor READ ConnStatusColor NOTIFY connectedChanged)
    Q_PROPERTY(bool remoteEnabled READ remoteEnabled NOTIFY connectedChanged)
    Q_PROPERTY(bool CmdconnectEnabled READ CmdconnectEnabled NOTIFY enabledChanged)
    Q_PROPERTY(bool TxtipEnabled READ TxtipEnabled NOTIFY enabledChanged)
    Q_PROPERTY(bool txtPasswordEnabled READ txtPasswordEnabled NOTIFY enabledChanged)
    // Both "Connect as Server" items (menu bar and tray menu).
    Q_PROPERTY(bool connectAsServerEnabled READ connectAsServerEnabled NOTIFY enabledChanged)
    Q_PROPERTY(QString TxtReply READ TxtReply NOTIFY TxtReplyChanged)
    // TxtReply2Changed: the log was replaced (cleared, or its oldest lines dropped);
    // TxtReply2Appended: text added at its end, the rest unchanged.
    Q_PROPERTY(QString TxtReply2 READ TxtReply2 NOTIFY TxtReply2Changed)
    Q_PROPERTY(QStringList lstPeople READ lstPeople NOTIFY lstPeopleChanged)
    Q_PROPERTY(
        int lstPeopleIndex READ lstPeopleIndex WRITE setLstPeopleIndex NOTIFY lstPeopleIndexChanged)
    Q_PROPERTY(QString lblGetinput2 READ lblGetinput2 NOTIFY lblGetinput2Changed)
    Q_PROPERTY(QString LblBinary2 READ LblBinary2 NOTIFY LblBinary2Changed)
    Q_PROPERTY(
        QString lblRemoteStatusPort READ lblRemoteStatusPort NOTIFY lblRemoteStatusPortChanged)
    Q_PROPERTY(bool chkAutoCheckRemote READ chkAutoCheckRemote WRITE setChkAutoCheckRemote NOTIFY
                   chkAutoCheckRemoteChanged)
    Q_PROPERTY(QString chkAutoCheckRemoteCaption READ chkAutoCheckRemoteCaption NOTIFY
                   chkAutoCheckRemoteChanged)

public:
    static constexpr int kCheckPwdInterval = 3000;
    static constexpr int kConnInterval = 1000;
    static constexpr int kAutoCheckRemoteInterval = 4000;
    static constexpr int kMaxPasswordLength = 8;
    // The server takes the text of one read as one message, so requests leave one at a
    // time: each waits until the one before has left the socket and this gap has passed.
    static constexpr int kSendGap = 20;
    static constexpr int kMaxWaiting = 32; // requests waiting beyond that drop the oldest

    ClientSession(PortPanel& panel, Notifier& notifier, QObject* parent = nullptr);

    TcpControl& wsClient() { return m_socket; }
    // The server port to connect to (the default port unless set).
    void setPort(quint16 port) { m_port = port; }
    quint16 port() const { return m_port; }

    QTimer& tmrCheckPwd() { return m_checkPwd; }
    QTimer& tmrCONN() { return m_conn; }
    QTimer& tmrAutoCheckRemote() { return m_autoCheck; }
    QTimer& sendGap() { return m_sendGap; }
    qsizetype requestsWaiting() const { return qsizetype(m_outbox.size()); }

    // Window load: Frame1's caption with this machine's address, then ShowIdle.
    void load();
    // Unload and exit: the socket closes.
    void unload();

    // Commands.
    void Connect();            // Cmdconnect
    void Disconnect();         // Cmddisconnect
    void CmdSendcommand();     // remote "Set": the panel's value box text
    void Cmdresetserver();     // remote "Reset"
    void Cmdcheckserverport(); // remote "Check"
    void cmdShowIP();          // "Connect to" the selected server

    // The broker's stations, when there is a broker.
    void setFleetRemote(StationRemote* remote);
    // Drives this station through the broker from now on; a TCP server is left as with
    // Disconnect. Connect goes back to TCP. False without a broker or a name.
    bool useStation(const QString& station);
    // The station driven through the broker; "" while the panel drives a TCP server.
    QString fleetStation() const;
    // A digit key of the main keyboard with hot keys on (the caller reads "Hotkey"):
    // 0 sends "0", 1..8 send the bit of D0..D7, while the remote panel is enabled.
    // Returns whether something was handed to SendToServer.
    bool sendHotkeyDigit(int digit);

    // Sends text when connected, else ShowIdle. Returns whether it was sent (or queued
    // behind the requests still leaving; a status query already waiting is not queued
    // twice).
    bool SendToServer(const QString& text);
    void SendPassword();
    void ShowIdle();
    void ShowConnected();

    QString Frame1() const { return m_frame1; }
    QString Txtip() const { return m_ip; }
    void setTxtip(const QString& text);
    QString txtPassword() const { return m_password; }
    void setTxtPassword(const QString& text);
    QString lblIPaddress() const { return m_lastAddress; }
    QString Lblstatus() const { return m_status; }
    quint32 LblstatusColor() const { return m_statusColor; }
    bool connected() const { return m_connected; }
    quint32 ConnStatusColor() const;
    bool remoteEnabled() const { return m_connected; }
    bool CmdconnectEnabled() const { return m_connectEnabled; }
    bool TxtipEnabled() const { return m_entryEnabled; }
    bool txtPasswordEnabled() const { return m_entryEnabled; }
    bool connectAsServerEnabled() const { return m_serverItemsEnabled; }
    QString TxtReply() const { return m_reply; }
    QString TxtReply2() const { return m_log.text(); }
    QStringList lstPeople() const { return m_people; }
    int lstPeopleIndex() const { return m_peopleIndex; }
    void setLstPeopleIndex(int index);
    QString selectedEntry() const;
    QString lblGetinput2() const { return m_remoteData; }
    QString LblBinary2() const { return m_remoteBinary; }
    QString lblRemoteStatusPort() const { return m_remoteStatus; }
    bool chkAutoCheckRemote() const { return m_autoCheck.isActive(); }
    void setChkAutoCheckRemote(bool on);
    QString chkAutoCheckRemoteCaption() const;

Q_SIGNALS:
    void Frame1Changed(const QString&);
    void TxtipChanged(const QString&);
    void txtPasswordChanged(const QString&);
    void lblIPaddressChanged(const QString&);
    void LblstatusChanged();
    void connectedChanged(bool);
    void enabledChanged();
    void TxtReplyChanged(const QString&);
    void TxtReply2Changed(const QString&);
    void TxtReply2Appended(const QString& added);
    void lstPeopleChanged(const QStringList&);
    void lstPeopleIndexChanged(int);
    void lblGetinput2Changed(const QString&);
    void LblBinary2Changed(const QString&);
    void lblRemoteStatusPortChanged(const QString&);
    void chkAutoCheckRemoteChanged(bool);

private:
    void onDataArrival();
    bool viaBroker() const;
    void leaveStation();
    void showStationState();
    void onFleetReply(const QString& text);
    void onConnWatch();
    void onAutoCheckTick();
    void setTxtReply(const QString& text);
    void handleReply();
    void clearLog();
    void appendLog(const QString& line);
    void sendNext();
    void dropWaiting();
    void setStatus(const QString& text, quint32 colour);
    void setConnected(bool connected);
    void setConnectEnabled(bool enabled);
    void setEntryEnabled(bool enabled);
    void setServerItemsEnabled(bool enabled);
    void setPeople(const QStringList& people, int index);
    void setRemoteData(const QString& text);
    void setRemoteStatus(const QString& text);
    void setRemoteBinary(const QString& text);

    PortPanel& m_panel;
    Notifier& m_notifier;
    TcpControl m_socket;
    QTimer m_checkPwd;
    QTimer m_conn;
    QTimer m_autoCheck;
    QTimer m_sendGap;
    std::deque<QString> m_outbox;
    QPointer<StationRemote> m_fleet;
    quint16 m_port;
    QString m_frame1 = QStringLiteral("Connection");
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
    QString m_remoteData;
    QString m_remoteBinary;
    QString m_remoteStatus;
};
