/*
 * Wraps one QTcpSocket, either created by open or handed over by adoptAccepted, and passes on its
 * data, write progress and state changes as the endpoint's own signals. close always drops the
 * current socket before another is adopted, so at most one connection is live and an old socket
 * stops signalling. The socket's many states are folded into four, and IPv4 addresses are printed
 * in dotted form. Static helpers pick the default port and check host text before any attempt
 * starts.
 */
#include "base/tcpendpoint.h"

#include <QHostInfo>
#include <QNetworkInterface>
#include <QRegularExpression>
#include <QTcpSocket>

#ifdef Q_OS_LINUX
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

namespace {
// Zero means unset, so setDefaultPort(0) clears the override and defaultPort falls back to the
// environment variable and then the built-in port.
quint16 g_defaultPort = 0;

// Dotted decimal for IPv4 peers, also when they arrive on a dual-stack socket.
QString addressText(const QHostAddress& address) {
    bool ok = false;
    const QHostAddress v4(address.toIPv4Address(&ok));
    return ok ? v4.toString() : address.toString();
}
} // namespace

TcpEndpoint::TcpEndpoint(QObject* parent) : QObject(parent) {}

TcpEndpoint::~TcpEndpoint() {
    close();
}

quint16 TcpEndpoint::defaultPort() {
    if (g_defaultPort)
        return g_defaultPort;
    bool ok = false;
    // An unset or non-numeric variable fails toUInt and leaves ok false.
    const uint fromEnv = qEnvironmentVariable("VELUMOR_TCP_PORT").toUInt(&ok);
    // 0 lets a server take any free port (the test suite uses it).
    if (ok && fromEnv < 65536)
        return quint16(fromEnv);
    return 692;
}

void TcpEndpoint::setDefaultPort(quint16 port) {
    g_defaultPort = port;
}

bool TcpEndpoint::usableHost(const QString& host) {
    if (host.isEmpty())
        return false;
    QHostAddress address;
    // Any text QHostAddress parses, IPv4 or IPv6, is accepted before the name rules below are
    // tried.
    if (address.setAddress(host))
        return true;
    // Digits and dots only is a mistyped address (10.0.0.300), not a host name.
    static const QRegularExpression numeric(QStringLiteral("^[0-9.]+$"));
    if (numeric.match(host).hasMatch())
        return false;
    // A host name: labels of letters, digits and hyphens.
    static const QRegularExpression name(QStringLiteral(
        "^[A-Za-z0-9]([A-Za-z0-9-]{0,62})(\\.[A-Za-z0-9]([A-Za-z0-9-]{0,62}))*\\.?$"));
    // Labels are up to 63 characters and the whole name up to 253, with an optional final dot;
    // "a..b" is refused because the pattern alone would not catch an empty label there.
    return host.size() <= 253 && name.match(host).hasMatch() && !host.contains(QLatin1String(".."));
}

QString TcpEndpoint::errorDescription(ConnectError error) {
    switch (error) {
    case ConnectError::AddressNotAvailable:
        return QStringLiteral("Address is not available");
    case ConnectError::None:
        break;
    }
    return QString();
}

void TcpEndpoint::close() {
    if (m_socket) {
        QTcpSocket* socket = m_socket;
        // The pointer is cleared and the socket's signals to this object are cut before abort, so
        // the state change abort causes never reaches this endpoint's listeners.
        m_socket = nullptr;
        socket->disconnect(this);
        socket->flush(); // a last message ("Close") still goes out
        socket->abort();
        // Deletion waits for the event loop because close can be reached from a handler of this
        // socket's own signals.
        socket->deleteLater();
    }
}

void TcpEndpoint::adoptSocket(QTcpSocket* socket) {
    m_socket = socket;
    // Reparented so a socket taken from a server is deleted with this endpoint.
    socket->setParent(this);
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1); // short messages go at once
    connect(socket, &QTcpSocket::readyRead, this,
            [this, socket] { Q_EMIT dataArrived(socket->bytesAvailable()); });
    connect(socket, &QTcpSocket::bytesWritten, this, &TcpEndpoint::bytesWritten);
    connect(socket, &QTcpSocket::stateChanged, this, [this] { Q_EMIT stateChanged(state()); });
    connect(socket, &QTcpSocket::connected, this,
            [socket] { socket->setSocketOption(QAbstractSocket::LowDelayOption, 1); });
}

TcpEndpoint::ConnectError TcpEndpoint::open(const QString& host, quint16 port) {
    // Any earlier connection is ended first, so a rejected host leaves the endpoint closed.
    close();
    if (!usableHost(host))
        return ConnectError::AddressNotAvailable;
    auto* socket = new QTcpSocket(this);
    // Signals are wired before connectToHost so no state change of the attempt is missed.
    adoptSocket(socket);
    socket->connectToHost(host, port);
    return ConnectError::None;
}

