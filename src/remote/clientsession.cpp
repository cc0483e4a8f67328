#include "remote/clientsession.h"

#include "base/notifier.h"
#include "io/portpanel.h"
#include "io/valuetext.h"
#include "remote/propertyupdate.h"
#include "remote/stationremote.h"
#include "remote/statuscolours.h"
#include "remote/wireprotocol.h"

#include <algorithm>

namespace {
const QString kIdle = QStringLiteral("Idle....");
const QString kCrLf = QStringLiteral("\r\n");
} // namespace

bool ReplyLog::append(const QString& line) {
    m_text += line;
    m_text += kCrLf;
    m_lengths.push_back(line.size() + kCrLf.size());
    const qsizetype chars = m_text.size() - m_markerLength;
    if (lines() <= kMaxLines && chars <= kMaxChars)
        return false;
    // Down to well below both limits, the newest line always kept.
    qsizetype cut = 0;
    qsizetype left = chars;
    while (m_lengths.size() > 1 &&
           (lines() > kMaxLines - kTrimLines || left > kMaxChars - kMaxChars / 10)) {
        cut += m_lengths.front();
        left -= m_lengths.front();
        m_lengths.pop_front();
        ++m_dropped;
    }
    const QString head = marker(m_dropped);
    m_text = head + m_text.mid(m_markerLength + cut);
    m_markerLength = head.size();
    return true;
}

void ReplyLog::clear() {
    m_text.clear();
    m_lengths.clear();
    m_markerLength = 0;
    m_dropped = 0;
}

QString ReplyLog::marker(qsizetype dropped) {
    return QStringLiteral("... %1 older lines dropped ...").arg(dropped) + kCrLf;
}

QStringList RemoveDuplicateEntries(const QStringList& entries) {
    QStringList kept = entries;
    kept.removeDuplicates(); // keeps the first copy, in order
    return kept;
}

ClientSession::ClientSession(PortPanel& panel, Notifier& notifier, QObject* parent)
    : QObject(parent), m_panel(panel), m_notifier(notifier), m_socket(this),
      m_port(TcpControl::defaultPort()) {
    m_checkPwd.setInterval(kCheckPwdInterval);
    m_checkPwd.setSingleShot(true);
    m_conn.setInterval(kConnInterval);
    m_autoCheck.setInterval(kAutoCheckRemoteInterval);
    m_sendGap.setInterval(kSendGap);
    m_sendGap.setSingleShot(true);
    connect(&m_checkPwd, &QTimer::timeout, this, &ClientSession::SendPassword);
    connect(&m_conn, &QTimer::timeout, this, &ClientSession::onConnWatch);
    connect(&m_autoCheck, &QTimer::timeout, this, &ClientSession::onAutoCheckTick);
    connect(&m_socket, &TcpControl::DataArrival, this, &ClientSession::onDataArrival);
    connect(&m_sendGap, &QTimer::timeout, this, &ClientSession::sendNext);
    connect(&m_socket, &TcpControl::BytesWritten, this, [this] {
        if (m_socket.bytesToWrite() == 0)
            m_sendGap.start(); // from the moment the request has left
    });
}

void ClientSession::load() {
    const QString caption = QStringLiteral("Local IP   :") + m_socket.LocalIP();
    updateProperty(m_frame1, caption, [this] { Q_EMIT Frame1Changed(m_frame1); });
    ShowIdle();
}

void ClientSession::unload() {
    m_checkPwd.stop();
    m_conn.stop();
    m_autoCheck.stop();
    dropWaiting();
    m_socket.Close();
}

void ClientSession::setTxtip(const QString& text) {
    updateProperty(m_ip, text, [this] { Q_EMIT TxtipChanged(m_ip); });
    // The address field's change rule.
    if (m_ip != m_lastAddress) {
        setConnectEnabled(true);
        setServerItemsEnabled(true);
    } else {
        setConnectEnabled(false);
    }
}

void ClientSession::setTxtPassword(const QString& text) {
    const QString cut = text.left(kMaxPasswordLength);
    updateProperty(m_password, cut, [this] { Q_EMIT txtPasswordChanged(m_password); });
}

