#pragma once

#include <QHostAddress>
#include <QObject>
#include <memory>

class QTcpServer;
class TcpEndpoint;

// A listening TCP socket that hands each connection out as its own TcpEndpoint, so a
// server can hold several at once and decide which to keep. Lives on its owner's thread.
class TcpListener : public QObject {
    Q_OBJECT
public:
    explicit TcpListener(QObject* parent = nullptr);
    ~TcpListener() override;

    void setListenAddress(const QHostAddress& address) { m_listenAddress = address; }
    // Listens on the listen address (every address unless set). On failure returns false
    // with the reason in words.
    bool listen(quint16 port, QString* error = nullptr);
    // Stops listening; connections not yet taken are closed.
    void close();
    bool isListening() const;
    quint16 listeningPort() const; // the bound port (useful with port 0)
    // The next waiting connection (null: none), already connected.
    std::unique_ptr<TcpEndpoint> take();

Q_SIGNALS:
    void connectionRequested();

private:
    QTcpServer* m_server;
    QHostAddress m_listenAddress = QHostAddress::Any;
};
