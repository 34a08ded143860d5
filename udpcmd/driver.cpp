#include "udpcmd/driver.h"

#include "udpcmd/localetext.h"
#include "udpcmd/lookups.h"
#include "udpcmd/metrics.h"
#include "udpcmd/printer.h"
#include "udpcmd/writer.h"

#include "core/command.h"
#include "core/exchange.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/savefile.h"
#include "core/text.h"
#include "net/udpsocket.h"

#include <QHash>

#include <dirent.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <cstring>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <queue>
#include <stdexcept>
#include <unordered_map>
#include <vector>

namespace udpcmd {

namespace {

// Output waits in its buffer while answers come quickly; once it has waited this long it is
// pushed out, so what is printed shows during a long wait, and a quick batch costs no write per
// line.
constexpr qint64 kFlushAfterNs = 20 * 1000000;

// Descriptors kept free for the batch file, the name lookups and the system's own use.
constexpr qint64 kSpareDescriptors = 16;

// Lines read ahead of those in flight: so many wait in the queues of their targets (about
// 8 MB), so that the lines of a target later in the jobs start while earlier targets are still
// busy with theirs, and names are looked up before their turn.
constexpr qint64 kReadAhead = 16 * 1024;
// Names looked up at once beyond those in flight.
constexpr qint64 kLookAhead = LookupPool::kMaxThreads;
// Lines started at most ahead of the first one not yet printed: results waiting behind an
// exchange that is still running are bounded by it.
constexpr qint64 kPrintWindow = qint64(1) << 16;

constexpr int kEventsAtOnce = 256;
constexpr quint64 kSignalTag = ~quint64(0);
constexpr quint64 kLookupTag = ~quint64(1);
constexpr quint64 kWriterTag = ~quint64(2);

qint64 monotonicNs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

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

enum class Outcome { Answer, NoAnswer, Failure };

// 2026-12-25T04:11:28.123Z
QString isoUtc(qint64 realNs)
{
    const time_t seconds = time_t(realNs / 1000000000);
    tm utc{};
    gmtime_r(&seconds, &utc);
    char text[40];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    return QString::fromLatin1(text, qsizetype(n))
        + QStringLiteral(".%1Z").arg(int(realNs / 1000000 % 1000), 3, 10, QChar(u'0'));
}

qint64 realNowNs()
{
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Printable ASCII but the backslash: shown as it is.
bool isPlainAscii(const QByteArray &bytes)
{
    return std::all_of(bytes.cbegin(), bytes.cend(),
                       [](char b) { return b >= 0x20 && b < 0x7F && b != '\\'; });
}

class Driver
{
public:
    Driver(const JobSource &jobs, const RunSettings &settings, const Seams &seams);
    ~Driver();
    Driver(const Driver &) = delete;
    Driver &operator=(const Driver &) = delete;

    RunResult run();

private:
    struct Line
    {
        qint64 index = 0;     // for the printer: counts on from round to round
        qint64 jobIndex = 0;  // in the jobs
        Job job;
        bool haveJob = false;
        quint16 port = 0;
        QByteArray datagram;
        bool built = false;   // the datagram: once the port and the fields have been read
        quint32 address = 0;  // once resolved
        qint64 departureNs = 0;  // of the first try; 0 while none went out
        int attempts = 0;
    };
    struct Running
    {
        std::unique_ptr<Line> line;
        std::unique_ptr<core::DatagramSocket> socket;
        std::unique_ptr<core::Exchange> exchange;
        quint64 target = 0;
        quint32 generation = 0;
    };
    // A target's lines that wait, in the order of the jobs, and its pace.
    struct Target
    {
        std::deque<std::unique_ptr<Line>> waiting;
        bool busy = false;     // an exchange in flight
        qint64 freeAt = 0;     // monotonic: the next datagram not before (the gap)
        bool gapTimer = false;
    };
    struct Timer
    {
        qint64 at;
        quint64 id;  // a slot, or a target for the gap
        quint32 generation;
        bool gap;
        bool operator>(const Timer &other) const { return at > other.at; }
    };
    struct Lookup
    {
        QString host;
        std::vector<std::unique_ptr<Line>> lines;
    };
    struct KeptSocket
    {
        quint32 address;
        std::unique_ptr<core::DatagramSocket> socket;
    };

    static quint64 targetKey(quint32 address, quint16 port) { return (quint64(address) << 16) | port; }
    static quint32 addressOf(quint64 key) { return quint32(key >> 16); }

    bool roundFinished() const;
    bool moreRounds() const;
    void beginRound();
    int endRound();
    qint64 nextRoundAt();

    bool mayAdmit();
    void admit();
    void enqueue(std::unique_ptr<Line> line);
    void resolve(std::unique_ptr<Line> line);
    void makeRunnable(quint64 key, Target &target);
    std::unique_ptr<Line> takeHead(Target &target);
    void targetDone(quint64 key, bool sent);
    void startReady();
    std::unique_ptr<core::DatagramSocket> openSocket();
    void start(std::unique_ptr<Line> line, std::unique_ptr<core::DatagramSocket> socket, quint64 key);
    bool timerValid(const Timer &t) const;
    void waitAndHandle(qint64 alsoWakeAt);
    void handleLookups();
    void handleDue(core::Instant now);
    void finishRunning(quint32 slot);
    void stop();

    // Used sockets kept for their local port.
    bool laterLineMayGoTo(quint32 address) const;
    void retire(std::unique_ptr<core::DatagramSocket> socket, quint32 address);
    void closeKeptFor(quint32 address);
    bool releaseOldestKept();
    void sweepKept();

    void watch(int fd, quint64 tag);
    LookupPool &lookups();

    void finish(const Line &line, Outcome outcome, const QByteArray &answer = {},
                qint64 rttNs = 0, const core::Failure &failure = {});
    void fail(const Line &line, std::exception_ptr error, bool sendLine);
    QByteArray sendLineOf(const Line &line) const;
    void printLines(const Line &line, Outcome outcome, const QByteArray &answer,
                    const core::Failure &failure);
    void printJson(const Line &line, Outcome outcome, const QByteArray &answer, qint64 rttNs,
                   const core::Failure &failure);

    const JobSource &m_jobs;
    const RunSettings m_settings;
    const Seams m_seams;
    net::PosixSockets m_systemSockets;
    core::SocketFactory &m_sockets;
    std::unique_ptr<WriterThread> m_writer;
    Sink &m_out;
    OrderedPrinter m_printer;
    std::unique_ptr<LookupPool> m_lookups;
    const QByteArray m_answerPrefix;

    int m_epoll = -1;
    std::vector<epoll_event> m_events;
    bool m_haveWait2 = true;
    qint64 m_unflushedSince = -1;  // monotonic; -1 while everything written is pushed out

    qint64 m_parallel = 1;
    std::vector<Running> m_slots;
    std::vector<quint32> m_freeSlots;
    std::priority_queue<Timer, std::vector<Timer>, std::greater<Timer>> m_timers;

    std::unordered_map<quint64, Target> m_targets;
    // Targets whose first waiting line may start, by that line's index (checked when taken).
    using Runnable = std::pair<qint64, quint64>;
    std::priority_queue<Runnable, std::vector<Runnable>, std::greater<Runnable>> m_runnable;
    qint64 m_waiting = 0;                            // lines in the targets' queues
    std::unordered_map<quint32, qint64> m_waitingAt;  // of them, by address
    std::unordered_map<qint64, Lookup> m_resolving;  // by ticket
    QHash<QString, qint64> m_lookupOf;                // a name's ticket while it is looked up
    qint64 m_resolvingLines = 0;
    qint64 m_nextTicket = 0;

    std::list<KeptSocket> m_kept;  // the oldest first
    std::unordered_multimap<quint32, std::list<KeptSocket>::iterator> m_keptAt;
    bool m_swept = false;  // every line of the round is known: kept sockets were looked at

    // Rounds.
    qint64 m_round = 0;
    qint64 m_indexBase = 0;  // the printer's index of the round's first line
    qint64 m_firstStart = 0; // monotonic: the first round's start
    qint64 m_slot = 0;       // the point of the schedule the round belongs to
    std::vector<MetricSample> m_samples;

    qint64 m_next = 0;  // the next job to read
    qint64 m_running = 0;
    qint64 m_done = 0;  // lines with a result
    qint64 m_sentWithoutResult = 0;
    bool m_waitForSocket = false;  // until an exchange in flight ends
    bool m_waitForRoom = false;    // until the writer has written enough
    int m_stoppedBy = 0;
    bool m_anyFailure = false;
    bool m_anyNoAnswer = false;
};

Driver::Driver(const JobSource &jobs, const RunSettings &settings, const Seams &seams)
    : m_jobs(jobs)
    , m_settings(settings)
    , m_seams(seams)
    , m_sockets(seams.sockets ? *seams.sockets : m_systemSockets)
    , m_writer(seams.writerThread ? std::make_unique<WriterThread>(*seams.sink) : nullptr)
    , m_out(m_writer ? static_cast<Sink &>(*m_writer) : *seams.sink)
    , m_printer(m_out)
    , m_answerPrefix(toLocaleText(core::answerLine(QByteArray())))
{
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (m_epoll < 0)
        throw std::runtime_error("epoll_create1");
    m_events.resize(kEventsAtOnce);
    if (m_seams.stopSignals)
        watch(m_seams.stopSignals->descriptor(), kSignalTag);
    if (m_writer)
        watch(m_writer->wakeDescriptor(), kWriterTag);
}

Driver::~Driver()
{
    for (Running &r : m_slots) {
        if (r.exchange)
            r.exchange->abandon();
    }
    m_slots.clear();
    m_keptAt.clear();
    m_kept.clear();
    ::close(m_epoll);
}

void Driver::watch(int fd, quint64 tag)
{
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = tag;
    if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event) != 0)
        throw std::runtime_error("epoll_ctl");
}

LookupPool &Driver::lookups()
{
    if (!m_lookups) {
        m_lookups = std::make_unique<LookupPool>(m_seams.lookup);
        watch(m_lookups->wakeDescriptor(), kLookupTag);
    }
    return *m_lookups;
}

RunResult Driver::run()
{
    const qint64 count = m_jobs.count();
    m_parallel = count > 1 ? exchangesAtOnce(int(std::min<qint64>(m_settings.parallel, count))) : 1;
    m_slots.resize(std::size_t(m_parallel));
    for (qint64 i = m_parallel - 1; i >= 0; --i)
        m_freeSlots.push_back(quint32(i));

    RunResult result;
    result.lines = count;
    m_firstStart = monotonicNs();
    for (m_round = 1;; ++m_round) {
        beginRound();
        for (;;) {
            admit();
            startReady();
            if (roundFinished())
                break;
            waitAndHandle(-1);
            if (m_stoppedBy != 0) {
                stop();
                break;
            }
        }
        if (m_stoppedBy != 0)
            break;
        result.exitCode = endRound();
        if (!moreRounds())
            break;
        const qint64 at = nextRoundAt();
        while (m_stoppedBy == 0 && monotonicNs() < at)
            waitAndHandle(at);
        if (m_stoppedBy != 0) {
            result.betweenRounds = true;
            break;
        }
    }
    m_printer.flush();
    if (m_writer) {
        // A reader that never reads would keep us here: a second signal now ends the program.
        if (m_stoppedBy != 0)
            m_seams.stopSignals->allowDefault();
        m_writer->finish();
    }

    result.stoppedBy = m_stoppedBy;
    result.round = m_round;
    if (m_stoppedBy != 0 && !result.betweenRounds) {
        result.sentWithoutResult = m_sentWithoutResult;
        result.notRun = count - m_done - m_sentWithoutResult;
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
    m_done = 0;
    m_sentWithoutResult = 0;
    m_anyFailure = false;
    m_anyNoAnswer = false;
    m_swept = false;
    m_samples.clear();
}

bool Driver::roundFinished() const
{
    return m_next >= m_jobs.count() && m_running == 0 && m_waiting == 0 && m_resolvingLines == 0;
}

int Driver::endRound()
{
    m_indexBase += m_jobs.count();
    // The round's results show at once, not when the next round has some more.
    m_printer.flush();
    m_unflushedSince = -1;
    bool metricsLost = false;
    if (!m_settings.prom.isEmpty()) {
        if (const auto failed =
                core::writeFileAtomically(m_settings.prom, promText(m_samples, realNowNs()))) {
            metricsLost = true;
            const QString problem =
                failed->notRegularFile ? QStringLiteral("not a regular file") : failed->reason;
            m_out.write(Stream::Err, toLocaleText(QStringLiteral("udpcmd: cannot write %1: %2\n")
                                                      .arg(core::escapeControls(m_settings.prom),
                                                           problem)));
            m_out.flush();
        }
    }
    return m_anyFailure || metricsLost ? exitcode::kFailure
        : m_anyNoAnswer                ? exitcode::kNoAnswer
                                       : exitcode::kAnswer;
}

qint64 Driver::nextRoundAt()
{
    const qint64 now = monotonicNs();
    const qint64 next = m_firstStart + (m_slot + 1) * m_settings.intervalNs;
    if (next >= now) {
        ++m_slot;
        return next;
    }
    // Longer than the interval: the next round at once, for the point just passed; the ones
    // after it keep to the schedule.
    m_slot = (now - m_firstStart) / m_settings.intervalNs;
    return now;
}

bool Driver::mayAdmit()
{
    if (m_next >= m_jobs.count() || m_waitForRoom)
        return false;
    if (m_waiting + m_resolvingLines >= kReadAhead)
        return false;
    if (qint64(m_lookupOf.size()) >= m_parallel + kLookAhead)
        return false;
    if (m_indexBase + m_next - m_printer.printed() >= kPrintWindow)
        return false;
    if (m_writer && !m_writer->hasRoom()) {
        m_waitForRoom = true;
        return false;
    }
    return true;
}

void Driver::admit()
{
    while (mayAdmit()) {
        auto line = std::make_unique<Line>();
        line->jobIndex = m_next++;
        line->index = m_indexBase + line->jobIndex;
        try {
            line->job = m_jobs.job(line->jobIndex);
            line->haveJob = true;
        } catch (const UsageError &e) {
            fail(*line, std::make_exception_ptr(core::ConsoleError(e.what)), false);
            continue;
        }
        const core::ExchangeRequest &request = line->job.settings.request;
        try {
            line->port = quint16(core::portFromText(request.port));
            line->datagram = core::commandDatagram(request.fields);
            line->built = true;
        } catch (...) {
            fail(*line, std::current_exception(), false);
            continue;
        }
        if (const std::optional<quint32> address = net::parseTargetAddress(request.host)) {
            line->address = *address;
            enqueue(std::move(line));
        } else {
            resolve(std::move(line));
        }
    }
    sweepKept();
}

void Driver::enqueue(std::unique_ptr<Line> line)
{
    const quint64 key = targetKey(line->address, line->port);
    Target &target = m_targets[key];
    ++m_waiting;
    ++m_waitingAt[line->address];
    // By the order of the jobs; only a line that waited for its name lands before the end.
    auto at = target.waiting.end();
    while (at != target.waiting.begin() && (*std::prev(at))->index > line->index)
        --at;
    target.waiting.insert(at, std::move(line));
    makeRunnable(key, target);
}

void Driver::resolve(std::unique_ptr<Line> line)
{
    const QString &host = line->job.settings.request.host;
    auto known = m_lookupOf.constFind(host);
    qint64 ticket = 0;
    if (known != m_lookupOf.constEnd()) {
        ticket = *known;
    } else {
        ticket = m_nextTicket++;
        lookups().submit(ticket, host);
        m_lookupOf.insert(host, ticket);
        m_resolving[ticket].host = host;
    }
    m_resolving[ticket].lines.push_back(std::move(line));
    ++m_resolvingLines;
}

void Driver::makeRunnable(quint64 key, Target &target)
{
    if (target.busy || target.waiting.empty())
        return;
    if (m_settings.gapMs > 0 && target.freeAt > monotonicNs()) {
        if (!target.gapTimer) {
            m_timers.push({target.freeAt, key, 0, true});
            target.gapTimer = true;
        }
        return;
    }
    m_runnable.push({target.waiting.front()->index, key});
}

std::unique_ptr<Driver::Line> Driver::takeHead(Target &target)
{
    std::unique_ptr<Line> line = std::move(target.waiting.front());
    target.waiting.pop_front();
    --m_waiting;
    const auto at = m_waitingAt.find(line->address);
    if (--at->second == 0)
        m_waitingAt.erase(at);
    return line;
}

void Driver::targetDone(quint64 key, bool sent)
{
    const auto it = m_targets.find(key);
    if (it == m_targets.end())
        return;
    Target &target = it->second;
    target.busy = false;
    if (sent && m_settings.gapMs > 0)
        target.freeAt = monotonicNs() + qint64(m_settings.gapMs) * 1000000;
    if (target.waiting.empty()) {
        // Kept while its gap runs, for a line that comes in the meantime (or in the next round).
        if (!target.gapTimer && (m_settings.gapMs == 0 || !sent))
            m_targets.erase(it);
        return;
    }
    makeRunnable(key, target);
}

std::unique_ptr<core::DatagramSocket> Driver::openSocket()
{
    for (;;) {
        try {
            std::unique_ptr<core::DatagramSocket> socket = m_sockets.open();
            socket->configure();
            if (!socket->bound())
                socket->bindAnyPort();
            return socket;
        } catch (const core::ConsoleError &e) {
            if (!e.shortage())
                throw;
            // Out of descriptors or local ports: a used socket kept for its port goes first
            // (the next socket may then get that port), else an exchange in flight frees one.
            if (releaseOldestKept())
                continue;
            if (m_running > 0)
                return nullptr;
            throw;
        }
    }
}

void Driver::startReady()
{
    while (!m_runnable.empty() && m_running < m_parallel && !m_waitForSocket) {
        const auto [head, key] = m_runnable.top();
        const auto it = m_targets.find(key);
        if (it == m_targets.end() || it->second.busy || it->second.waiting.empty()
            || it->second.waiting.front()->index != head) {
            m_runnable.pop();  // started already, or another line is its first now
            continue;
        }
        Target &target = it->second;
        std::unique_ptr<core::DatagramSocket> socket;
        try {
            socket = openSocket();
        } catch (...) {
            m_runnable.pop();
            const std::unique_ptr<Line> line = takeHead(target);
            fail(*line, std::current_exception(), true);
            targetDone(key, false);
            continue;
        }
        if (!socket) {
            m_waitForSocket = true;
            return;
        }
        m_runnable.pop();
        std::unique_ptr<Line> line = takeHead(target);
        target.busy = true;
        // Its socket has a local port of its own, and no later line goes to this address: the
        // sockets kept for it have done their part.
        if (m_swept && m_waitingAt.count(line->address) == 0)
            closeKeptFor(line->address);
        start(std::move(line), std::move(socket), key);
    }
}

void Driver::start(std::unique_ptr<Line> line, std::unique_ptr<core::DatagramSocket> socket,
                   quint64 key)
{
    if (m_settings.format != Format::Json)
        m_printer.add(line->index, Stream::Out, sendLineOf(*line));
    auto exchange = std::make_unique<core::Exchange>(core::Exchange::Settings{
        line->address, line->port, line->datagram, line->job.settings.retries,
        core::kDefaultBufferSize});
    try {
        // The wait and the round trip start when the datagram has left.
        const core::Instant departure = exchange->send(*socket);
        line->departureNs = departure.realNs;
        line->attempts = 1;
        exchange->wait(line->job.settings.timeoutMs, departure);
    } catch (...) {
        fail(*line, std::current_exception(), false);
        retire(std::move(socket), line->address);
        targetDone(key, false);
        return;
    }

    const quint32 slot = m_freeSlots.back();
    m_freeSlots.pop_back();
    Running &r = m_slots[slot];
    ++r.generation;
    // One event, then it is armed again while the exchange waits on: an answered exchange
    // costs this one call, and a used socket that keeps its port reports once at most.
    epoll_event event{};
    event.events = EPOLLIN | EPOLLONESHOT;
    event.data.u64 = (quint64(r.generation) << 32) | slot;
    if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, socket->descriptor(), &event) != 0) {
        exchange->abandon();
        fail(*line, std::make_exception_ptr(core::ConsoleError(
                        QString::fromLocal8Bit(std::strerror(errno)))), false);
        retire(std::move(socket), line->address);
        m_freeSlots.push_back(slot);
        targetDone(key, true);
        return;
    }
    if (const std::optional<qint64> at = exchange->dueAt())
        m_timers.push({*at, slot, r.generation, false});
    r.line = std::move(line);
    r.socket = std::move(socket);
    r.exchange = std::move(exchange);
    r.target = key;
    ++m_running;
}

