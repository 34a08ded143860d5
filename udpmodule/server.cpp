#include "udpmodule/server.h"

#include "udpmodule/sendbudget.h"

#include "core/clock.h"
#include "net/socketerror.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <queue>
#include <vector>

namespace udpmodule {

namespace {

// What one turn of the loop does at most for each module, and with the answers that are due.
// Datagrams come in and answers go out in batches (recvmmsg, sendmmsg): under load a system
// call costs more than everything else a datagram needs, and the bare C responder that
// udpmodule is measured against makes two a datagram.
constexpr int kReadsPerTurn = 32;
constexpr int kSendsPerTurn = 32;
constexpr int kSendBatch = 64;
constexpr std::size_t kBufferSize = kMaxDatagram + 1;

sockaddr_in socketAddress(quint32 address, quint16 port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(address);
    sa.sin_port = htons(port);
    return sa;
}

// A datagram socket bound to address and port, non-blocking; throws BindError.
int boundSocket(quint32 address, quint16 port, bool packetInfo, quint16 *actualPort)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw BindError{addressText(address, port), net::winsockErrorFromErrno(errno)};
    const int on = 1;
    const sockaddr_in sa = socketAddress(address, port);
    if ((packetInfo && ::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0)
        || ::bind(fd, reinterpret_cast<const sockaddr *>(&sa), sizeof sa) != 0) {
        const int err = errno;
        ::close(fd);
        throw BindError{addressText(address, port), net::winsockErrorFromErrno(err)};
    }
    sockaddr_in local{};
    socklen_t length = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &length);
    *actualPort = ntohs(local.sin_port);
    return fd;
}

} // namespace

struct Server::Private
{
    struct Module
    {
        Module(ModuleConfig c, Responder r) : config(std::move(c)), responder(std::move(r)) {}
        ModuleConfig config;
        Responder responder;
        ListenAddress bound;
        QByteArray name;  // "127.0.0.1:8090", the port as bound
        int fd = -1;
        std::map<quint16, std::pair<int, quint16>> fromSockets;  // asked port -> fd, bound port
        qint64 datagrams = 0;
        qint64 answers = 0;
        qint64 dropped = 0;
        qint64 overCap = 0;
        qint64 overMemory = 0;
        qint64 notStored = 0;
        qint64 overBudget = 0;
        qint64 notSent = 0;
        int waiting = 0;
    };

    struct Waiting
    {
        qint64 dueNs = 0;
        quint64 order = 0;  // answers due at the same time leave in the order they were made
        int module = 0;
        int fd = -1;
        sockaddr_in to{};
        in_addr source{};
        QByteArray answer;
        int repeat = 1;

        // Its bytes and what it costs to keep.
        qint64 cost() const { return answer.size() + qint64(sizeof(Waiting)); }
    };
    struct Later
    {
        bool operator()(const Waiting &a, const Waiting &b) const
        {
            return a.dueNs != b.dueNs ? a.dueNs > b.dueNs : a.order > b.order;
        }
    };

    // An answer on its way out, in the batch of the turn.
    struct Outgoing
    {
        int fd = -1;
        int module = 0;
        sockaddr_in to{};
        in_addr source{};
        QByteArray answer;
    };

    // What one recvmmsg() fills: a buffer for the largest datagram each (allocated, not
    // touched: only what datagrams fill becomes resident), the sender, the address it came to.
    struct Reception
    {
        Reception() : buffers(new char[kReadsPerTurn * kBufferSize]) {}
        std::unique_ptr<char[]> buffers;
        mmsghdr messages[kReadsPerTurn] = {};
        iovec io[kReadsPerTurn] = {};
        sockaddr_in from[kReadsPerTurn] = {};
        alignas(cmsghdr) char control[kReadsPerTurn][CMSG_SPACE(sizeof(in_pktinfo))] = {};
    };

    Private(Report &r, runtime::WriterThread &w) : report(r), writer(w) { outgoing.reserve(kSendBatch); }

    void readModule(int index);
    void handle(int index, const QByteArray &datagram, const sockaddr_in &from, in_addr source);
    void queueSend(int module, int fd, const sockaddr_in &to, in_addr source, const QByteArray &answer,
                   int count, qint64 nowNs);
    void flushSends();
    bool sendDue(qint64 now);  // true when more are due
    void closeAll();