void TcpEndpoint::adoptAccepted(QTcpSocket* socket) {
    close();
    adoptSocket(socket);
    // An accepted socket may already hold data whose readyRead fired before these connections
    // existed; the queued check announces it once the caller has had a chance to connect to
    // dataArrived.
    if (socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(
            this,
            [this, socket] {
                // Skipped if the endpoint has since closed or adopted another socket, or the bytes
                // were already read.
                if (m_socket == socket && socket->bytesAvailable() > 0)
                    Q_EMIT dataArrived(socket->bytesAvailable());
            },
            Qt::QueuedConnection);
}

void TcpEndpoint::setKeepAlive(const KeepAlive& settings) {
    if (!m_socket)
        return;
    // Turning keepalive off still clears the flag; the per-connection timings below are written
    // only when it is on.
    m_socket->setSocketOption(QAbstractSocket::KeepAliveOption, settings.on ? 1 : 0);
#ifdef Q_OS_LINUX
    const int fd = int(m_socket->socketDescriptor());
    if (fd < 0 || !settings.on)
        return;
    // Each setsockopt result is ignored, so a value the kernel refuses leaves the old one in
    // place.
    const auto set = [fd](int option, int value) {
        ::setsockopt(fd, IPPROTO_TCP, option, &value, sizeof value);
    };
    set(TCP_KEEPIDLE, settings.idleS);
    set(TCP_KEEPINTVL, settings.intervalS);
    set(TCP_KEEPCNT, settings.count);
    set(TCP_USER_TIMEOUT, settings.userTimeoutMs);
#endif
}

TcpEndpoint::KeepAlive TcpEndpoint::keepAlive() const {
    KeepAlive settings;
    if (!m_socket)
        return settings;
    settings.on = m_socket->socketOption(QAbstractSocket::KeepAliveOption).toInt() != 0;
#ifdef Q_OS_LINUX
    const int fd = int(m_socket->socketDescriptor());
    if (fd < 0)
        return settings;
    const auto get = [fd](int option) {
        int value = 0;
        socklen_t size = sizeof value;
        // A failed getsockopt reads back as -1, which a real setting cannot be.
        return ::getsockopt(fd, IPPROTO_TCP, option, &value, &size) == 0 ? value : -1;
    };
    settings.idleS = get(TCP_KEEPIDLE);
    settings.intervalS = get(TCP_KEEPINTVL);
    settings.count = get(TCP_KEEPCNT);
    settings.userTimeoutMs = get(TCP_USER_TIMEOUT);
#endif
    return settings;
}

void TcpEndpoint::send(const QByteArray& bytes) {
    // Data given while connecting or closed is dropped, not queued.
    if (m_socket && m_socket->state() == QAbstractSocket::ConnectedState)
        m_socket->write(bytes);
}

qint64 TcpEndpoint::bytesToWrite() const {
    return m_socket ? m_socket->bytesToWrite() : 0;
}

QByteArray TcpEndpoint::readAll() {
    return m_socket ? m_socket->readAll() : QByteArray();
}

TcpEndpoint::State TcpEndpoint::state() const {
    if (m_socket) {
        switch (m_socket->state()) {
        case QAbstractSocket::ConnectedState:
            return State::Connected;
        case QAbstractSocket::HostLookupState:
        case QAbstractSocket::ConnectingState:
            return State::Connecting;
        case QAbstractSocket::UnconnectedState:
            // With no recorded error an unconnected socket counts as a plain close; a refused
            // connection or failed lookup reports Error.
            return m_socket->error() == QAbstractSocket::UnknownSocketError ? State::Closed
                                                                            : State::Error;
        // Bound, listening and closing sockets count as Closed.
        default:
            return State::Closed;
        }
    }
    return State::Closed;
}

QString TcpEndpoint::localAddress() const {
    if (m_socket && m_socket->state() == QAbstractSocket::ConnectedState)
        return addressText(m_socket->localAddress());
    // This machine's first non-loopback IPv4 address, else loopback.
    for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback())
            return address.toString();
    }
    return QStringLiteral("127.0.0.1");
}

QString TcpEndpoint::localHostName() const {
    return QHostInfo::localHostName();
}

QString TcpEndpoint::peerAddress() const {
    // Empty text when there is no socket.
    return m_socket ? addressText(m_socket->peerAddress()) : QString();
}

QHostAddress TcpEndpoint::peerHost() const {
    return m_socket ? m_socket->peerAddress() : QHostAddress();
}
