#include "net/udpsocket.h"

#include "core/clock.h"
#include "core/errors.h"
#include "net/socketerror.h"

#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <linux/filter.h>
#include <netinet/in.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <iterator>
#include <vector>

namespace net {

int SocketApi::socket(int domain, int type, int protocol)
{
    return ::socket(domain, type, protocol);
}

int SocketApi::setsockopt(int fd, int level, int name, const void *value, socklen_t length)
{
    return ::setsockopt(fd, level, name, value, length);
}

ssize_t SocketApi::sendto(int fd, const void *data, size_t size, int flags, const sockaddr *to,
                          socklen_t toLength)
{
    return ::sendto(fd, data, size, flags, to, toLength);
}

ssize_t SocketApi::recvmsg(int fd, msghdr *message, int flags)
{
    return ::recvmsg(fd, message, flags);
}

int SocketApi::close(int fd) { return ::close(fd); }

SocketApi &systemSocketApi()
{
    static SocketApi api;
    return api;
}

void startNetworkStack(SocketApi &api)
{
    static std::atomic<bool> systemStarted{false};
    const bool system = &api == &systemSocketApi();
    if (system && systemStarted.load())
        return;
    errno = 0;
    const int fd = api.socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        throw SocketError(winsockErrorFromErrno(errno != 0 ? errno : EAFNOSUPPORT));
    api.close(fd);
    if (system)
        systemStarted.store(true);
}

std::optional<int> reportNumber(const sock_extended_err &report)
{
    if (report.ee_origin != SO_EE_ORIGIN_ICMP || report.ee_errno == 0)
        return std::nullopt;
    if (report.ee_errno == ECONNREFUSED)
        return 10054;
    return winsockErrorFromErrno(int(report.ee_errno));
}

namespace {

constexpr int kMessageTooLong = 10040;

sockaddr_in ipv4Address(quint32 address, quint16 port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(address);
    return sa;
}

// The errors a read reports for a report of the network (with IP_RECVERR each report also sets
// the socket's error). When the report itself is no longer queued (read already, or dropped
// because the queue was full), the error concerns nobody: it is no failure of the read.
bool isReportError(int err)
{
    switch (err) {
    case ECONNREFUSED:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case EHOSTDOWN:
    case ENETDOWN:
    case ENONET:
    case EPROTO:
    case ENOPROTOOPT:
    case EMSGSIZE:
    case EOPNOTSUPP:
        return true;
    default:
        return false;
    }
}

// A message header for one read: the peer's address, one buffer, room for control messages.
msghdr messageFor(sockaddr_in *address, iovec *part, char *control, size_t controlSize)
{
    msghdr message{};
    message.msg_name = address;
    message.msg_namelen = sizeof *address;
    message.msg_iov = part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = controlSize;
    return message;
}

// The arrival time the system stamped a message with, 0 when it gave none.
qint64 arrivalOf(msghdr &message)
{
    for (cmsghdr *c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS
            && c->cmsg_len >= CMSG_LEN(sizeof(timespec))) {
            timespec t{};
            std::memcpy(&t, CMSG_DATA(c), sizeof t);
            return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
        }
    }
    return 0;
}

} // namespace

PosixSocket::~PosixSocket()
{
    // No shutdown(SHUT_WR) first: on a socket that was never connected it only fails with
    // ENOTCONN, and it costs a tenth of a loopback exchange.
    m_api.close(m_fd);
}

qint64 PosixSocket::sendTo(quint32 address, quint16 port, const QByteArray &payload)
{
    // The filter follows the destination: the answer to this datagram must get through.
    if (m_source && *m_source != address)
        keepOnlySource(address);
    const sockaddr_in to = ipv4Address(address, port);
    // Read before the send, not after: on loopback the send can wake the peer on this CPU, which
    // then runs first and answers before sendto() returns here; a departure read afterwards
    // would come after the answer's arrival, and the round trip would be 0.
    const qint64 departure = core::realtimeNs();
    const ssize_t sent = m_api.sendto(m_fd, payload.constData(), size_t(payload.size()), 0,
                                      reinterpret_cast<const sockaddr *>(&to), sizeof to);
    if (sent < 0) {
        const int err = errno;
        // The system gives an unbound socket its local port before it looks at anything else
        // of the send; only when no port is free does the send fail with EAGAIN (on a blocking
        // socket, nothing else makes it). Reported as a bind reports it.
        if (!m_bound && (err == EAGAIN || err == EWOULDBLOCK))
            throw SocketError(winsockErrorFromErrno(EADDRINUSE));
        m_bound = true;
        if (err == EMSGSIZE)
            throw core::ConsoleError(QStringLiteral("Package-Größe zu hoch"));
        throw SocketError(winsockErrorFromErrno(err));
    }
    m_bound = true;  // a send gives an unbound socket its local port
    if (sent != payload.size())
        throw core::ConsoleError(QStringLiteral("Es wurden nicht alle Bytes gesendet."));
    return departure;
}

