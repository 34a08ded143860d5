#include "driver.h"

#include "console/json.h"
#include "app/udpcmd/localetext.h"
#include "app/udpcmd/printer.h"
#include "console/command.h"
#include "console/engine.h"
#include "console/errors.h"
#include "console/exchange.h"
#include "console/text.h"
#include "net/resolve.h"
#include "net/socketerror.h"
#include "net/udpsocket.h"

#include <poll.h>
#include <sys/resource.h>

#include <algorithm>
#include <climits>
#include <ctime>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

namespace udpcmd {

namespace {

constexpr int kExitAnswer = 0;
constexpr int kExitFailure = 1;
constexpr int kExitNoAnswer = 2;

// Output waits in its buffer while answers come quickly; a wait longer than this pushes it out,
// so what is printed shows before a long wait, and a quick batch costs no write per line.
constexpr qint64 kFlushAfterNs = 20 * 1000000;

// Descriptors kept free for the standard streams, the batch file and the system's own use.
constexpr rlim_t kSpareDescriptors = 16;

qint64 nowNs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// As many exchanges at once as asked for, as far as the descriptor limit lets them open their
// endpoints: the soft limit is raised towards the hard one first.
int openableAtOnce(int wanted)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return wanted;
    // Two descriptors an exchange: its endpoint, and the one of the exchange before it, which
    // stays open until the new one has its local port (see m_retired).
    const rlim_t needed = 2 * rlim_t(wanted) + kSpareDescriptors;
    if (limit.rlim_cur < needed && limit.rlim_cur != RLIM_INFINITY) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? needed : std::min(needed, limit.rlim_max);
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= needed)
        return wanted;
    return int(std::max<rlim_t>(1, limit.rlim_cur > kSpareDescriptors
                                       ? (limit.rlim_cur - kSpareDescriptors) / 2
                                       : 1));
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
    Driver(const QList<Job> &jobs, const RunSettings &settings, Output &output)
        : m_jobs(jobs), m_settings(settings), m_printer(output, jobs.size()), m_output(output)
    {
    }

    int run();

private:
    struct Running
    {
        qsizetype index = 0;
        std::unique_ptr<console::DatagramSocket> socket;
        std::unique_ptr<console::Exchange> exchange;
    };

    void start(qsizetype index);
    void waitAndHandle();
    void finishRunning(Running &r);

    void finish(qsizetype index, quint32 address, const QByteArray *datagram,
                Outcome outcome, const QByteArray &answer = {}, qint64 rttNs = 0,
                const console::Failure &failure = {});
    void printLines(qsizetype index, Outcome outcome, const QByteArray &answer,
                    const console::Failure &failure);
    void printJson(qsizetype index, quint32 address, const QByteArray *datagram,
                   Outcome outcome, const QByteArray &answer, qint64 rttNs,
                   const console::Failure &failure);

    const QList<Job> &m_jobs;
    const RunSettings &m_settings;
    OrderedPrinter m_printer;
    Output &m_output;
    std::vector<Running> m_running;
    std::vector<pollfd> m_fds;
    net::PosixSockets m_sockets;
    console::RetiredSockets m_retired;
    int m_parallel = 1;
    bool m_anyFailure = false;
    bool m_anyNoAnswer = false;
};

int Driver::run()
{
    m_parallel = m_jobs.size() > 1 ? openableAtOnce(m_settings.parallel) : 1;
    m_retired.setKeep(m_parallel);
    m_running.reserve(std::size_t(std::min<qsizetype>(m_parallel, m_jobs.size())));
    qsizetype next = 0;
    while (next < m_jobs.size() || !m_running.empty()) {
        while (next < m_jobs.size() && qsizetype(m_running.size()) < m_parallel)
            start(next++);
        if (!m_running.empty())
            waitAndHandle();
    }
    if (m_anyFailure)
        return kExitFailure;
    return m_anyNoAnswer ? kExitNoAnswer : kExitAnswer;
}

void Driver::start(qsizetype index)
{
    const ExchangeSettings &settings = m_jobs[index].settings;
    const console::ExchangeRequest &request = settings.request;
    Running r;
    r.index = index;
    std::optional<QByteArray> datagram;  // once the send line has been written
    quint32 address = 0;
    try {
        const auto port = quint16(console::portFromText(request.port));
        datagram = console::commandDatagram(request.fields);
        if (m_settings.format != Format::Json) {
            m_printer.add(index, OrderedPrinter::Stream::Out,
                          toLocaleText(console::escapeControls(console::sendLine(
                                           *datagram, request.host, port))
                                       + u'\n'));
        }
        address = net::resolveTarget(request.host, net::systemLookup);
        r.socket = m_sockets.open();
        r.socket->configure();
        m_retired.bindFresh(*r.socket);
        r.exchange = std::make_unique<console::Exchange>(console::Exchange::Settings{
            address, port, *datagram, 0, console::kDefaultBufferSize});
        // The datagram has left: the wait and the round trip start here (after a name lookup).
        r.exchange->wait(settings.timeoutMs, r.exchange->send(*r.socket));
    } catch (...) {
        finish(index, address, datagram ? &*datagram : nullptr, Outcome::Failure, {}, 0,
               console::failureOf(std::current_exception()));
        m_retired.retire(std::move(r.socket));
        return;
    }
    m_running.push_back(std::move(r));
}

