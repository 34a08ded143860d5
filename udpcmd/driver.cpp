#include "udpcmd/driver.h"

#include "udpcmd/eventloop.h"
#include "udpcmd/line.h"
#include "udpcmd/namelookups.h"
#include "udpcmd/results.h"

#include "core/clock.h"
#include "core/command.h"
#include "core/errors.h"
#include "core/exchange.h"
#include "core/roundschedule.h"
#include "core/usedsockets.h"
#include "net/udpsocket.h"
#include "runtime/modulequeues.h"
#include "runtime/writer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <vector>

namespace udpcmd {

namespace {

// Descriptors kept free for the batch file, the name lookups and the system's own use.
constexpr qint64 kSpareDescriptors = 16;

// Lines read ahead of those in flight: so many wait in the queues of their modules (about
// 8 MB), so that the lines of a module later in the jobs start while earlier modules are still
// busy with theirs, and names are looked up before their turn.
constexpr qint64 kReadAhead = 16 * 1024;
// Names looked up at once beyond those in flight.
constexpr qint64 kLookAhead = LookupPool::kMaxThreads;
// Lines started at most ahead of the first one not yet printed: results waiting behind an
// exchange that is still running are bounded by it.
constexpr qint64 kPrintWindow = qint64(1) << 16;

// Descriptors open in this process, inherited ones included.
qint64 openDescriptors()
{
    if (DIR *dir = ::opendir("/proc/self/fd")) {
        qint64 count = 0;
        while (const dirent *entry = ::readdir(dir)) {
            if (entry->d_name[0] != '.')
                ++count;
        }
        ::closedir(dir);
        return count - 1;  // the directory's own
    }
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    const int highest = int(std::min<rlim_t>(limit.rlim_cur, 65536));
    qint64 count = 0;
    for (int fd = 0; fd < highest; ++fd)
        count += ::fcntl(fd, F_GETFD) != -1 ? 1 : 0;
    return count;
}

// An exchange in flight, in a slot of its own. The slot's number and its generation (how often
// it was taken) make the tag its socket's events and its deadlines carry: one that names an
// earlier generation is of an exchange that is over, and is dropped.
struct Flight
{
    std::unique_ptr<Line> line;
    std::unique_ptr<core::DatagramSocket> socket;
    std::optional<core::Exchange> exchange;
    quint32 generation = 0;
};

quint64 tagOf(quint32 slot, quint32 generation) { return (quint64(generation) << 32) | slot; }
quint32 slotOf(quint64 tag) { return quint32(tag & 0xFFFFFFFFu); }
quint32 generationOf(quint64 tag) { return quint32(tag >> 32); }

class Driver
{
public:
    Driver(const JobSource &jobs, const RunSettings &settings, const Seams &seams);
    ~Driver();
    Driver(const Driver &) = delete;
    Driver &operator=(const Driver &) = delete;

    RunResult run();

private:
    // Rounds.
    bool moreRounds() const;
    void beginRound();
    void runRound();
    bool roundFinished() const;
    int endRound();
    bool waitForNextRound();

    // Lines, from the jobs to their module's queue (through a name lookup, if need be).
    bool mayRead();
    void readLines();
    std::unique_ptr<Line> readLine(qint64 jobIndex);
    void enqueue(std::unique_ptr<Line> line);
    void takeLookupAnswers();

    // Exchanges: started from the queues, driven by the loop, finished.
    void startReady();
    std::unique_ptr<core::DatagramSocket> openSocket();
    void start(runtime::Module module, std::unique_ptr<Line> line,
               std::unique_ptr<core::DatagramSocket> socket);
    void notStarted(std::unique_ptr<Line> line, std::unique_ptr<core::DatagramSocket> socket,
                    std::exception_ptr error, bool sent);
    void readable(quint64 tag, core::Instant now);
    void handleDue(core::Instant now);
    bool deadlineCurrent(quint64 tag, qint64 atNs) const;
    void finishFlight(quint32 slot);
    void stop();

    // The loop.
    void waitAndHandle(qint64 alsoWakeAt);
    qint64 wakeAt(qint64 alsoWakeAt);
    void handle(quint64 tag, core::Instant now);

    // Used sockets, kept for their local port while a later line may go to their address.
    bool laterLineMayGoTo(quint32 address) const;
    void retire(std::unique_ptr<core::DatagramSocket> socket, quint32 address);
    void sweepUsedSockets();

