#include "remote/serversession.h"

#include "base/settingsstore.h"
#include "remote/localport.h"
#include "remote/propertyupdate.h"
#include "remote/statuscolours.h"
#include "remote/wireprotocol.h"

#include <QDateTime>
#include <algorithm>

ServerSession::ServerSession(LocalPort& local, SettingsStore& settings, QObject* parent)
    : QObject(parent), m_local(local), m_settings(settings), m_listener(this), m_check(this),
      m_port(TcpEndpoint::defaultPort()) {
    m_watch.setInterval(kWatchInterval);
    m_deadline.setSingleShot(true);
    m_pace.setSingleShot(true);
    m_dropWindow.setSingleShot(true);
    m_dropWindow.setInterval(kDropWindowMs);
    m_clock.start();
    connect(&m_watch, &QTimer::timeout, this, &ServerSession::onWatch);
    connect(&m_deadline, &QTimer::timeout, this, &ServerSession::onDeadline);
    connect(&m_pace, &QTimer::timeout, this, &ServerSession::scheduleChecks);
    connect(&m_dropWindow, &QTimer::timeout, this, &ServerSession::flushDrops);
    connect(&m_listener, &TcpListener::connectionRequested, this,
            &ServerSession::onConnectionRequest);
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

TcpEndpoint::KeepAlive ServerSession::clientKeepAlive() const {
    return m_client ? m_client->keepAlive() : TcpEndpoint::KeepAlive{};
}

void ServerSession::start() {
    setConnected(false);
    m_local.refresh();
    m_started = true;
    const QString ip = TcpEndpoint().localAddress();
    updateProperty(m_ip, ip, [this] { Q_EMIT localAddressChanged(m_ip); });
    listen();
    m_watch.start();
}

void ServerSession::stop() {
    m_started = false;
    m_watch.stop();
    m_deadline.stop();
    m_pace.stop();
    m_check.cancel();
    m_checking = Id(-1);
    m_listener.close();
    for (auto& [id, waiting] : m_waiting) {
        m_admission.remove(id);
        dispose(std::move(waiting.tcp));
    }
    m_waiting.clear();
    if (m_client)
        dispose(std::move(m_client));
    flushDrops();
    m_dropWindow.stop();
    setListening(false);
}

void ServerSession::setListenAddress(const QString& text) {
    const QString trimmed = text.trimmed();
    m_badListenAddress.clear();
    if (trimmed.isEmpty()) {
        m_listener.setListenAddress(QHostAddress::Any);
        return;
    }
    const QHostAddress address(trimmed);
    if (address.isNull())
        m_badListenAddress = trimmed;
    else
        m_listener.setListenAddress(address);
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
    if (m_listener.listen(m_boundPort ? m_boundPort : m_port, &error)) {
        if (!m_boundPort)
            m_boundPort = m_listener.listeningPort();
        setListening(true);
        setStatus(listeningText(m_boundPort));
    } else {
        setListening(false);
        setStatus(error + QStringLiteral(". Trying again every second."));
    }
}

int ServerSession::penaltyOf(const QString& block) const {
    return m_guard.failures(block, m_clock.elapsed());
}

void ServerSession::onConnectionRequest() {
    while (std::unique_ptr<TcpEndpoint> tcp = m_listener.take()) {
        if (m_client || tcp->state() != TcpEndpoint::State::Connected) {
            tcp->close(); // gone already, or someone logged in meanwhile
            continue;
        }
        const QString peer = tcp->peerAddress();
        const QHostAddress host = tcp->peerHost();
        const QString block = m_admission.blockOf(host);
        const qint64 now = m_clock.elapsed();
        if (const qint64 wait = m_guard.refusedFor(block, now)) {
            // Guessing from this source: closed before it can offer anything.
            if (m_guard.noteRefused(block, now))
                log(QStringLiteral("connection from %1 refused: %2 failed logins, served again "
                                   "in %3 s; further refusals are counted")
                        .arg(peer)
                        .arg(m_guard.failures(block, now))
                        .arg((wait + 999) / 1000));
            tcp->close();
            continue;
        }
        const Id id = m_nextId++;
        const auto penalty = [this](const QString& b) { return penaltyOf(b); };
        const Admission::Decision decision = m_admission.admit(id, host, now, penalty);
        for (const Id gone : decision.givesWay) {
            const auto it = m_waiting.find(gone);
            if (it == m_waiting.end())
                continue;
            // Holding a place without a word costs as a failed login does.
            if (it->second.offered.isNull() && m_checking != gone)
                m_guard.failed(m_admission.blockOf(it->second.tcp->peerHost()), now);
            logDrop(QStringLiteral("gave way"),
                    QStringLiteral("connection from %1 dropped: gave way to a newer one (%2 not "
                                   "logged in at most)")
                        .arg(it->second.peer)
                        .arg(m_admission.limits().full));
            drop(gone);
        }
        if (decision.verdict != Admission::Verdict::Admitted) {
            logDrop(QStringLiteral("busy"),
                    QStringLiteral("connection from %1 dropped: busy with %2 connections not "
                                   "logged in, and it failed to log in before")
                        .arg(peer)
                        .arg(m_admission.count()));
            tcp->close();
            continue;
        }
        ++m_accepted;
        TcpEndpoint* endpoint = tcp.get();
        m_waiting.emplace(id, Waiting{std::move(tcp), peer, QString()});
        connect(endpoint, &TcpEndpoint::dataArrived, this, [this, id](qint64 bytes) {
            Q_EMIT dataArrived(bytes);
            onWaitingMessage(id);
        });
        // Queued: the socket is not closed from inside its own signal.
        connect(
            endpoint, &TcpEndpoint::stateChanged, this, [this, id] { onWaitingState(id); },
            Qt::QueuedConnection);
    }
    armDeadline();
}

void ServerSession::onWaitingMessage(Id id) {
    const auto it = m_waiting.find(id);
    if (it == m_waiting.end())
        return;
    const QString text = wire::decode(it->second.tcp->readAll());
    if (text.isEmpty())
        return;
    const wire::Request request = wire::classifyRequest(text);
    if (request == wire::Request::Close) {
        logDrop(QStringLiteral("closed"),
                QStringLiteral("connection from %1 closed before login").arg(it->second.peer));
        drop(id);
        armDeadline();
        return;
    }
    // Nothing but a password is served before login, and one per connection.
    if (request != wire::Request::Password || !it->second.offered.isNull() || m_checking == id)
        return;
    // Never null once offered: an empty password is offered too.
    it->second.offered = wire::offeredPassword(text);
    if (it->second.offered.isNull())
        it->second.offered = QLatin1String("");
    m_admission.offered(id, m_clock.elapsed());
    armDeadline();
    scheduleChecks();
}

void ServerSession::scheduleChecks() {
    if (m_client || m_check.isRunning() || m_checking != Id(-1))
        return;
    const qint64 now = m_clock.elapsed();
    if (const qint64 wait = m_guard.totalCheckWait(now)) {
        m_pace.start(int(wait));
        return;
    }
    const auto penalty = [this](const QString& b) { return penaltyOf(b); };
    const Id id = m_admission.nextCheck(
        penalty, [this, now](const QString& block) { return m_guard.checkWait(block, now) == 0; });
    if (id == Id(-1)) {
        // Waiting only for a source's own spacing: look again then.
        const bool anyWaiting = std::any_of(m_waiting.begin(), m_waiting.end(), [](const auto& w) {
            return !w.second.offered.isNull();
        });
        if (anyWaiting)
            m_pace.start(int(LoginGuard::kCheckSpacingMs));
        return;
    }
    Waiting& waiting = m_waiting.at(id);
    bool readable = true;
    const QString stored = m_settings.read(passwordhash::kSettingKey, &readable);
    if (!readable) {
        // A damaged settings file reads as empty: that must not admit everyone.
        log(QStringLiteral("login from %1 refused: the settings file cannot be read")
                .arg(waiting.peer));
        drop(id);
        armDeadline();
        QTimer::singleShot(0, this, &ServerSession::scheduleChecks);
        return;
    }
    m_guard.takeCheck(m_admission.blockOf(id), now);
    m_admission.checking(id);
    m_checking = id;
    m_check.start(stored, waiting.offered);
    waiting.offered = QLatin1String(""); // the password itself is not kept
}

void ServerSession::onPasswordChecked(bool match) {
    const Id id = std::exchange(m_checking, Id(-1));
    const auto it = m_waiting.find(id);
    if (it == m_waiting.end() || it->second.tcp->state() != TcpEndpoint::State::Connected) {
        if (it != m_waiting.end())
            drop(id);
        scheduleChecks();
        return; // gone meanwhile
    }
    const qint64 now = m_clock.elapsed();
    const QString peer = it->second.peer;
    const QString block = m_admission.blockOf(id);
    if (!match) {
        m_guard.failed(block, now);
        QString line = QStringLiteral("login failed from %1 (%2 in a row)")
                           .arg(peer)
                           .arg(m_guard.failures(block, now));
        if (const int refused = m_guard.takeRefusedCount(block))
            line += QStringLiteral("; %1 more connections refused before").arg(refused);
        if (const qint64 wait = m_guard.refusedFor(block, now))
            line += QStringLiteral("; refused for %1 s").arg((wait + 999) / 1000);
        log(line);
        drop(id);
        armDeadline();
        scheduleChecks();
        return;
    }
    m_guard.succeeded(block);
    QString line = QStringLiteral("login accepted from %1").arg(peer);
    if (const int refused = m_guard.takeRefusedCount(block))
        line += QStringLiteral("; %1 more connections refused before").arg(refused);
    log(line);
    logIn(id);
}

void ServerSession::logIn(Id id) {
    auto it = m_waiting.find(id);
    m_client = std::move(it->second.tcp);
    m_peer = it->second.peer;
    m_admission.remove(id);
    m_waiting.erase(it);
    m_client->disconnect(this);
    m_client->setKeepAlive(kKeepAlive);
    connect(m_client.get(), &TcpEndpoint::dataArrived, this, [this](qint64 bytes) {
        Q_EMIT dataArrived(bytes);
        onClientMessage();
    });
    // A peer that leaves is seen at once; the watch stays as the backstop. Queued: the
    // socket is not closed from inside its own signal.
    connect(m_client.get(), &TcpEndpoint::stateChanged, this, &ServerSession::onClientState,
            Qt::QueuedConnection);
    // One client at a time: the others go and nobody else is taken until it leaves.
    m_listener.close();
    setListening(false);
    dropAllWaiting(QStringLiteral("another client logged in"));
    m_pace.stop();
    m_deadline.stop();
    setConnected(true);
    sendConnectReply();
    setStatus(QStringLiteral("User %1 Accepting Connection request: %2")
                  .arg(m_client->peerAddress())
                  .arg(m_accepted));
}

void ServerSession::onClientMessage() {
    if (!m_client)
        return;
    const QString text = wire::decode(m_client->readAll());
    if (text.isEmpty())
        return;
    const wire::Request request = wire::classifyRequest(text);
    if (request == wire::Request::Close) {
        log(QStringLiteral("%1 closed the connection").arg(m_peer));
        endClient(false);
        return;
    }
    if (request == wire::Request::Password)
        return; // logged in already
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

void ServerSession::endClient(bool lost) {
    if (m_client)
        dispose(std::move(m_client));
    m_peer.clear();
    setConnected(false);
    if (m_started)
        listen();
    if (lost)
        Q_EMIT clientLost(); // gone without "Close"
}

void ServerSession::onClientState() {
    if (!m_client)
        return;
    const TcpEndpoint::State state = m_client->state();
    if (state != TcpEndpoint::State::Closed && state != TcpEndpoint::State::Error)
        return; // still connected
    log(QStringLiteral("%1 disconnected").arg(m_peer));
    endClient(true);
}

void ServerSession::onWaitingState(Id id) {
    const auto it = m_waiting.find(id);
    if (it == m_waiting.end())
        return;
    const TcpEndpoint::State state = it->second.tcp->state();
    if (state != TcpEndpoint::State::Closed && state != TcpEndpoint::State::Error)
        return;
    if (m_checking == id)
        return; // its check decides; the answer finds it gone
    logDrop(QStringLiteral("closed"),
            QStringLiteral("connection from %1 closed before login").arg(it->second.peer));
    drop(id);
    armDeadline();
    scheduleChecks();
}

void ServerSession::drop(Id id) {
    const auto it = m_waiting.find(id);
    m_admission.remove(id);
    if (it == m_waiting.end())
        return;
    if (m_checking == id) {
        m_check.cancel();
        m_checking = Id(-1);
    }
    dispose(std::move(it->second.tcp));
    m_waiting.erase(it);
}

void ServerSession::dispose(std::unique_ptr<TcpEndpoint> tcp) {
    tcp->disconnect(this);
    tcp->close();
    // Later: this may run inside one of its socket's signals.
    tcp.release()->deleteLater();
}

void ServerSession::dropAllWaiting(const QString& reason) {
    while (!m_waiting.empty()) {
        const auto it = m_waiting.begin();
        logDrop(reason,
                QStringLiteral("connection from %1 dropped: %2").arg(it->second.peer, reason));
        drop(it->first);
    }
}

void ServerSession::armDeadline() {
    const qint64 next = m_admission.nextDeadline();
    if (next < 0) {
        m_deadline.stop();
        return;
    }
    m_deadline.start(int(std::max<qint64>(0, next - m_clock.elapsed())));
}

void ServerSession::onDeadline() {
    const qint64 now = m_clock.elapsed();
    for (const Id id : m_admission.overdue(now)) {
        const auto it = m_waiting.find(id);
        if (it == m_waiting.end()) {
            m_admission.remove(id);
            continue;
        }
        if (it->second.offered.isNull()) {
            // Holding a place without a word counts as a failed login.
            m_guard.failed(m_admission.blockOf(id), now);
            logDrop(QStringLiteral("no password"),
                    QStringLiteral("connection from %1 dropped: no password within %2 s")
                        .arg(it->second.peer)
                        .arg(m_admission.limits().loginDeadlineMs / 1000.0));
        } else {
            logDrop(QStringLiteral("check queue"),
                    QStringLiteral("connection from %1 dropped: its password waited %2 s for "
                                   "its check")
                        .arg(it->second.peer)
                        .arg(m_admission.limits().checkWaitMs / 1000.0));
        }
        drop(id);
    }
    armDeadline();
}

void ServerSession::log(const QString& text) {
    Q_EMIT logLine(QDateTime::currentDateTime().toString(Qt::ISODateWithMs) + QLatin1Char(' ') +
                   text);
}

void ServerSession::logDrop(const QString& reason, const QString& line) {
    if (!m_dropWindow.isActive())
        m_dropWindow.start();
    int& told = m_dropsTold[reason];
    if (told < kDropLinesPerWindow) {
        ++told;
        log(line);
        return;
    }
    ++m_dropsUntold[reason];
}

void ServerSession::flushDrops() {
    for (auto it = m_dropsUntold.constBegin(); it != m_dropsUntold.constEnd(); ++it)
        log(QStringLiteral("%1 more connections dropped (%2) in the last %3 s")
                .arg(it.value())
                .arg(it.key())
                .arg(kDropWindowMs / 1000));
    const bool any = !m_dropsUntold.isEmpty();
    m_dropsTold.clear();
    m_dropsUntold.clear();
    // A busy window is followed by another that counts from the start.
    if (any && m_started)
        m_dropWindow.start();
}

void ServerSession::onWatch() {
    if (m_client) {
        const TcpEndpoint::State state = m_client->state();
        if (state == TcpEndpoint::State::Connected || state == TcpEndpoint::State::Connecting)
            return;
        log(QStringLiteral("%1 disconnected").arg(m_peer));
        endClient(true);
        return;
    }
    // An idle listening socket is left open: reopening it every second would drop a
    // connection that arrives in between.
    if (!m_listener.isListening())
        listen();
}

void ServerSession::sendConnectReply() {
    if (m_client)
        m_client->send(
            wire::encode(wire::connectReply(m_client->localHostName(), m_client->localAddress())));
}

void ServerSession::sendStatusReply() {
    const LocalPort::Reading reading = m_local.refresh();
    if (m_client)
        m_client->send(wire::encode(wire::statusReply(reading.data, reading.status)));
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
