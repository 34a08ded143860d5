#include "driver.h"

#include "app/udpcmd/localetext.h"
#include "app/udpcmd/lookups.h"
#include "app/udpcmd/printer.h"
#include "app/udpcmd/writer.h"

#include "console/command.h"
#include "console/engine.h"
#include "console/errors.h"
#include "console/json.h"
#include "console/text.h"
#include "net/udpsocket.h"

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

// Lines read ahead of those in flight, so that names are looked up before their turn.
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
        qint64 index = 0;
        Job job;
        quint16 port = 0;
        QByteArray datagram;
        bool built = false;   // the datagram: once the port and the fields have been read
        quint32 address = 0;  // once resolved
    };
    struct Running
    {
        std::unique_ptr<Line> line;
        std::unique_ptr<console::DatagramSocket> socket;
        std::unique_ptr<console::Exchange> exchange;
        quint32 generation = 0;
    };
    struct Timer
    {
        qint64 at;
        quint32 slot;
        quint32 generation;
        bool operator>(const Timer &other) const { return at > other.at; }
    };

    bool finished() const;
    bool mayAdmit();
    void admit();
    void startReady();
    std::unique_ptr<console::DatagramSocket> openSocket();
    void start(std::unique_ptr<Line> line, std::unique_ptr<console::DatagramSocket> socket);
    void waitAndHandle();
    void handleLookups();
    void handleDue(console::Instant now);
    void finishRunning(quint32 slot);
    void stop();

    void watch(int fd, quint64 tag);
    LookupPool &lookups();

    void finish(const Line &line, Outcome outcome, const QByteArray &answer = {},
                qint64 rttNs = 0, const console::Failure &failure = {});
    void fail(const Line &line, std::exception_ptr error, bool sendLine);
    QByteArray sendLineOf(const Line &line) const;
    void printLines(const Line &line, Outcome outcome, const QByteArray &answer,
                    const console::Failure &failure);
    void printJson(const Line &line, Outcome outcome, const QByteArray &answer, qint64 rttNs,
                   const console::Failure &failure);

    const JobSource &m_jobs;
    const RunSettings m_settings;
    const Seams m_seams;
    net::PosixSockets m_systemSockets;
    console::SocketFactory &m_sockets;
    std::unique_ptr<WriterThread> m_writer;
    OrderedPrinter m_printer;
    std::unique_ptr<LookupPool> m_lookups;
    console::RetiredSockets m_retired;
    const QByteArray m_answerPrefix;

    int m_epoll = -1;
    std::vector<epoll_event> m_events;
    bool m_haveWait2 = true;
    qint64 m_unflushedSince = -1;  // monotonic; -1 while everything written is pushed out

    qint64 m_parallel = 1;
    std::vector<Running> m_slots;
    std::vector<quint32> m_freeSlots;
    std::priority_queue<Timer, std::vector<Timer>, std::greater<Timer>> m_timers;
    std::deque<std::unique_ptr<Line>> m_ready;  // in the order they may start
    std::unordered_map<qint64, std::unique_ptr<Line>> m_resolving;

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
    , m_printer(m_writer ? static_cast<Sink &>(*m_writer) : *seams.sink)
    , m_answerPrefix(toLocaleText(console::answerLine(QByteArray())))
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
    m_retired.setKeep(m_parallel);
    m_slots.resize(std::size_t(m_parallel));
    for (qint64 i = m_parallel - 1; i >= 0; --i)
        m_freeSlots.push_back(quint32(i));

    for (;;) {
        admit();
        startReady();
        if (finished())
            break;
        waitAndHandle();
        if (m_stoppedBy != 0) {
            stop();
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

    RunResult result;
    result.exitCode = m_anyFailure ? exitcode::kFailure
        : m_anyNoAnswer            ? exitcode::kNoAnswer
                                   : exitcode::kAnswer;
    result.stoppedBy = m_stoppedBy;
    result.lines = count;
    result.sentWithoutResult = m_sentWithoutResult;
    result.notRun = count - m_done - m_sentWithoutResult;
    return result;
}

bool Driver::finished() const
{
    return m_next >= m_jobs.count() && m_running == 0 && m_ready.empty() && m_resolving.empty();
}

bool Driver::mayAdmit()
{
    if (m_next >= m_jobs.count() || m_waitForRoom)
        return false;
    if (m_running + qint64(m_ready.size() + m_resolving.size()) >= m_parallel + kLookAhead)
        return false;
    if (m_next - m_printer.printed() >= kPrintWindow)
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
        line->index = m_next++;
        try {
            line->job = m_jobs.job(line->index);
        } catch (const UsageError &e) {
            fail(*line, std::make_exception_ptr(console::ConsoleError(e.what)), false);
            continue;
        }
        const console::ExchangeRequest &request = line->job.settings.request;
        try {
            line->port = quint16(console::portFromText(request.port));
            line->datagram = console::commandDatagram(request.fields);
            line->built = true;
        } catch (...) {
            fail(*line, std::current_exception(), false);
            continue;
        }
        if (const std::optional<quint32> address = net::parseTargetAddress(request.host)) {
            line->address = *address;
            m_ready.push_back(std::move(line));
        } else {
            lookups().submit(line->index, request.host);
            m_resolving.emplace(line->index, std::move(line));
        }
    }
}

