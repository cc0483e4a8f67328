/*
 * Drives the client side of the remote port panel. It either connects to a TCP server or, when a
 * broker station is selected, talks to that station instead, and it turns replies into the panel's
 * properties. connectToServer opens the socket and starts a delayed login. Replies arrive through
 * onTcpReply or onStationReply and pass to showReply. When the reply line changes, handleReply
 * updates the login state, the server list or the remote readings. A watch timer, started by the
 * first TCP reply, returns the panel to idle once the socket goes offline, and an auto-check timer
 * polls the remote status. viaBroker decides which target ask uses.
 */
#include "remote/clientsession.h"

#include "base/notifier.h"
#include "io/valuetext.h"
#include "remote/localport.h"
#include "remote/propertyupdate.h"
#include "remote/statuscolours.h"
#include "remote/wireprotocol.h"

namespace {
const QString kIdle = QStringLiteral("Idle....");
} // namespace

// Used to add a newly connected server to the list without listing it twice.
QStringList withoutDuplicates(const QStringList& entries) {
    QStringList kept = entries;
    kept.removeDuplicates(); // keeps the first copy, in order
    return kept;
}

ClientSession::ClientSession(LocalPort& local, Notifier& notifier, QObject* parent)
    : QObject(parent), m_local(local), m_notifier(notifier), m_tcp(this),
      m_port(TcpEndpoint::defaultPort()) {
    // Only the login delay fires once per start; the watch and auto-check timers repeat.
    m_loginDelay.setInterval(kLoginDelay);
    m_loginDelay.setSingleShot(true);
    m_watch.setInterval(kWatchInterval);
    m_autoCheck.setInterval(kAutoCheckInterval);
    connect(&m_loginDelay, &QTimer::timeout, this, &ClientSession::sendPassword);
    connect(&m_watch, &QTimer::timeout, this, &ClientSession::onWatch);
    connect(&m_autoCheck, &QTimer::timeout, this, &ClientSession::onAutoCheckTick);
    connect(&m_tcp, &RemoteTarget::replied, this, &ClientSession::onTcpReply);
    connect(&m_tcp, &RemoteTarget::connectionChanged, this, &ClientSession::onTcpConnection);
}

void ClientSession::onTcpConnection(RemoteTarget::Connection connection) {
    // Connecting becomes Open once the socket is up, so that a later Offline counts as a refusal
    // of the password.
    if (connection == RemoteTarget::Connection::Online && m_loginStage == LoginStage::Connecting)
        m_loginStage = LoginStage::Open;
    if (connection != RemoteTarget::Connection::Offline)
        return;
    // Closed by the server while the login was open: the password was not accepted. A
    // server that was never reached is no refusal.
    const bool closedBeforeLogin = m_loginStage == LoginStage::Open;
    // Reset before the checks below, so a second Offline does not report a refusal again.
    m_loginStage = LoginStage::Idle;
    // While a broker station is in use, the end of the TCP link says nothing about the panel's
    // state.
    if (!closedBeforeLogin || viaBroker())
        return;
    m_loginDelay.stop();
    setLogin(Login::ClosedBeforeLogin);
    showIdle();
}

void ClientSession::setLogin(Login login) {
    updateProperty(m_login, login, [this] { Q_EMIT loginChanged(m_login); });
}

void ClientSession::forgetRemoteReadings() {
    // Clears the remote data, status and bit texts, so one server's readings are not shown for
    // another.
    showRemoteData(QString(), std::nullopt);
    showRemoteStatus(QString(), std::nullopt);
    updateProperty(m_remoteBinary, QString(),
                   [this] { Q_EMIT remoteDataBitsChanged(m_remoteBinary); });
}

void ClientSession::load() {
    const QString caption = QStringLiteral("Local IP   :") + m_tcp.socket().localAddress();
    updateProperty(m_caption, caption, [this] { Q_EMIT localAddressCaptionChanged(m_caption); });
    showIdle();
}