bool Driver::timerValid(const Timer &t) const
{
    if (t.gap) {
        const auto it = m_targets.find(t.id);
        return it != m_targets.end() && it->second.gapTimer && it->second.freeAt == t.at;
    }
    const Running &r = m_slots[std::size_t(t.id)];
    return r.exchange && r.generation == t.generation && r.exchange->dueAt() == t.at;
}

void Driver::waitAndHandle(qint64 alsoWakeAt)
{
    while (!m_timers.empty() && !timerValid(m_timers.top()))
        m_timers.pop();  // its exchange is over, or it is due at another time now
    qint64 wakeAt = m_timers.empty() ? -1 : m_timers.top().at;
    if (alsoWakeAt >= 0 && (wakeAt < 0 || alsoWakeAt < wakeAt))
        wakeAt = alsoWakeAt;
    bool flushOnTimeout = false;
    const qint64 before = monotonicNs();
    if (!m_printer.unflushed()) {
        m_unflushedSince = -1;
    } else {
        const qint64 now = before;
        if (m_unflushedSince < 0)
            m_unflushedSince = now;
        const qint64 flushAt = m_unflushedSince + kFlushAfterNs;
        if (now >= flushAt) {
            m_printer.flush();
            m_unflushedSince = -1;
        } else if (wakeAt < 0 || wakeAt > flushAt) {
            wakeAt = flushAt;
            flushOnTimeout = true;
        }
    }

    int n = 0;
    if (m_haveWait2) {
        timespec timeout{};
        if (wakeAt >= 0) {
            const qint64 ns = std::max<qint64>(0, wakeAt - before);
            timeout = {time_t(ns / 1000000000), long(ns % 1000000000)};
        }
        n = ::epoll_pwait2(m_epoll, m_events.data(), int(m_events.size()),
                           wakeAt >= 0 ? &timeout : nullptr, nullptr);
        if (n < 0 && errno == ENOSYS)
            m_haveWait2 = false;
    }
    if (!m_haveWait2) {
        int ms = -1;
        if (wakeAt >= 0) {
            const qint64 ns = std::max<qint64>(0, wakeAt - before);
            ms = int(std::min<qint64>((ns + 999999) / 1000000, INT_MAX));  // never early
        }
        n = ::epoll_wait(m_epoll, m_events.data(), int(m_events.size()), ms);
    }
    if (n < 0)
        n = 0;  // EINTR: look again
    if (n == 0 && flushOnTimeout) {
        m_printer.flush();
        m_unflushedSince = -1;
    }

    const core::Instant now = core::now();
    for (int i = 0; i < n; ++i) {
        const quint64 tag = m_events[std::size_t(i)].data.u64;
        if (tag == kSignalTag) {
            if (const int signal = m_seams.stopSignals->take())
                m_stoppedBy = signal;
        } else if (tag == kLookupTag) {
            handleLookups();
        } else if (tag == kWriterTag) {
            m_writer->clearWake();
            m_waitForRoom = false;
        } else {
            const auto slot = quint32(tag & 0xFFFFFFFFu);
            Running &r = m_slots[slot];
            if (!r.exchange || r.generation != quint32(tag >> 32))
                continue;
            r.exchange->readable(now);
            if (r.exchange->over()) {
                finishRunning(slot);
                continue;
            }
            epoll_event again{};
            again.events = EPOLLIN | EPOLLONESHOT;
            again.data.u64 = tag;
            ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, r.socket->descriptor(), &again);
        }
    }
    handleDue(n > 0 ? core::now() : now);
}