std::unique_ptr<console::DatagramSocket> Driver::openSocket()
{
    for (;;) {
        try {
            std::unique_ptr<console::DatagramSocket> socket = m_sockets.open();
            socket->configure();
            m_retired.bindFresh(*socket);
            return socket;
        } catch (const console::ConsoleError &e) {
            if (!e.shortage())
                throw;
            // Out of descriptors or local ports: a used socket kept for its port goes first
            // (the next socket may then get that port), else an exchange in flight frees one.
            if (m_retired.releaseOldest())
                continue;
            if (m_running > 0)
                return nullptr;
            throw;
        }
    }
}

void Driver::startReady()
{
    while (!m_ready.empty() && m_running < m_parallel && !m_waitForSocket) {
        std::unique_ptr<console::DatagramSocket> socket;
        try {
            socket = openSocket();
        } catch (...) {
            const std::unique_ptr<Line> line = std::move(m_ready.front());
            m_ready.pop_front();
            fail(*line, std::current_exception(), true);
            continue;
        }
        if (!socket) {
            m_waitForSocket = true;
            return;
        }
        std::unique_ptr<Line> line = std::move(m_ready.front());
        m_ready.pop_front();
        start(std::move(line), std::move(socket));
    }
}

void Driver::start(std::unique_ptr<Line> line, std::unique_ptr<console::DatagramSocket> socket)
{
    if (m_settings.format != Format::Json)
        m_printer.add(line->index, Stream::Out, sendLineOf(*line));
    auto exchange = std::make_unique<console::Exchange>(console::Exchange::Settings{
        line->address, line->port, line->datagram, 0, console::kDefaultBufferSize});
    try {
        // The wait and the round trip start when the datagram has left.
        exchange->wait(line->job.settings.timeoutMs, exchange->send(*socket));
    } catch (...) {
        fail(*line, std::current_exception(), false);
        m_retired.retire(std::move(socket));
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
        fail(*line, std::make_exception_ptr(console::ConsoleError(
                        QString::fromLocal8Bit(std::strerror(errno)))), false);
        m_retired.retire(std::move(socket));
        m_freeSlots.push_back(slot);
        return;
    }
    if (const std::optional<qint64> at = exchange->dueAt())
        m_timers.push({*at, slot, r.generation});
    r.line = std::move(line);
    r.socket = std::move(socket);
    r.exchange = std::move(exchange);
    ++m_running;
}

void Driver::waitAndHandle()
{
    while (!m_timers.empty()) {
        const Timer &t = m_timers.top();
        const Running &r = m_slots[t.slot];
        if (r.exchange && r.generation == t.generation && r.exchange->dueAt() == t.at)
            break;
        m_timers.pop();  // its exchange is over, or it is due at another time now
    }
    qint64 wakeAt = m_timers.empty() ? -1 : m_timers.top().at;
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

    const console::Instant now = console::now();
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
    handleDue(n > 0 ? console::now() : now);
}

void Driver::handleLookups()
{
    for (LookupPool::Answer &answer : m_lookups->take()) {
        auto it = m_resolving.find(answer.ticket);
        if (it == m_resolving.end())
            continue;
        std::unique_ptr<Line> line = std::move(it->second);
        m_resolving.erase(it);
        if (answer.error) {
            fail(*line, answer.error, true);
            continue;
        }
        line->address = answer.address;
        m_ready.push_back(std::move(line));
    }
}

void Driver::handleDue(console::Instant now)
{
    while (!m_timers.empty() && m_timers.top().at <= now.monoNs) {
        const Timer t = m_timers.top();
        m_timers.pop();
        Running &r = m_slots[t.slot];
        if (!r.exchange || r.generation != t.generation || r.exchange->dueAt() != t.at)
            continue;
        r.exchange->due(now);
        if (r.exchange->over())
            finishRunning(t.slot);
        else if (const std::optional<qint64> at = r.exchange->dueAt())
            m_timers.push({*at, t.slot, t.generation});  // a further try
    }
}

