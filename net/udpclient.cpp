#include "udpclient.h"

#include "console/errors.h"
#include "net/socketerror.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <linux/filter.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <exception>
#include <iterator>
#include <memory>

namespace net {

int SocketApi::socket(int domain, int type, int protocol)
{
    return ::socket(domain, type, protocol);
}

int SocketApi::setsockopt(int fd, int level, int name, const void *value, socklen_t length)
{
    return ::setsockopt(fd, level, name, value, length);
}

int SocketApi::bind(int fd, const sockaddr *address, socklen_t length)
{
    return ::bind(fd, address, length);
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

namespace {

constexpr int kMessageTooLong = 10040;
constexpr int kConnectionReset = 10054;
// Datagrams from other addresses read and dropped in one go before the caller looks at its
// deadline and the window's events again.
constexpr int kDropsPerRead = 64;
constexpr int kReportsPerRead = 16;
constexpr int kFirstLookMs = 1;

bool haveEventLoop()
{
    return QCoreApplication::instance() && QAbstractEventDispatcher::instance();
}

sockaddr_in ipv4Address(quint32 address, quint16 port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(address);
    return sa;
}

// Lets the kernel drop every datagram whose IPv4 source is not the target before it is queued.
// Best effort: where the filter cannot be attached, readDatagram() still drops them. Attaching
// one costs more than a whole exchange on loopback (the kernel compiles it), so an endpoint gets
// it when the first stranger's datagram shows up: from then on a flood costs this program
// nothing, and before it at most what was queued.
void attachSourceFilter(SocketApi &api, int fd, quint32 target)
{
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, quint32(SKF_NET_OFF + 12)),  // IPv4 source
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, target, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFFu),                // keep the whole datagram
        BPF_STMT(BPF_RET | BPF_K, 0),                          // drop it
    };
    const sock_fprog program{static_cast<unsigned short>(std::size(code)), code};
    api.setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program);
}

} // namespace

std::optional<int> deliveryFailure(const sock_extended_err &report, quint32 originalAddress,
                                   quint16 originalPort, quint32 target, quint16 targetPort)
{
    if (report.ee_origin != SO_EE_ORIGIN_ICMP || report.ee_errno == 0)
        return std::nullopt;
    if (originalAddress != target || originalPort != targetPort)
        return std::nullopt;
    if (report.ee_errno == ECONNREFUSED)
        return kConnectionReset;
    return winsockErrorFromErrno(int(report.ee_errno));
}

// The state of a receive that waits in its nested event loop. close() reaches it through
// m_wait: it drops the notifier before the descriptor goes away and ends the loop.
struct UdpClient::Wait
{
    QEventLoop *loop = nullptr;
    std::unique_ptr<QSocketNotifier> notifier;
    QByteArray answer;
    bool answered = false;
    bool timedOut = false;
    bool abandoned = false;
    std::exception_ptr failure;

    void abandon()
    {
        notifier.reset();
        abandoned = true;
        loop->quit();
    }
};

UdpClient::UdpClient(HostLookup lookup, SocketApi *api)
    : m_lookup(std::move(lookup)), m_api(api ? api : &systemSocketApi())
{
    startNetworkStack(*m_api);
}

UdpClient::~UdpClient()
{
    close();
    if (m_retired >= 0)
        m_api->close(m_retired);
}

void UdpClient::setActive(bool active)
{
    if (active)
        open();
    else
        close();
}

void UdpClient::open()
{
    if (m_fd >= 0)
        return;
    const int fd = m_api->socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw console::ConsoleError(QStringLiteral("Socket kann nicht zugewiesen werden."));
    m_fd = fd;
    m_bound = false;
    m_filtered = false;
    ++m_generation;
    const int broadcast = broadcastEnabled() ? 1 : 0;
    if (m_api->setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &broadcast, sizeof broadcast) != 0)
        throw SocketError(winsockErrorFromErrno(errno));  // the endpoint stays open
    // Where the network's reports cannot be had, an undeliverable datagram ends as no answer.
    const int reports = 1;
    m_api->setsockopt(fd, IPPROTO_IP, IP_RECVERR, &reports, sizeof reports);
}

void UdpClient::close()
{
    if (m_fd < 0)
        return;
    if (m_wait)
        m_wait->abandon();
    const int fd = m_fd;
    m_fd = -1;
    // No shutdown(SHUT_WR) first: on an endpoint that was never connected it only fails with
    // ENOTCONN, and it costs a tenth of a loopback exchange.
    if (!m_bound) {
        m_api->close(fd);
        return;
    }
    // Its local port stays taken until the next endpoint has one of its own.
    if (m_retired >= 0)
        m_api->close(m_retired);
    m_retired = fd;
    m_bound = false;
}