core::Incoming PosixSocket::read(qint32 bufferSize)
{
    using core::Incoming;
    // One buffer for all sockets of a thread (a batch has thousands of sockets, each read
    // about once); the answer is copied out of it at its own length.
    thread_local std::vector<char> buffer(1);
    const auto size = size_t(std::max<qint32>(bufferSize, 0));
    if (buffer.size() < size)
        buffer.resize(size);
    sockaddr_in from{};
    iovec part{buffer.data(), size};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    msghdr message = messageFor(&from, &part, control, sizeof control);

    const ssize_t got = m_api.recvmsg(m_fd, &message, MSG_DONTWAIT);
    if (got >= 0) {
        Incoming incoming;
        incoming.kind = Incoming::Kind::Datagram;
        if (message.msg_namelen >= sizeof from && from.sin_family == AF_INET) {
            incoming.address = ntohl(from.sin_addr.s_addr);
            incoming.port = ntohs(from.sin_port);
        }
        incoming.arrivalNs = arrivalOf(message);
        incoming.payload = QByteArray(buffer.data(), qsizetype(got));
        if (message.msg_flags & MSG_TRUNC) {
            incoming.truncated = true;
            incoming.error = std::make_exception_ptr(SocketError(kMessageTooLong));
        }
        return incoming;
    }
    const int err = errno;
    if (err == EINTR)
        return Incoming::of(Incoming::Kind::Skipped);
    // A report of the network makes the socket readable too (and the read fail once with its
    // error): what it is about is in the error queue.
    Incoming report = readErrorQueue();
    if (report.kind != Incoming::Kind::Nothing)
        return report;
    if (err == EAGAIN || err == EWOULDBLOCK)
        return {};
    if (isReportError(err))
        return Incoming::of(Incoming::Kind::Skipped);
    Incoming failure = Incoming::of(Incoming::Kind::Failure);
    failure.error = std::make_exception_ptr(SocketError(winsockErrorFromErrno(err)));
    return failure;
}

core::Incoming PosixSocket::readErrorQueue()
{
    using core::Incoming;
    sockaddr_in original{};
    char payload[64];
    iovec part{payload, sizeof payload};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(sock_extended_err) + sizeof(sockaddr_in))
                                  + CMSG_SPACE(sizeof(timespec))];
    msghdr message = messageFor(&original, &part, control, sizeof control);
    if (m_api.recvmsg(m_fd, &message, MSG_ERRQUEUE | MSG_DONTWAIT) < 0)
        return {};  // nothing queued
    for (cmsghdr *c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_RECVERR)
            continue;
        sock_extended_err report{};
        std::memcpy(&report, CMSG_DATA(c), sizeof report);
        if (const std::optional<int> number = reportNumber(report)) {
            Incoming incoming = Incoming::of(Incoming::Kind::Report);
            incoming.address = ntohl(original.sin_addr.s_addr);
            incoming.port = ntohs(original.sin_port);
            incoming.portUnreachable = report.ee_errno == ECONNREFUSED;
            // Who sent the report follows it (SO_EE_OFFENDER).
            if (c->cmsg_len >= CMSG_LEN(sizeof report + sizeof(sockaddr_in))) {
                sockaddr_in offender{};
                std::memcpy(&offender, CMSG_DATA(c) + sizeof report, sizeof offender);
                if (offender.sin_family == AF_INET)
                    incoming.offender = ntohl(offender.sin_addr.s_addr);
            }
            incoming.arrivalNs = arrivalOf(message);
            incoming.error = std::make_exception_ptr(SocketError(*number));
            return incoming;
        }
    }
    return Incoming::of(Incoming::Kind::Skipped);
}

// Lets the kernel drop every datagram whose IPv4 source is not address before it is queued.
// Best effort: where the filter cannot be attached, the exchange still drops them. Attaching one
// costs more than a whole exchange on loopback (the kernel compiles it), so the exchange asks for
// it when the first stranger's datagram shows up.
void PosixSocket::keepOnlySource(quint32 address)
{
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, quint32(SKF_NET_OFF + 12)),  // IPv4 source
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, address, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFFu),  // keep the whole datagram
        BPF_STMT(BPF_RET | BPF_K, 0),            // drop it
    };
    const sock_fprog program{static_cast<unsigned short>(std::size(code)), code};
    m_api.setsockopt(m_fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program);
    m_source = address;
}

PosixSockets::~PosixSockets()
{
    if (m_stampsOn >= 0)
        ::close(m_stampsOn);
}

std::unique_ptr<core::DatagramSocket> PosixSockets::open()
{
    const int on = 1;
    if (!m_stampsTried) {
        // Not through the seam: it moves no datagram, and where it cannot be had, each socket
        // only costs more.
        m_stampsTried = true;
        m_stampsOn = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (m_stampsOn >= 0)
            ::setsockopt(m_stampsOn, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    }
    const int fd = m_api.socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        const int err = errno;
        const bool shortage = err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM;
        throw core::ConsoleError(QStringLiteral("Socket kann nicht zugewiesen werden."),
                                    shortage);
    }
    auto socket = std::make_unique<PosixSocket>(m_api, fd);
    // Where the network's reports cannot be had, an undeliverable datagram ends as no answer;
    // where arrival times cannot be had, a datagram counts as arrived when it is read.
    m_api.setsockopt(fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on);
    m_api.setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    return socket;
}

} // namespace net
