#pragma once

// The console's UDP sockets over POSIX: IPv4 datagram sockets that move datagrams and nothing
// else (core/datagram.h). A socket asks for the network's reports on its datagrams
// (IP_RECVERR) and for the system's arrival time of each datagram (SO_TIMESTAMPNS), so that the
// exchange can judge an answer by when it came, not by when it was read. Nothing else is set up:
// broadcast is off by the system's default, and the first send binds the socket: an answered
// exchange costs six system calls besides the driver's wait (socket, the two options, sendto,
// recvmsg, close). It maps the system's errors onto the console's failures (socket error
// numbers and texts).

#include "core/datagram.h"

#include <QByteArray>

#include <optional>

#include <sys/socket.h>

struct sock_extended_err;

namespace net {

// The system calls the sockets make, as a seam: tests replace single calls to produce faults
// the system cannot be made to produce (socket creation refused, a short send, an ICMP report
// of a kind loopback never gives).
class SocketApi
{
public:
    virtual ~SocketApi() = default;
    virtual int socket(int domain, int type, int protocol);
    virtual int setsockopt(int fd, int level, int name, const void *value, socklen_t length);
    virtual ssize_t sendto(int fd, const void *data, size_t size, int flags,
                           const sockaddr *to, socklen_t toLength);
    virtual ssize_t recvmsg(int fd, msghdr *message, int flags);
    virtual int close(int fd);
};
SocketApi &systemSocketApi();

// Checks that an IPv4 datagram socket can be created (and closes it again); throws SocketError
// otherwise. With the system's calls a success is remembered for the rest of the process; a
// test's SocketApi is asked every time.
void startNetworkStack(SocketApi &api = systemSocketApi());

// The Windows Sockets number of a report from the error queue, or std::nullopt when it is no
// report of the network about a datagram (only ICMP reports count). Port unreachable
// (ECONNREFUSED) is 10054, as a receive on the console's original platform reports it.
std::optional<int> reportNumber(const sock_extended_err &report);

class PosixSocket : public core::DatagramSocket
{
public:
    PosixSocket(SocketApi &api, int fd) : m_api(api), m_fd(fd) {}
    ~PosixSocket() override;
    PosixSocket(const PosixSocket &) = delete;
    PosixSocket &operator=(const PosixSocket &) = delete;

    int descriptor() const override { return m_fd; }
    bool bound() const override { return m_bound; }
    qint64 sendTo(quint32 address, quint16 port, const QByteArray &payload) override;
    core::Incoming read(qint32 bufferSize) override;
    void keepOnlySource(quint32 address) override;

private:
    core::Incoming readErrorQueue();

    SocketApi &m_api;
    int m_fd;
    bool m_bound = false;
    std::optional<quint32> m_source;  // the kernel filter's address, once attached
};

// The sockets of one endpoint or driver. While any of its sockets has been opened, it keeps one
// more open that only asks for arrival times: the system switches its time stamping of received
// datagrams on when the first socket asks for it and off when the last one closes, and that
// switch costs more than a whole exchange on loopback (about 4.5 us a socket here, against
// 0.3 us while another socket keeps it on).
class PosixSockets : public core::SocketFactory
{
public:
    explicit PosixSockets(SocketApi &api = systemSocketApi()) : m_api(api) {}
    ~PosixSockets() override;
    PosixSockets(const PosixSockets &) = delete;
    PosixSockets &operator=(const PosixSockets &) = delete;

    std::unique_ptr<core::DatagramSocket> open() override;
    SocketApi &api() const { return m_api; }

private:
    SocketApi &m_api;
    int m_stampsOn = -1;  // the socket that keeps time stamping on
    bool m_stampsTried = false;
};

} // namespace net
