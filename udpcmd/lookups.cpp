/*
 * Resolves host names on a limited number of detached threads and hands the results back through a
 * queue and an eventfd. submit() queues a ticket and starts or wakes a thread; run() resolves it,
 * files the answer and writes to the descriptor; take() clears the descriptor and empties the
 * answers. What they share lives in State, and each thread holds a shared_ptr to it, so State
 * outlives the pool object while a lookup is still running.
 */
#include "udpcmd/lookups.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace udpcmd {

namespace {

// One host text looked up, its failure kept for the line that waits for it.
LookupPool::Answer lookUp(qint64 ticket, const QString &host, const net::HostLookup &lookup)
{
    LookupPool::Answer answer;
    answer.ticket = ticket;
    try {
        answer.address = net::resolveTarget(host, lookup);
    } catch (...) {
        answer.error = std::current_exception();
    }
    return answer;
}

} // namespace

// lookup and wake are fixed by the constructor before a thread exists, so they are read without
// the mutex; the fields from queue down need it.
struct LookupPool::State
{
    net::HostLookup lookup;
    int maxThreads = 1;
    int wake = -1;

    std::mutex mutex;
    std::condition_variable work;
    std::deque<std::pair<qint64, QString>> queue;
    std::vector<Answer> answers;
    int threads = 0;
    int idle = 0;
    int pending = 0;  // submitted, answer not yet taken
    bool stop = false;

    ~State() { ::close(wake); }

    static void run(std::shared_ptr<State> state);
};

void LookupPool::State::run(std::shared_ptr<State> state)
{
    std::unique_lock lock(state->mutex);
    for (;;) {
        ++state->idle;
        state->work.wait(lock, [&] { return state->stop || !state->queue.empty(); });
        --state->idle;
        if (state->stop)
            return;
        // Copied, not referenced: pop_front() destroys the element, and the lookup then runs
        // unlocked so that others can submit meanwhile.
        const auto [ticket, host] = state->queue.front();
        state->queue.pop_front();
        lock.unlock();

        Answer answer = lookUp(ticket, host, state->lookup);

        lock.lock();
        if (state->stop)
            return;
        state->answers.push_back(std::move(answer));
        const std::uint64_t one = 1;
        (void)!::write(state->wake, &one, sizeof one);
    }
}

LookupPool::LookupPool(net::HostLookup lookup, int maxThreads) : m_state(std::make_shared<State>())
{
    m_state->lookup = std::move(lookup);
    m_state->maxThreads = std::max(1, maxThreads);
    m_state->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_state->wake < 0)
        throw std::runtime_error("eventfd");
}

LookupPool::~LookupPool()
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->stop = true;
    }
    m_state->work.notify_all();
}

void LookupPool::submit(qint64 ticket, const QString &host)
{
    bool startThread = false;
    {
        std::lock_guard lock(m_state->mutex);
        m_state->queue.emplace_back(ticket, host);
        ++m_state->pending;
        // One thread more while every one is busy, up to the most.
        if (m_state->idle < qsizetype(m_state->queue.size()) && m_state->threads < m_state->maxThreads) {
            // A thread woken but not yet running still counts as idle, and its entry is still
            // queued, so the comparison holds: 1 idle with 2 queued starts another. The slot is
            // claimed under the mutex, which keeps two callers from passing maxThreads.
            ++m_state->threads;
            startThread = true;
        }
    }
    if (!startThread) {
        m_state->work.notify_one();
        return;
    }
    try {
        std::thread(&State::run, m_state).detach();
    } catch (const std::system_error &) {
        std::unique_lock lock(m_state->mutex);
        if (--m_state->threads > 0)
            return;  // the others take it
        // No thread to be had at all: this one lookup on the caller's thread.
        const auto [ticket, host] = m_state->queue.back();
        m_state->queue.pop_back();
        lock.unlock();
        Answer answer = lookUp(ticket, host, m_state->lookup);
        lock.lock();
        m_state->answers.push_back(std::move(answer));
        const std::uint64_t one = 1;
        (void)!::write(m_state->wake, &one, sizeof one);
    }
}

std::vector<LookupPool::Answer> LookupPool::take()
{
    // Read before the swap: an answer filed in between then leaves the descriptor set, at worst
    // for one empty take(). The other order could clear the signal of an answer still waiting.
    std::uint64_t count = 0;
    (void)!::read(m_state->wake, &count, sizeof count);
    std::vector<Answer> answers;
    std::lock_guard lock(m_state->mutex);
    answers.swap(m_state->answers);
    m_state->pending -= int(answers.size());
    return answers;
}

int LookupPool::wakeDescriptor() const { return m_state->wake; }

int LookupPool::pending() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->pending;
}

} // namespace udpcmd
