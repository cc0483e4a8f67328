/*
 * Carries one TCP connection, either dialled with Connect or accepted from a listening server,
 * held in m_socket. Every socket goes through adoptSocket, which parents it here and forwards its
 * reads, writes and state changes as this object's signals. Close ends the server and the socket
 * both and runs before every new Connect and Listen; accepting stops the server, so at most one
 * connection exists. State folds socket and server conditions into one code.
 */
#include "base/tcpcontrol.h"

#include <QHostInfo>
#include <QNetworkInterface>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>

namespace {
// Set by setDefaultPort; while nonzero it overrides the environment and the built-in port.
quint16 g_defaultPort = 0;

// Dotted decimal for IPv4 peers, also when they arrive on a dual-stack socket.
QString addressText(const QHostAddress& address) {
    bool ok = false;
    const QHostAddress v4(address.toIPv4Address(&ok));
    return ok ? v4.toString() : address.toString();
}
} // namespace

TcpControl::TcpControl(QObject* parent) : QObject(parent), m_server(new QTcpServer(this)) {
    m_server->setMaxPendingConnections(1);
    connect(m_server, &QTcpServer::newConnection, this, &TcpControl::ConnectionRequest);
}

TcpControl::~TcpControl() {
    Close();
}

// setDefaultPort's value first, then VELUMOR_TCP_PORT when it parses as a number below 65536, then
// 692; setDefaultPort(0) brings back the other two.
quint16 TcpControl::defaultPort() {
    if (g_defaultPort)
        return g_defaultPort;
    bool ok = false;
    const uint fromEnv = qEnvironmentVariable("VELUMOR_TCP_PORT").toUInt(&ok);
    // 0 lets a server take any free port (the test suite uses it).
    if (ok && fromEnv < 65536)
        return quint16(fromEnv);
    return 692;
}

void TcpControl::setDefaultPort(quint16 port) {
    g_defaultPort = port;
}

bool TcpControl::usableHost(const QString& host) {
    if (host.isEmpty())
        return false;
    QHostAddress address;
    if (address.setAddress(host))
        return true;
    // Digits and dots only is a mistyped address (10.0.0.300), not a host name.
    static const QRegularExpression numeric(QStringLiteral("^[0-9.]+$"));
    if (numeric.match(host).hasMatch())
        return false;
    // A host name: labels of letters, digits and hyphens.
    static const QRegularExpression name(QStringLiteral(
        "^[A-Za-z0-9]([A-Za-z0-9-]{0,62})(\\.[A-Za-z0-9]([A-Za-z0-9-]{0,62}))*\\.?$"));
    return host.size() <= 253 && name.match(host).hasMatch() && !host.contains(QLatin1String(".."));
}

QString TcpControl::errorDescription(int error) {
    if (error == kErrorAddressNotAvailable)
        return QStringLiteral("Address is not available");
    return QStringLiteral("Network error %1").arg(error);
}

void TcpControl::Close() {
    if (m_server->isListening())
        m_server->close();
    while (QTcpSocket* pending = m_server->nextPendingConnection())
        pending->deleteLater();
    if (m_socket) {
        QTcpSocket* socket = m_socket;
        m_socket = nullptr;
        // Its signals are cut first, so the socket's closing raises no DataArrival or stateChanged
        // here.
        socket->disconnect(this);
        socket->flush(); // a last message ("Close") still goes out
        socket->abort();
        socket->deleteLater();
    }
}

// The low-delay option is set now and again on connected, covering a socket adopted before its
// connection is up.
void TcpControl::adoptSocket(QTcpSocket* socket) {
    m_socket = socket;
    socket->setParent(this);
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1); // short messages go at once
    connect(socket, &QTcpSocket::readyRead, this,
            [this, socket] { Q_EMIT DataArrival(socket->bytesAvailable()); });
    connect(socket, &QTcpSocket::bytesWritten, this, &TcpControl::BytesWritten);
    connect(socket, &QTcpSocket::stateChanged, this, [this] { Q_EMIT stateChanged(State()); });
    connect(socket, &QTcpSocket::connected, this,
            [socket] { socket->setSocketOption(QAbstractSocket::LowDelayOption, 1); });
}

