#pragma once

// A plain UDP socket of a test on a loopback address, where a program such as udpcmd cannot
// see a thing (a second answer, the port an answer came from). Loopback only.
//
//     testsupport::TestSocket socket;            // 127.0.0.1, a free port
//     socket.sendTo(port, "332900090");
//     const auto got = socket.receiveAll(300);   // until 300 ms pass without a datagram

#include <QByteArray>
#include <QList>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

class TestSocket
{
public:
    explicit TestSocket(quint32 address = INADDR_LOOPBACK) : m_fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(address);
        ::bind(m_fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
        // Room for a burst of answers (the system caps it at its maximum).
        const int bytes = 1 << 20;
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    }
    ~TestSocket() { ::close(m_fd); }
    TestSocket(const TestSocket &) = delete;
    TestSocket &operator=(const TestSocket &) = delete;

    quint16 port() const
    {
        sockaddr_in sa{};
        socklen_t length = sizeof sa;
        ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&sa), &length);
        return ntohs(sa.sin_port);
    }
    // To port on 127.0.0.1.
    bool sendTo(quint16 port, const QByteArray &bytes) const
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(port);
        return ::sendto(m_fd, bytes.constData(), std::size_t(bytes.size()), 0,
                        reinterpret_cast<sockaddr *>(&to), sizeof to) == bytes.size();
    }
    struct Datagram
    {
        QByteArray bytes;
        quint16 fromPort = 0;
    };
    // Up to count datagrams, waiting at most timeoutMs for each.
    QList<Datagram> receive(int count, int timeoutMs) const
    {
        QList<Datagram> got;
        while (got.size() < count) {
            const QList<Datagram> one = receiveAll(timeoutMs, 1);
            if (one.isEmpty())
                break;
            got += one;
        }
        return got;
    }
    // What comes until nothing more has come for quietMs (at most limit datagrams).
    QList<Datagram> receiveAll(int quietMs, qsizetype limit = -1) const
    {
        QList<Datagram> got;
        pollfd p{m_fd, POLLIN, 0};
        static char buffer[65536];
        while ((limit < 0 || got.size() < limit) && ::poll(&p, 1, quietMs) > 0) {
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const ssize_t n = ::recvfrom(m_fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from), &length);
            if (n < 0)
                break;
            got.append({QByteArray(buffer, qsizetype(n)), ntohs(from.sin_port)});
        }
        return got;
    }

private:
    int m_fd;
};

} // namespace testsupport
