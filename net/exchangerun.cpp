#include "net/exchangerun.h"

#include "core/clock.h"
#include "core/command.h"
#include "core/errors.h"
#include "core/runcounts.h"
#include "net/socketerror.h"
#include "net/udpsocket.h"

#include <QSocketNotifier>

#include <climits>

namespace net {

namespace {

// Items read beyond those in flight: enough that every module with work has its next item
// queued, not so many that a long file is held in memory.
constexpr qint64 kReadAhead = 1024;

qint64 monotonicNs() { return core::now().monoNs; }

} // namespace

ExchangeRun::ExchangeRun(Settings settings, net::HostLookup lookup, core::SocketFactory *sockets,
                         QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_lookup(std::move(lookup))
    , m_queues(settings.gapNs)
    , m_usedSockets(qMax(1, settings.parallel))
    , m_timer(this)  // a child: it moves with the run to another thread
{
    m_settings.parallel = qMax(1, m_settings.parallel);
    if (!sockets) {
        m_ownSockets = std::make_unique<net::PosixSockets>();
        sockets = m_ownSockets.get();
    }
    m_sockets = sockets;
    m_flights.resize(std::size_t(m_settings.parallel));
    for (std::size_t slot = m_flights.size(); slot > 0; --slot)
        m_freeSlots.push_back(slot - 1);
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &ExchangeRun::work);
}

ExchangeRun::~ExchangeRun()
{
    for (Flight &flight : m_flights) {
        flight.notifier.reset();  // before the descriptor goes
        if (flight.exchange)
            flight.exchange->abandon();
    }
}

void ExchangeRun::add(qint64 count, Items items)
{
    if (m_stopped || count <= 0)
        return;
    m_sources.push_back({0, count, m_added, std::move(items)});
    m_added += count;
    m_wasIdle = false;
    schedule();
}

void ExchangeRun::setMoreToCome(bool more)
{
    m_moreToCome = more;
    if (!more)
        schedule();  // the used sockets may go now
}

bool ExchangeRun::idle() const
{
    return m_inFlight == 0 && m_queues.size() == 0 && m_waitingForNames == 0
        && m_sources.empty();
}

void ExchangeRun::stop()
{
    if (m_stopped)
        return;
    m_stopped = true;
    // Not sent: nothing to show. The lookups still running answer into nothing.
    m_queues.takeAll();
    m_lookups.clear();
    m_waitingForNames = 0;
    m_sources.clear();
    m_wasIdle = false;  // idleAgain() comes once more, when what is in flight has ended
    schedule();
}

void ExchangeRun::schedule()
{
    if (m_workScheduled)
        return;
    m_workScheduled = true;
    QMetaObject::invokeMethod(this, [this] {
        m_workScheduled = false;
        work();
    }, Qt::QueuedConnection);
}

void ExchangeRun::work()
{
    due();
    read();
    startReady();
    sweepUsedSockets();
    arm();
    deliver();
    checkIdle();
}

void ExchangeRun::checkIdle()
{
    if (m_wasIdle || !idle())
        return;
    m_wasIdle = true;
    if (!m_moreToCome)
        m_usedSockets.clear();
    emit idleAgain();
}

void ExchangeRun::read()
{
    while (!m_stopped && !m_sources.empty()
           && m_queues.size() + m_waitingForNames < kReadAhead) {
        Source &source = m_sources.front();
        auto pending = std::make_unique<Pending>();
        pending->index = source.base + source.next;
        std::exception_ptr unmade;
        try {
            pending->item = source.items(source.next);
        } catch (...) {
            unmade = std::current_exception();
        }
        if (++source.next >= source.count)
            m_sources.pop_front();
        if (unmade) {
            fail(*pending, unmade, false);  // an item that cannot be made
            continue;
        }
        try {
            const core::ExchangeRequest &request = pending->item.request;
            pending->port = quint16(core::portFromText(request.port));
            pending->datagram = core::commandDatagram(request.fields);
            pending->built = true;
        } catch (...) {
            // As "Send Message": no send line for a port that is none.
            fail(*pending, std::current_exception(), false);
            continue;
        }
        const QString &host = pending->item.request.host;
        if (const std::optional<quint32> address = net::parseTargetAddress(host)) {
            pending->address = *address;
            const runtime::Module module = pending->module();
            const qint64 order = pending->index;
            m_queues.add(module, std::move(pending), order);
            continue;
        }
        ++m_waitingForNames;
        auto it = m_lookups.find(host);
        if (it == m_lookups.end()) {
            it = m_lookups.emplace(host, std::vector<std::unique_ptr<Pending>>()).first;
            net::lookupAsync(this, host, m_lookup, [this, host](const net::LookupResult &result) {
                lookedUp(host, result);
            });
        }
        it->second.push_back(std::move(pending));
    }
}

void ExchangeRun::lookedUp(const QString &host, const net::LookupResult &result)
{
    const auto it = m_lookups.find(host);
    if (it == m_lookups.end())
        return;  // stopped meanwhile
    std::vector<std::unique_ptr<Pending>> waiting = std::move(it->second);
    m_lookups.erase(it);
    m_waitingForNames -= qint64(waiting.size());
    std::exception_ptr error;
    quint32 address = 0;
    try {
        address = net::lookupAddresses(result).first();
    } catch (...) {
        error = std::current_exception();
    }
    for (std::unique_ptr<Pending> &pending : waiting) {
        if (error) {
            fail(*pending, error, true);
            continue;
        }
        // By the order it was added in: among the items of its module not yet started.
        pending->address = address;
        const runtime::Module module = pending->module();
        const qint64 order = pending->index;
        m_queues.add(module, std::move(pending), order);
    }
    schedule();
}

void ExchangeRun::startReady()
{
    while (!m_stopped && m_inFlight < m_settings.parallel && !m_outOfSockets
           && m_queues.hasReady(monotonicNs())) {
        std::unique_ptr<core::DatagramSocket> socket;
        try {
            socket = openSocket();
        } catch (...) {
            auto taken = m_queues.takeReady(monotonicNs());
            fail(*taken.item, std::current_exception(), true);
            m_queues.finished(taken.module, false, monotonicNs());
            continue;
        }
        if (!socket) {
            m_outOfSockets = true;
            return;
        }
        auto taken = m_queues.takeReady(monotonicNs());
        start(std::move(taken.item), std::move(socket));
    }
}

// A socket with a local port of its own; nullptr when descriptors ran out while an exchange in
// flight will free one.
std::unique_ptr<core::DatagramSocket> ExchangeRun::openSocket()
{
    return core::openSocket(*m_sockets, m_usedSockets, m_inFlight > 0);
}

void ExchangeRun::start(std::unique_ptr<Pending> pending,
                        std::unique_ptr<core::DatagramSocket> socket)
{
    auto exchange = std::make_unique<core::Exchange>(core::Exchange::Settings{
        pending->address, pending->port, pending->datagram, pending->item.retries,
        core::kDefaultBufferSize});
    const int fd = socket->descriptor();
    // The first send gives the socket its local port, while the used sockets are still kept.
    const core::FirstSend first =
        core::sendFirst(*exchange, *socket, m_usedSockets, m_inFlight > 0);
    if (first.outcome == core::FirstSend::Outcome::Wait) {
        // An exchange in flight frees a local port: this item waits for its turn again, first.
        m_outOfSockets = true;
        const runtime::Module module = pending->module();
        const qint64 order = pending->index;
        m_queues.finished(module, false, monotonicNs());
        m_queues.add(module, std::move(pending), order);
        return;
    }
    if (first.outcome == core::FirstSend::Outcome::Failed) {
        // The try's send line, then the failure, as "Send Message" shows it.
        fail(*pending, first.failure, true);
        retire(std::move(socket), pending->address);
        m_queues.finished(pending->module(), false, monotonicNs());
        return;
    }
    pending->departureNs = first.departure.realNs;
    exchange->wait(pending->item.timeoutMs, first.departure);
    core::LogLine sent;
    sent.text = core::sendLine(pending->datagram, pending->item.request.host, pending->port);
    sent.atNs = pending->departureNs;
    pending->lines.append(sent);

    const std::size_t slot = m_freeSlots.back();
    m_freeSlots.pop_back();
    Flight &flight = m_flights[slot];
    const quint32 generation = ++flight.generation;
    flight.pending = std::move(pending);
    flight.socket = std::move(socket);
    flight.exchange = std::move(exchange);
    flight.notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(flight.notifier.get(), &QSocketNotifier::activated, this,
            [this, slot, generation] { readable(slot, generation); });
    ++m_inFlight;
    if (const std::optional<qint64> at = flight.exchange->dueAt())
        m_deadlines.push({*at, slot, generation});
}

void ExchangeRun::readable(std::size_t slot, quint32 generation)
{
    Flight &flight = m_flights[slot];
    if (!flight.exchange || flight.generation != generation)
        return;
    // Its deadline is the timer's (due()).
    flight.exchange->readable(core::now());
    if (flight.exchange->over()) {
        finishFlight(slot);
        schedule();
    }
}

void ExchangeRun::due()
{
    const qint64 now = monotonicNs();
    while (!m_deadlines.empty() && m_deadlines.top().atNs <= now) {
        const Deadline deadline = m_deadlines.top();
        m_deadlines.pop();
        Flight &flight = m_flights[deadline.slot];
        if (!flight.exchange || flight.generation != deadline.generation
            || flight.exchange->dueAt() != deadline.atNs)
            continue;  // ended, or waits for a later deadline now
        const int tried = flight.exchange->tries();
        flight.exchange->due(core::now());
        afterTry(flight, tried);
        if (flight.exchange->over())
            finishFlight(deadline.slot);
        else if (const std::optional<qint64> at = flight.exchange->dueAt())
            m_deadlines.push({*at, deadline.slot, deadline.generation});
    }
}

void ExchangeRun::afterTry(Flight &flight, int triedBefore)
{
    // A further try: its own send line, as the first one has.
    for (int i = triedBefore; i < flight.exchange->tries(); ++i) {
        core::LogLine sent = flight.pending->lines.first();
        sent.atNs = flight.exchange->attempts() > i ? flight.exchange->departureNs()
                                                    : core::realtimeNs();
        flight.pending->lines.append(sent);
    }
}

void ExchangeRun::finishFlight(std::size_t slot)
{
    Flight &flight = m_flights[slot];
    flight.notifier.reset();  // before the socket may close
    const core::Exchange &exchange = *flight.exchange;
    Pending &pending = *flight.pending;
    switch (exchange.state()) {
    case core::Exchange::State::Answered:
        report(pending, core::ExchangeRecord::Outcome::Answer, &exchange, nullptr);
        break;
    case core::Exchange::State::Failed:
        report(pending, core::ExchangeRecord::Outcome::Failure, &exchange, exchange.failure());
        break;
    default:
        report(pending, core::ExchangeRecord::Outcome::NoAnswer, &exchange, nullptr);
        break;
    }
    const bool sent = exchange.attempts() > 0;
    const runtime::Module module = pending.module();
    retire(std::move(flight.socket), pending.address);
    flight.exchange.reset();
    flight.pending.reset();
    m_freeSlots.push_back(slot);
    --m_inFlight;
    m_outOfSockets = false;
    m_queues.finished(module, sent, monotonicNs());
}

void ExchangeRun::fail(Pending &pending, std::exception_ptr error, bool sendLine)
{
    if (sendLine && pending.lines.isEmpty()) {
        core::LogLine sent;
        sent.text = core::sendLine(pending.datagram, pending.item.request.host, pending.port);
        sent.atNs = core::realtimeNs();
        pending.lines.append(sent);
    }
    report(pending, core::ExchangeRecord::Outcome::Failure, nullptr, std::move(error));
}

void ExchangeRun::report(Pending &pending, core::ExchangeRecord::Outcome outcome,
                         const core::Exchange *exchange, std::exception_ptr error)
{
    RunResult result;
    result.index = pending.index;
    core::ExchangeRecord &record = result.record;
    const RunItem &item = pending.item;
    record.round = item.round;
    if (item.line > 0)
        record.line = item.line;
    record.host = item.request.host;
    record.port = item.request.port;
    record.address = pending.address;
    record.name = item.name;
    if (pending.built)
        record.sent = pending.datagram;
    record.departureNs = pending.departureNs;
    record.outcome = outcome;
    record.timeoutMs = item.timeoutMs;
    record.attempts = exchange ? exchange->attempts() : 0;

    result.lines = pending.lines;
    core::LogLine last;
    switch (outcome) {
    case core::ExchangeRecord::Outcome::Answer:
    case core::ExchangeRecord::Outcome::Unexpected:
        record.answer = exchange->answer();
        record.roundTripNs = exchange->roundTripNs();
        last.kind = core::LogLine::Kind::Answer;
        last.text = core::answerLine(record.answer);
        last.atNs = exchange->arrivalNs();
        last.roundTripNs = record.roundTripNs;
        last.answer = record.answer;
        if (item.answer && item.answer->judges()) {
            const core::Judgement judgement = core::judge(*item.answer, record.answer);
            core::applyJudgement(judgement, record);
            core::applyJudgement(judgement, last);
        }
        break;
    case core::ExchangeRecord::Outcome::NoAnswer:
        last.kind = core::LogLine::Kind::NoAnswer;
        last.text = core::noAnswerLine(item.timeoutMs);
        last.atNs = core::realtimeNs();
        break;
    case core::ExchangeRecord::Outcome::Failure:
        record.failure = core::failureOf(error);
        last.kind = core::LogLine::Kind::Failure;
        last.text = core::failureLine(record.failure);
        last.atNs = core::realtimeNs();
        break;
    }
    if (last.atNs <= 0)
        last.atNs = core::realtimeNs();
    result.lines.append(last);
    ++m_done;
    m_finished.append(std::move(result));
    schedule();  // delivered with the others of this pass
}

void ExchangeRun::deliver()
{
    if (m_finished.isEmpty())
        return;
    emit finished(std::exchange(m_finished, {}));
}

bool ExchangeRun::laterItemMayGoTo(quint32 address) const
{
    return m_moreToCome || m_queues.queuedFor(address) || m_waitingForNames > 0
        || !m_sources.empty();
}

void ExchangeRun::retire(std::unique_ptr<core::DatagramSocket> socket, quint32 address)
{
    // An answer counts only from the address it went to: with no later item there, no later
    // exchange can take the port and an answer from there, and the socket is closed here.
    if (!m_stopped && laterItemMayGoTo(address))
        m_usedSockets.retire(std::move(socket), address);
}

void ExchangeRun::sweepUsedSockets()
{
    // Once every item is read and resolved, a socket whose address has no item left in the
    // queues is of no more use.
    if (m_moreToCome || !m_sources.empty() || m_waitingForNames > 0)
        return;
    m_usedSockets.releaseUnless([this](quint32 address) { return m_queues.queuedFor(address); });
}

void ExchangeRun::arm()
{
    std::optional<qint64> at;
    while (!m_deadlines.empty()) {
        const Deadline &deadline = m_deadlines.top();
        const Flight &flight = m_flights[deadline.slot];
        if (flight.exchange && flight.generation == deadline.generation
            && flight.exchange->dueAt() == deadline.atNs) {
            at = deadline.atNs;
            break;
        }
        m_deadlines.pop();
    }
    if (!m_stopped) {
        if (const std::optional<qint64> gap = m_queues.nextReadyAt(); gap && (!at || *gap < *at))
            at = gap;
    }
    if (!at) {
        m_timer.stop();
        return;
    }
    // A timer armed for earlier stays: firing early costs only a look, and restarting it for
    // every exchange that ends would cost more than that.
    if (m_timer.isActive() && m_armedAt <= *at)
        return;
    m_armedAt = *at;
    // Rounded up: a timer that fires early only costs a look.
    const qint64 ns = *at - monotonicNs();
    m_timer.start(ns <= 0 ? 0 : int(qMin<qint64>((ns + 999999) / 1000000, INT_MAX)));
}

} // namespace net
