#pragma once

#include "base/tcpendpoint.h"
#include "remote/remotetarget.h"

#include <QTimer>
#include <deque>

// A server window over TCP as a remote target: the wire protocol's requests and
// replies. The server takes the text of one read as one message, so requests leave one
// at a time: each waits until the one before has left the socket and kSendGap has
// passed. Lives on the thread of its owner (the GUI thread), like its socket and timer.
class TcpTarget : public RemoteTarget {
    Q_OBJECT
public:
    static constexpr int kSendGap = 20;
    static constexpr int kMaxWaiting = 32; // requests waiting beyond that drop the oldest

    explicit TcpTarget(QObject* parent = nullptr);

    TcpEndpoint& socket() { return m_socket; }
    QTimer& sendGap() { return m_sendGap; }
    qsizetype requestsWaiting() const { return qsizetype(m_outbox.size()); }

    // A new connection attempt. A "Close" still waiting goes now (the old connection
    // ends here); other waiting requests are dropped.
    TcpEndpoint::ConnectError open(const QString& host, quint16 port);
    // The login request with the password.
    bool logIn(const QString& password);
    // "Close", behind the requests still waiting.
    bool close();
    // Leaves at once: "Close" now when connected, then the socket closes.
    void leave();
    // The connection is over: nothing waits, the socket closes.
    void drop();

    Connection connection() const override;
    bool setData(quint8 value) override;
    // A status query already waiting is not queued twice: its reply answers both.
    bool requestStatus() override;

    // A server's message as the client reads it.
    static RemoteReply readReply(const QString& text);

private:
    bool send(const QString& text);
    void sendNext();
    void dropWaiting();
    void onDataArrived();

    TcpEndpoint m_socket;
    QTimer m_sendGap;
    std::deque<QString> m_outbox;
    Connection m_connection = Connection::Offline;
};