void ClientSession::Connect() {
    leaveStation();
    updateProperty(m_lastAddress, m_ip, [this] { Q_EMIT lblIPaddressChanged(m_lastAddress); });
    // The previous connection's watch would take the new attempt, not yet connected, for
    // a lost connection and close it; the new connection's watch starts with its first
    // message.
    m_conn.stop();
    // A "Close" still waiting goes now: the old connection ends here.
    if (!m_outbox.empty() && m_outbox.back() == wire::kClose &&
        m_socket.State() == TcpControl::Connected)
        m_socket.SendData(wire::encode(wire::kClose));
    dropWaiting();
    const int error = m_socket.Connect(m_ip, m_port);
    if (error == TcpControl::kErrorAddressNotAvailable) {
        m_notifier.message(TcpControl::errorDescription(error),
                           QStringLiteral("Could not connect to server. Please enter a valid IP "
                                          "address !!"),
                           Notifier::Icon::Information);
        ShowIdle();
        return;
    }
    setStatus(QStringLiteral("Connecting...."), m_statusColor);
    m_checkPwd.start();
}

void ClientSession::SendPassword() {
    SendToServer(wire::passwordRequest(m_password));
    setStatus(kIdle, m_statusColor);
}

bool ClientSession::SendToServer(const QString& text) {
    if (viaBroker()) {
        if (!m_fleet->online() || !m_fleet->request(text)) {
            showStationState();
            return false;
        }
        return true;
    }
    if (m_socket.State() != TcpControl::Connected) {
        ShowIdle();
        return false;
    }
    if (text == wire::kStatusQuery &&
        std::find(m_outbox.cbegin(), m_outbox.cend(), text) != m_outbox.cend())
        return true; // its reply answers this one too
    if (qsizetype(m_outbox.size()) >= kMaxWaiting)
        m_outbox.pop_front();
    m_outbox.push_back(text);
    sendNext();
    return true;
}

void ClientSession::sendNext() {
    if (m_outbox.empty() || m_sendGap.isActive() || m_socket.bytesToWrite() > 0)
        return;
    if (m_socket.State() != TcpControl::Connected) {
        m_outbox.clear(); // the watch reports the lost connection
        return;
    }
    const QString text = m_outbox.front();
    m_outbox.pop_front();
    m_socket.SendData(wire::encode(text));
    if (m_socket.bytesToWrite() == 0)
        m_sendGap.start();
}

void ClientSession::dropWaiting() {
    m_outbox.clear();
    m_sendGap.stop();
}

void ClientSession::ShowIdle() {
    setConnected(false);
    setStatus(kIdle, statuscolours::kBlack);
}

void ClientSession::ShowConnected() {
    setConnected(true);
    setStatus(QStringLiteral("Connected !"), statuscolours::kDarkBlue);
}

void ClientSession::Disconnect() {
    clearLog();
    SendToServer(wire::kClose);
    leaveStation();
    setEntryEnabled(true);
    ShowIdle();
    setConnectEnabled(true);
    setTxtReply(wire::kDisconnectNotice);
    setServerItemsEnabled(true);
}

void ClientSession::CmdSendcommand() {
    SendToServer(wire::outputValue(m_panel.valueText()));
}

void ClientSession::Cmdresetserver() {
    SendToServer(wire::outputValue(QStringLiteral("0")));
}

void ClientSession::Cmdcheckserverport() {
    SendToServer(wire::kStatusQuery);
    m_panel.setRemoteHeading();
}

bool ClientSession::sendHotkeyDigit(int digit) {
    if (digit < 0 || digit > 8 || !remoteEnabled())
        return false;
    const int value = digit == 0 ? 0 : 1 << (digit - 1);
    SendToServer(wire::outputValue(QString::number(value)));
    return true;
}

void ClientSession::cmdShowIP() {
    const QString selected = selectedEntry();
    if (selected.isEmpty()) {
        m_notifier.message(QStringLiteral("Error"),
                           QStringLiteral("Please select a server to connect !."),
                           Notifier::Icon::Critical);
        return;
    }
    const QString address = wire::addressFromEntry(selected);
    if (address != m_ip || m_connectEnabled) {
        Disconnect();
        setTxtip(address);
        Connect();
        return;
    }
    m_notifier.message(QStringLiteral("Info"), QStringLiteral("You already connect to this pc !!"),
                       Notifier::Icon::Exclamation);
}

