/*
 * Drives one TCP connection to a server window as a remote target. Requests queue in an outbox,
 * and sendNext sends the front one only when the socket holds no unwritten bytes and the send-gap
 * timer is idle. After the socket empties the gap starts, and its timeout calls sendNext again, so
 * each request reaches the server as a separate read. Arriving bytes are decoded, read by
 * readReply and emitted as replied. open, leave and drop empty the outbox and stop the gap before
 * they touch the socket.
 */
#include "remote/tcptarget.h"

#include "remote/wireprotocol.h"

#include <algorithm>

namespace {
// Only Connected and Connecting have their own value; every other socket state counts as offline.
RemoteTarget::Connection connectionOf(TcpEndpoint::State state) {
    switch (state) {
    case TcpEndpoint::State::Connected:
        return RemoteTarget::Connection::Online;
    case TcpEndpoint::State::Connecting:
        return RemoteTarget::Connection::Connecting;
    default:
        return RemoteTarget::Connection::Offline;
    }
}
} // namespace

TcpTarget::TcpTarget(QObject* parent) : RemoteTarget(parent), m_socket(this) {
    m_sendGap.setInterval(kSendGap);
    m_sendGap.setSingleShot(true);
    connect(&m_sendGap, &QTimer::timeout, this, &TcpTarget::sendNext);
    connect(&m_socket, &TcpEndpoint::dataArrived, this, &TcpTarget::onDataArrived);
    // When a send could not write everything at once, the gap starts here after the last byte has
    // left.
    connect(&m_socket, &TcpEndpoint::bytesWritten, this, [this] {
        if (m_socket.bytesToWrite() == 0)
            m_sendGap.start(); // from the moment the request has left
    });
    // Several socket states map to Offline, so comparing with the cached value keeps one offline
    // step from being signalled twice.
    connect(&m_socket, &TcpEndpoint::stateChanged, this, [this](TcpEndpoint::State state) {
        const Connection now = connectionOf(state);
        if (now == m_connection)
            return;
        m_connection = now;
        Q_EMIT connectionChanged(now);
    });
}

RemoteTarget::Connection TcpTarget::connection() const {
    return connectionOf(m_socket.state());
}

TcpEndpoint::ConnectError TcpTarget::open(const QString& host, quint16 port) {
    // dropWaiting would throw away a Close that close() queued at the back, so it is written now,
    // past the gap, while the old connection still stands.
    if (!m_outbox.empty() && m_outbox.back() == wire::kClose &&
        m_socket.state() == TcpEndpoint::State::Connected)
        m_socket.send(wire::encode(wire::kClose));
    dropWaiting();
    return m_socket.open(host, port);
}

bool TcpTarget::logIn(const QString& password) {
    return send(wire::passwordRequest(password));
}

bool TcpTarget::close() {
    return send(wire::kClose);
}

// Unlike close(), Close skips the outbox and the gap, and anything still queued is discarded.
void TcpTarget::leave() {
    dropWaiting();
    if (m_socket.state() == TcpEndpoint::State::Connected)
        m_socket.send(wire::encode(wire::kClose));
    m_socket.close();
}

void TcpTarget::drop() {
    dropWaiting();
    m_socket.close();
}

bool TcpTarget::setData(quint8 value) {
    return send(QString::number(value));
}

bool TcpTarget::requestStatus() {
    return send(wire::kStatusQuery);
}

// Returns false only when not connected; a queued request reports true even if it is later pushed
// out.
bool TcpTarget::send(const QString& text) {
    if (m_socket.state() != TcpEndpoint::State::Connected)
        return false;
    // With a status query already queued, a second one returns true and adds nothing, so two
    // presses give one query and one reply.
    if (text == wire::kStatusQuery &&
        std::find(m_outbox.cbegin(), m_outbox.cend(), text) != m_outbox.cend())
        return true; // its reply answers this one too
    // A full outbox of 32 loses its front, the oldest request; for example, the 33rd request
    // pushes out the first one still waiting.
    if (qsizetype(m_outbox.size()) >= kMaxWaiting)
        m_outbox.pop_front();
    m_outbox.push_back(text);
    sendNext();
    return true;
}

void TcpTarget::sendNext() {
    // Any of these means a request is in flight or the gap is running; the bytesWritten handler or
    // the gap timeout calls again.
    if (m_outbox.empty() || m_sendGap.isActive() || m_socket.bytesToWrite() > 0)
        return;
    if (m_socket.state() != TcpEndpoint::State::Connected) {
        m_outbox.clear(); // the session's watch reports the lost connection
        return;
    }
    const QString text = m_outbox.front();
    m_outbox.pop_front();
    m_socket.send(wire::encode(text));
    // When the socket took every byte at once, no later bytesWritten starts the gap, so it starts
    // here.
    if (m_socket.bytesToWrite() == 0)
        m_sendGap.start();
}

void TcpTarget::dropWaiting() {
    m_outbox.clear();
    m_sendGap.stop();
}

void TcpTarget::onDataArrived() {
    // Everything read so far is taken as one reply; an empty read emits nothing.
    const QString text = wire::decode(m_socket.readAll());
    if (text.isEmpty())
        return;
    Q_EMIT replied(readReply(text));
}

RemoteReply TcpTarget::readReply(const QString& text) {
    RemoteReply reply;
    reply.text = text;
    switch (wire::classifyReply(text)) {
    case wire::Reply::Connected:
        reply.kind = RemoteReply::Kind::Connected;
        reply.server = wire::serverEntry(text);
        break;
    case wire::Reply::Disconnect:
        reply.kind = RemoteReply::Kind::Disconnected;
        reply.server = wire::serverEntry(text);
        break;
    case wire::Reply::Status:
        reply.kind = RemoteReply::Kind::Status;
        reply.reading =
            RemoteReading::fromTexts(wire::remoteDataText(text), wire::remoteStatusText(text));
        break;
    }
    return reply;
}