void Driver::handleLookups()
{
    for (LookupPool::Answer &answer : m_lookups->take()) {
        auto it = m_resolving.find(answer.ticket);
        if (it == m_resolving.end())
            continue;
        Lookup lookup = std::move(it->second);
        m_resolving.erase(it);
        m_lookupOf.remove(lookup.host);
        m_resolvingLines -= qint64(lookup.lines.size());
        for (std::unique_ptr<Line> &line : lookup.lines) {
            if (answer.error) {
                fail(*line, answer.error, true);
                continue;
            }
            line->address = answer.address;
            enqueue(std::move(line));
        }
    }
    sweepKept();
}

void Driver::handleDue(core::Instant now)
{
    while (!m_timers.empty() && m_timers.top().at <= now.monoNs) {
        const Timer t = m_timers.top();
        m_timers.pop();
        if (!timerValid(t))
            continue;
        if (t.gap) {
            const auto it = m_targets.find(t.id);
            it->second.gapTimer = false;
            if (it->second.waiting.empty() && !it->second.busy)
                m_targets.erase(it);
            else
                makeRunnable(t.id, it->second);
            continue;
        }
        Running &r = m_slots[std::size_t(t.id)];
        const int tried = r.exchange->tries();
        r.exchange->due(now);
        // A further try: its own send line, as the first one has.
        if (m_settings.format != Format::Json) {
            for (int i = tried; i < r.exchange->tries(); ++i)
                m_printer.add(r.line->index, Stream::Out, sendLineOf(*r.line));
        }
        if (r.exchange->over())
            finishRunning(quint32(t.id));
        else if (const std::optional<qint64> at = r.exchange->dueAt())
            m_timers.push({*at, t.id, t.generation, false});  // a further try
    }
}

