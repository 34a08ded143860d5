#include "driver.h"

#include "console/json.h"
#include "app/udpcmd/localetext.h"
#include "app/udpcmd/printer.h"
#include "console/command.h"
#include "console/errors.h"
#include "console/exchange.h"
#include "console/text.h"
#include "net/resolve.h"
#include "net/socketerror.h"
#include "net/udpclient.h"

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

struct Failure
{
    std::optional<int> number;  // the socket error's number; none for the console's own texts
    QString text;               // the error box's text
};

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
        std::unique_ptr<net::UdpClient> client;
        QByteArray datagram;
        qint64 sentNs = 0;
        qint64 deadlineNs = 0;
        bool over = false;
    };

    void start(qsizetype index);
    void retire(std::unique_ptr<net::UdpClient> client);
    void waitAndHandle();
    // One look at what is queued on the endpoint; true when the exchange is over.
    bool readPending(Running &r, qint64 now);

    void finish(qsizetype index, const net::UdpClient *client, const QByteArray *datagram,
                Outcome outcome, const QByteArray &answer = {}, qint64 rttNs = 0,
                const Failure &failure = {});
    void printLines(qsizetype index, Outcome outcome, const QByteArray &answer,
                    const Failure &failure);
    void printJson(qsizetype index, const net::UdpClient *client, const QByteArray *datagram,
                   Outcome outcome, const QByteArray &answer, qint64 rttNs,
                   const Failure &failure);

    const QList<Job> &m_jobs;
    const RunSettings &m_settings;
    OrderedPrinter m_printer;
    Output &m_output;
    std::vector<Running> m_running;
    std::vector<pollfd> m_fds;
    // The clients of finished exchanges, oldest first. Each new exchange closes one only after
    // its own endpoint has its local port, so a new endpoint never gets the port of one that has
    // just finished, and a late answer to an earlier command cannot reach a later exchange.
    std::deque<std::unique_ptr<net::UdpClient>> m_retired;
    int m_parallel = 1;
    bool m_anyFailure = false;
    bool m_anyNoAnswer = false;
};

Failure failureOf(const std::exception &error)
{
    if (const auto *socketError = dynamic_cast<const net::SocketError *>(&error))
        return {socketError->number(), console::errorBoxText(socketError->message())};
    if (const auto *consoleError = dynamic_cast<const console::ConsoleError *>(&error))
        return {std::nullopt, console::errorBoxText(consoleError->message())};
    return {std::nullopt, QString::fromLocal8Bit(error.what())};
}

int Driver::run()
{
    m_parallel = m_jobs.size() > 1 ? openableAtOnce(m_settings.parallel) : 1;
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
    Running r;
    r.index = index;
    bool sendLineWritten = false;
    try {
        r.client = std::make_unique<net::UdpClient>();
        r.client->setReceiveTimeout(settings.timeoutMs);
        r.datagram = console::sendCommand(*r.client, settings.request, [&](const QString &line) {
            if (m_settings.format != Format::Json) {
                m_printer.add(index, OrderedPrinter::Stream::Out,
                              toLocaleText(console::escapeControls(line) + u'\n'));
            }
            sendLineWritten = true;
        });
        // The datagram has left: the wait and the round trip start here (after a name lookup).
        r.sentNs = nowNs();
        if (!m_retired.empty())
            m_retired.pop_front();
    } catch (const std::exception &error) {
        // The datagram exists once the send line has been written (a failed send).
        const QByteArray datagram = console::commandDatagram(settings.request.fields);
        finish(index, r.client.get(), sendLineWritten ? &datagram : nullptr, Outcome::Failure,
               {}, 0, failureOf(error));
        retire(std::move(r.client));
        return;
    }
    r.deadlineNs = r.sentNs + qint64(settings.timeoutMs) * 1000000;
    m_running.push_back(std::move(r));
}

// At most as many kept as run at once: a run of failed sends must not pile up descriptors.
void Driver::retire(std::unique_ptr<net::UdpClient> client)
{
    if (!client)
        return;
    m_retired.push_back(std::move(client));
    while (qsizetype(m_retired.size()) > m_parallel)
        m_retired.pop_front();
}

bool Driver::readPending(Running &r, qint64 now)
{
    try {
        const std::optional<QByteArray> answer = r.client->readPending();
        if (!answer)
            return false;
        finish(r.index, r.client.get(), &r.datagram, Outcome::Answer, *answer, now - r.sentNs);
    } catch (const std::exception &error) {
        finish(r.index, r.client.get(), &r.datagram, Outcome::Failure, {}, 0, failureOf(error));
    }
    return true;
}

void Driver::waitAndHandle()
{
    std::vector<pollfd> &fds = m_fds;
    fds.clear();
    qint64 earliest = LLONG_MAX;
    for (const Running &r : m_running) {
        fds.push_back({r.client->socketDescriptor(), POLLIN, 0});
        earliest = std::min(earliest, r.deadlineNs);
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
    const qint64 now = nowNs();

    for (std::size_t i = 0; i < m_running.size(); ++i) {
        Running &r = m_running[i];
        if (ready > 0 && fds[i].revents != 0)
            r.over = readPending(r, now);
        if (!r.over && r.deadlineNs <= now) {
            // Due: a last look, then the no-answer line.
            r.over = readPending(r, now);
            if (!r.over) {
                finish(r.index, r.client.get(), &r.datagram, Outcome::NoAnswer);
                r.over = true;
            }
        }
    }
    const auto over = std::stable_partition(m_running.begin(), m_running.end(),
                                            [](const Running &r) { return !r.over; });
    for (auto it = over; it != m_running.end(); ++it)
        retire(std::move(it->client));
    m_running.erase(over, m_running.end());
}

void Driver::finish(qsizetype index, const net::UdpClient *client, const QByteArray *datagram,
                    Outcome outcome, const QByteArray &answer, qint64 rttNs,
                    const Failure &failure)
{
    if (outcome == Outcome::Failure)
        m_anyFailure = true;
    else if (outcome == Outcome::NoAnswer)
        m_anyNoAnswer = true;
    if (m_settings.format == Format::Json)
        printJson(index, client, datagram, outcome, answer, rttNs, failure);
    else
        printLines(index, outcome, answer, failure);
    m_printer.complete(index);
}

void Driver::printLines(qsizetype index, Outcome outcome, const QByteArray &answer,
                        const Failure &failure)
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
        for (const QString &part : failure.text.split(QStringLiteral("\r\n")))
            text += prefix + console::escapeControls(part) + u'\n';
        m_printer.add(index, OrderedPrinter::Stream::Err, toLocaleText(text));
        break;
    }
    }
}

void Driver::printJson(qsizetype index, const net::UdpClient *client, const QByteArray *datagram,
                       Outcome outcome, const QByteArray &answer, qint64 rttNs,
                       const Failure &failure)
{
    const Job &job = m_jobs[index];
    console::JsonObject o;
    if (m_settings.batch)
        o.add("line", job.line);
    o.add("host", job.settings.request.host).add("port", job.settings.request.port);
    // Known once the host text has been resolved for the send.
    const quint32 address = client ? client->targetAddress() : 0;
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
        error.add("text", failure.text);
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
