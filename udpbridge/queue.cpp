/*
 * Runs datagram exchanges side by side, each on its own socket in the caller's epoll set. A
 * submitted job waits in m_queues until its module is free, is sent by start() and then lives in a
 * slot; readable() and due() drive it until finish() empties the slot and end() frees the module
 * and calls done. A slot's index is also its epoll tag less m_tagBase. Nothing is locked, so the
 * calls have to come from one thread.
 */
#include "udpbridge/queue.h"

#include "core/clock.h"
#include "core/errors.h"

#include <sys/epoll.h>

#include <cerrno>
#include <cstring>

namespace udpbridge {

namespace {

// Used sockets kept at most; the next bind closes the oldest, so few are kept at a time.
constexpr qsizetype kUsedSockets = 1024;

} // namespace

ModuleQueue::ModuleQueue(int epoll, quint64 tagBase, core::SocketFactory &sockets)
    : m_epoll(epoll), m_tagBase(tagBase), m_sockets(sockets), m_used(kUsedSockets)
{
}

// Running exchanges are abandoned without a call to done, and jobs still waiting get none either.
ModuleQueue::~ModuleQueue()
{
    for (Slot &slot : m_slots) {
        if (slot.exchange)
            slot.exchange->abandon();
    }
}

// The job can start, fail and have its done called before this returns. m_order numbers the jobs,
// so those of one priority keep the order they came in.
void ModuleQueue::submit(ExchangeJob job)
{
    const runtime::Module module{job.address, job.port};
    const runtime::Priority priority = job.command ? runtime::Priority::First : runtime::Priority::Normal;
    m_queues.add(module, std::move(job), m_order++, priority);
    startReady();
}

void ModuleQueue::startReady()
{
    // A job's end may submit the next (the read after a set) while this loop runs.
    if (m_starting)
        return;
    // While this is set a nested submit() only queues; the loop below finds the job, and the stack
    // does not grow with each follow-up.
    m_starting = true;
    while (m_queues.hasReady(core::monotonicNs())) {
        auto taken = m_queues.takeReady(core::monotonicNs());
        start(taken.module, std::move(taken.item));
    }
    m_starting = false;
}

// The module is freed before done is called, so a job that done submits for the same module does
// not find it held by the one just ended.
void ModuleQueue::end(runtime::Module module, bool sent, ExchangeJob &job, const ExchangeResult &result)
{
    auto done = std::move(job.done);
    m_queues.finished(module, sent, core::monotonicNs());
    if (done)
        done(result);
}

void ModuleQueue::start(runtime::Module module, ExchangeJob job)
{
    const qint64 started = core::monotonicNs();
    auto fail = [&](const QString &text, bool sent) {
        ExchangeResult result;
        result.kind = ExchangeResult::Kind::Failure;
        result.failure = text;
        result.startedNs = started;
        end(module, sent, job, result);
    };
    std::unique_ptr<core::DatagramSocket> socket;
    auto exchange = std::make_unique<core::Exchange>(core::Exchange::Settings{
        job.address, job.port, job.datagram, job.retries, core::kDefaultBufferSize});
    try {
        socket = m_sockets.open();
        core::Instant departure;
        try {
            departure = exchange->send(*socket);
        } catch (...) {
            m_used.sentFrom(*socket);
            throw;
        }
        m_used.sentFrom(*socket);  // it has its own port now: the oldest kept may go
        exchange->wait(job.timeoutMs, departure);
    } catch (...) {
        const core::Failure failure = core::failureOf(std::current_exception());
        // A failure before the first datagram, such as open() throwing, leaves attempts at 0; the
        // queue is told whether the module was sent anything.
        const bool sent = exchange->attempts() > 0;
        if (socket)
            m_used.retire(std::move(socket), job.address);
        fail(failure.message, sent);
        return;
    }
    std::size_t index;
    if (!m_free.empty()) {
        index = m_free.back();
        m_free.pop_back();
    } else {
        index = m_slots.size();
        m_slots.emplace_back();
    }
    // One report, then it is armed again while the exchange waits on: an answered exchange
    // costs this one call, and a used socket kept for its port reports nothing more.
    epoll_event event{};
    event.events = EPOLLIN | EPOLLONESHOT;
    event.data.u64 = m_tagBase + index;
    // An answer that came between send() and this call is not lost: epoll reports a descriptor
    // that is already readable when it is added.
    if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, socket->descriptor(), &event) != 0) {
        // errno is read first, because the calls below may change it.
        const QString text = QString::fromLocal8Bit(std::strerror(errno));
        exchange->abandon();
        m_free.push_back(index);
        m_used.retire(std::move(socket), job.address);
        fail(text, true);
        return;
    }
    Slot &slot = m_slots[index];
    slot.socket = std::move(socket);
    slot.exchange = std::move(exchange);
    slot.job = std::move(job);
    slot.module = module;
    slot.startedNs = started;
    ++m_running;
}

