#pragma once

// What a module that can be reached from the network sends to one address: at most
// kBytesPerSecond, with a burst of as much. A sender can give another address as its own, and
// a rule such as repeat 1000 size 8192 turns one small datagram into megabytes: without a
// budget a module beyond loopback would flood whoever the forged address names. Bytes are
// counted as they go on the wire, with IPv4's and UDP's 28 bytes of headers.
//
// One bucket an address, filled at the budget's rate. An address whose bucket is full again is
// as good as unknown and is forgotten when room is wanted; while kAddresses buckets are not yet
// full, a further address gets nothing.

#include <QtGlobal>

#include <unordered_map>

namespace udpmodule {

class SendBudget
{
public:
    static constexpr qint64 kBytesPerSecond = 64 * 1024;
    static constexpr qint64 kHeaderBytes = 28;
    static constexpr std::size_t kAddresses = 65536;

    // How many of count datagrams of payload bytes each may go to address at nowNs (monotonic);
    // they are taken from its budget.
    int take(quint32 address, qint64 payload, int count, qint64 nowNs);

private:
    struct Bucket
    {
        double bytes = 0;
        qint64 atNs = 0;
    };
    static double filled(const Bucket &bucket, qint64 nowNs);
    bool makeRoom(qint64 nowNs);

    std::unordered_map<quint32, Bucket> m_buckets;
    qint64 m_lastSweepNs = 0;
};

} // namespace udpmodule