    const JobSource &m_jobs;
    const RunSettings m_settings;
    const Seams m_seams;
    net::PosixSockets m_systemSockets;
    core::SocketFactory &m_sockets;
    EventLoop m_loop;
    const EventLoop::Current m_deadlineCurrent;
    std::unique_ptr<runtime::WriterThread> m_writer;
    Sink &m_out;
    Results m_results;
    NameLookups m_names;
    runtime::ModuleQueues<std::unique_ptr<Line>> m_queues;
    core::UsedSockets m_usedSockets;
    bool m_swept = false;  // every line of the round is known: used sockets were looked at

    qint64 m_parallel = 1;
    std::vector<Flight> m_flights;
    std::vector<quint32> m_freeSlots;
    qint64 m_inFlight = 0;
    bool m_outOfSockets = false;  // until an exchange in flight ends
    bool m_outputFull = false;    // until the writer has written enough

    // Rounds.
    qint64 m_round = 0;
    qint64 m_indexBase = 0;      // the printer's index of the round's first line
    core::RoundSchedule m_schedule{0, 1};  // from the first round's start (monotonic)

    qint64 m_next = 0;  // the next job to read
    qint64 m_sentWithoutResult = 0;
    int m_stoppedBy = 0;
    bool m_outputLost = false;  // the output cannot be written: nothing more is started
    int m_outputErrno = 0;
    bool stopped() const { return m_stoppedBy != 0 || m_outputLost; }
};

Driver::Driver(const JobSource &jobs, const RunSettings &settings, const Seams &seams)
    : m_jobs(jobs)
    , m_settings(settings)
    , m_seams(seams)
    , m_sockets(seams.sockets ? *seams.sockets : m_systemSockets)
    , m_deadlineCurrent([this](quint64 tag, qint64 atNs) { return deadlineCurrent(tag, atNs); })
    , m_writer(seams.writerThread ? std::make_unique<runtime::WriterThread>(*seams.sink) : nullptr)
    , m_out(m_writer ? static_cast<Sink &>(*m_writer) : *seams.sink)
    , m_results(m_settings, m_out)
    , m_names(seams.lookup, m_loop)
    , m_queues(qint64(settings.gapMs) * 1000000)
{
    if (m_seams.stopSignals)
        m_loop.watch(m_seams.stopSignals->descriptor(), EventLoop::kSignalTag);
    if (m_writer)
        m_loop.watch(m_writer->wakeDescriptor(), EventLoop::kWriterTag);
    struct stat output{};
    if (m_seams.outputDescriptor >= 0 && ::fstat(m_seams.outputDescriptor, &output) == 0
        && (S_ISFIFO(output.st_mode) || S_ISSOCK(output.st_mode)))
        m_loop.watchForGone(m_seams.outputDescriptor, EventLoop::kOutputTag);
}

Driver::~Driver()
{
    for (Flight &flight : m_flights) {
        if (flight.exchange)
            flight.exchange->abandon();
    }
    m_flights.clear();
    m_usedSockets.clear();
}

RunResult Driver::run()
{
    const qint64 count = m_jobs.count();
    m_parallel = count > 1 ? exchangesAtOnce(int(std::min<qint64>(m_settings.parallel, count))) : 1;
    m_flights.resize(std::size_t(m_parallel));
    for (qint64 i = m_parallel - 1; i >= 0; --i)
        m_freeSlots.push_back(quint32(i));
    m_usedSockets = core::UsedSockets(m_parallel);

    RunResult result;
    result.lines = count;
    m_schedule = core::RoundSchedule(core::monotonicNs(), m_settings.intervalNs);
    for (m_round = 1;; ++m_round) {
        beginRound();
        runRound();
        if (stopped())
            break;
        result.exitCode = endRound();
        if (!moreRounds())
            break;
        if (!waitForNextRound()) {
            result.betweenRounds = true;
            break;
        }
    }
    m_results.flush();
    if (m_writer) {
        // A reader that never reads would keep us here: a second signal now ends the program.
        if (m_stoppedBy != 0)
            m_seams.stopSignals->allowDefault();
        m_writer->finish();
    }

    result.stoppedBy = m_stoppedBy;
    result.outputLost = m_outputLost;
    result.outputErrno = m_outputErrno;
    result.round = m_round;
    if (stopped() && !result.betweenRounds) {
        result.sentWithoutResult = m_sentWithoutResult;
        result.notRun = count - m_results.done() - m_sentWithoutResult;
    }
    return result;
}

bool Driver::moreRounds() const
{
    return m_settings.intervalNs > 0 && (m_settings.rounds == 0 || m_round < m_settings.rounds);
}

void Driver::beginRound()
{
    m_next = 0;
    m_sentWithoutResult = 0;
    m_swept = false;
    m_results.beginRound(m_round);
}

// Until every line of the round has its result, or a signal or lost output stops the run.
void Driver::runRound()
{
    for (;;) {
        readLines();
        startReady();
        if (roundFinished())
            return;
        waitAndHandle(-1);
        if (stopped()) {
            stop();
            return;
        }
    }
}

bool Driver::roundFinished() const
{
    return m_next >= m_jobs.count() && m_inFlight == 0 && m_queues.size() == 0
        && m_names.lines() == 0;
}

int Driver::endRound()
{
    m_indexBase += m_jobs.count();
    return m_results.endRound();
}

// False when the run was stopped meanwhile.
bool Driver::waitForNextRound()
{
    const qint64 at = m_schedule.next(core::monotonicNs());
    while (!stopped() && core::monotonicNs() < at)
        waitAndHandle(at);
    return !stopped();
}

bool Driver::mayRead()
{
    if (m_next >= m_jobs.count() || m_outputFull)
        return false;
    if (m_queues.size() + m_names.lines() >= kReadAhead)
        return false;
    if (m_names.names() >= m_parallel + kLookAhead)
        return false;
    if (m_indexBase + m_next - m_results.printed() >= kPrintWindow)
        return false;
    if (m_writer && !m_writer->hasRoom()) {
        m_outputFull = true;
        return false;
    }
    return true;
}

void Driver::readLines()
{
    while (mayRead()) {
        std::unique_ptr<Line> line = readLine(m_next++);
        if (!line)
            continue;
        if (const std::optional<quint32> address =
                net::parseTargetAddress(line->job.settings.request.host)) {
            line->address = *address;
            enqueue(std::move(line));
        } else {
            m_names.add(std::move(line));
        }
    }
    sweepUsedSockets();
}

// The line with its port and datagram; nullptr when it failed (its result is written).
std::unique_ptr<Line> Driver::readLine(qint64 jobIndex)
{
    auto line = std::make_unique<Line>();
    line->jobIndex = jobIndex;
    line->index = m_indexBase + jobIndex;
    try {
        line->job = m_jobs.job(jobIndex);
        line->haveJob = true;
    } catch (const UsageError &e) {
        m_results.fail(*line, std::make_exception_ptr(core::ConsoleError(e.what)), false);
        return nullptr;
    }
    try {
        const core::ExchangeRequest &request = line->job.settings.request;
        line->port = quint16(core::portFromText(request.port));
        line->datagram = core::commandDatagram(request.fields);
        line->built = true;
    } catch (...) {
        m_results.fail(*line, std::current_exception(), false);
        return nullptr;
    }
    return line;
}

void Driver::enqueue(std::unique_ptr<Line> line)
{
    // By the order of the jobs: a line that waited for its name lands among those not started.
    const runtime::Module module = line->module();
    const qint64 order = line->index;
    m_queues.add(module, std::move(line), order);
}

void Driver::takeLookupAnswers()
{
    for (NameLookups::Answered &answered : m_names.take()) {
        if (answered.error)
            m_results.fail(*answered.line, answered.error, true);
        else
            enqueue(std::move(answered.line));
    }
    sweepUsedSockets();
}

void Driver::startReady()
{
    while (m_inFlight < m_parallel && !m_outOfSockets && m_queues.hasReady(core::monotonicNs())) {
        std::unique_ptr<core::DatagramSocket> socket;
        try {
            socket = openSocket();
        } catch (...) {
            auto taken = m_queues.takeReady(core::monotonicNs());
            m_results.fail(*taken.item, std::current_exception(), true);
            m_queues.finished(taken.module, false, core::monotonicNs());
            continue;
        }
        if (!socket) {
            m_outOfSockets = true;
            return;
        }
        auto taken = m_queues.takeReady(core::monotonicNs());
        start(taken.module, std::move(taken.item), std::move(socket));
    }
}

// A socket, not yet bound; nullptr when descriptors ran out while an exchange in flight will
// free one.
std::unique_ptr<core::DatagramSocket> Driver::openSocket()
{
    return core::openSocket(m_sockets, m_usedSockets, m_inFlight > 0);
}

void Driver::start(runtime::Module module, std::unique_ptr<Line> line,
                   std::unique_ptr<core::DatagramSocket> socket)
{
    // In the slot it takes once it is under way (startReady() starts no more than there are).
    const quint32 slot = m_freeSlots.back();
    Flight &flight = m_flights[slot];
    std::optional<core::Exchange> &exchange = flight.exchange;
    exchange.emplace(core::Exchange::Settings{line->address, line->port, line->datagram,
                                              line->job.settings.retries,
                                              core::kDefaultBufferSize});
    // The first send gives the socket its local port, while the used sockets are still kept.
    const core::FirstSend first =
        core::sendFirst(*exchange, *socket, m_usedSockets, m_inFlight > 0);
    if (first.outcome == core::FirstSend::Outcome::Wait) {
        // An exchange in flight frees a local port: this line waits for its turn again, first.
        exchange.reset();
        m_outOfSockets = true;
        const qint64 order = line->index;
        m_queues.finished(module, false, core::monotonicNs());
        m_queues.add(module, std::move(line), order);
        return;
    }
    // Its socket has a local port of its own now, and no later line goes to this address: the
    // sockets kept for it have done their part.
    if (m_swept && !m_queues.queuedFor(module.address))
        m_usedSockets.releaseFor(module.address);
    m_results.sent(*line);
    if (first.outcome == core::FirstSend::Outcome::Failed) {
        exchange.reset();
        notStarted(std::move(line), std::move(socket), first.failure, false);
        return;
    }
    // The wait and the round trip start when the datagram has left.
    line->departureNs = first.departure.realNs;
    line->attempts = 1;
    exchange->wait(line->job.settings.timeoutMs, first.departure);

    const quint64 tag = tagOf(slot, ++flight.generation);
    if (!m_loop.watchOnce(socket->descriptor(), tag)) {
        const QString problem = QString::fromLocal8Bit(std::strerror(errno));
        exchange.reset();
        notStarted(std::move(line), std::move(socket),
                   std::make_exception_ptr(core::ConsoleError(problem)), true);
        return;
    }
    m_freeSlots.pop_back();
    if (const std::optional<qint64> at = exchange->dueAt())
        m_loop.addDeadline(*at, tag);
    flight.line = std::move(line);
    flight.socket = std::move(socket);
    ++m_inFlight;
}

// A line whose exchange failed as it began; sent: its datagram went out.
void Driver::notStarted(std::unique_ptr<Line> line, std::unique_ptr<core::DatagramSocket> socket,
                        std::exception_ptr error, bool sent)
{
    m_results.fail(*line, std::move(error), false);
    retire(std::move(socket), line->address);
    m_queues.finished(line->module(), sent, core::monotonicNs());
}

void Driver::readable(quint64 tag, core::Instant now)
{
    const quint32 slot = slotOf(tag);
    Flight &flight = m_flights[slot];
    if (!flight.exchange || flight.generation != generationOf(tag))
        return;
    flight.exchange->readable(now);
    if (flight.exchange->over())
        finishFlight(slot);
    else
        m_loop.rearm(flight.socket->descriptor(), tag);
}

void Driver::handleDue(core::Instant now)
{
    while (const std::optional<quint64> tag = m_loop.takeDue(now.monoNs, m_deadlineCurrent)) {
        const quint32 slot = slotOf(*tag);
        Flight &flight = m_flights[slot];
        const int tried = flight.exchange->tries();
        flight.exchange->due(now);
        // A further try: its own send line, as the first one has.
        for (int i = tried; i < flight.exchange->tries(); ++i)
            m_results.sent(*flight.line);
        if (flight.exchange->over())
            finishFlight(slot);
        else if (const std::optional<qint64> at = flight.exchange->dueAt())
            m_loop.addDeadline(*at, *tag);  // a further try
    }
}

bool Driver::deadlineCurrent(quint64 tag, qint64 atNs) const
{
    const Flight &flight = m_flights[slotOf(tag)];
    return flight.exchange && flight.generation == generationOf(tag)
        && flight.exchange->dueAt() == atNs;
}

void Driver::finishFlight(quint32 slot)
{
    Flight &flight = m_flights[slot];
    const core::Exchange &exchange = *flight.exchange;
    Line &line = *flight.line;
    line.attempts = exchange.attempts();
    switch (exchange.state()) {
    case core::Exchange::State::Answered:
        m_results.finish(line, Outcome::Answer, exchange.answer(), exchange.roundTripNs());
        break;
    case core::Exchange::State::Failed:
        m_results.finish(line, Outcome::Failure, {}, 0, core::failureOf(exchange.failure()));
        break;
    default:
        m_results.finish(line, Outcome::NoAnswer);
        break;
    }
    const bool sent = exchange.attempts() > 0;
    const runtime::Module module = line.module();
    // Kept open, unread, while a later line may go to its address; an event it may still
    // raise names this slot's former generation and is dropped.
    retire(std::move(flight.socket), line.address);
    flight.exchange.reset();
    flight.line.reset();
    m_freeSlots.push_back(slot);
    --m_inFlight;
    m_outOfSockets = false;
    m_queues.finished(module, sent, core::monotonicNs());
}

void Driver::stop()
{
    // In flight: given up. A datagram that went out keeps its send line; no outcome comes.
    for (Flight &flight : m_flights) {
        if (!flight.exchange)
            continue;
        flight.exchange->abandon();
        m_results.giveUp(*flight.line);
        ++m_sentWithoutResult;
        flight.socket.reset();
        flight.exchange.reset();
        flight.line.reset();
        --m_inFlight;
    }
    // Not sent: nothing to show.
    for (const std::unique_ptr<Line> &line : m_queues.takeAll())
        m_results.giveUp(*line);
    for (const std::unique_ptr<Line> &line : m_names.takeAll())
        m_results.giveUp(*line);
    m_usedSockets.clear();
}

void Driver::waitAndHandle(qint64 alsoWakeAt)
{
    qint64 at = wakeAt(alsoWakeAt);
    const qint64 before = core::monotonicNs();
    // What is written but not yet pushed out goes when it has waited long enough.
    const std::optional<qint64> flushAt = m_results.flushAt(before);
    const bool flushOnTimeout = flushAt && (at < 0 || at > *flushAt);
    if (flushOnTimeout)
        at = *flushAt;
    const int ready = m_loop.wait(at, before);
    if (ready == 0 && flushOnTimeout)
        m_results.flush();

    const core::Instant now = core::now();
    for (int i = 0; i < ready; ++i)
        handle(m_loop.tag(i), now);
    handleDue(ready > 0 ? core::now() : now);
}

// The earliest of an exchange's deadline, the end of a gap that holds a line back, and
// alsoWakeAt; -1 when there is none.
qint64 Driver::wakeAt(qint64 alsoWakeAt)
{
    qint64 at = alsoWakeAt;
    for (const std::optional<qint64> other :
         {m_loop.nextDeadline(m_deadlineCurrent), m_queues.nextReadyAt()}) {
        if (other && (at < 0 || *other < at))
            at = *other;
    }
    return at;
}

void Driver::handle(quint64 tag, core::Instant now)
{
    switch (tag) {
    case EventLoop::kSignalTag:
        if (const int signal = m_seams.stopSignals->take())
            m_stoppedBy = signal;
        break;
    case EventLoop::kLookupTag:
        takeLookupAnswers();
        break;
    case EventLoop::kWriterTag:
        m_writer->clearWake();
        m_outputFull = false;
        if (m_writer->lost())
            m_outputLost = true;
        break;
    case EventLoop::kOutputTag:
        // Its reader has gone: the next write would fail with EPIPE (and results wait in the
        // printer behind an exchange that runs, so that write may be long in coming).
        m_outputLost = true;
        m_outputErrno = EPIPE;
        break;
    default:
        readable(tag, now);
        break;
    }
}

bool Driver::laterLineMayGoTo(quint32 address) const
{
    return m_queues.queuedFor(address) || m_names.lines() > 0 || m_next < m_jobs.count()
        || moreRounds();
}

void Driver::retire(std::unique_ptr<core::DatagramSocket> socket, quint32 address)
{
    // An answer counts only from the address it went to: with no later line there, no later
    // exchange can take the port and an answer from there, and the socket is closed here.
    if (laterLineMayGoTo(address))
        m_usedSockets.retire(std::move(socket), address);
}

void Driver::sweepUsedSockets()
{
    // Once every line of the last round is read and resolved, a socket whose address has no
    // line left in the queues is of no more use.
    if (m_swept || m_next < m_jobs.count() || m_names.lines() > 0 || moreRounds())
        return;
    m_swept = true;
    m_usedSockets.releaseUnless([this](quint32 address) { return m_queues.queuedFor(address); });
}

} // namespace

int exchangesAtOnce(int wanted)
{
    rlimit limit{};
    if (wanted <= 1 || getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return std::max(1, wanted);
    const qint64 inUse = openDescriptors();
    // Two descriptors an exchange: its socket, and a used one kept for its local port while a
    // later line may go to its address.
    const rlim_t needed = rlim_t(inUse + 2 * qint64(wanted) + kSpareDescriptors);
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < needed) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? needed : std::min(needed, limit.rlim_max);
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= needed)
        return wanted;
    const qint64 free = qint64(limit.rlim_cur) - inUse - kSpareDescriptors;
    return int(std::clamp<qint64>(free / 2, 1, wanted));
}

RunResult runJobs(const JobSource &jobs, const RunSettings &settings, const Seams &seams)
{
    Driver driver(jobs, settings, seams);
    return driver.run();
}

} // namespace udpcmd
