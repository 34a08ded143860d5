#include "tests/support/loopbackpeer.h"

#include "tests/support/localport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

PeerAnswer PeerAnswer::echo() { return {}; }

PeerAnswer PeerAnswer::silence()
{
    PeerAnswer a;
    a.kind = Kind::Silence;
    return a;
}

// An empty payload still goes out as a datagram of length 0, whereas silence() sends nothing.
PeerAnswer PeerAnswer::zeroBytes() { return fixed(QByteArray()); }

PeerAnswer PeerAnswer::fixed(const QByteArray &bytes)
{
    PeerAnswer a;
    a.kind = Kind::Bytes;
    a.bytes = bytes;
    return a;
}

PeerAnswer PeerAnswer::filled(int size, char fill) { return fixed(QByteArray(size, fill)); }

// Works on a copy, so modifiers chain: echo().late(50).fromOtherPort() echoes after 50 ms from the
// second port.
PeerAnswer PeerAnswer::late(int ms) const
{
    PeerAnswer a = *this;
    a.delayMs = ms;
    return a;
}

PeerAnswer PeerAnswer::fromOtherPort() const
{
    PeerAnswer a = *this;
    a.from = From::OtherPort;
    return a;
}

PeerAnswer PeerAnswer::fromOtherAddress() const
{
    PeerAnswer a = *this;
    a.from = From::OtherAddress;
    return a;
}

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string &what)
{
    throw std::runtime_error("LoopbackPeer: " + what + ": " + std::strerror(errno));
}

int boundSocket(quint32 address, quint16 *port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        fail("socket");
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(address);
    // Port 0 lets the kernel pick a free port; localPort() reads it back below.
    sa.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
        // close() may overwrite errno, which fail() reads for its message.
        const int err = errno;
        ::close(fd);
        errno = err;
        fail("bind " + QStringLiteral("%1.%2.%3.%4")
                           .arg(address >> 24)
                           .arg((address >> 16) & 0xFF)
                           .arg((address >> 8) & 0xFF)
                           .arg(address & 0xFF)
                           .toStdString());
    }
    *port = localPort(fd);
    return fd;
}

QString dotted(quint32 a)
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg(a >> 24)
        .arg((a >> 16) & 0xFF)
        .arg((a >> 8) & 0xFF)
        .arg(a & 0xFF);
}

struct Scheduled
{
    Clock::time_point due;
    QByteArray bytes;
    PeerAnswer::From from;
    sockaddr_in to;
};

} // namespace

struct LoopbackPeer::Private
{
    quint32 address = 0;
    quint32 other = 0;
    quint16 port = 0;
    quint16 otherPortNumber = 0;
    quint16 otherAddressPort = 0;
    int fd = -1;           // the peer's own socket
    int otherPortFd = -1;  // same address, another port
    int otherAddressFd = -1;
    int wake[2] = {-1, -1};

    // Guards the fields from answer to stop; the descriptors and ports above are set before the
    // thread starts and need no lock.
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    PeerAnswer answer;
    QList<ReceivedDatagram> received;
    int receivedCount = 0;
    int answersSent = 0;
    bool recording = true;
    bool stop = false;

    std::vector<Scheduled> scheduled;  // only the thread touches it
    std::thread thread;

    void run();
    void sendAnswer(const Scheduled &s);
};

// Takes the mutex itself, so callers must not hold it. The socket chosen here decides the source
// address and port the receiver sees.
void LoopbackPeer::Private::sendAnswer(const Scheduled &s)
{
    const int from = s.from == PeerAnswer::From::OtherPort      ? otherPortFd
                     : s.from == PeerAnswer::From::OtherAddress ? otherAddressFd
                                                                : fd;
    ::sendto(from, s.bytes.constData(), size_t(s.bytes.size()), 0,
             reinterpret_cast<const sockaddr *>(&s.to), sizeof s.to);
    std::lock_guard lock(mutex);
    ++answersSent;
    changed.notify_all();
}