void UdpClient::prepareForSend(quint32 target)
{
    open();
    if (m_filtered && target != m_target)
        attachSourceFilter(*m_api, m_fd, target);
    if (!m_bound) {
        const sockaddr_in any = ipv4Address(INADDR_ANY, 0);
        if (m_api->bind(m_fd, reinterpret_cast<const sockaddr *>(&any), sizeof any) != 0)
            throw SocketError(winsockErrorFromErrno(errno));
        m_bound = true;
    }
    if (m_retired >= 0) {
        m_api->close(m_retired);
        m_retired = -1;
    }
}

void UdpClient::send(const QByteArray &payload)
{
    const QString host = m_host;
    const auto port = quint16(m_port);
    // Resolved before the endpoint is opened: a failed lookup leaves it closed.
    const quint32 target = resolveTarget(host, m_lookup);
    prepareForSend(target);
    m_target = target;
    m_targetPort = port;

    const sockaddr_in to = ipv4Address(target, port);
    const ssize_t sent =
        m_api->sendto(m_fd, payload.constData(), size_t(payload.size()), 0,
                      reinterpret_cast<const sockaddr *>(&to), sizeof to);
    if (sent < 0) {
        const int err = errno;
        if (err == EMSGSIZE)
            throw console::ConsoleError(QStringLiteral("Package-Größe zu hoch"));
        throw SocketError(winsockErrorFromErrno(err));
    }
    if (sent != payload.size())
        throw console::ConsoleError(QStringLiteral("Es wurden nicht alle Bytes gesendet."));
}

QByteArray UdpClient::receive(qint32 timeoutArg)
{
    open();
    const qint32 timeout =
        timeoutArg == console::kUseReceiveTimeout ? m_receiveTimeout : timeoutArg;
    const QDeadlineTimer deadline = timeout == console::kWaitForever
        ? QDeadlineTimer(QDeadlineTimer::Forever)
        : QDeadlineTimer(timeout > 0 ? timeout : 0, Qt::PreciseTimer);

    QByteArray answer;
    if (!haveEventLoop())
        return pollForAnswer(m_fd, deadline, &answer) == WaitResult::Answer ? answer
                                                                            : QByteArray();
    // On a local network the answer is often there within a millisecond. A first look that
    // short, without the event loop, keeps a quick exchange as cheap as the bare system calls,
    // and no operator notices the window's events waiting that long. For a timeout of 0 it is
    // the one check, followed by the window's pending events once.
    const QDeadlineTimer firstLook = qMin(deadline, QDeadlineTimer(kFirstLookMs, Qt::PreciseTimer));
    if (pollForAnswer(m_fd, firstLook, &answer) == WaitResult::Answer)
        return answer;
    if (deadline.hasExpired()) {
        QCoreApplication::processEvents();
        return QByteArray();
    }
    return waitForAnswer(deadline, &answer) == WaitResult::Answer ? answer : QByteArray();
}

UdpClient::WaitResult UdpClient::waitForAnswer(const QDeadlineTimer &deadline,
                                               QByteArray *answer)
{
    const int fd = m_fd;
    const quint64 generation = m_generation;

    QEventLoop loop;
    Wait wait;
    wait.loop = &loop;
    wait.notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    // Whatever is queued is handled where the notifier reports it, so a flood of datagrams that
    // got past the kernel filter is read in bounded portions between the window's events, and
    // the deadline is looked at after each.
    QObject::connect(wait.notifier.get(), &QSocketNotifier::activated, &loop, [&] {
        try {
            if (std::optional<QByteArray> got = readPending()) {
                wait.answer = *got;
                wait.answered = true;
            }
        } catch (...) {
            wait.failure = std::current_exception();
        }
        if (wait.answered || wait.failure || deadline.hasExpired()) {
            wait.notifier->setEnabled(false);
            wait.timedOut = !wait.answered && !wait.failure;
            loop.quit();
        }
    });
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        wait.timedOut = true;
        loop.quit();
    });
    if (!deadline.isForever()) {
        const qint64 ns = deadline.remainingTimeNSecs();
        timer.start(int(qMin<qint64>((ns + 999999) / 1000000, INT_MAX)));
    }

    // A receive nested in this one (a handler that runs during the wait) ends this wait first:
    // two notifiers must never watch the same descriptor.
    Wait *outer = m_wait;
    if (outer)
        outer->abandon();
    m_wait = &wait;
    loop.exec();
    m_wait = outer;
    wait.notifier.reset();

    if (wait.abandoned || m_fd != fd || m_generation != generation)
        return WaitResult::Abandoned;
    if (wait.failure)
        std::rethrow_exception(wait.failure);
    if (wait.answered) {
        *answer = wait.answer;
        return WaitResult::Answer;
    }
    if (wait.timedOut)
        return WaitResult::TimedOut;
    // The loop ended for neither: the application is quitting, and no event loop runs any more.
    // Finish the wait without events, so the outcome still follows the deadline.
    return pollForAnswer(fd, deadline, answer);
}

