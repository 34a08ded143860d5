#pragma once

// A flood for tests and benchmarks: senders on 127.0.0.2, 127.0.0.3, ... each on its own thread
// send small datagrams to one port on 127.0.0.1 as fast as they can, until stopped (at the
// latest when the object goes). Loopback only.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

namespace testsupport {

class Flood
{
public:
    Flood(unsigned short port, int senders)
    {
        for (int i = 0; i < senders; ++i) {
            m_threads.emplace_back([this, port, i] {
                const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
                sockaddr_in from{};
                from.sin_family = AF_INET;
                from.sin_addr.s_addr = htonl(0x7F000002u + unsigned(i));
                ::bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from);
                sockaddr_in to{};
                to.sin_family = AF_INET;
                to.sin_addr.s_addr = htonl(0x7F000001);
                to.sin_port = htons(port);
                while (!m_stop.load(std::memory_order_relaxed)) {
                    if (::sendto(fd, "FLUT", 4, 0, reinterpret_cast<sockaddr *>(&to), sizeof to)
                        == 4)
                        m_sent.fetch_add(1, std::memory_order_relaxed);
                }
                ::close(fd);
            });
        }
    }
    ~Flood() { stop(); }
    void stop()
    {
        m_stop = true;
        for (std::thread &t : m_threads) {
            if (t.joinable())
                t.join();
        }
    }
    long sent() const { return m_sent.load(); }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_sent{0};
    std::vector<std::thread> m_threads;
};

} // namespace testsupport
