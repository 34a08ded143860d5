#pragma once

// What the exchange needs of a UDP socket. A socket only moves datagrams: it sends one, and reads
// what is queued, one thing at a time and without waiting. Whether a datagram is the answer, when
// the wait is over and what the outcome is are the exchange's rules (core/exchange.h). net/ gives
// the real sockets; tests give scripted ones.

#include "core/clock.h"

#include <QByteArray>

#include <exception>
#include <memory>

namespace core {

// One thing read from a socket.
struct Incoming
{
    enum class Kind {
        Nothing,   // nothing (more) is queued
        Datagram,  // a datagram from address:port
        Report,    // the network's report that our datagram to address:port was not delivered
        Skipped,   // something was read that concerns no exchange; read on
        Failure,   // the read itself failed
    };
    Kind kind = Kind::Nothing;
    QByteArray payload;      // Datagram: at most the buffer's size
    quint32 address = 0;     // Datagram: the sender; Report: our datagram's destination
    quint16 port = 0;
    // Report: that the port was closed (rather than the host or network out of reach), and the
    // address of whoever sent the report (0 when the system did not say).
    bool portUnreachable = false;
    quint32 offender = 0;
    qint64 arrivalNs = 0;    // real-time clock; 0 when the system gave no time
    bool truncated = false;  // Datagram: it was longer than the buffer
    // The failure it is, as the operator is shown it: a Report's, a Failure's, a truncated
    // Datagram's (the socket knows the system's numbers and their texts).
    std::exception_ptr error;

    static Incoming of(Kind kind)
    {
        Incoming incoming;
        incoming.kind = kind;
        return incoming;
    }
};

// One open IPv4 datagram socket, never bound explicitly: its first send gives it the wildcard
// address and a local port the system chooses. Destroying it closes it.
class DatagramSocket
{
public:
    virtual ~DatagramSocket() = default;

    virtual int descriptor() const = 0;
    // It has its local port: since its first send (also one the system then refused).
    virtual bool bound() const = 0;
    // Sends payload as one datagram; returns its departure on the real-time clock. Throws
    // ConsoleError as the send fails; shortage() when no local port was free to give it.
    virtual qint64 sendTo(quint32 address, quint16 port, const QByteArray &payload) = 0;
    // The next thing queued, read into a buffer of bufferSize bytes, without waiting.
    virtual Incoming read(qint32 bufferSize) = 0;
    // From now on the system drops datagrams from other IPv4 addresses before they are queued.
    // Best effort: the exchange checks every sender itself as well.
    virtual void keepOnlySource(quint32 address) = 0;
};

class SocketFactory
{
public:
    virtual ~SocketFactory() = default;
    // A new socket, not yet bound, with broadcast off (the system's default), the network's
    // reports on our datagrams and the arrival times of datagrams asked for where the system has
    // them. Throws ConsoleError "Socket kann nicht zugewiesen werden." when the system refuses
    // one (shortage() when it ran out of descriptors or buffers, which an exchange ending frees).
    virtual std::unique_ptr<DatagramSocket> open() = 0;
};

} // namespace core
