#pragma once

// Used sockets, kept open and unread so that a new socket never gets the local port of one just
// used while a late answer could still come to it: such an answer then reaches no later
// exchange. An answer counts only from the address the exchange went to, so each socket is kept
// under that address, and once no later exchange goes there it has done its part
// (releaseFor(), releaseUnless()).
//
// At most `capacity` are kept, the oldest closed first. The window keeps one, until the next
// socket has its own port, which its first send gives it (sentFrom()); udpcmd keeps as many as run at once, while a later line
// may go to their address. Every operation costs O(log n) in the sockets kept (a socket closed
// is counted to the call that kept it).

#include "core/datagram.h"
#include "core/exchange.h"

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <utility>

namespace core {

class UsedSockets
{
public:
    explicit UsedSockets(qsizetype capacity = 1) : m_capacity(capacity) {}

    // A socket that is done with, its datagrams sent to address. Kept while it has a local port,
    // else closed at once; beyond the capacity the oldest kept is closed.
    void retire(std::unique_ptr<DatagramSocket> socket, quint32 address);
    // After socket's first send, refused or not: once it has a local port of its own, the
    // oldest socket kept is closed.
    void sentFrom(const DatagramSocket &socket);
    // Closes the oldest socket kept (for a caller short of descriptors or local ports, whose next
    // socket may then get that port). False when none is kept.
    bool releaseOldest();
    // Closes those kept for address: no later exchange goes there.
    void releaseFor(quint32 address);
    // Closes those whose address is no longer wanted.
    void releaseUnless(const std::function<bool(quint32 address)> &wanted);
    void clear();

    qsizetype kept() const { return qsizetype(m_byAge.size()); }

private:
    struct Kept
    {
        quint32 address;
        std::unique_ptr<DatagramSocket> socket;
    };
    void release(std::map<quint64, Kept>::iterator at);

    qsizetype m_capacity;
    quint64 m_nextAge = 0;
    std::map<quint64, Kept> m_byAge;                      // the oldest first
    std::set<std::pair<quint32, quint64>> m_byAddress;   // (address, age)
};

// A new socket from factory, not yet bound. Short of descriptors, a used socket kept goes first
// (the oldest); with none kept, nullptr while othersInFlight (one of them ending frees one), else
// the shortage is thrown, as is any other failure.
std::unique_ptr<DatagramSocket> openSocket(SocketFactory &factory, UsedSockets &used,
                                           bool othersInFlight);

// What became of an exchange's first send.
struct FirstSend
{
    enum class Outcome {
        Sent,    // departure
        Wait,    // no local port free: an exchange in flight frees one; try again once it ends
        Failed,  // failure
    };
    Outcome outcome = Outcome::Failed;
    Instant departure;
    std::exception_ptr failure;
};
// The first send of exchange from socket, which gives the socket its local port while the used
// sockets are still kept. With no local port free for it, a used socket kept goes first (the
// oldest; this one may then get its port) and exchange starts afresh with the same settings; with
// none kept, it waits while othersInFlight, else fails with the shortage.
FirstSend sendFirst(Exchange &exchange, DatagramSocket &socket, UsedSockets &used,
                    bool othersInFlight);

} // namespace core
