#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QPointer>

class QTcpSocket;

// One TCP connection, made (open) or taken from a TcpListener (adoptAccepted): the
// socket operations the remote-control code relies on, nothing more.
class TcpEndpoint : public QObject {
    Q_OBJECT
public:
    enum class State { Closed, Connecting, Connected, Error };
    // Why an attempt could not even start.
    enum class ConnectError { None, AddressNotAvailable };

    explicit TcpEndpoint(QObject* parent = nullptr);
    ~TcpEndpoint() override;

    // Ends the connection; harmless when closed.
    void close();
    // Starts an attempt and returns at once: AddressNotAvailable for a host text the
    // network layer cannot use; success shows later as State::Connected.
    ConnectError open(const QString& host, quint16 port);
    // Takes a connection a TcpListener accepted.
    void adoptAccepted(QTcpSocket* socket);
    void send(const QByteArray& bytes);
    // Bytes handed to send that have not yet left for the network layer.
    qint64 bytesToWrite() const;
    // Every byte received and not yet read.
    QByteArray readAll();
    State state() const;

    QString localAddress() const;
    QString localHostName() const;
    QString peerAddress() const;
    QHostAddress peerHost() const;

    // TCP keepalive on the connection, so that a peer that vanishes without a word (its
    // machine off, its cable out) is noticed: probes after idleS seconds of silence,
    // every intervalS, given up after count unanswered; sent data unacknowledged for
    // userTimeoutMs also ends it. Linux; elsewhere only the system's keepalive.
    struct KeepAlive {
        bool on = false;
        int idleS = 0;
        int intervalS = 0;
        int count = 0;
        int userTimeoutMs = 0;
        bool operator==(const KeepAlive& o) const {
            return on == o.on && idleS == o.idleS && intervalS == o.intervalS && count == o.count &&
                   userTimeoutMs == o.userTimeoutMs;
        }
    };
    void setKeepAlive(const KeepAlive& settings);
    // What the connection's socket has now (read back from the system).
    KeepAlive keepAlive() const;

    // 692, or VELUMOR_TCP_PORT / the --tcp-port option when set through setDefaultPort.
    static quint16 defaultPort();
    static void setDefaultPort(quint16 port);
    static bool usableHost(const QString& host);
    // The error's own description ("Address is not available").
    static QString errorDescription(ConnectError error);

Q_SIGNALS:
    void dataArrived(qint64 bytes);
    // Some sent bytes have left for the network layer (see bytesToWrite).
    void bytesWritten();
    void stateChanged(TcpEndpoint::State state);

private:
    void adoptSocket(QTcpSocket* socket);

    QPointer<QTcpSocket> m_socket;
};
