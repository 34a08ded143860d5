#pragma once

// Forged ICMP "port unreachable" reports on loopback, for tests of what an endpoint does with the
// network's reports: each one says that a datagram from 127.0.0.1:fromPort to toAddress:toPort
// could not be delivered, so the kernel queues it on the socket bound to fromPort. The reports
// come from sender (an address of 127.0.0.0/8: the target's own, or a third one that only
// pretends). Needs a raw socket (CAP_NET_RAW), which the tests' own network namespace gives;
// ok() says whether it could be had. Loopback only.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace testsupport {

class IcmpForger
{
public:
    explicit IcmpForger(uint32_t sender = 0x7F000001)
        : m_fd(::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP))
    {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(sender);
        if (m_fd >= 0 && (sender >> 24 != 127
                          || ::bind(m_fd, reinterpret_cast<sockaddr *>(&from), sizeof from) != 0)) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~IcmpForger()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    IcmpForger(const IcmpForger &) = delete;
    IcmpForger &operator=(const IcmpForger &) = delete;

    bool ok() const { return m_fd >= 0; }

    bool portUnreachable(uint16_t fromPort, uint32_t toAddress, uint16_t toPort)
    {
        // ICMP header, then the quoted IPv4 header and the first 8 bytes of the UDP datagram.
        unsigned char packet[sizeof(icmphdr) + sizeof(iphdr) + sizeof(udphdr)] = {};
        auto *icmp = reinterpret_cast<icmphdr *>(packet);
        icmp->type = ICMP_DEST_UNREACH;
        icmp->code = ICMP_PORT_UNREACH;
        auto *quoted = reinterpret_cast<iphdr *>(packet + sizeof(icmphdr));
        quoted->version = 4;
        quoted->ihl = 5;
        quoted->ttl = 64;
        quoted->protocol = IPPROTO_UDP;
        quoted->tot_len = htons(sizeof(iphdr) + sizeof(udphdr) + 9);
        quoted->saddr = htonl(0x7F000001u);
        quoted->daddr = htonl(toAddress);
        quoted->check = checksum(quoted, sizeof(iphdr));
        auto *udp = reinterpret_cast<udphdr *>(packet + sizeof(icmphdr) + sizeof(iphdr));
        udp->source = htons(fromPort);
        udp->dest = htons(toPort);
        udp->len = htons(sizeof(udphdr) + 9);
        icmp->checksum = checksum(packet, sizeof packet);

        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(0x7F000001u);
        return ::sendto(m_fd, packet, sizeof packet, 0, reinterpret_cast<sockaddr *>(&to),
                        sizeof to) == ssize_t(sizeof packet);
    }

    // count reports about datagrams to toAddress at ports firstPort, firstPort + 1, ...; returns
    // how many went out.
    int burst(uint16_t fromPort, uint32_t toAddress, uint16_t firstPort, int count)
    {
        int sent = 0;
        for (int i = 0; i < count; ++i)
            sent += portUnreachable(fromPort, toAddress, uint16_t(firstPort + i)) ? 1 : 0;
        return sent;
    }

private:
    static uint16_t checksum(const void *data, size_t size)
    {
        const auto *bytes = static_cast<const unsigned char *>(data);
        uint32_t sum = 0;
        for (size_t i = 0; i + 1 < size; i += 2)
            sum += uint32_t(bytes[i] << 8 | bytes[i + 1]);
        if (size % 2)
            sum += uint32_t(bytes[size - 1] << 8);
        while (sum >> 16)
            sum = (sum & 0xFFFF) + (sum >> 16);
        return htons(uint16_t(~sum));
    }

    int m_fd;
};

} // namespace testsupport