void ClientSession::unload() {
    m_loginStage = LoginStage::Idle;
    m_loginDelay.stop();
    m_watch.stop();
    m_autoCheck.stop();
    m_tcp.drop();
}

void ClientSession::setServerAddress(const QString& text) {
    updateProperty(m_ip, text, [this] { Q_EMIT serverAddressChanged(m_ip); });
    // The address field's change rule.
    if (m_ip != m_lastAddress) {
        setConnectEnabled(true);
        setServerItemsEnabled(true);
    } else {
        setConnectEnabled(false);
    }
}

void ClientSession::setPassword(const QString& text) {
    // Longer passwords are cut to kMaxPasswordLength characters before they are stored.
    const QString cut = text.left(kMaxPasswordLength);
    updateProperty(m_password, cut, [this] { Q_EMIT passwordChanged(m_password); });
}

void ClientSession::connectToServer() {
    // A selected broker station is left first, so ask and the replies go through TCP again.
    leaveStation();
    // Readings are kept when reconnecting to the same address.
    if (m_ip != m_lastAddress)
        forgetRemoteReadings();
    updateProperty(m_lastAddress, m_ip, [this] { Q_EMIT targetAddressChanged(m_lastAddress); });
    setLogin(Login::None);
    m_loginStage = LoginStage::Idle; // the old connection's end is no answer to this one
    // The previous connection's watch would take the new attempt, not yet connected, for
    // a lost connection and close it; the new connection's watch starts with its first
    // message.
    m_watch.stop();
    const TcpEndpoint::ConnectError error = m_tcp.open(m_ip, m_port);
    if (error != TcpEndpoint::ConnectError::None) {
        m_notifier.message(TcpEndpoint::errorDescription(error),
                           QStringLiteral("Could not connect to server. Please enter a valid IP "
                                          "address !!"),
                           Notifier::Icon::Information);
        showIdle();
        return;
    }
    setStatus(QStringLiteral("Connecting...."), m_statusColor);
    // If the socket is online already, the login is Open at once; otherwise onTcpConnection moves
    // it there later.
    m_loginStage = m_tcp.online() ? LoginStage::Open : LoginStage::Connecting;
    // sendPassword runs once, kLoginDelay after this.
    m_loginDelay.start();
}

void ClientSession::sendPassword() {
    // Over a broker nothing is sent. Over TCP a failed send shows idle, and either way the status
    // returns to the idle text in its current colour.
    if (!viaBroker() && !m_tcp.logIn(m_password))
        showIdle(); // the broker has authenticated this program already
    setStatus(kIdle, m_statusColor);
}

bool ClientSession::ask(const std::function<bool(RemoteTarget&)>& request) {
    // The selected station when a broker station is in use, and the TCP endpoint otherwise.
    RemoteTarget& target = viaBroker() ? static_cast<RemoteTarget&>(*m_station) : m_tcp;
    // request runs only on an online target. If the target is offline, or request returns false,
    // the panel shows the offline state and ask returns false.
    if (target.online() && request(target))
        return true;
    if (viaBroker())
        showStationState();
    else
        showIdle();
    return false;
}

bool ClientSession::setRemoteData(quint8 value) {
    return ask([value](RemoteTarget& target) { return target.setData(value); });
}

bool ClientSession::requestRemoteStatus() {
    return ask([](RemoteTarget& target) { return target.requestStatus(); });
}

void ClientSession::showIdle() {
    setConnected(false);
    setStatus(kIdle, statuscolours::kBlack);
}

void ClientSession::showConnected() {
    setConnected(true);
    setStatus(QStringLiteral("Connected !"), statuscolours::kDarkBlue);
}

void ClientSession::disconnectFromServer() {
    m_loginStage = LoginStage::Idle; // left by the user, not refused
    clearLog();
    if (viaBroker())
        ask([](RemoteTarget&) { return true; }); // nothing to leave on a broker
    else if (!m_tcp.close())
        showIdle();
    leaveStation();
    setEntryEnabled(true);
    showIdle();
    setConnectEnabled(true);
    showDisconnectNotice();
    setServerItemsEnabled(true);
}