void ModuleQueue::readable(quint64 tag, core::Instant now)
{
    const std::size_t index = std::size_t(tag - m_tagBase);
    // With m_tagBase 1000, tag 1003 is slot 3. An event for a slot that has been emptied meanwhile
    // is dropped.
    if (index >= m_slots.size() || !m_slots[index].exchange)
        return;
    Slot &slot = m_slots[index];
    slot.exchange->readable(now);
    if (slot.exchange->over()) {
        finish(index, true);
    } else {
        epoll_event event{};
        event.events = EPOLLIN | EPOLLONESHOT;
        event.data.u64 = tag;
        ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, slot.socket->descriptor(), &event);
    }
    startReady();
}

void ModuleQueue::due(core::Instant now)
{
    // By index, not iterator: finish() can run a done that submits a job, and a new slot may move
    // the whole vector. For the same reason slot must not be used after finish().
    for (std::size_t i = 0; i < m_slots.size(); ++i) {
        Slot &slot = m_slots[i];
        if (!slot.exchange)
            continue;
        const std::optional<qint64> at = slot.exchange->dueAt();
        if (at && *at <= now.monoNs) {
            slot.exchange->due(now);
            if (slot.exchange->over())
                finish(i, false);
        }
    }
    startReady();
}

std::optional<qint64> ModuleQueue::nextDueAt() const
{
    std::optional<qint64> earliest;
    for (const Slot &slot : m_slots) {
        if (!slot.exchange)
            continue;
        const std::optional<qint64> at = slot.exchange->dueAt();
        if (at && (!earliest || *at < *earliest))
            earliest = at;
    }
    return earliest;
}

void ModuleQueue::finish(std::size_t index, bool reported)
{
    Slot &slot = m_slots[index];
    ExchangeResult result;
    result.attempts = slot.exchange->attempts();
    result.startedNs = slot.startedNs;
    switch (slot.exchange->state()) {
    case core::Exchange::State::Answered:
        result.kind = ExchangeResult::Kind::Answer;
        result.answer = slot.exchange->answer();
        break;
    case core::Exchange::State::NoAnswer:
        result.kind = ExchangeResult::Kind::NoAnswer;
        break;
    default:
        result.kind = ExchangeResult::Kind::Failure;
        result.failure = core::failureOf(slot.exchange->failure()).message;
        break;
    }
    if (!reported)  // still armed: a late answer to the used socket must wake nothing
        ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, slot.socket->descriptor(), nullptr);
    m_used.retire(std::move(slot.socket), slot.job.address);
    slot.exchange.reset();
    // Job and module are taken out and the slot is freed before end(), since done may start
    // another job that reuses this index or reallocates m_slots.
    ExchangeJob job = std::move(slot.job);
    const runtime::Module module = slot.module;
    m_free.push_back(index);
    --m_running;
    // Sent is true here, as only an exchange whose send() succeeded gets a slot.
    end(module, true, job, result);
}

} // namespace udpbridge
