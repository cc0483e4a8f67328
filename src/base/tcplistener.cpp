/*
 * Wraps a QTcpServer on the chosen address and turns each waiting connection into a separately
 * owned TcpEndpoint through take; newConnection is passed on as connectionRequested, and take
 * collects the connection.
 */
#include "base/tcplistener.h"

#include "base/tcpendpoint.h"

#include <QTcpServer>
#include <QTcpSocket>

TcpListener::TcpListener(QObject* parent) : QObject(parent), m_server(new QTcpServer(this)) {
    // Connections are taken at once and judged by the server; the kernel's queue is
    // only for the moments between.
    m_server->setMaxPendingConnections(64);
    connect(m_server, &QTcpServer::newConnection, this, &TcpListener::connectionRequested);
}

TcpListener::~TcpListener() {
    close();
}

bool TcpListener::listen(quint16 port, QString* error) {
    // Already listening reports success without rebinding, even when another port is asked for.
    if (m_server->isListening())
        return true;
    if (m_server->listen(m_listenAddress, port))
        return true;
    if (error) {
        // A refused permission gets a hint about privileged ports; other failures carry the
        // server's own error text.
        if (m_server->serverError() == QAbstractSocket::SocketAccessError)
            *error = QStringLiteral("Cannot listen on port TCP %1: permission denied (ports below "
                                    "1024 need a privilege; see --tcp-port)")
                         .arg(port);
        else
            *error = QStringLiteral("Cannot listen on port TCP %1: %2")
                         .arg(port)
                         .arg(m_server->errorString());
    }
    return false;
}

void TcpListener::close() {
    if (m_server->isListening())
        m_server->close();
    // Connections accepted but never taken are aborted here rather than left with the server.
    while (QTcpSocket* pending = m_server->nextPendingConnection()) {
        pending->abort();
        pending->deleteLater();
    }
}

bool TcpListener::isListening() const {
    return m_server->isListening();
}

quint16 TcpListener::listeningPort() const {
    return m_server->serverPort();
}

std::unique_ptr<TcpEndpoint> TcpListener::take() {
    QTcpSocket* socket = m_server->nextPendingConnection();
    if (!socket)
        return nullptr;
    // The endpoint has no Qt parent; the returned pointer owns it, and adoptAccepted moves the
    // socket under it.
    auto endpoint = std::make_unique<TcpEndpoint>();
    endpoint->adoptAccepted(socket);
    return endpoint;
}