void ClientSession::sendValue() {
    // The server would take nothing but a byte either.
    if (const auto byte = wire::outputByte(m_local.outputValueText()))
        setRemoteData(*byte);
    else
        ask([](RemoteTarget&) { return true; });
}

void ClientSession::resetRemote() {
    setRemoteData(0);
}

void ClientSession::checkRemote() {
    requestRemoteStatus();
    m_local.remoteTrafficShown();
}

bool ClientSession::sendHotkeyDigit(int digit) {
    // Any digit outside 0 to 8, or a disabled remote, returns false and sends nothing.
    if (digit < 0 || digit > 8 || !remoteEnabled())
        return false;
    // Digit 0 clears every pin; digits 1 to 8 set the single bit 1 << (digit - 1), so 3 sends 4.
    setRemoteData(digit == 0 ? 0 : quint8(1u << (digit - 1)));
    return true;
}

void ClientSession::connectToSelected() {
    const QString selected = selectedEntry();
    if (selected.isEmpty()) {
        m_notifier.message(QStringLiteral("Error"),
                           QStringLiteral("Please select a server to connect !."),
                           Notifier::Icon::Critical);
        return;
    }
    const QString address = wire::addressFromEntry(selected);
    // A different address reconnects, and so does the same address while Connect is still enabled.
    // Only the same address with Connect disabled counts as already connected.
    if (address != m_ip || m_connectEnabled) {
        disconnectFromServer();
        setServerAddress(address);
        connectToServer();
        return;
    }
    m_notifier.message(QStringLiteral("Info"), QStringLiteral("You already connect to this pc !!"),
                       Notifier::Icon::Exclamation);
}

void ClientSession::setStationTarget(StationTarget* target) {
    if (m_station)
        disconnect(m_station, nullptr, this, nullptr);
    m_station = target;
    if (!target)
        return;
    connect(target, &RemoteTarget::replied, this, &ClientSession::onStationReply);
    connect(target, &RemoteTarget::connectionChanged, this, [this] {
        // Checked on each change, so a station's state is shown only while a station is selected.
        if (viaBroker())
            showStationState();
    });
}

bool ClientSession::useStation(const QString& station) {
    if (!m_station || station.isEmpty())
        return false;
    // The TCP server goes as with disconnectFromServer, its "Close" first; a login on its
    // way stays unsent.
    m_loginStage = LoginStage::Idle;
    setLogin(Login::None);
    m_loginDelay.stop();
    m_watch.stop();
    m_tcp.leave();
    clearLog();
    // Readings are cleared only when switching to a different station.
    if (station != m_station->station())
        forgetRemoteReadings();
    m_station->select(station);
    const QString shown = station + QStringLiteral(" via MQTT");
    updateProperty(m_lastAddress, shown, [this] { Q_EMIT targetAddressChanged(m_lastAddress); });
    // An address typed in and connectToServer bring the TCP server back.
    setEntryEnabled(true);
    setConnectEnabled(true);
    setServerItemsEnabled(true);
    showStationState();
    return true;
}

QString ClientSession::brokerStation() const {
    return m_station ? m_station->station() : QString();
}

bool ClientSession::viaBroker() const {
    // A station object with an empty station name counts as no broker, and TCP is used.
    return m_station && !m_station->station().isEmpty();
}

void ClientSession::leaveStation() {
    if (!viaBroker())
        return;
    m_station->select(QString());
    // Only the connected flag drops; the status text stays as it is until the next update.
    setConnected(false); // until a server answers
}

void ClientSession::showStationState() {
    const QString station = m_station->station();
    if (m_station->online()) {
        setConnected(true);
        setStatus(QStringLiteral("Connected to %1 via MQTT").arg(station),
                  statuscolours::kDarkBlue);
    } else {
        setConnected(false);
        setStatus(QStringLiteral("%1 offline via MQTT").arg(station), statuscolours::kBlack);
    }
}