void Driver::finishRunning(quint32 slot)
{
    Running &r = m_slots[slot];
    const core::Exchange &exchange = *r.exchange;
    r.line->attempts = exchange.attempts();
    switch (exchange.state()) {
    case core::Exchange::State::Answered:
        finish(*r.line, Outcome::Answer, exchange.answer(), exchange.roundTripNs());
        break;
    case core::Exchange::State::Failed:
        finish(*r.line, Outcome::Failure, {}, 0, core::failureOf(exchange.failure()));
        break;
    default:
        finish(*r.line, Outcome::NoAnswer);
        break;
    }
    const bool sent = exchange.attempts() > 0;
    const quint64 key = r.target;
    // Kept open, unread, while a later line may go to its address; an event it may still
    // raise names this slot's former generation and is dropped.
    retire(std::move(r.socket), r.line->address);
    r.exchange.reset();
    r.line.reset();
    m_freeSlots.push_back(slot);
    --m_running;
    m_waitForSocket = false;
    targetDone(key, sent);
}

void Driver::stop()
{
    // In flight: given up. A datagram that went out keeps its send line; no outcome comes.
    for (quint32 slot = 0; slot < quint32(m_slots.size()); ++slot) {
        Running &r = m_slots[slot];
        if (!r.exchange)
            continue;
        r.exchange->abandon();
        m_printer.complete(r.line->index);
        ++m_sentWithoutResult;
        r.socket.reset();
        r.exchange.reset();
        r.line.reset();
        --m_running;
    }
    // Not sent: nothing to show.
    for (const auto &[key, target] : m_targets) {
        for (const std::unique_ptr<Line> &line : target.waiting)
            m_printer.complete(line->index);
    }
    for (const auto &[ticket, lookup] : m_resolving) {
        for (const std::unique_ptr<Line> &line : lookup.lines)
            m_printer.complete(line->index);
    }
    m_targets.clear();
    m_runnable = {};
    m_waiting = 0;
    m_waitingAt.clear();
    m_resolving.clear();
    m_lookupOf.clear();
    m_resolvingLines = 0;
    m_keptAt.clear();
    m_kept.clear();
}