    Report &report;
    runtime::WriterThread &writer;
    runtime::FlushDeadline flushDeadline;
    std::vector<Module> modules;
    std::priority_queue<Waiting, std::vector<Waiting>, Later> queue;
    qint64 queueBytes = 0;  // the cost of what waits in it
    quint64 order = 0;
    Reception reception;
    std::vector<Outgoing> outgoing;
    SendBudget budget;
};

Server::Server(QList<ModuleConfig> modules, quint64 seed, Report &report, runtime::WriterThread &writer)
    : d(std::make_unique<Private>(report, writer))
{
    d->modules.reserve(std::size_t(modules.size()));
    for (qsizetype i = 0; i < modules.size(); ++i)
        d->modules.push_back({modules[i], Responder(modules[i].rules, seed, int(i))});
}

Server::~Server() { d->closeAll(); }

void Server::Private::closeAll()
{
    for (Module &m : modules) {
        if (m.fd >= 0)
            ::close(m.fd);
        m.fd = -1;
        for (auto &[asked, socket] : m.fromSockets)
            ::close(socket.first);
        m.fromSockets.clear();
    }
}

void Server::bind()
{
    try {
        for (Private::Module &m : d->modules) {
            const ListenAddress &listen = m.config.listen;
            const bool wildcard = listen.address == INADDR_ANY;
            quint16 port = 0;
            m.fd = boundSocket(listen.address, listen.port, wildcard, &port);
            m.bound = {listen.address, port};
            m.name = addressText(m.bound).toLatin1();
            for (const Rule &rule : std::as_const(m.config.rules)) {
                if (!rule.fromPort || m.fromSockets.count(*rule.fromPort))
                    continue;
                quint16 fromPort = 0;
                const int fd = boundSocket(listen.address, *rule.fromPort, wildcard, &fromPort);
                m.fromSockets[*rule.fromPort] = {fd, fromPort};
            }
        }
    } catch (const BindError &) {
        d->closeAll();
        throw;
    }
}

ListenAddress Server::bound(int module) const { return d->modules[std::size_t(module)].bound; }

quint16 Server::fromPort(int module, quint16 asked) const
{
    const auto &sockets = d->modules[std::size_t(module)].fromSockets;
    const auto it = sockets.find(asked);
    return it == sockets.end() ? 0 : it->second.second;
}

int Server::moduleCount() const { return int(d->modules.size()); }

void Server::Private::queueSend(int module, int fd, const sockaddr_in &to, in_addr source,
                                const QByteArray &answer, int count, qint64 nowNs)
{
    Module &m = modules[std::size_t(module)];
    if (m.config.limited) {
        const int allowed = budget.take(ntohl(to.sin_addr.s_addr), answer.size(), count, nowNs);
        if (allowed < count) {
            m.overBudget += count - allowed;
            Arrival arrival;
            arrival.timeNs = core::realtimeNs();
            arrival.senderAddress = ntohl(to.sin_addr.s_addr);
            arrival.senderPort = ntohs(to.sin_port);
            arrival.module = m.name;
            report.overBudget(arrival, count - allowed);
            count = allowed;
        }
    }
    for (int i = 0; i < count; ++i) {
        if (outgoing.size() == kSendBatch)
            flushSends();
        outgoing.push_back({fd, module, to, source, answer});
    }
}

void Server::Private::flushSends()
{
    mmsghdr messages[kSendBatch] = {};
    iovec io[kSendBatch];
    alignas(cmsghdr) char control[kSendBatch][CMSG_SPACE(sizeof(in_pktinfo))] = {};
    const std::size_t count = outgoing.size();
    for (std::size_t i = 0; i < count; ++i) {
        Outgoing &o = outgoing[i];
        io[i] = {const_cast<char *>(o.answer.constData()), std::size_t(o.answer.size())};
        msghdr &message = messages[i].msg_hdr;
        message.msg_name = &o.to;
        message.msg_namelen = sizeof o.to;
        message.msg_iov = &io[i];
        message.msg_iovlen = 1;
        if (modules[std::size_t(o.module)].bound.address == INADDR_ANY && o.source.s_addr != 0) {
            message.msg_control = control[i];
            message.msg_controllen = sizeof control[i];
            cmsghdr *header = CMSG_FIRSTHDR(&message);
            header->cmsg_level = IPPROTO_IP;
            header->cmsg_type = IP_PKTINFO;
            header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
            in_pktinfo info{};
            info.ipi_spec_dst = o.source;
            std::memcpy(CMSG_DATA(header), &info, sizeof info);
        }
    }
    // Runs of answers from one socket go out in one call; a refused one is reported and
    // the rest still go.
    for (std::size_t i = 0; i < count;) {
        std::size_t end = i + 1;
        while (end < count && outgoing[end].fd == outgoing[i].fd)
            ++end;
        const int sent = ::sendmmsg(outgoing[i].fd, messages + i, unsigned(end - i), MSG_DONTWAIT);
        if (sent > 0) {
            for (std::size_t k = i; k < i + std::size_t(sent); ++k)
                ++modules[std::size_t(outgoing[k].module)].answers;
            i += std::size_t(sent);
            continue;
        }
        const int number = net::winsockErrorFromErrno(errno);
        Outgoing &o = outgoing[i];
        Module &m = modules[std::size_t(o.module)];
        ++m.notSent;
        Arrival arrival;
        arrival.timeNs = core::realtimeNs();
        arrival.senderAddress = ntohl(o.to.sin_addr.s_addr);
        arrival.senderPort = ntohs(o.to.sin_port);
        arrival.module = m.name;
        report.sendFailed(arrival, number);
        ++i;
    }
    outgoing.clear();
}