void ClientSession::onStationReply(const RemoteReply& reply) {
    if (viaBroker())
        showReply(reply);
}

void ClientSession::setAutoCheckRemote(bool on) {
    // Asking for the current state does nothing and emits nothing.
    if (on == m_autoCheck.isActive())
        return;
    if (on)
        m_autoCheck.start();
    else
        m_autoCheck.stop();
    Q_EMIT autoCheckRemoteChanged(on);
}

QString ClientSession::autoCheckRemoteCaption() const {
    return m_autoCheck.isActive() ? QStringLiteral("Auto check remote port timer on")
                                  : QStringLiteral("Auto check remote port timer off");
}

void ClientSession::onAutoCheckTick() {
    requestRemoteStatus(); // unreachable: the panel shows idle (or the station's state)
}

void ClientSession::onTcpReply(const RemoteReply& reply) {
    showReply(reply);
    // Any reply from the server locks the address entry, Connect and the server items.
    setConnectEnabled(false);
    setEntryEnabled(false);
    setServerItemsEnabled(false);
    // The isActive check keeps later replies from restarting the watch interval.
    if (!m_watch.isActive())
        m_watch.start();
}

void ClientSession::onWatch() {
    // Runs every kWatchInterval. Once the socket is offline, the panel returns to its disconnected
    // state and the watch stops itself.
    if (m_tcp.online())
        return;
    m_tcp.drop();
    setEntryEnabled(true);
    showIdle();
    setConnectEnabled(true);
    showDisconnectNotice();
    appendLog(QStringLiteral("Disconnected !"));
    m_watch.stop();
    setServerItemsEnabled(true);
}

void ClientSession::showReply(const RemoteReply& reply) {
    // Only a changed reply line is handled, but every reply is logged, repeats included.
    if (setLastReply(reply.text))
        handleReply(reply);
    appendLog(reply.text);
    m_local.remoteTrafficShown();
}

void ClientSession::showDisconnectNotice() {
    // The notice is read like a server reply, so handleReply treats it as a reply with that text
    // would be treated, and only when it differs from the last line.
    const RemoteReply notice = TcpTarget::readReply(wire::kDisconnectNotice);
    if (setLastReply(notice.text))
        handleReply(notice);
}

bool ClientSession::setLastReply(const QString& text) {
    // Reply handling runs on every change of the reply line, not on a repeat.
    return updateProperty(m_reply, text, [this] { Q_EMIT lastReplyChanged(m_reply); });
}

void ClientSession::handleReply(const RemoteReply& reply) {
    switch (reply.kind) {
    case RemoteReply::Kind::Connected: {
        // The password was accepted, so a later close no longer counts as a refusal.
        m_loginStage = LoginStage::Idle; // accepted
        showConnected();
        const QString selected = selectedEntry();
        // The server is appended unless already listed, and the selection moves to the old
        // selected entry's index in the new list.
        const QStringList people = withoutDuplicates(m_people + QStringList{reply.server});
        setPeople(people, people.indexOf(selected));
        break;
    }
    case RemoteReply::Kind::Disconnected: {
        if (m_loginStage == LoginStage::Open) { // the answer to the password
            m_loginStage = LoginStage::Idle;
            setLogin(Login::Refused);
        }
        // The entry equal to the notice's tail goes; the selection walks the list on
        // the way and rests on the last entry when none matched.
        for (int i = 0; i < m_people.size(); ++i) {
            if (m_people.at(i) == reply.server) {
                QStringList people = m_people;
                people.removeAt(i);
                // Removing the matching entry also clears the selection.
                setPeople(people, -1);
                return;
            }
        }
        // Example: with three entries and no match, the selection moves to index 2; with an empty
        // list it becomes -1.
        setPeople(m_people, int(m_people.size()) - 1);
        break;
    }
    case RemoteReply::Kind::Status:
        // A reply without a data text keeps the last one; the bits are always drawn from
        // m_remoteDataText, old or new.
        if (reply.reading.dataText)
            showRemoteData(*reply.reading.dataText, reply.reading.data);
        showRemoteStatus(reply.reading.statusText, reply.reading.status);
        showRemoteBits(toBinaryText(m_remoteDataText));
        break;
    }
}