bool Driver::laterLineMayGoTo(quint32 address) const
{
    return m_waitingAt.count(address) != 0 || m_resolvingLines > 0 || m_next < m_jobs.count()
        || moreRounds();
}

void Driver::retire(std::unique_ptr<core::DatagramSocket> socket, quint32 address)
{
    if (!socket || !socket->bound() || !laterLineMayGoTo(address))
        return;  // closed here: no later exchange can take its port and an answer from address
    m_kept.push_back({address, std::move(socket)});
    m_keptAt.emplace(address, std::prev(m_kept.end()));
    while (qint64(m_kept.size()) > m_parallel)
        releaseOldestKept();
}

void Driver::closeKeptFor(quint32 address)
{
    const auto [first, last] = m_keptAt.equal_range(address);
    if (first == last)
        return;
    for (auto it = first; it != last; ++it)
        m_kept.erase(it->second);
    m_keptAt.erase(first, last);
}

bool Driver::releaseOldestKept()
{
    if (m_kept.empty())
        return false;
    const auto oldest = m_kept.begin();
    const auto [first, last] = m_keptAt.equal_range(oldest->address);
    for (auto it = first; it != last; ++it) {
        if (it->second == oldest) {
            m_keptAt.erase(it);
            break;
        }
    }
    m_kept.erase(oldest);
    return true;
}

