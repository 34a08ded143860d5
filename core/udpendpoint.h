#pragma once

#include <QByteArray>
#include <QString>

namespace core {

// How long a receive waits, as ReceiveTimeout and as the argument of UdpEndpoint::receive():
// a positive value is the longest wait in ms, 0 checks once without waiting.
constexpr qint32 kReceiveTimeoutMs = 10000;  // set by the window's creation, nowhere else
constexpr qint32 kUseReceiveTimeout = -1;    // the argument: receiveTimeout() applies
constexpr qint32 kWaitForever = -2;          // no limit
constexpr qint32 kDefaultBufferSize = 8192;  // bytes of one receive

// What the command exchange and the port change need of the UDP client: the target, the
// receive timeout and the one endpoint. net::UdpClient is the real one, over POSIX sockets.
class UdpEndpoint
{
public:
    virtual ~UdpEndpoint() = default;

    // Active := false closes an open endpoint (closed and forgotten: nothing is read from it
    // again) and never fails. Active := true opens one if none is open (IPv4 datagram socket,
    // broadcast off, not bound) and throws ConsoleError when that fails.
    virtual void setActive(bool active) = 0;
    virtual bool active() const = 0;

    virtual void setHost(const QString &host) = 0;  // plain storage, no lookup
    virtual QString host() const = 0;
    virtual void setPort(qint32 port) = 0;           // plain storage, the target port
    virtual qint32 port() const = 0;
    virtual void setReceiveTimeout(qint32 ms) = 0;
    virtual qint32 receiveTimeout() const = 0;
    virtual qint32 bufferSize() const = 0;

    // Resolves host(), opens the endpoint if it is closed and sends the bytes as one datagram
    // to host() and port(), which the caller has checked to lie in 0..65535. Throws
    // ConsoleError on every failure.
    virtual void send(const QByteArray &payload) = 0;

    // Waits for one datagram from the target's address: kUseReceiveTimeout waits
    // receiveTimeout(), kWaitForever without limit, 0 checks once, a positive value is the
    // longest wait in ms. Window events keep being handled while it waits. Returns the payload,
    // or an empty array when none came in time; throws ConsoleError when the read fails (an
    // answer longer than bufferSize(), a zero-byte answer, the target's report that our
    // datagram could not be delivered).
    virtual QByteArray receive(qint32 timeoutArg) = 0;

    // What the endpoint knows of its last send, for a log that shows times and for the
    // exchange's record: the address it went to, the departure (real-time clock), the round trip
    // to the answer's arrival as the system stamped both, the tries sent. Zero where not known:
    // nothing sent since the endpoint was closed, no answer.
    struct SendStamps
    {
        quint32 address = 0;
        qint64 departureNs = 0;
        qint64 roundTripNs = 0;
        int attempts = 0;
    };
    virtual SendStamps lastSend() const { return {}; }
};

} // namespace core