void ClientSession::setFleetRemote(StationRemote* remote) {
    if (m_fleet)
        disconnect(m_fleet, nullptr, this, nullptr);
    m_fleet = remote;
    if (!remote)
        return;
    connect(remote, &StationRemote::reply, this, &ClientSession::onFleetReply);
    connect(remote, &StationRemote::onlineChanged, this, [this] {
        if (viaBroker())
            showStationState();
    });
}

bool ClientSession::useStation(const QString& station) {
    if (!m_fleet || station.isEmpty())
        return false;
    // The TCP server goes as with Disconnect, its "Close" first; a login on its way
    // stays unsent.
    m_checkPwd.stop();
    m_conn.stop();
    dropWaiting();
    if (m_socket.State() == TcpControl::Connected)
        m_socket.SendData(wire::encode(wire::kClose));
    m_socket.Close();
    clearLog();
    m_fleet->select(station);
    const QString shown = station + QStringLiteral(" via MQTT");
    updateProperty(m_lastAddress, shown, [this] { Q_EMIT lblIPaddressChanged(m_lastAddress); });
    // An address typed in and Connect bring the TCP server back.
    setEntryEnabled(true);
    setConnectEnabled(true);
    setServerItemsEnabled(true);
    showStationState();
    return true;
}

QString ClientSession::fleetStation() const {
    return m_fleet ? m_fleet->station() : QString();
}

bool ClientSession::viaBroker() const {
    return m_fleet && !m_fleet->station().isEmpty();
}

void ClientSession::leaveStation() {
    if (!viaBroker())
        return;
    m_fleet->select(QString());
    setConnected(false); // until a server answers
}

void ClientSession::showStationState() {
    const QString station = m_fleet->station();
    if (m_fleet->online()) {
        setConnected(true);
        setStatus(QStringLiteral("Connected to %1 via MQTT").arg(station),
                  statuscolours::kDarkBlue);
    } else {
        setConnected(false);
        setStatus(QStringLiteral("%1 offline via MQTT").arg(station), statuscolours::kBlack);
    }
}

void ClientSession::onFleetReply(const QString& text) {
    if (!viaBroker())
        return;
    setTxtReply(text);
    appendLog(text);
    m_panel.setRemoteHeading();
}

void ClientSession::setChkAutoCheckRemote(bool on) {
    if (on == m_autoCheck.isActive())
        return;
    if (on)
        m_autoCheck.start();
    else
        m_autoCheck.stop();
    Q_EMIT chkAutoCheckRemoteChanged(on);
}

QString ClientSession::chkAutoCheckRemoteCaption() const {
    return m_autoCheck.isActive() ? QStringLiteral("Auto check remote port timer on")
                                  : QStringLiteral("Auto check remote port timer off");
}

void ClientSession::onAutoCheckTick() {
    if (viaBroker() || m_socket.State() == TcpControl::Connected)
        SendToServer(wire::kStatusQuery);
    else
        ShowIdle();
}

void ClientSession::onDataArrival() {
    const QString text = wire::decode(m_socket.GetData());
    if (text.isEmpty())
        return;
    setTxtReply(text);
    appendLog(text);
    m_panel.setRemoteHeading();
    setConnectEnabled(false);
    setEntryEnabled(false);
    setServerItemsEnabled(false);
    if (!m_conn.isActive())
        m_conn.start();
}

void ClientSession::onConnWatch() {
    if (m_socket.State() == TcpControl::Connected)
        return;
    dropWaiting();
    m_socket.Close();
    setEntryEnabled(true);
    ShowIdle();
    setConnectEnabled(true);
    setTxtReply(wire::kDisconnectNotice);
    appendLog(QStringLiteral("Disconnected !"));
    m_conn.stop();
    setServerItemsEnabled(true);
}

