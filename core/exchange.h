#pragma once

// The exchange engine: the state of one command exchange on its socket, fed two events by a
// driver, "the socket is readable" and "the wait is due". The window drives it in its event loop
// (a socket notifier and a timer, net::UdpClient), udpcmd drives many at once in one epoll loop;
// both go through this state, so the rules below are written once (and both keep the sockets
// it leaves behind in core/usedsockets.h):
//
// - The answer is the first datagram from the target's address (any port) that arrived before the
//   deadline, judged by its arrival time as the system stamped it, not by when the driver looked:
//   a driver that was held up never turns a late answer into one that counts, nor drops one that
//   came in time. The round trip runs from the datagram's departure to that arrival.
// - A datagram from any other address is dropped; the first one makes the socket drop the rest
//   before they are queued (a flood then costs nothing).
// - An answer longer than the buffer or of zero bytes ends the exchange as a failure, and so does
//   the network's report that our datagram to the target could not be delivered; reports about
//   other destinations are read and forgotten, however many come, and so is a report that the
//   target's port is closed when it does not come from the target's address.
// - When a try's wait is due with no answer, the same datagram goes again from the same socket,
//   as often as asked (a late answer to an earlier try then still counts), else the outcome is
//   "no answer".

#include "core/datagram.h"
#include "core/udpendpoint.h"

#include <QVarLengthArray>

#include <memory>
#include <optional>

namespace core {

class Exchange
{
public:
    enum class State { Ready, Waiting, Answered, NoAnswer, Failed, Abandoned };

    struct Settings
    {
        quint32 address = 0;  // the target, resolved (host byte order)
        quint16 port = 0;
        QByteArray datagram;
        int retries = 0;      // further tries after the first
        qint32 bufferSize = kDefaultBufferSize;
    };

    explicit Exchange(Settings settings);

    // The first try: sends the datagram from socket, which must stay open while the exchange
    // lasts. Returns the departure. Throws ConsoleError as the send fails; the exchange is then
    // over (Failed) and the caller reports it.
    Instant send(DatagramSocket &socket);
    // Attaches socket without sending (a wait for whatever comes, with no datagram of ours).
    void attach(DatagramSocket &socket) { m_socket = &socket; }
    // The wait of the current try, from `from` (the departure, or when the wait begins): timeoutMs
    // from then (kWaitForever: no limit, 0: what is there at that moment).
    void wait(qint32 timeoutMs, Instant from);

    // The driver's two events. Both read at most a bounded number of datagrams, so a driver looks
    // at its other work between them; a socket that is still readable reports again.
    void readable(Instant now);
    void due(Instant now);
    // When due() must run next (monotonic clock), while waiting with a limit.
    std::optional<qint64> dueAt() const;

    // The socket is gone (closed during the wait): the exchange ends without an outcome.
    void abandon();

    State state() const { return m_state; }
    bool waiting() const { return m_state == State::Waiting; }
    bool over() const { return m_state != State::Ready && m_state != State::Waiting; }
    const Settings &settings() const { return m_settings; }
    int attempts() const { return int(m_departures.size()); }  // tries sent
    // Tries begun: attempts(), and one more when the last send failed (a driver that shows a
    // line per try shows that one too).
    int tries() const { return m_tries; }
    const QByteArray &answer() const { return m_answer; }
    qint64 roundTripNs() const { return m_roundTripNs; }
    qint64 arrivalNs() const { return m_arrivalNs; }  // the answer's, real-time clock
    qint64 departureNs() const { return m_departures.isEmpty() ? 0 : m_departures.last(); }
    std::exception_ptr failure() const { return m_failure; }

private:
    enum class Look { Answer, Late, Nothing };
    // Reads and judges what is queued; stops at the answer, a failure, or after `limit` items.
    void take(Instant now, int limit);
    void judge(const Incoming &incoming, Instant now);
    void fail(std::exception_ptr error);
    Instant sendTry(qint64 monoNs);

    Settings m_settings;
    DatagramSocket *m_socket = nullptr;
    State m_state = State::Ready;
    qint32 m_timeoutMs = 0;
    qint64 m_deadlineRealNs = 0;  // arrivals up to it count
    qint64 m_dueMonoNs = 0;
    bool m_forever = false;
    bool m_filtered = false;
    QVarLengthArray<qint64, 4> m_departures;  // real-time clock, one per try
    int m_tries = 0;
    QByteArray m_answer;
    qint64 m_roundTripNs = 0;
    qint64 m_arrivalNs = 0;
    std::exception_ptr m_failure;
};

} // namespace core
