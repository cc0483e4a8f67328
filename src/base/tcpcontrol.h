#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QPointer>

class QTcpServer;
class QTcpSocket;

// One TCP endpoint that either listens for, or makes, a single connection at a
// time: the socket operations the remote-control code relies on, nothing more.
class TcpControl : public QObject {
    Q_OBJECT
public:
    // State() values; only Connected (7) means connected.
    enum SocketState {
        Closed = 0,
        Listening = 2,
        ConnectionPending = 3,
        Connecting = 6,
        Connected = 7,
        Error = 9
    };
    static constexpr int kErrorAddressNotAvailable = 10049;

    explicit TcpControl(QObject* parent = nullptr);
    ~TcpControl() override;

    // Ends any connection or listening; harmless when closed.
    void Close();
    // Starts an attempt and returns at once. Returns 0, or kErrorAddressNotAvailable
    // for a host text the network layer cannot use; success shows later as State() 7.
    int Connect(const QString& host, quint16 port);
    // Listens on every address (or the one set with setListenAddress). On failure
    // returns false with the reason in words.
    bool Listen(quint16 port, QString* error = nullptr);
    // Takes the pending connection; listening stops.
    void Accept();
    void SendData(const QByteArray& bytes);
    // Bytes handed to SendData that have not yet left for the network layer.
    qint64 bytesToWrite() const;
    // Every byte received and not yet read.
    QByteArray GetData();
    int State() const;

    QString LocalIP() const;
    QString LocalHostName() const;
    quint16 listeningPort() const; // the bound port (useful with port 0)
    QString peerAddress() const;

    void setListenAddress(const QHostAddress& address) { m_listenAddress = address; }

    // 692, or VELUMOR_TCP_PORT / the --tcp-port option when set through setDefaultPort.
    static quint16 defaultPort();
    static void setDefaultPort(quint16 port);
    static bool usableHost(const QString& host);
    // The error's own description, e.g. for kErrorAddressNotAvailable.
    static QString errorDescription(int error);

Q_SIGNALS:
    void ConnectionRequest();
    void DataArrival(qint64 bytes);
    // Some sent bytes have left for the network layer (see bytesToWrite).
    void BytesWritten();
    void stateChanged(int state);

private:
    void adoptSocket(QTcpSocket* socket);

    QTcpServer* m_server = nullptr;
    QPointer<QTcpSocket> m_socket;
    QHostAddress m_listenAddress = QHostAddress::Any;
};
