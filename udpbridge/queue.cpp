#include "udpbridge/queue.h"

#include "core/errors.h"

#include <sys/epoll.h>

#include <cerrno>
#include <cstring>

namespace udpbridge {

ModuleQueue::ModuleQueue(int epoll, quint64 tagBase, core::SocketFactory &sockets)
    : m_epoll(epoll), m_tagBase(tagBase), m_sockets(sockets), m_retired(1)
{
}

ModuleQueue::~ModuleQueue()
{
    for (Slot &slot : m_slots) {
        if (slot.exchange)
            slot.exchange->abandon();
    }
}

void ModuleQueue::submit(ExchangeJob job)
{
    const quint64 key = (quint64(job.address) << 16) | job.port;
    Module &module = m_modules[key];
    (job.command ? module.commands : module.polls).push_back(std::move(job));
    ++m_waiting;
    // One used socket kept per module that may get an exchange again.
    m_retired.setKeep(qsizetype(m_modules.size()));
    if (!module.busy)
        startNext(key);
}

void ModuleQueue::end(quint64 key, ExchangeJob &job, const ExchangeResult &result)
{
    auto done = std::move(job.done);
    m_modules[key].busy = false;
    if (done)
        done(result);
    startNext(key);
}

void ModuleQueue::startNext(quint64 key)
{
    Module &module = m_modules[key];
    if (module.busy || (module.commands.empty() && module.polls.empty()))
        return;
    std::deque<ExchangeJob> &from = module.commands.empty() ? module.polls : module.commands;
    ExchangeJob job = std::move(from.front());
    from.pop_front();
    --m_waiting;
    module.busy = true;

    auto fail = [&](const QString &text) {
        ExchangeResult result;
        result.kind = ExchangeResult::Kind::Failure;
        result.failure = text;
        end(key, job, result);
    };
    std::unique_ptr<core::DatagramSocket> socket;
    auto exchange = std::make_unique<core::Exchange>(core::Exchange::Settings{
        job.address, job.port, job.datagram, job.retries, core::kDefaultBufferSize});
    try {
        socket = m_sockets.open();
        socket->configure();
        m_retired.bindFresh(*socket);
        const core::Instant departure = exchange->send(*socket);
        exchange->wait(job.timeoutMs, departure);
    } catch (...) {
        const core::Failure failure = core::failureOf(std::current_exception());
        if (socket)
            m_retired.retire(std::move(socket));
        fail(failure.message);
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
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = m_tagBase + index;
    if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, socket->descriptor(), &event) != 0) {
        exchange->abandon();
        m_free.push_back(index);
        m_retired.retire(std::move(socket));
        fail(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    Slot &slot = m_slots[index];
    slot.socket = std::move(socket);
    slot.exchange = std::move(exchange);
    slot.job = std::move(job);
    slot.module = key;
    ++m_running;
}

void ModuleQueue::readable(quint64 tag, core::Instant now)
{
    const std::size_t index = std::size_t(tag - m_tagBase);
    if (index >= m_slots.size() || !m_slots[index].exchange)
        return;
    m_slots[index].exchange->readable(now);
    if (m_slots[index].exchange->over())
        finish(index);
}

void ModuleQueue::due(core::Instant now)
{
    for (std::size_t i = 0; i < m_slots.size(); ++i) {
        Slot &slot = m_slots[i];
        if (!slot.exchange)
            continue;
        const std::optional<qint64> at = slot.exchange->dueAt();
        if (at && *at <= now.monoNs) {
            slot.exchange->due(now);
            if (slot.exchange->over())
                finish(i);
        }
    }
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

void ModuleQueue::finish(std::size_t index)
{
    Slot &slot = m_slots[index];
    ExchangeResult result;
    result.attempts = slot.exchange->attempts();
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
    ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, slot.socket->descriptor(), nullptr);
    m_retired.retire(std::move(slot.socket));
    slot.exchange.reset();
    ExchangeJob job = std::move(slot.job);
    const quint64 key = slot.module;
    m_free.push_back(index);
    --m_running;
    end(key, job, result);
}

} // namespace udpbridge
