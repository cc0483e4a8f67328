#include "remote/serversession.h"

#include "base/settingsstore.h"
#include "remote/localport.h"
#include "remote/propertyupdate.h"
#include "remote/statuscolours.h"
#include "remote/wireprotocol.h"

#include <QDateTime>

ServerSession::ServerSession(LocalPort& local, SettingsStore& settings, QObject* parent)
    : QObject(parent), m_local(local), m_settings(settings), m_socket(this), m_check(this),
      m_port(TcpEndpoint::defaultPort()) {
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
    connect(&m_socket, &TcpEndpoint::stateChanged, this, &ServerSession::onSocketState,
            Qt::QueuedConnection);
    connect(&m_socket, &TcpEndpoint::connectionRequested, this,
            &ServerSession::onConnectionRequest);
    connect(&m_socket, &TcpEndpoint::dataArrived, this, &ServerSession::onMessage);
    connect(&m_check, &PasswordCheck::finished, this, &ServerSession::onPasswordChecked);
}

QString ServerSession::listeningText(quint16 port) {
    return QStringLiteral("Listening on port TCP %1...").arg(port);
}

QString ServerSession::connectionCaption() const {
    return m_connected ? QStringLiteral("Connected") : QStringLiteral("Disconnect");
}

quint32 ServerSession::lampColour() const {
    return m_connected ? statuscolours::kLampConnected : statuscolours::kLampIdle;
}

void ServerSession::start() {
    setConnected(false);
    m_local.refresh();
    m_socket.close();
    const QString ip = m_socket.localAddress();
    updateProperty(m_ip, ip, [this] { Q_EMIT localAddressChanged(m_ip); });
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
    m_socket.close();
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
    if (m_socket.listen(m_boundPort ? m_boundPort : m_port, &error)) {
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
    setConnected(false);
    m_socket.close();
    listen();
}

void ServerSession::onConnectionRequest() {
    m_socket.accept(); // takes the connection on the only socket; listening stops
    if (m_socket.state() != TcpEndpoint::State::Connected)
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

void ServerSession::onMessage() {
    const QString text = wire::decode(m_socket.readAll());
    if (text.isEmpty())
        return;
    const wire::Request request = wire::classifyRequest(text);
    if (request == wire::Request::Password) {
        bool readable = true;
        const QString stored = m_settings.read(passwordhash::kSettingKey, &readable);
        if (!readable) {
            // A damaged settings file reads as empty: that must not admit everyone.
            log(QStringLiteral("login from %1 refused: the settings file cannot be read")
                    .arg(m_peer));
            returnToListening();
            return;
        }
        if (m_pace.isActive() || m_check.isRunning())
            return; // one check per connection at a time
        // The password itself is not kept as the last request.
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
    updateProperty(m_received, text, [this] { Q_EMIT lastRequestChanged(m_received); });
    if (request == wire::Request::StatusQuery) {
        sendStatusReply();
    } else if (request == wire::Request::ConnectionQuery) {
        setConnected(true);
        sendConnectReply();
    }
    if (const auto byte = wire::outputByte(text))
        m_local.writeData(*byte);
    m_local.refresh();
}

void ServerSession::startCheck() {
    if (m_socket.state() != TcpEndpoint::State::Connected)
        return;
    m_check.start(m_stored, m_offered);
    m_offered.clear();
}

void ServerSession::onPasswordChecked(bool match) {
    if (m_socket.state() != TcpEndpoint::State::Connected)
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
    setConnected(true);
    sendConnectReply();
    setStatus(QStringLiteral("User %1 Accepting Connection request: %2")
                  .arg(m_socket.peerAddress())
                  .arg(m_accepted));
}

void ServerSession::onDeadline() {
    if (m_loggedIn || m_socket.state() != TcpEndpoint::State::Connected)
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
    const TcpEndpoint::State state = m_socket.state();
    if (!m_watch.isActive() ||
        (state != TcpEndpoint::State::Closed && state != TcpEndpoint::State::Error))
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
    const TcpEndpoint::State state = m_socket.state();
    // An idle listening socket is left open: reopening it every second would drop a
    // connection that arrives in between.
    if (state == TcpEndpoint::State::Connected || state == TcpEndpoint::State::Listening ||
        state == TcpEndpoint::State::ConnectionPending)
        return;
    const bool lost = m_hasClient;
    if (m_loggedIn)
        log(QStringLiteral("%1 disconnected").arg(m_peer));
    returnToListening();
    if (lost)
        Q_EMIT clientLost();
}

void ServerSession::sendConnectReply() {
    m_socket.send(
        wire::encode(wire::connectReply(m_socket.localHostName(), m_socket.localAddress())));
}

void ServerSession::sendStatusReply() {
    const LocalPort::Reading reading = m_local.refresh();
    m_socket.send(wire::encode(wire::statusReply(reading.data, reading.status)));
}

void ServerSession::setStatus(const QString& text) {
    updateProperty(m_status, text, [this] { Q_EMIT statusTextChanged(m_status); });
}

void ServerSession::setConnected(bool connected) {
    updateProperty(m_connected, connected, [this] { Q_EMIT connectedChanged(m_connected); });
}

void ServerSession::setListening(bool listening) {
    updateProperty(m_listening, listening, [this] { Q_EMIT listeningChanged(m_listening); });
}