void Server::Private::handle(int index, const QByteArray &datagram, const sockaddr_in &from,
                             in_addr source)
{
    Module &m = modules[std::size_t(index)];
    ++m.datagrams;
    Arrival arrival;
    arrival.timeNs = core::realtimeNs();
    arrival.senderAddress = ntohl(from.sin_addr.s_addr);
    arrival.senderPort = ntohs(from.sin_port);
    arrival.module = m.name;

    const Decision decision = m.responder.respond(datagram);
    const qint64 now = core::monotonicNs();
    if (decision.kind == Decision::Kind::Dropped)
        ++m.dropped;
    m.notStored += decision.notStored.size();
    if (decision.kind != Decision::Kind::Answer) {
        report.datagram(arrival, datagram, decision, Fate::AsDecided, std::nullopt);
        return;
    }

    const Rule &rule = *decision.rule;
    int fd = m.fd;
    std::optional<quint16> fromPort;
    if (rule.fromPort) {
        const auto &socket = m.fromSockets.at(*rule.fromPort);
        fd = socket.first;
        fromPort = socket.second;
    }
    if (decision.delayMs == 0) {
        report.datagram(arrival, datagram, decision, Fate::AsDecided, fromPort);
        queueSend(index, fd, from, source, decision.answer, rule.repeat, now);
        return;
    }
    // A copy of its own: the answer may be the datagram, in a buffer that the next read fills.
    Waiting waiting{now + qint64(decision.delayMs) * 1000000, order, index, fd, from, source,
                    QByteArray(), rule.repeat};
    const Fate fate = m.waiting >= kMaxWaiting ? Fate::OverCap
        : queueBytes + waiting.cost() + decision.answer.size() > kMaxWaitingBytes ? Fate::OverMemory
                                                                                  : Fate::AsDecided;
    report.datagram(arrival, datagram, decision, fate, fromPort);
    if (fate == Fate::OverCap) {
        ++m.overCap;
        return;
    }
    if (fate == Fate::OverMemory) {
        ++m.overMemory;
        return;
    }
    waiting.answer = QByteArray(decision.answer.constData(), decision.answer.size());
    ++m.waiting;
    ++order;
    queueBytes += waiting.cost();
    queue.push(std::move(waiting));
}

void Server::Private::readModule(int index)
{
    Reception &r = reception;
    for (int i = 0; i < kReadsPerTurn; ++i) {
        r.io[i] = {r.buffers.get() + std::size_t(i) * kBufferSize, kBufferSize};
        msghdr &message = r.messages[i].msg_hdr;
        message.msg_name = &r.from[i];
        message.msg_namelen = sizeof r.from[i];
        message.msg_iov = &r.io[i];
        message.msg_iovlen = 1;
        message.msg_control = r.control[i];
        message.msg_controllen = sizeof r.control[i];
        message.msg_flags = 0;
    }
    const int count = ::recvmmsg(modules[std::size_t(index)].fd, r.messages, kReadsPerTurn, MSG_DONTWAIT, nullptr);
    for (int i = 0; i < count; ++i) {
        msghdr &message = r.messages[i].msg_hdr;
        in_addr source{};
        for (cmsghdr *h = CMSG_FIRSTHDR(&message); h; h = CMSG_NXTHDR(&message, h)) {
            if (h->cmsg_level == IPPROTO_IP && h->cmsg_type == IP_PKTINFO) {
                in_pktinfo info{};
                std::memcpy(&info, CMSG_DATA(h), sizeof info);
                source = info.ipi_spec_dst;
            }
        }
        // No copy: the datagram is looked at here and answered before the buffer is read into
        // again. None is larger than the buffer over IPv4.
        handle(index, QByteArray::fromRawData(static_cast<const char *>(r.io[i].iov_base), qsizetype(r.messages[i].msg_len)),
               r.from[i], source);
    }
    flushSends();
}

