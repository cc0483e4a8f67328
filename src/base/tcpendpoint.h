#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QPointer>

class QTcpServer;
class QTcpSocket;

// One TCP endpoint that either listens for, or makes, a single connection at a
// time: the socket operations the remote-control code relies on, nothing more.
class TcpEndpoint : public QObject {
    Q_OBJECT
public:
    enum class State { Closed, Listening, ConnectionPending, Connecting, Connected, Error };
    // Why an attempt could not even start.
    enum class ConnectError { None, AddressNotAvailable };

    explicit TcpEndpoint(QObject* parent = nullptr);
    ~TcpEndpoint() override;

    // Ends any connection or listening; harmless when closed.
    void close();
    // Starts an attempt and returns at once: AddressNotAvailable for a host text the
    // network layer cannot use; success shows later as State::Connected.
    ConnectError open(const QString& host, quint16 port);
    // Listens on every address (or the one set with setListenAddress). On failure
    // returns false with the reason in words.
    bool listen(quint16 port, QString* error = nullptr);
    // Takes the pending connection; listening stops.
    void accept();
    void send(const QByteArray& bytes);
    // Bytes handed to send that have not yet left for the network layer.
    qint64 bytesToWrite() const;
    // Every byte received and not yet read.
    QByteArray readAll();
    State state() const;

    QString localAddress() const;
    QString localHostName() const;
    quint16 listeningPort() const; // the bound port (useful with port 0)
    QString peerAddress() const;

    void setListenAddress(const QHostAddress& address) { m_listenAddress = address; }

    // 692, or VELUMOR_TCP_PORT / the --tcp-port option when set through setDefaultPort.
    static quint16 defaultPort();
    static void setDefaultPort(quint16 port);
    static bool usableHost(const QString& host);
    // The error's own description ("Address is not available").
    static QString errorDescription(ConnectError error);

Q_SIGNALS:
    void connectionRequested();
    void dataArrived(qint64 bytes);
    // Some sent bytes have left for the network layer (see bytesToWrite).
    void bytesWritten();
    void stateChanged(TcpEndpoint::State state);

private:
    void adoptSocket(QTcpSocket* socket);

    QTcpServer* m_server = nullptr;
    QPointer<QTcpSocket> m_socket;
    QHostAddress m_listenAddress = QHostAddress::Any;
};
