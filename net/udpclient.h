#pragma once

// The console's UDP client over POSIX sockets: one IPv4 datagram endpoint, opened on demand with
// broadcast off, never bound explicitly, closed by every exchange before it sends. Receiving
// waits in a nested event loop (socket notifier + deadline timer), so window events are handled
// as they arrive while it costs no CPU; only datagrams from the address resolved at the last
// send count (from any port), others are read, dropped, and the wait goes on to its deadline.
//
// A handler that runs during the wait and closes or reopens the endpoint ends that wait with no
// answer; the replaced descriptor is never watched or read. The window keeps its handlers off
// the endpoint while an exchange runs, so this is only a guard. Once the application has been
// told to quit, no event loop runs any more: a wait then finishes without events, still to its
// deadline. Without a QCoreApplication it waits with poll().

#include "console/udpendpoint.h"
#include "net/resolve.h"

#include <QDeadlineTimer>

#include <sys/socket.h>

namespace net {

// The system calls the client makes, as a seam: tests replace single calls to produce faults
// the system cannot be made to produce (socket creation refused, a short send).
class SocketApi
{
public:
    virtual ~SocketApi() = default;
    virtual int socket(int domain, int type, int protocol);
    virtual int setsockopt(int fd, int level, int name, const void *value, socklen_t length);
    virtual ssize_t sendto(int fd, const void *data, size_t size, int flags,
                           const sockaddr *to, socklen_t toLength);
    virtual ssize_t recvmsg(int fd, msghdr *message, int flags);
    virtual int shutdown(int fd, int how);
    virtual int close(int fd);
};
SocketApi &systemSocketApi();

// Checks that an IPv4 datagram socket can be created (and closes it again); throws SocketError
// otherwise. With the system's calls a success is remembered for the rest of the process; a
// test's SocketApi is asked every time. The client's constructor calls it with its own api.
void startNetworkStack(SocketApi &api = systemSocketApi());

class UdpClient : public console::UdpEndpoint
{
public:
    explicit UdpClient(HostLookup lookup = systemLookup, SocketApi *api = &systemSocketApi());
    ~UdpClient() override;
    UdpClient(const UdpClient &) = delete;
    UdpClient &operator=(const UdpClient &) = delete;

    void setActive(bool active) override;
    bool active() const override { return m_fd >= 0; }
    void setHost(const QString &host) override { m_host = host; }
    QString host() const override { return m_host; }
    void setPort(qint32 port) override { m_port = port; }
    qint32 port() const override { return m_port; }
    void setReceiveTimeout(qint32 ms) override { m_receiveTimeout = ms; }
    qint32 receiveTimeout() const override { return m_receiveTimeout; }
    qint32 bufferSize() const override { return m_bufferSize; }
    bool broadcastEnabled() const { return false; }

    // Refuses a port outside 0..65535 like the exchange does (never its low 16 bits), then
    // resolves host() and opens the endpoint.
    void send(const QByteArray &payload) override;
    QByteArray receive(qint32 timeoutArg) override;

    int socketDescriptor() const { return m_fd; }  // -1 while closed

private:
    struct Wait;
    enum class WaitResult { Ready, TimedOut, Abandoned };

    void open();
    void close();
    WaitResult waitReadable(const QDeadlineTimer &deadline);
    bool readAnswer(QByteArray *answer);

    HostLookup m_lookup;
    SocketApi *m_api = nullptr;
    int m_fd = -1;
    QString m_host = QStringLiteral("192.168.0.xxx");
    qint32 m_port = 8090;
    qint32 m_receiveTimeout = 0;
    qint32 m_bufferSize = 8192;
    quint32 m_target = 0;  // resolved at the last send; only its datagrams are answers
    quint64 m_generation = 0;  // counts openings, so a wait sees its endpoint replaced
    Wait *m_wait = nullptr;    // the receive that is waiting, if any
};

} // namespace net
