#pragma once

// A server window's connection on loopback: simulated port, settings, port panel and a
// listening ServerSession with short timers. Never the real port 692.

#include "app/panellocalport.h"
#include "app/portpanel.h"
#include "fixture.h"
#include "remote/passwordhash.h"
#include "remote/serversession.h"

#include <QTcpSocket>

struct ServerFixture : Fixture {
    std::unique_ptr<PortPanel> panel;
    std::unique_ptr<PanelLocalPort> local;
    std::unique_ptr<ServerSession> session;

    explicit ServerFixture(const QHostAddress& address = QHostAddress::LocalHost,
                           quint16 port = 0) {
        passwordhash::setIterationsForTesting(1000);
        panel =
            std::make_unique<PortPanel>(PortPanel::Role::Server, *this->port, *settings, notifier);
        panel->selectPort();
        local = std::make_unique<PanelLocalPort>(*panel);
        session = std::make_unique<ServerSession>(*local, *settings);
        session->tcp().setListenAddress(address);
        session->setPort(port);
        session->watch().setInterval(20);
        session->start();
    }
    quint16 tcpPort() const { return session->tcp().listeningPort(); }
    quint8 data() { return port->readRegister(0x378); }
    void setPassword(const QString& plain) { storeServerPassword(*settings, plain); }
    void setLoginDeadline(qint64 ms) {
        Admission::Limits limits = session->admissionLimits();
        limits.loginDeadlineMs = ms;
        session->setAdmissionLimits(limits);
    }
};

// A bare socket standing in for a client.
struct RawClient {
    QTcpSocket socket;
    // from: the loopback address to connect from (127.0.0.x tells peers apart).
    bool connectTo(quint16 port, const QString& host = QStringLiteral("127.0.0.1"),
                   const QString& from = QString()) {
        if (!from.isEmpty() && !socket.bind(QHostAddress(from)))
            return false;
        socket.connectToHost(host, port);
        return socket.waitForConnected(5000);
    }
    void send(const QString& text) {
        socket.write(text.toLatin1());
        socket.flush();
    }
};