void Driver::sweepKept()
{
    // Once every line of the last round is read and resolved, a socket whose address has no
    // line left waiting is of no more use.
    if (m_swept || m_next < m_jobs.count() || m_resolvingLines > 0 || moreRounds())
        return;
    m_swept = true;
    for (auto it = m_kept.begin(); it != m_kept.end();) {
        if (m_waitingAt.count(it->address) != 0) {
            ++it;
            continue;
        }
        const auto [first, last] = m_keptAt.equal_range(it->address);
        for (auto at = first; at != last; ++at) {
            if (at->second == it) {
                m_keptAt.erase(at);
                break;
            }
        }
        it = m_kept.erase(it);
    }
}

void Driver::fail(const Line &line, std::exception_ptr error, bool sendLine)
{
    if (sendLine && m_settings.format != Format::Json)
        m_printer.add(line.index, Stream::Out, sendLineOf(line));
    finish(line, Outcome::Failure, {}, 0, core::failureOf(error));
}

void Driver::finish(const Line &line, Outcome outcome, const QByteArray &answer, qint64 rttNs,
                    const core::Failure &failure)
{
    if (outcome == Outcome::Failure)
        m_anyFailure = true;
    else if (outcome == Outcome::NoAnswer)
        m_anyNoAnswer = true;
    if (m_settings.format == Format::Json)
        printJson(line, outcome, answer, rttNs, failure);
    else
        printLines(line, outcome, answer, failure);
    m_printer.complete(line.index);
    ++m_done;
    if (!m_settings.prom.isEmpty() && line.haveJob) {
        const ExchangeSettings &settings = line.job.settings;
        MetricSample sample;
        sample.host = settings.request.host;
        sample.port = settings.request.port;
        sample.sent = line.built ? core::fromWindows1252(line.datagram) : QString();
        sample.name = settings.name;
        sample.up = outcome == Outcome::Answer;
        if (sample.up)
            sample.rttNs = rttNs;
        sample.attempts = line.attempts;
        m_samples.push_back(std::move(sample));
    }
}

