#include "udpclient.h"

#include "console/command.h"
#include "console/errors.h"
#include "net/socketerror.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cerrno>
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

ssize_t SocketApi::sendto(int fd, const void *data, size_t size, int flags, const sockaddr *to,
                          socklen_t toLength)
{
    return ::sendto(fd, data, size, flags, to, toLength);
}

ssize_t SocketApi::recvmsg(int fd, msghdr *message, int flags)
{
    return ::recvmsg(fd, message, flags);
}

int SocketApi::shutdown(int fd, int how) { return ::shutdown(fd, how); }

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

// One readiness check of fd; waits up to timeoutMs (-1: without limit). A failing check counts
// as "not ready".
bool pollReadable(int fd, const QDeadlineTimer &deadline)
{
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int timeout =
            deadline.isForever() ? -1 : int(qMin<qint64>(deadline.remainingTime(), INT_MAX));
        const int n = ::poll(&p, 1, timeout);
        if (n < 0 && errno == EINTR)
            continue;
        return n > 0 && (p.revents & (POLLIN | POLLERR | POLLHUP));
    }
}

bool pollReadableNow(int fd) { return pollReadable(fd, QDeadlineTimer(0)); }

bool haveEventLoop()
{
    return QCoreApplication::instance() && QAbstractEventDispatcher::instance();
}

} // namespace

// The state of a receive that waits in its nested event loop. close() reaches it through
// m_wait: it drops the notifier before the descriptor goes away and ends the loop.
struct UdpClient::Wait
{
    QEventLoop *loop = nullptr;
    std::unique_ptr<QSocketNotifier> notifier;
    bool ready = false;
    bool timedOut = false;
    bool abandoned = false;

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

UdpClient::~UdpClient() { close(); }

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
    const int fd = m_api->socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        throw console::ConsoleError(QStringLiteral("Socket kann nicht zugewiesen werden."));
    m_fd = fd;
    ++m_generation;
    const int broadcast = broadcastEnabled() ? 1 : 0;
    if (m_api->setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &broadcast, sizeof broadcast) != 0)
        throw SocketError(winsockErrorFromErrno(errno));  // the endpoint stays open
}

void UdpClient::close()
{
    if (m_fd < 0)
        return;
    if (m_wait)
        m_wait->abandon();
    const int fd = m_fd;
    m_fd = -1;
    m_api->shutdown(fd, SHUT_WR);  // ENOTCONN on an unconnected socket; nothing to report
    m_api->close(fd);
}

void UdpClient::send(const QByteArray &payload)
{
    const QString host = m_host;
    const qint32 port = m_port;
    console::checkPortRange(port);
    // Resolved before the endpoint is opened: a failed lookup leaves it closed.
    const quint32 target = resolveTarget(host, m_lookup);
    open();
    m_target = target;

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(quint16(port));
    to.sin_addr.s_addr = htonl(target);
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

    // Datagrams from other senders are read and dropped; the wait goes on to the same deadline.
    for (;;) {
        if (waitReadable(deadline) != WaitResult::Ready)
            return QByteArray();
        QByteArray answer;
        if (readAnswer(&answer))
            return answer;
    }
}

UdpClient::WaitResult UdpClient::waitReadable(const QDeadlineTimer &deadline)
{
    const int fd = m_fd;
    const quint64 generation = m_generation;
    const auto replaced = [&] { return m_fd != fd || m_generation != generation; };

    if (!haveEventLoop())
        return pollReadable(fd, deadline) ? WaitResult::Ready : WaitResult::TimedOut;

    if (deadline.hasExpired()) {
        // A timeout of 0: one check, then the window's pending events once.
        const bool ready = pollReadableNow(fd);
        QCoreApplication::processEvents();
        if (replaced())
            return WaitResult::Abandoned;
        return ready ? WaitResult::Ready : WaitResult::TimedOut;
    }
    if (pollReadableNow(fd))
        return WaitResult::Ready;

    QEventLoop loop;
    Wait wait;
    wait.loop = &loop;
    wait.notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(wait.notifier.get(), &QSocketNotifier::activated, &loop, [&wait] {
        wait.notifier->setEnabled(false);
        wait.ready = true;
        wait.loop->quit();
    });
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &loop, [&wait] {
        wait.timedOut = true;
        wait.loop->quit();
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

    if (wait.abandoned || replaced())
        return WaitResult::Abandoned;
    if (wait.ready)
        return WaitResult::Ready;
    if (wait.timedOut)
        return WaitResult::TimedOut;
    // The loop ended for neither: the application is quitting, and no event loop runs any more.
    // Finish the wait without events, so the outcome still follows the deadline.
    return pollReadable(fd, deadline) ? WaitResult::Ready : WaitResult::TimedOut;
}

// Reads one datagram. Returns true with the answer when it came from the target's address;
// false when it was someone else's (dropped) or nothing was there after all.
bool UdpClient::readAnswer(QByteArray *answer)
{
    QByteArray buffer(m_bufferSize, Qt::Uninitialized);
    sockaddr_in from{};
    iovec part{buffer.data(), size_t(buffer.size())};
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &part;
    message.msg_iovlen = 1;

    const ssize_t got = m_api->recvmsg(m_fd, &message, MSG_DONTWAIT);
    if (got < 0) {
        const int err = errno;
        if (err == EAGAIN || err == EINTR)
            return false;
        throw SocketError(winsockErrorFromErrno(err));
    }
    const bool fromTarget = message.msg_namelen >= sizeof from && from.sin_family == AF_INET
        && ntohl(from.sin_addr.s_addr) == m_target;
    if (!fromTarget)
        return false;
    if (message.msg_flags & MSG_TRUNC)
        throw SocketError(kMessageTooLong);
    if (got == 0)
        throw console::ConsoleError(QStringLiteral("UDP Empfangsfehler = 0."));
    buffer.truncate(qsizetype(got));
    *answer = buffer;
    return true;
}

} // namespace net