// Returns 0 at once for a usable host; whether the connection is made shows later through
// stateChanged and State. An unusable host returns kErrorAddressNotAvailable without making a
// socket.
int TcpControl::Connect(const QString& host, quint16 port) {
    Close();
    if (!usableHost(host))
        return kErrorAddressNotAvailable;
    auto* socket = new QTcpSocket(this);
    adoptSocket(socket);
    socket->connectToHost(host, port);
    return 0;
}

bool TcpControl::Listen(quint16 port, QString* error) {
    if (m_socket)
        Close();
    // Already listening: true without changing the port.
    if (m_server->isListening())
        return true;
    if (!m_server->listen(m_listenAddress, port)) {
        if (error) {
            if (m_server->serverError() == QAbstractSocket::SocketAccessError)
                *error =
                    QStringLiteral("Cannot listen on port TCP %1: permission denied (ports below "
                                   "1024 need a privilege; see --tcp-port)")
                        .arg(port);
            else
                *error = QStringLiteral("Cannot listen on port TCP %1: %2")
                             .arg(port)
                             .arg(m_server->errorString());
        }
        return false;
    }
    return true;
}

void TcpControl::Accept() {
    QTcpSocket* socket = m_server->nextPendingConnection();
    if (!socket)
        return;
    if (m_socket)
        Close();
    // Further queued connections are discarded; Listen must be called again to take another.
    m_server->close(); // one connection at a time: stop listening
    while (QTcpSocket* extra = m_server->nextPendingConnection())
        extra->deleteLater();
    adoptSocket(socket);
    // readyRead is connected only now, so bytes already buffered would go unannounced until more
    // arrive; the queued check skips the signal if the socket was replaced or emptied meanwhile.
    if (socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(
            this,
            [this, socket] {
                if (m_socket == socket && socket->bytesAvailable() > 0)
                    Q_EMIT DataArrival(socket->bytesAvailable());
            },
            Qt::QueuedConnection);
}

// Data is dropped unless the connection is up.
void TcpControl::SendData(const QByteArray& bytes) {
    if (m_socket && m_socket->state() == QAbstractSocket::ConnectedState)
        m_socket->write(bytes);
}

qint64 TcpControl::bytesToWrite() const {
    return m_socket ? m_socket->bytesToWrite() : 0;
}

QByteArray TcpControl::GetData() {
    return m_socket ? m_socket->readAll() : QByteArray();
}

// A socket back in the unconnected state counts as Error only when it recorded a socket error; a
// listening server with a connection waiting reports ConnectionPending.
int TcpControl::State() const {
    if (m_socket) {
        switch (m_socket->state()) {
        case QAbstractSocket::ConnectedState:
            return Connected;
        case QAbstractSocket::HostLookupState:
        case QAbstractSocket::ConnectingState:
            return Connecting;
        case QAbstractSocket::UnconnectedState:
            return m_socket->error() == QAbstractSocket::UnknownSocketError ? Closed : Error;
        default:
            return Closed;
        }
    }
    if (m_server->isListening())
        return m_server->hasPendingConnections() ? ConnectionPending : Listening;
    return Closed;
}

// With a live connection, the local address of that connection.
QString TcpControl::LocalIP() const {
    if (m_socket && m_socket->state() == QAbstractSocket::ConnectedState)
        return addressText(m_socket->localAddress());
    // This machine's first non-loopback IPv4 address, else loopback.
    for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback())
            return address.toString();
    }
    return QStringLiteral("127.0.0.1");
}

QString TcpControl::LocalHostName() const {
    return QHostInfo::localHostName();
}

// 0 while not listening; after Listen with port 0 it gives the port actually taken.
quint16 TcpControl::listeningPort() const {
    return m_server->serverPort();
}

QString TcpControl::peerAddress() const {
    return m_socket ? addressText(m_socket->peerAddress()) : QString();
}