QByteArray Driver::sendLineOf(const Line &line) const
{
    const core::ExchangeRequest &request = line.job.settings.request;
    return toLocaleText(core::escapeControls(core::sendLine(line.datagram, request.host, line.port))
                        + u'\n');
}

void Driver::printLines(const Line &line, Outcome outcome, const QByteArray &answer,
                        const core::Failure &failure)
{
    switch (outcome) {
    case Outcome::Answer:
        if (m_settings.format == Format::Raw || isPlainAscii(answer)) {
            // Raw: as it came. Plain ASCII: the bytes are the text in every locale we write.
            m_printer.add(line.index, Stream::Out, m_answerPrefix + answer + '\n');
        } else {
            // The whole answer, a zero byte included, on one line.
            m_printer.add(line.index, Stream::Out,
                          m_answerPrefix
                              + toLocaleText(core::escapeControls(core::fromWindows1252(answer))
                                             + u'\n'));
        }
        break;
    case Outcome::NoAnswer:
        m_printer.add(line.index, Stream::Out,
                      toLocaleText(core::noAnswerLine(line.job.settings.timeoutMs) + u'\n'));
        break;
    case Outcome::Failure: {
        // The error box's text; its line breaks (CR LF) as the terminal writes them.
        const QString prefix =
            m_settings.batch ? QStringLiteral("line %1: ").arg(line.job.line) : QString();
        QString text;
        for (const QString &part : core::errorBoxText(failure.message).split(QStringLiteral("\r\n")))
            text += prefix + core::escapeControls(part) + u'\n';
        m_printer.add(line.index, Stream::Err, toLocaleText(text));
        break;
    }
    }
}