void Driver::waitAndHandle()
{
    std::vector<pollfd> &fds = m_fds;
    fds.clear();
    qint64 earliest = LLONG_MAX;
    for (const Running &r : m_running) {
        fds.push_back({r.socket->descriptor(), POLLIN, 0});
        if (const std::optional<qint64> at = r.exchange->dueAt())
            earliest = std::min(earliest, *at);
    }
    const auto waitUpTo = [&](qint64 until) {
        const qint64 ns = std::max<qint64>(0, until - nowNs());
        const timespec timeout{time_t(ns / 1000000000), long(ns % 1000000000)};
        return ::ppoll(fds.data(), nfds_t(fds.size()), &timeout, nullptr);
    };
    int ready = 0;
    if (m_output.outPending()) {
        const qint64 flushAt = nowNs() + kFlushAfterNs;
        ready = waitUpTo(std::min(earliest, flushAt));
        if (ready == 0 && earliest > flushAt) {
            m_output.flush();
            ready = waitUpTo(earliest);
        }
    } else {
        ready = waitUpTo(earliest);
    }

    for (std::size_t i = 0; i < m_running.size(); ++i) {
        console::Exchange &exchange = *m_running[i].exchange;
        if (ready > 0 && fds[i].revents != 0)
            exchange.readable(console::now());
        exchange.due(console::now());
        if (exchange.over())
            finishRunning(m_running[i]);
    }
    const auto over = std::stable_partition(m_running.begin(), m_running.end(),
                                            [](const Running &r) { return !r.exchange->over(); });
    for (auto it = over; it != m_running.end(); ++it)
        m_retired.retire(std::move(it->socket));
    m_running.erase(over, m_running.end());
}

void Driver::finishRunning(Running &r)
{
    const console::Exchange &exchange = *r.exchange;
    const console::Exchange::Settings &s = exchange.settings();
    switch (exchange.state()) {
    case console::Exchange::State::Answered:
        finish(r.index, s.address, &s.datagram, Outcome::Answer, exchange.answer(),
               exchange.roundTripNs());
        break;
    case console::Exchange::State::Failed:
        finish(r.index, s.address, &s.datagram, Outcome::Failure, {}, 0,
               console::failureOf(exchange.failure()));
        break;
    default:
        finish(r.index, s.address, &s.datagram, Outcome::NoAnswer);
        break;
    }
}

void Driver::finish(qsizetype index, quint32 address, const QByteArray *datagram,
                    Outcome outcome, const QByteArray &answer, qint64 rttNs,
                    const console::Failure &failure)
{
    if (outcome == Outcome::Failure)
        m_anyFailure = true;
    else if (outcome == Outcome::NoAnswer)
        m_anyNoAnswer = true;
    if (m_settings.format == Format::Json)
        printJson(index, address, datagram, outcome, answer, rttNs, failure);
    else
        printLines(index, outcome, answer, failure);
    m_printer.complete(index);
}

void Driver::printLines(qsizetype index, Outcome outcome, const QByteArray &answer,
                        const console::Failure &failure)
{
    const ExchangeSettings &settings = m_jobs[index].settings;
    switch (outcome) {
    case Outcome::Answer:
        if (m_settings.format == Format::Raw) {
            m_printer.add(index, OrderedPrinter::Stream::Out,
                          toLocaleText(QStringLiteral("Antwort : ")) + answer + '\n');
        } else if (isPlainAscii(answer)) {
            // Nothing to escape or convert: the bytes are the text in every locale we write.
            m_printer.add(index, OrderedPrinter::Stream::Out, "Antwort : " + answer + '\n');
        } else {
            // The whole answer, a zero byte included, on one line.
            m_printer.add(index, OrderedPrinter::Stream::Out,
                          toLocaleText(QStringLiteral("Antwort : ")
                                       + console::escapeControls(console::fromWindows1252(answer)) + u'\n'));
        }
        break;
    case Outcome::NoAnswer:
        m_printer.add(index, OrderedPrinter::Stream::Out,
                      toLocaleText(console::noAnswerLine(settings.timeoutMs) + u'\n'));
        break;
    case Outcome::Failure: {
        // The error box's text; its line breaks (CR LF) as the terminal writes them.
        const QString prefix = m_settings.batch
            ? QStringLiteral("line %1: ").arg(m_jobs[index].line)
            : QString();
        QString text;
        for (const QString &part : console::errorBoxText(failure.message).split(QStringLiteral("\r\n")))
            text += prefix + console::escapeControls(part) + u'\n';
        m_printer.add(index, OrderedPrinter::Stream::Err, toLocaleText(text));
        break;
    }
    }
}

void Driver::printJson(qsizetype index, quint32 address, const QByteArray *datagram,
                       Outcome outcome, const QByteArray &answer, qint64 rttNs,
                       const console::Failure &failure)
{
    const Job &job = m_jobs[index];
    console::JsonObject o;
    if (m_settings.batch)
        o.add("line", job.line);
    o.add("host", job.settings.request.host).add("port", job.settings.request.port);
    // Known once the host text has been resolved for the send.
    if (address != 0)
        o.add("address", net::dottedAddress(address));
    else
        o.addNull("address");
    if (datagram)
        o.add("sent", console::fromWindows1252(*datagram));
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
    m_printer.add(index, OrderedPrinter::Stream::Out, o.line());
}

} // namespace

int runJobs(const QList<Job> &jobs, const RunSettings &settings, Output &output)
{
    Driver driver(jobs, settings, output);
    return driver.run();
}

} // namespace udpcmd