bool Server::Private::sendDue(qint64 now)
{
    bool more = false;
    for (int sent = 0; !queue.empty() && queue.top().dueNs <= now; ++sent) {
        if (sent == kSendsPerTurn) {
            more = true;
            break;
        }
        const Waiting &w = queue.top();
        --modules[std::size_t(w.module)].waiting;
        queueBytes -= w.cost();
        queueSend(w.module, w.fd, w.to, w.source, w.answer, w.repeat, now);
        queue.pop();
    }
    flushSends();
    return more;
}

QString Server::run(runtime::StopSignals &stop)
{
    // The modules' sockets, then the signals' descriptor.
    std::vector<pollfd> fds;
    for (const Private::Module &m : d->modules)
        fds.push_back({m.fd, POLLIN, 0});
    fds.push_back({stop.descriptor(), POLLIN, 0});
    const std::size_t modules = d->modules.size();

    int signal = 0;
    while (signal == 0) {
        const qint64 now = core::monotonicNs();
        const bool moreDue = d->sendDue(now);
        qint64 flushAt = d->flushDeadline.at(d->writer.gathering(), now);
        if (flushAt >= 0 && now >= flushAt) {
            d->writer.flush();
            d->flushDeadline.flushed();
            flushAt = -1;
        }

        qint64 waitNs = -1;
        if (moreDue)
            waitNs = 0;
        else if (!d->queue.empty())
            waitNs = std::max<qint64>(0, d->queue.top().dueNs - now);
        if (flushAt >= 0) {
            const qint64 flushIn = std::max<qint64>(0, flushAt - now);
            waitNs = waitNs < 0 ? flushIn : std::min(waitNs, flushIn);
        }
        timespec timeout{waitNs / 1000000000, long(waitNs % 1000000000)};
        const int ready = ::ppoll(fds.data(), nfds_t(fds.size()), waitNs < 0 ? nullptr : &timeout,
                                  nullptr);
        if (ready <= 0)
            continue;  // the deadline, or EINTR
        for (std::size_t i = 0; i < modules; ++i) {
            if (fds[i].revents != 0)
                d->readModule(int(i));
        }
        if (fds[modules].revents != 0)
            signal = stop.take();
    }
    d->writer.flush();
    return QString::fromLatin1(runtime::signalName(signal));
}

QString Server::summary() const
{
    QStringList parts;
    for (const Private::Module &m : d->modules) {
        QString part = QStringLiteral("%1: %2 datagrams, %3 answers, %4 dropped")
                           .arg(QString::fromLatin1(m.name))
                           .arg(m.datagrams)
                           .arg(m.answers)
                           .arg(m.dropped);
        if (m.overCap > 0)
            part += QStringLiteral(", %1 over the cap of %2 waiting answers").arg(m.overCap).arg(kMaxWaiting);
        if (m.overMemory > 0)
            part += QStringLiteral(", %1 over the 64 MiB that waiting answers hold").arg(m.overMemory);
        if (m.notStored > 0) {
            part += QStringLiteral(", %1 stores not done (a value holds at most %2 bytes, a module %3 keys)")
                        .arg(m.notStored)
                        .arg(kMaxStoredValue)
                        .arg(kMaxStoredKeys);
        }
        if (m.overBudget > 0) {
            part += QStringLiteral(", %1 answers over %2 bytes a second to one address (not sent)")
                        .arg(m.overBudget)
                        .arg(SendBudget::kBytesPerSecond);
        }
        if (m.waiting > 0)
            part += QStringLiteral(", %1 still waiting (not sent)").arg(m.waiting);
        if (m.notSent > 0)
            part += QStringLiteral(", %1 refused by the system").arg(m.notSent);
        parts << part;
    }
    return parts.join(QStringLiteral("; "));
}

} // namespace udpmodule
