#include "remote/serversession.h"

#include "platform/port/port.h"
#include "platform/settingsstore.h"
#include "port/portpanel.h"
#include "remote/propertyupdate.h"
#include "remote/statuscolours.h"
#include "remote/wireprotocol.h"

ServerSession::ServerSession(PortPanel& panel, SettingsStore& settings, QObject* parent)
    : QObject(parent), m_panel(panel), m_settings(settings), m_socket(this), m_check(this),
      m_port(TcpControl::defaultPort()) {
    m_watch.setInterval(kWatchInterval);
    m_deadline.setInterval(kLoginDeadline);
    m_deadline.setSingleShot(true);
    connect(&m_watch, &QTimer::timeout, this, &ServerSession::onWatch);
    connect(&m_deadline, &QTimer::timeout, this, &ServerSession::onDeadline);
    connect(&m_socket, &TcpControl::ConnectionRequest, this, &ServerSession::onConnectionRequest);
    connect(&m_socket, &TcpControl::DataArrival, this, &ServerSession::onDataArrival);
    connect(&m_check, &PasswordCheck::finished, this, &ServerSession::onPasswordChecked);
}

QString ServerSession::listeningText(quint16 port) {
    return QStringLiteral("Listening on port TCP %1...").arg(port);
}

QString ServerSession::lblConnlogo() const {
    return m_connected ? QStringLiteral("Connected") : QStringLiteral("Disconnect");
}

quint32 ServerSession::ConnStatusColor() const {
    return m_connected ? statuscolours::kLampConnected : statuscolours::kLampIdle;
}

void ServerSession::start() {
    ShowClientDisconnected();
    m_panel.RefreshLocalPort();
    m_socket.Close();
    const QString ip = m_socket.LocalIP();
    updateProperty(m_ip, ip, [this] { Q_EMIT LblipChanged(m_ip); });
    listen();
    m_watch.start();
}

void ServerSession::stop() {
    m_watch.stop();
    m_deadline.stop();
    m_check.cancel();
    m_loggedIn = false;
    m_socket.Close();
    setListening(false);
}

void ServerSession::listen() {
    QString error;
    if (m_socket.Listen(m_boundPort ? m_boundPort : m_port, &error)) {
        if (!m_boundPort)
            m_boundPort = m_socket.listeningPort();
        setListening(true);
        setStatus(listeningText(m_boundPort));
    } else {
        setListening(false);
        setStatus(error + QStringLiteral(". Trying again every second."));
    }
}

void ServerSession::returnToListening() {
    m_hasClient = false;
    m_deadline.stop();
    m_check.cancel();
    m_loggedIn = false;
    ShowClientDisconnected();
    m_socket.Close();
    listen();
}

void ServerSession::onConnectionRequest() {
    m_socket.Accept(); // takes the connection on the only socket; listening stops
    if (m_socket.State() != TcpControl::Connected)
        return; // the watch listens again
    setListening(false);
    m_loggedIn = false;
    m_check.cancel();
    ++m_accepted;
    m_hasClient = true;
    m_deadline.start();
}

void ServerSession::onDataArrival() {
    const quint16 address = m_panel.dataAddress();
    const QString text = wire::decode(m_socket.GetData());
    if (text.isEmpty())
        return;
    const wire::Request request = wire::classifyRequest(text);
    if (request == wire::Request::Password) {
        bool readable = true;
        const QString stored = m_settings.ReadSetting(passwordhash::kSettingKey, &readable);
        if (!readable) {
            // A damaged settings file reads as empty: that must not admit everyone.
            returnToListening();
            return;
        }
        // One check at a time; the password itself is not kept in TxtReci.
        m_check.start(stored, wire::offeredPassword(text));
        return;
    }
    if (request == wire::Request::Close) {
        returnToListening();
        return;
    }
    if (!m_loggedIn)
        return; // nothing but a password is served before login
    updateProperty(m_received, text, [this] { Q_EMIT TxtReciChanged(m_received); });
    if (request == wire::Request::StatusQuery) {
        SendStatusReply();
    } else if (request == wire::Request::ConnectionQuery) {
        ShowClientConnected();
        sendConnectReply();
    }
    if (const auto byte = wire::outputByte(text))
        m_panel.port().PortOut(address, *byte);
    m_panel.RefreshLocalPort();
}

void ServerSession::onPasswordChecked(bool match) {
    if (m_socket.State() != TcpControl::Connected)
        return; // gone meanwhile; the watch listens again
    if (!match) {
        returnToListening();
        return;
    }
    m_loggedIn = true;
    m_deadline.stop();
    ShowClientConnected();
    sendConnectReply();
    setStatus(QStringLiteral("User %1 Accepting Connection request: %2")
                  .arg(m_socket.peerAddress())
                  .arg(m_accepted));
}

void ServerSession::onDeadline() {
    if (m_loggedIn || m_socket.State() != TcpControl::Connected)
        return;
    if (m_check.isRunning())
        return; // a password arrived in time; its answer decides
    returnToListening();
    Q_EMIT clientLost();
}

void ServerSession::onWatch() {
    const int state = m_socket.State();
    // An idle listening socket is left open: reopening it every second would drop a
    // connection that arrives in between.
    if (state == TcpControl::Connected || state == TcpControl::Listening ||
        state == TcpControl::ConnectionPending)
        return;
    const bool lost = m_hasClient;
    returnToListening();
    if (lost)
        Q_EMIT clientLost();
}

void ServerSession::sendConnectReply() {
    m_socket.SendData(
        wire::encode(wire::connectReply(m_socket.LocalHostName(), m_socket.LocalIP())));
}

void ServerSession::SendStatusReply() {
    m_panel.RefreshLocalPort();
    m_socket.SendData(
        wire::encode(wire::statusReply(m_panel.lblGetinput(), m_panel.lblLocalStatusPort())));
}

void ServerSession::ShowClientConnected() {
    setConnected(true);
}

void ServerSession::ShowClientDisconnected() {
    setConnected(false);
}

void ServerSession::setStatus(const QString& text) {
    updateProperty(m_status, text, [this] { Q_EMIT lblStatusChanged(m_status); });
}

void ServerSession::setConnected(bool connected) {
    updateProperty(m_connected, connected, [this] { Q_EMIT connectedChanged(m_connected); });
}

void ServerSession::setListening(bool listening) {
    updateProperty(m_listening, listening, [this] { Q_EMIT listeningChanged(m_listening); });
}
