#pragma once

// The window's UDP component: the target, the receive timeout and the one socket of the command
// exchange and the port change, over POSIX sockets (net/udpsocket.h). Every exchange closes the
// socket and sends from a new one; a socket that had a local port is kept, unread, until the new
// one has its own (core::UsedSockets), so a late answer to an earlier command never
// reaches a later exchange.
//
// send() resolves the host text (a name lookup runs off the caller's thread while its events go
// on), sends the datagram and starts the exchange's state (core::Exchange), which owns every
// rule of what counts as the answer. receive() is the window's driver of that state: it waits in
// a nested event loop, with a socket notifier for "readable" and a timer for "due", so window
// events are handled as they arrive while it costs no CPU. A handler that runs during the wait
// and closes or reopens the socket ends that wait with no answer; the replaced descriptor is
// never watched or read. Once the application has been told to quit, no event loop runs any
// more: a wait then finishes without events, still to its deadline. Without a QCoreApplication
// it waits with poll().

#include "core/exchange.h"
#include "core/usedsockets.h"
#include "core/udpendpoint.h"
#include "net/resolve.h"
#include "net/udpsocket.h"

#include <memory>

namespace net {

class UdpClient : public core::UdpEndpoint
{
public:
    explicit UdpClient(HostLookup lookup = systemLookup, SocketApi *api = &systemSocketApi());
    ~UdpClient() override;
    UdpClient(const UdpClient &) = delete;
    UdpClient &operator=(const UdpClient &) = delete;

    void setActive(bool active) override;
    bool active() const override { return m_socket != nullptr; }
    void setHost(const QString &host) override { m_host = host; }
    QString host() const override { return m_host; }
    void setPort(qint32 port) override { m_port = port; }
    qint32 port() const override { return m_port; }
    void setReceiveTimeout(qint32 ms) override { m_receiveTimeout = ms; }
    qint32 receiveTimeout() const override { return m_receiveTimeout; }
    qint32 bufferSize() const override { return m_bufferSize; }
    bool broadcastEnabled() const { return false; }

    void send(const QByteArray &payload) override;
    QByteArray receive(qint32 timeoutArg) override;
    SendStamps lastSend() const override;

    int socketDescriptor() const { return m_socket ? m_socket->descriptor() : -1; }

private:
    struct Wait;

    void open();
    void close();
    // Both return false when the wait was given up (the socket closed, a nested wait took over).
    bool waitInEventLoop(core::Exchange &exchange, int fd);
    static void waitWithPoll(core::Exchange &exchange, int fd);

    HostLookup m_lookup;
    PosixSockets m_sockets;
    core::UsedSockets m_used{1};
    std::unique_ptr<core::DatagramSocket> m_socket;
    // The exchange of the last send, until the socket closes. Shared with the receive that waits
    // for it, which a handler run during the wait may outlive it for.
    std::shared_ptr<core::Exchange> m_exchange;
    QString m_host = QStringLiteral("192.168.0.xxx");
    qint32 m_port = 8090;
    qint32 m_receiveTimeout = 0;
    qint32 m_bufferSize = core::kDefaultBufferSize;
    quint32 m_target = 0;      // resolved at the last send
    quint16 m_targetPort = 0;  // the port of the last send
    Wait *m_wait = nullptr;    // the receive that is waiting, if any
};

} // namespace net
