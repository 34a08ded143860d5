#include "core/exchange.h"

#include "core/errors.h"

namespace core {

namespace {

constexpr qint64 kNsPerMs = 1000000;
// Things read and judged per readable event before the driver looks at its other work again.
constexpr int kReadsPerEvent = 64;
// At the deadline everything queued is judged by its arrival time (the queue is bounded by the
// socket's receive buffer; this only guards against a socket that never runs dry).
constexpr int kReadsAtDeadline = 1 << 16;

} // namespace

Exchange::Exchange(Settings settings) : m_settings(std::move(settings)) {}

Instant Exchange::send(DatagramSocket &socket)
{
    m_socket = &socket;
    try {
        return sendTry(now().monoNs);
    } catch (...) {
        fail(std::current_exception());
        throw;
    }
}

Instant Exchange::sendTry(qint64 monoNs)
{
    ++m_tries;
    const qint64 departure =
        m_socket->sendTo(m_settings.address, m_settings.port, m_settings.datagram);
    m_departures.append(departure);
    return {departure, monoNs};
}

void Exchange::wait(qint32 timeoutMs, Instant from)
{
    if (m_state == State::Failed || m_state == State::Abandoned)
        return;
    m_state = State::Waiting;
    m_answer.clear();
    m_roundTripNs = 0;
    m_arrivalNs = 0;
    m_timeoutMs = timeoutMs;
    m_forever = timeoutMs == kWaitForever;
    const qint64 spanNs = qint64(qMax<qint32>(timeoutMs, 0)) * kNsPerMs;
    m_deadlineRealNs = from.realNs + spanNs;
    m_dueMonoNs = from.monoNs + spanNs;
}

void Exchange::readable(Instant now)
{
    if (waiting())
        take(now, kReadsPerEvent);
}

void Exchange::due(Instant now)
{
    if (!waiting() || m_forever || now.monoNs < m_dueMonoNs)
        return;
    // Whatever came in time is still queued, however late the driver looks.
    take(now, kReadsAtDeadline);
    if (!waiting())
        return;
    if (attempts() > m_settings.retries || m_departures.isEmpty()) {
        m_state = State::NoAnswer;
        return;
    }
    try {
        wait(m_timeoutMs, sendTry(now.monoNs));
    } catch (...) {
        fail(std::current_exception());
    }
}

std::optional<qint64> Exchange::dueAt() const
{
    if (!waiting() || m_forever)
        return std::nullopt;
    return m_dueMonoNs;
}

void Exchange::abandon()
{
    if (!over())
        m_state = State::Abandoned;
    m_socket = nullptr;
}

void Exchange::take(Instant now, int limit)
{
    for (int i = 0; i < limit && waiting(); ++i) {
        const Incoming incoming = m_socket->read(m_settings.bufferSize);
        if (incoming.kind == Incoming::Kind::Nothing)
            return;
        judge(incoming, now);
    }
}

void Exchange::judge(const Incoming &incoming, Instant now)
{
    switch (incoming.kind) {
    case Incoming::Kind::Nothing:
    case Incoming::Kind::Skipped:
        return;
    case Incoming::Kind::Failure:
        fail(incoming.error);
        return;
    case Incoming::Kind::Report:
    case Incoming::Kind::Datagram:
        break;
    }
    const bool report = incoming.kind == Incoming::Kind::Report;
    if (incoming.address != m_settings.address) {
        if (!report && !m_filtered) {
            m_socket->keepOnlySource(m_settings.address);
            m_filtered = true;
        }
        return;
    }
    // A report names the port our datagram went to; an answer may come from any port.
    if (report && incoming.port != m_settings.port)
        return;
    // That the port is closed only the target itself can say; anybody who can send to us can
    // forge it. (That the host or network is out of reach comes from a router on the way.)
    if (report && incoming.portUnreachable && incoming.offender != m_settings.address)
        return;

    const qint64 arrival = incoming.arrivalNs != 0 ? incoming.arrivalNs : now.realNs;
    if (!m_forever && arrival > m_deadlineRealNs) {
        // After this try's deadline. With a try left it came within the next try's wait, had the
        // driver sent it on time; else it is late, and dropped as if never read.
        const bool tryLeft = attempts() <= m_settings.retries && !m_departures.isEmpty();
        if (!tryLeft || arrival > m_deadlineRealNs + qint64(m_timeoutMs) * kNsPerMs)
            return;
    }
    if (incoming.error) {
        fail(incoming.error);
        return;
    }
    if (report)
        return;  // a report without a failure concerns nobody
    if (incoming.payload.isEmpty()) {
        fail(std::make_exception_ptr(ConsoleError(QStringLiteral("UDP Empfangsfehler = 0."))));
        return;
    }
    qint64 departure = m_departures.isEmpty() ? arrival : m_departures.first();
    for (const qint64 sent : m_departures) {
        if (sent <= arrival)
            departure = sent;
    }
    m_answer = incoming.payload;
    m_roundTripNs = qMax<qint64>(0, arrival - departure);
    m_arrivalNs = arrival;
    m_state = State::Answered;
}

void Exchange::fail(std::exception_ptr error)
{
    m_failure = std::move(error);
    m_state = State::Failed;
}

} // namespace core
