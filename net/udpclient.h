#pragma once

// The console's UDP client over POSIX sockets: one IPv4 datagram endpoint, opened on demand with
// broadcast off, closed by every exchange before it sends.
//
// Only the target counts. Once a datagram from another address reaches an endpoint, it gets a
// kernel filter on the source address of the target resolved at the send, so other senders'
// datagrams are dropped before they are queued (a flood costs this program nothing); those that
// got through before, or where no filter can be had, are read and dropped here in bounded
// portions, and the wait goes on to its deadline. The
// endpoint asks for the network's reports on its datagrams (IP_RECVERR): an ICMP report that our
// datagram to the target could not be delivered ends the wait at once as a receive failure
// (port unreachable 10054, host unreachable 10065, network unreachable 10051); reports about
// other destinations are ignored.
//
// A new endpoint never gets the local port of the one before it: the endpoint closed by an
// exchange stays open, unread, until the next endpoint has been given its own local port, and
// is closed before that endpoint's first datagram leaves. So a late answer to an earlier command
// can never reach a later exchange.
//
// Receiving waits in a nested event loop (socket notifier + deadline timer), so window events
// are handled as they arrive while it costs no CPU. A handler that runs during the wait and
// closes or reopens the endpoint ends that wait with no answer; the replaced descriptor is never
// watched or read. Once the application has been told to quit, no event loop runs any more: a
// wait then finishes without events, still to its deadline. Without a QCoreApplication it waits
// with poll().

#include "console/udpendpoint.h"
#include "net/resolve.h"

#include <QDeadlineTimer>

#include <optional>

#include <sys/socket.h>

struct sock_extended_err;

namespace net {

// The system calls the client makes, as a seam: tests replace single calls to produce faults
// the system cannot be made to produce (socket creation refused, a short send, an ICMP report
// of a kind loopback never gives).
class SocketApi
{
public:
    virtual ~SocketApi() = default;
    virtual int socket(int domain, int type, int protocol);
    virtual int setsockopt(int fd, int level, int name, const void *value, socklen_t length);
    virtual int bind(int fd, const sockaddr *address, socklen_t length);
    virtual ssize_t sendto(int fd, const void *data, size_t size, int flags,
                           const sockaddr *to, socklen_t toLength);
    virtual ssize_t recvmsg(int fd, msghdr *message, int flags);
    virtual int close(int fd);
};
SocketApi &systemSocketApi();

// Checks that an IPv4 datagram socket can be created (and closes it again); throws SocketError
// otherwise. With the system's calls a success is remembered for the rest of the process; a
// test's SocketApi is asked every time. The client's constructor calls it with its own api.
void startNetworkStack(SocketApi &api = systemSocketApi());

// The Windows Sockets number with which a report from the error queue ends the exchange, or
// std::nullopt when it does not concern it: only ICMP reports about a datagram to the target's
// address and port count. ECONNREFUSED (port unreachable) is 10054, as a receive on the
// console's original platform reports it.
std::optional<int> deliveryFailure(const sock_extended_err &report, quint32 originalAddress,
                                   quint16 originalPort, quint32 target, quint16 targetPort);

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

    void send(const QByteArray &payload) override;
    QByteArray receive(qint32 timeoutArg) override;

    // Handles what is queued on the endpoint right now, without waiting: the error queue first,
    // then the datagrams (other senders' are dropped). Returns the target's answer, or
    // std::nullopt when nothing (more) is there; it stops after a bounded number of dropped
    // datagrams, so a caller can look at its deadline. Throws ConsoleError as receive() does. For
    // callers that wait for many endpoints at once: poll socketDescriptor() for POLLIN.
    std::optional<QByteArray> readPending();

    int socketDescriptor() const { return m_fd; }  // -1 while closed
    quint32 targetAddress() const { return m_target; }  // resolved at the last send

private:
    struct Wait;
    enum class WaitResult { Answer, TimedOut, Abandoned };

    void open();
    void close();
    void prepareForSend(quint32 target);
    WaitResult waitForAnswer(const QDeadlineTimer &deadline, QByteArray *answer);
    WaitResult pollForAnswer(int fd, const QDeadlineTimer &deadline, QByteArray *answer);
    bool checkErrorQueue();
    std::optional<QByteArray> readDatagram(bool *more);

    HostLookup m_lookup;
    SocketApi *m_api = nullptr;
    int m_fd = -1;
    bool m_bound = false;  // m_fd has its local port (a send or an explicit bind gave it one)
    bool m_filtered = false;  // m_fd has the kernel filter on the target's address
    int m_retired = -1;    // the last endpoint that had a local port, closed but kept (unread)
    QString m_host = QStringLiteral("192.168.0.xxx");
    qint32 m_port = 8090;
    qint32 m_receiveTimeout = 0;
    qint32 m_bufferSize = console::kDefaultBufferSize;
    quint32 m_target = 0;      // resolved at the last send; only its datagrams are answers
    quint16 m_targetPort = 0;  // the port of the last send
    QByteArray m_buffer;       // of bufferSize(), for every read
    quint64 m_generation = 0;  // counts openings, so a wait sees its endpoint replaced
    Wait *m_wait = nullptr;    // the receive that is waiting, if any
};

} // namespace net