QString ClientSession::selectedEntry() const {
    return m_peopleIndex >= 0 && m_peopleIndex < m_people.size() ? m_people.at(m_peopleIndex)
                                                                 : QString();
}

void ClientSession::setServerIndex(int index) {
    setPeople(m_people, index);
}

void ClientSession::setPeople(const QStringList& people, int index) {
    // Out-of-range indexes become -1, meaning no selection; index 5 on a three-entry list is one
    // example.
    if (index < -1 || index >= people.size())
        index = -1;
    updateProperty(m_people, people, [this] { Q_EMIT serversChanged(m_people); });
    updateProperty(m_peopleIndex, index, [this] { Q_EMIT serverIndexChanged(m_peopleIndex); });
}

void ClientSession::showRemoteData(const QString& text, std::optional<quint8> byte) {
    // The byte is stored silently; only a change of text is announced.
    m_remoteData = byte;
    updateProperty(m_remoteDataText, text,
                   [this] { Q_EMIT remoteDataTextChanged(m_remoteDataText); });
}

void ClientSession::showRemoteStatus(const QString& text, std::optional<quint8> byte) {
    m_remoteStatus = byte; // read from the text: both change together
    updateProperty(m_remoteStatusText, text,
                   [this] { Q_EMIT remoteStatusTextChanged(m_remoteStatusText); });
}

void ClientSession::showRemoteBits(const QString& text) {
    // On a change the view copies itself into the picture, which shows whichever data
    // byte, local or remote, changed last.
    if (updateProperty(m_remoteBinary, text,
                       [this] { Q_EMIT remoteDataBitsChanged(m_remoteBinary); }))
        m_local.showRemoteDataBits(m_remoteBinary, m_ip);
}

void ClientSession::clearLog() {
    // An empty log is left alone and emits nothing.
    if (m_log.text().isEmpty())
        return;
    m_log.clear();
    Q_EMIT replyLogChanged(m_log.text());
}

void ClientSession::appendLog(const QString& line) {
    // When append returns true, the whole text is announced; otherwise only the new line and its
    // ending are.
    if (m_log.append(line))
        Q_EMIT replyLogChanged(m_log.text());
    else
        Q_EMIT replyLogAppended(line + ReplyLog::kLineEnd);
}

void ClientSession::setStatus(const QString& text, quint32 colour) {
    // Text and colour share one signal, emitted only when either of them changes.
    if (text == m_status && colour == m_statusColor)
        return;
    m_status = text;
    m_statusColor = colour;
    Q_EMIT statusChanged();
}

quint32 ClientSession::lampColour() const {
    return m_connected ? statuscolours::kLampConnected : statuscolours::kLampIdle;
}

void ClientSession::setConnected(bool connected) {
    updateProperty(m_connected, connected, [this] { Q_EMIT connectedChanged(m_connected); });
}

void ClientSession::setConnectEnabled(bool enabled) {
    // The three enable flags share enabledChanged, so a listener has to re-read all of them.
    updateProperty(m_connectEnabled, enabled, [this] { Q_EMIT enabledChanged(); });
}

void ClientSession::setEntryEnabled(bool enabled) {
    updateProperty(m_entryEnabled, enabled, [this] { Q_EMIT enabledChanged(); });
}

void ClientSession::setServerItemsEnabled(bool enabled) {
    updateProperty(m_serverItemsEnabled, enabled, [this] { Q_EMIT enabledChanged(); });
}
