#include "remote/serversession.h"

#include "base/settingsstore.h"
#include "hw/port.h"
#include "io/portpanel.h"
#include "remote/propertyupdate.h"
#include "remote/statuscolours.h"
#include "remote/wireprotocol.h"

#include <QDateTime>

ServerSession::ServerSession(PortPanel& panel, SettingsStore& settings, QObject* parent)
    : QObject(parent), m_panel(panel), m_settings(settings), m_socket(this), m_check(this),
      m_port(TcpControl::defaultPort()) {
    m_watch.setInterval(kWatchInterval);
    m_deadline.setInterval(kLoginDeadline);
    m_deadline.setSingleShot(true);
    m_pace.setSingleShot(true);
    m_clock.start();
    connect(&m_watch, &QTimer::timeout, this, &ServerSession::onWatch);
    connect(&m_deadline, &QTimer::timeout, this, &ServerSession::onDeadline);
    connect(&m_pace, &QTimer::timeout, this, &ServerSession::startCheck);
    // A peer that leaves is seen at once; the watch stays as the backstop. Queued: the
    // socket is not closed from inside its own signal.
    connect(&m_socket, &TcpControl::stateChanged, this, &ServerSession::onSocketState,
            Qt::QueuedConnection);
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
    m_panel.refresh();
    m_socket.Close();
    const QString ip = m_socket.LocalIP();
    updateProperty(m_ip, ip, [this] { Q_EMIT LblipChanged(m_ip); });
    listen();
    m_watch.start();
}

void ServerSession::stop() {
    m_watch.stop();
    m_deadline.stop();
    m_pace.stop();
    m_offered.clear();
    m_check.cancel();
    m_loggedIn = false;
    m_socket.Close();
    setListening(false);
}

void ServerSession::setListenAddress(const QString& text) {
    const QString trimmed = text.trimmed();
    m_badListenAddress.clear();
    if (trimmed.isEmpty()) {
        m_socket.setListenAddress(QHostAddress::Any);
        return;
    }
    const QHostAddress address(trimmed);
    if (address.isNull())
        m_badListenAddress = trimmed;
    else
        m_socket.setListenAddress(address);
}

void ServerSession::listen() {
    if (!m_badListenAddress.isEmpty()) {
        setListening(false);
        setStatus(QStringLiteral("Cannot listen on \"%1\": not an IP address (--listen or "
                                 "\"%2\").")
                      .arg(m_badListenAddress, kListenAddressKey));
        return;
    }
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
    m_pace.stop();
    m_offered.clear();
    m_peer.clear();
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
    m_peer = m_socket.peerAddress();
    const qint64 now = m_clock.elapsed();
    if (const qint64 wait = m_guard.refusedFor(m_peer, now)) {
        // Guessing from this address: closed before it can offer anything.
        if (m_guard.noteRefused(m_peer, now))
            log(QStringLiteral("connection from %1 refused: %2 failed logins, served again in "
                               "%3 s; further refusals are counted")
                    .arg(m_peer)
                    .arg(m_guard.failures(m_peer, now))
                    .arg((wait + 999) / 1000));
        returnToListening();
        return;
    }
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
            log(QStringLiteral("login from %1 refused: the settings file cannot be read")
                    .arg(m_peer));
            returnToListening();
            return;
        }
        if (m_pace.isActive() || m_check.isRunning())
            return; // one check per connection at a time
        // The password itself is not kept in TxtReci.
        m_stored = stored;
        m_offered = wire::offeredPassword(text);
        const qint64 wait = m_guard.bookCheck(m_peer, m_clock.elapsed());
        m_pace.start(int(wait));
        return;
    }
    if (request == wire::Request::Close) {
        if (m_loggedIn)
            log(QStringLiteral("%1 closed the connection").arg(m_peer));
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
    m_panel.refresh();
}

void ServerSession::startCheck() {
    if (m_socket.State() != TcpControl::Connected)
        return;
    m_check.start(m_stored, m_offered);
    m_offered.clear();
}

void ServerSession::onPasswordChecked(bool match) {
    if (m_socket.State() != TcpControl::Connected)
        return; // gone meanwhile; the watch listens again
    const qint64 now = m_clock.elapsed();
    if (!match) {
        m_guard.failed(m_peer, now);
        QString line = QStringLiteral("login failed from %1 (%2 in a row)")
                           .arg(m_peer)
                           .arg(m_guard.failures(m_peer, now));
        if (const int refused = m_guard.takeRefusedCount(m_peer))
            line += QStringLiteral("; %1 more connections refused before").arg(refused);
        if (const qint64 wait = m_guard.refusedFor(m_peer, now))
            line += QStringLiteral("; refused for %1 s").arg((wait + 999) / 1000);
        log(line);
        returnToListening();
        return;
    }
    m_guard.succeeded(m_peer);
    QString line = QStringLiteral("login accepted from %1").arg(m_peer);
    if (const int refused = m_guard.takeRefusedCount(m_peer))
        line += QStringLiteral("; %1 more connections refused before").arg(refused);
    log(line);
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
    // A password arrived in time: its answer decides.
    if (m_check.isRunning() || m_pace.isActive())
        return;
    // Holding the only connection without a word counts as a failed login.
    m_guard.failed(m_peer, m_clock.elapsed());
    log(QStringLiteral("connection from %1 dropped: no password within %2 s")
            .arg(m_peer)
            .arg(m_deadline.interval() / 1000.0));
    returnToListening();
    Q_EMIT clientLost();
}

void ServerSession::onSocketState() {
    const int state = m_socket.State();
    if (!m_watch.isActive() || (state != TcpControl::Closed && state != TcpControl::Error))
        return; // stopped, or still connected
    const bool lost = m_hasClient;
    if (m_loggedIn)
        log(QStringLiteral("%1 disconnected").arg(m_peer));
    returnToListening();
    if (lost)
        Q_EMIT clientLost(); // gone without "Close"
}

void ServerSession::log(const QString& text) {
    Q_EMIT logLine(QDateTime::currentDateTime().toString(Qt::ISODateWithMs) + QLatin1Char(' ') +
                   text);
}

void ServerSession::onWatch() {
    const int state = m_socket.State();
    // An idle listening socket is left open: reopening it every second would drop a
    // connection that arrives in between.
    if (state == TcpControl::Connected || state == TcpControl::Listening ||
        state == TcpControl::ConnectionPending)
        return;
    const bool lost = m_hasClient;
    if (m_loggedIn)
        log(QStringLiteral("%1 disconnected").arg(m_peer));
    returnToListening();
    if (lost)
        Q_EMIT clientLost();
}

void ServerSession::sendConnectReply() {
    m_socket.SendData(
        wire::encode(wire::connectReply(m_socket.LocalHostName(), m_socket.LocalIP())));
}

void ServerSession::SendStatusReply() {
    m_panel.refresh();
    m_socket.SendData(wire::encode(wire::statusReply(m_panel.dataText(), m_panel.statusText())));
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
