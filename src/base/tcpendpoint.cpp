#include "base/tcpendpoint.h"

#include <QHostInfo>
#include <QNetworkInterface>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>

namespace {
quint16 g_defaultPort = 0;

// Dotted decimal for IPv4 peers, also when they arrive on a dual-stack socket.
QString addressText(const QHostAddress& address) {
    bool ok = false;
    const QHostAddress v4(address.toIPv4Address(&ok));
    return ok ? v4.toString() : address.toString();
}
} // namespace

TcpEndpoint::TcpEndpoint(QObject* parent) : QObject(parent), m_server(new QTcpServer(this)) {
    m_server->setMaxPendingConnections(1);
    connect(m_server, &QTcpServer::newConnection, this, &TcpEndpoint::connectionRequested);
}

TcpEndpoint::~TcpEndpoint() {
    close();
}

quint16 TcpEndpoint::defaultPort() {
    if (g_defaultPort)
        return g_defaultPort;
    bool ok = false;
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
    if (m_server->isListening())
        m_server->close();
    while (QTcpSocket* pending = m_server->nextPendingConnection())
        pending->deleteLater();
    if (m_socket) {
        QTcpSocket* socket = m_socket;
        m_socket = nullptr;
        socket->disconnect(this);
        socket->flush(); // a last message ("Close") still goes out
        socket->abort();
        socket->deleteLater();
    }
}

void TcpEndpoint::adoptSocket(QTcpSocket* socket) {
    m_socket = socket;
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
    close();
    if (!usableHost(host))
        return ConnectError::AddressNotAvailable;
    auto* socket = new QTcpSocket(this);
    adoptSocket(socket);
    socket->connectToHost(host, port);
    return ConnectError::None;
}

bool TcpEndpoint::listen(quint16 port, QString* error) {
    if (m_socket)
        close();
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

void TcpEndpoint::accept() {
    QTcpSocket* socket = m_server->nextPendingConnection();
    if (!socket)
        return;
    if (m_socket)
        close();
    m_server->close(); // one connection at a time: stop listening
    while (QTcpSocket* extra = m_server->nextPendingConnection())
        extra->deleteLater();
    adoptSocket(socket);
    if (socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(
            this,
            [this, socket] {
                if (m_socket == socket && socket->bytesAvailable() > 0)
                    Q_EMIT dataArrived(socket->bytesAvailable());
            },
            Qt::QueuedConnection);
}

void TcpEndpoint::send(const QByteArray& bytes) {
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
            return m_socket->error() == QAbstractSocket::UnknownSocketError ? State::Closed
                                                                            : State::Error;
        default:
            return State::Closed;
        }
    }
    if (m_server->isListening())
        return m_server->hasPendingConnections() ? State::ConnectionPending : State::Listening;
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

quint16 TcpEndpoint::listeningPort() const {
    return m_server->serverPort();
}

QString TcpEndpoint::peerAddress() const {
    return m_socket ? addressText(m_socket->peerAddress()) : QString();
}