void LoopbackPeer::Private::run()
{
    // Larger than the 65507 bytes a UDP datagram can carry over IPv4, so none is cut short.
    std::vector<char> buffer(65536);
    for (;;) {
        int timeout = -1;
        const auto now = Clock::now();
        for (const Scheduled &s : scheduled) {
            // The cast drops fractions, so 1 ms is added to avoid waking early: 2.4 ms left gives
            // 2 + 1 = 3. An answer overdue by 5 ms gives -4, which becomes 0, so poll() returns at
            // once. The smallest value wins; with nothing scheduled, -1 waits without limit.
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(s.due - now).count() + 1;
            const int ms = left < 0 ? 0 : int(left);
            timeout = timeout < 0 ? ms : std::min(timeout, ms);
        }
        // Only the peer's own socket is read; the other two just send. The pipe lets the
        // destructor end an unlimited wait.
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
        const int n = ::poll(fds, 2, timeout);
        if (n < 0 && errno != EINTR)
            return;

        {
            std::lock_guard lock(mutex);
            if (stop)
                return;
        }

        // Due answers go out in the order they were queued, not by due time. erase() returns the
        // following element, so nothing is skipped.
        for (auto it = scheduled.begin(); it != scheduled.end();) {
            if (it->due <= Clock::now()) {
                sendAnswer(*it);
                it = scheduled.erase(it);
            } else {
                ++it;
            }
        }

        if (n <= 0 || !(fds[0].revents & POLLIN))
            continue;

        sockaddr_in source{};
        socklen_t sourceLength = sizeof source;
        // poll() can report a datagram that is then not delivered; without MSG_DONTWAIT the read
        // could block and hold up scheduled answers and the stop.
        const ssize_t got = ::recvfrom(fd, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                       reinterpret_cast<sockaddr *>(&source), &sourceLength);
        if (got < 0)
            continue;

        const QByteArray bytes(buffer.data(), qsizetype(got));
        PeerAnswer current;
        {
            // The answer is copied under the lock, so setAnswer() affects datagrams handled later,
            // while an answer already scheduled stays as it was.
            std::lock_guard lock(mutex);
            current = answer;
            if (recording)
                received.append({bytes, ntohl(source.sin_addr.s_addr), ntohs(source.sin_port)});
            ++receivedCount;
            changed.notify_all();
        }
        if (current.kind == PeerAnswer::Kind::Silence)
            continue;

        Scheduled s{Clock::now() + std::chrono::milliseconds(current.delayMs),
                    current.kind == PeerAnswer::Kind::Echo ? bytes : current.bytes, current.from,
                    source};
        if (current.delayMs <= 0)
            sendAnswer(s);
        else
            scheduled.push_back(std::move(s));
    }
}

LoopbackPeer::LoopbackPeer(PeerAnswer answer, const QString &address) : d(new Private)
{
    in_addr parsed{};
    if (::inet_pton(AF_INET, address.toLatin1().constData(), &parsed) != 1)
        throw std::runtime_error("LoopbackPeer: not an IPv4 address: " + address.toStdString());
    d->address = ntohl(parsed.s_addr);
    if ((d->address >> 24) != 127)
        throw std::runtime_error("LoopbackPeer: only 127.x addresses: " + address.toStdString());
    d->other = d->address + 1;
    d->answer = answer;

    try {
        d->fd = boundSocket(d->address, &d->port);
        d->otherPortFd = boundSocket(d->address, &d->otherPortNumber);
        d->otherAddressFd = boundSocket(d->other, &d->otherAddressPort);
        if (::pipe2(d->wake, O_CLOEXEC | O_NONBLOCK) != 0)
            fail("pipe");
    } catch (...) {
        // The destructor does not run when a constructor throws, so what was opened is closed
        // here; -1 marks descriptors never opened.
        for (int f : {d->fd, d->otherPortFd, d->otherAddressFd, d->wake[0], d->wake[1]})
            if (f >= 0)
                ::close(f);
        throw;
    }
    // Started last, so the thread finds the descriptors ready and the cleanup above never has a
    // running thread to join.
    d->thread = std::thread([p = d.get()] { p->run(); });
}

LoopbackPeer::~LoopbackPeer()
{
    {
        std::lock_guard lock(d->mutex);
        d->stop = true;
    }
    // stop is set before this write, so the thread woken by it sees the flag and returns. Answers
    // still scheduled are dropped.
    const char c = 0;
    (void)!::write(d->wake[1], &c, 1);
    d->thread.join();
    for (int f : {d->fd, d->otherPortFd, d->otherAddressFd, d->wake[0], d->wake[1]})
        ::close(f);
}

QString LoopbackPeer::address() const { return dotted(d->address); }
quint16 LoopbackPeer::port() const { return d->port; }
QString LoopbackPeer::otherAddress() const { return dotted(d->other); }
quint16 LoopbackPeer::otherPort() const { return d->otherPortNumber; }

void LoopbackPeer::setAnswer(const PeerAnswer &answer)
{
    std::lock_guard lock(d->mutex);
    d->answer = answer;
}

QList<ReceivedDatagram> LoopbackPeer::received() const
{
    std::lock_guard lock(d->mutex);
    return d->received;
}

int LoopbackPeer::receivedCount() const
{
    std::lock_guard lock(d->mutex);
    return d->receivedCount;
}

// Returns true at once if the count was already reached, false when the time runs out first.
// Counting starts at construction or the last clear().
bool LoopbackPeer::waitForReceived(int count, int timeoutMs) const
{
    std::unique_lock lock(d->mutex);
    return d->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                               [&] { return d->receivedCount >= count; });
}

int LoopbackPeer::answersSent() const
{
    std::lock_guard lock(d->mutex);
    return d->answersSent;
}

bool LoopbackPeer::waitForAnswersSent(int count, int timeoutMs) const
{
    std::unique_lock lock(d->mutex);
    return d->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                               [&] { return d->answersSent >= count; });
}

// Delayed answers stay scheduled and are counted in answersSent once they go out.
void LoopbackPeer::clear()
{
    std::lock_guard lock(d->mutex);
    d->received.clear();
    d->receivedCount = 0;
    d->answersSent = 0;
}

void LoopbackPeer::setRecording(bool on)
{
    std::lock_guard lock(d->mutex);
    d->recording = on;
}

} // namespace testsupport