void Driver::finishRunning(quint32 slot)
{
    Running &r = m_slots[slot];
    const console::Exchange &exchange = *r.exchange;
    switch (exchange.state()) {
    case console::Exchange::State::Answered:
        finish(*r.line, Outcome::Answer, exchange.answer(), exchange.roundTripNs());
        break;
    case console::Exchange::State::Failed:
        finish(*r.line, Outcome::Failure, {}, 0, console::failureOf(exchange.failure()));
        break;
    default:
        finish(*r.line, Outcome::NoAnswer);
        break;
    }
    // Kept open, unread, until a later socket has its own local port; an event it may still
    // raise names this slot's former generation and is dropped.
    m_retired.retire(std::move(r.socket));
    r.exchange.reset();
    r.line.reset();
    m_freeSlots.push_back(slot);
    --m_running;
    m_waitForSocket = false;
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
        m_retired.retire(std::move(r.socket));
        r.exchange.reset();
        r.line.reset();
        --m_running;
    }
    // Not sent: nothing to show.
    for (const std::unique_ptr<Line> &line : m_ready)
        m_printer.complete(line->index);
    for (const auto &[index, line] : m_resolving)
        m_printer.complete(index);
    m_ready.clear();
    m_resolving.clear();
}

void Driver::fail(const Line &line, std::exception_ptr error, bool sendLine)
{
    if (sendLine && m_settings.format != Format::Json)
        m_printer.add(line.index, Stream::Out, sendLineOf(line));
    finish(line, Outcome::Failure, {}, 0, console::failureOf(error));
}

void Driver::finish(const Line &line, Outcome outcome, const QByteArray &answer, qint64 rttNs,
                    const console::Failure &failure)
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
}

QByteArray Driver::sendLineOf(const Line &line) const
{
    const console::ExchangeRequest &request = line.job.settings.request;
    return toLocaleText(console::escapeControls(console::sendLine(line.datagram, request.host, line.port))
                        + u'\n');
}

void Driver::printLines(const Line &line, Outcome outcome, const QByteArray &answer,
                        const console::Failure &failure)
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
                              + toLocaleText(console::escapeControls(console::fromWindows1252(answer))
                                             + u'\n'));
        }
        break;
    case Outcome::NoAnswer:
        m_printer.add(line.index, Stream::Out,
                      toLocaleText(console::noAnswerLine(line.job.settings.timeoutMs) + u'\n'));
        break;
    case Outcome::Failure: {
        // The error box's text; its line breaks (CR LF) as the terminal writes them.
        const QString prefix =
            m_settings.batch ? QStringLiteral("line %1: ").arg(line.job.line) : QString();
        QString text;
        for (const QString &part : console::errorBoxText(failure.message).split(QStringLiteral("\r\n")))
            text += prefix + console::escapeControls(part) + u'\n';
        m_printer.add(line.index, Stream::Err, toLocaleText(text));
        break;
    }
    }
}

void Driver::printJson(const Line &line, Outcome outcome, const QByteArray &answer,
                       qint64 rttNs, const console::Failure &failure)
{
    const Job &job = line.job;
    console::JsonObject o;
    if (m_settings.batch)
        o.add("line", job.line);
    o.add("host", job.settings.request.host).add("port", job.settings.request.port);
    // Known once the host text has been resolved for the send.
    if (line.address != 0)
        o.add("address", net::dottedAddress(line.address));
    else
        o.addNull("address");
    if (line.built)
        o.add("sent", console::fromWindows1252(line.datagram));
    else
        o.addNull("sent");
    o.add("outcome", outcome == Outcome::Answer     ? QStringLiteral("answer")
                     : outcome == Outcome::NoAnswer ? QStringLiteral("no-answer")
                                                    : QStringLiteral("failure"));
    if (outcome == Outcome::Answer) {
        o.add("answer", console::fromWindows1252(answer))
            .add("answer_hex", QString::fromLatin1(answer.toHex()));
    } else {
        o.addNull("answer").addNull("answer_hex");
    }
    if (outcome == Outcome::Failure) {
        console::JsonObject error;
        if (failure.number)
            error.add("number", *failure.number);
        else
            error.addNull("number");
        error.add("text", console::errorBoxText(failure.message));
        o.add("error", error);
    } else {
        o.addNull("error");
    }
    o.add("timeout_ms", job.settings.timeoutMs);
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
    // Two descriptors an exchange: its socket, and a used one kept until the next socket has
    // its own local port (console::RetiredSockets).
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