void Driver::printJson(const Line &line, Outcome outcome, const QByteArray &answer,
                       qint64 rttNs, const core::Failure &failure)
{
    const Job &job = line.job;
    core::JsonObject o;
    if (m_settings.intervalNs > 0)
        o.add("round", m_round);
    if (m_settings.batch)
        o.add("line", job.line);
    o.add("host", job.settings.request.host).add("port", job.settings.request.port);
    // Known once the host text has been resolved for the send.
    if (line.address != 0)
        o.add("address", net::dottedAddress(line.address));
    else
        o.addNull("address");
    if (!job.settings.name.isNull())
        o.add("name", job.settings.name);
    else
        o.addNull("name");
    if (line.built)
        o.add("sent", core::fromWindows1252(line.datagram));
    else
        o.addNull("sent");
    if (line.departureNs != 0)
        o.add("time", isoUtc(line.departureNs));
    else
        o.addNull("time");
    o.add("outcome", outcome == Outcome::Answer     ? QStringLiteral("answer")
                     : outcome == Outcome::NoAnswer ? QStringLiteral("no-answer")
                                                    : QStringLiteral("failure"));
    if (outcome == Outcome::Answer) {
        o.add("answer", core::fromWindows1252(answer))
            .add("answer_hex", QString::fromLatin1(answer.toHex()));
    } else {
        o.addNull("answer").addNull("answer_hex");
    }
    if (outcome == Outcome::Failure) {
        core::JsonObject error;
        if (failure.number)
            error.add("number", *failure.number);
        else
            error.addNull("number");
        error.add("text", core::errorBoxText(failure.message));
        o.add("error", error);
    } else {
        o.addNull("error");
    }
    o.add("timeout_ms", job.settings.timeoutMs);
    o.add("attempts", line.attempts);
    if (outcome == Outcome::Answer)
        o.addFixed("rtt_ms", double(rttNs) / 1e6, 3);
    else
        o.addNull("rtt_ms");
    m_printer.add(line.index, Stream::Out, o.line());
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