// The wait without an event loop: poll() to the deadline (an expired one: one check), reading
// whatever comes.
UdpClient::WaitResult UdpClient::pollForAnswer(int fd, const QDeadlineTimer &deadline,
                                               QByteArray *answer)
{
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int timeout =
            deadline.isForever() ? -1 : int(qMin<qint64>(deadline.remainingTime(), INT_MAX));
        const int n = ::poll(&p, 1, timeout);
        if (n < 0 && errno == EINTR)
            continue;
        if (n > 0) {
            if (std::optional<QByteArray> got = readPending()) {
                *answer = *got;
                return WaitResult::Answer;
            }
        }
        // A failing check counts as no datagram ready.
        if (n <= 0 || deadline.hasExpired())
            return WaitResult::TimedOut;
    }
}

std::optional<QByteArray> UdpClient::readPending()
{
    if (m_fd < 0)
        return std::nullopt;
    for (int i = 0; i < kDropsPerRead; ++i) {
        bool more = false;
        if (std::optional<QByteArray> answer = readDatagram(&more))
            return answer;
        if (!more)
            break;
    }
    return std::nullopt;
}

// The network's reports on our datagrams. Throws the delivery failure when one is about our
// datagram to the target; others are read and forgotten. Returns whether there was any.
bool UdpClient::checkErrorQueue()
{
    bool any = false;
    for (int i = 0; i < kReportsPerRead; ++i) {
        sockaddr_in original{};
        char payload[64];
        iovec part{payload, sizeof payload};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(sock_extended_err) + sizeof(sockaddr_in))];
        msghdr message{};
        message.msg_name = &original;
        message.msg_namelen = sizeof original;
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        if (m_api->recvmsg(m_fd, &message, MSG_ERRQUEUE | MSG_DONTWAIT) < 0)
            return any;  // nothing (more) queued
        any = true;
        for (cmsghdr *c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_RECVERR)
                continue;
            sock_extended_err report{};
            std::memcpy(&report, CMSG_DATA(c), sizeof report);
            const std::optional<int> failure =
                deliveryFailure(report, ntohl(original.sin_addr.s_addr),
                                ntohs(original.sin_port), m_target, m_targetPort);
            if (failure)
                throw SocketError(*failure);
        }
    }
    return any;
}

// Reads one datagram. Returns the answer when it came from the target's address. Otherwise
// std::nullopt, with *more set when something was read (a stranger's datagram, a report) and
// more may be queued.
std::optional<QByteArray> UdpClient::readDatagram(bool *more)
{
    if (m_buffer.size() != m_bufferSize)
        m_buffer = QByteArray(m_bufferSize, Qt::Uninitialized);
    sockaddr_in from{};
    iovec part{m_buffer.data(), size_t(m_buffer.size())};
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &part;
    message.msg_iovlen = 1;

    const ssize_t got = m_api->recvmsg(m_fd, &message, MSG_DONTWAIT);
    if (got < 0) {
        const int err = errno;
        if (err == EAGAIN || err == EWOULDBLOCK)
            return std::nullopt;
        if (err == EINTR) {
            *more = true;
            return std::nullopt;
        }
        // With IP_RECVERR a report of the network shows up here once as an error; what it is
        // about is in the error queue. Without a report it is a failure of the read.
        if (checkErrorQueue()) {
            *more = true;
            return std::nullopt;
        }
        throw SocketError(winsockErrorFromErrno(err));
    }
    const bool fromTarget = message.msg_namelen >= sizeof from && from.sin_family == AF_INET
        && ntohl(from.sin_addr.s_addr) == m_target;
    if (!fromTarget) {
        if (!m_filtered) {
            attachSourceFilter(*m_api, m_fd, m_target);
            m_filtered = true;
        }
        *more = true;
        return std::nullopt;
    }
    if (message.msg_flags & MSG_TRUNC)
        throw SocketError(kMessageTooLong);
    if (got == 0)
        throw console::ConsoleError(QStringLiteral("UDP Empfangsfehler = 0."));
    return QByteArray(m_buffer.constData(), qsizetype(got));
}

} // namespace net