void ClientSession::setTxtReply(const QString& text) {
    if (updateProperty(m_reply, text, [this] { Q_EMIT TxtReplyChanged(m_reply); }))
        handleReply(); // reply handling runs on every change
}

void ClientSession::handleReply() {
    switch (wire::classifyReply(m_reply)) {
    case wire::Reply::Connected: {
        ShowConnected();
        const QString selected = selectedEntry();
        const QStringList people =
            RemoveDuplicateEntries(m_people + QStringList{wire::serverEntry(m_reply)});
        setPeople(people, people.indexOf(selected));
        break;
    }
    case wire::Reply::Disconnect: {
        // The entry equal to the notice's tail goes; the selection walks the list on
        // the way and rests on the last entry when none matched.
        const QString entry = wire::serverEntry(m_reply);
        for (int i = 0; i < m_people.size(); ++i) {
            if (m_people.at(i) == entry) {
                QStringList people = m_people;
                people.removeAt(i);
                setPeople(people, -1);
                return;
            }
        }
        setPeople(m_people, int(m_people.size()) - 1);
        break;
    }
    case wire::Reply::Status:
        if (const auto data = wire::remoteDataText(m_reply))
            setRemoteData(*data);
        setRemoteStatus(wire::remoteStatusText(m_reply));
        setRemoteBinary(ToBinaryText(m_remoteData));
        break;
    }
}

QString ClientSession::selectedEntry() const {
    return m_peopleIndex >= 0 && m_peopleIndex < m_people.size() ? m_people.at(m_peopleIndex)
                                                                 : QString();
}

void ClientSession::setLstPeopleIndex(int index) {
    setPeople(m_people, index);
}

void ClientSession::setPeople(const QStringList& people, int index) {
    if (index < -1 || index >= people.size())
        index = -1;
    updateProperty(m_people, people, [this] { Q_EMIT lstPeopleChanged(m_people); });
    updateProperty(m_peopleIndex, index, [this] { Q_EMIT lstPeopleIndexChanged(m_peopleIndex); });
}

void ClientSession::setRemoteData(const QString& text) {
    updateProperty(m_remoteData, text, [this] { Q_EMIT lblGetinput2Changed(m_remoteData); });
}

void ClientSession::setRemoteStatus(const QString& text) {
    updateProperty(m_remoteStatus, text,
                   [this] { Q_EMIT lblRemoteStatusPortChanged(m_remoteStatus); });
}

void ClientSession::setRemoteBinary(const QString& text) {
    // On a change the view copies itself into the picture, which shows whichever data
    // byte, local or remote, changed last.
    if (updateProperty(m_remoteBinary, text, [this] { Q_EMIT LblBinary2Changed(m_remoteBinary); }))
        m_panel.setPictureBits(m_remoteBinary);
}

void ClientSession::clearLog() {
    if (m_log.text().isEmpty())
        return;
    m_log.clear();
    Q_EMIT TxtReply2Changed(m_log.text());
}

void ClientSession::appendLog(const QString& line) {
    if (m_log.append(line))
        Q_EMIT TxtReply2Changed(m_log.text());
    else
        Q_EMIT TxtReply2Appended(line + kCrLf);
}

void ClientSession::setStatus(const QString& text, quint32 colour) {
    if (text == m_status && colour == m_statusColor)
        return;
    m_status = text;
    m_statusColor = colour;
    Q_EMIT LblstatusChanged();
}

quint32 ClientSession::ConnStatusColor() const {
    return m_connected ? statuscolours::kLampConnected : statuscolours::kLampIdle;
}

void ClientSession::setConnected(bool connected) {
    updateProperty(m_connected, connected, [this] { Q_EMIT connectedChanged(m_connected); });
}

void ClientSession::setConnectEnabled(bool enabled) {
    updateProperty(m_connectEnabled, enabled, [this] { Q_EMIT enabledChanged(); });
}

void ClientSession::setEntryEnabled(bool enabled) {
    updateProperty(m_entryEnabled, enabled, [this] { Q_EMIT enabledChanged(); });
}

void ClientSession::setServerItemsEnabled(bool enabled) {
    updateProperty(m_serverItemsEnabled, enabled, [this] { Q_EMIT enabledChanged(); });
}
