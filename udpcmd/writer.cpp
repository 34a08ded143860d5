/*
 * Moves output to a sink on a thread of its own, so that a slow sink does not hold up the caller.
 * write() gathers pieces, flush() queues them as one batch, and run() takes the whole queue and
 * writes it with the mutex released. An atomic byte count and an eventfd tell the caller when
 * there is room again.
 */
#include "udpcmd/writer.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

namespace udpcmd {

WriterThread::WriterThread(Sink &sink) : m_sink(sink)
{
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wake < 0)
        throw std::runtime_error("eventfd");
    m_thread = std::thread([this] { run(); });
}

WriterThread::~WriterThread()
{
    finish();
    ::close(m_wake);
}

void WriterThread::write(Stream stream, const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    m_gathered.push_back({stream, bytes});
    m_gatheredBytes += bytes.size();
    if (m_gatheredBytes >= kBatchBytes)
        flush();
}

void WriterThread::flush()
{
    if (m_gathered.empty())
        return;
    // Raised before the batch is queued; otherwise the writer could subtract its bytes first and
    // take the count below zero.
    m_queuedBytes += m_gatheredBytes;
    bool wake = false;
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(m_gathered));
        wake = m_idle;
    }
    if (wake)
        m_changed.notify_one();
    m_gathered = {};
    m_gatheredBytes = 0;
}

bool WriterThread::hasRoom()
{
    if (m_queuedBytes.load() + m_gatheredBytes < kHighWater)
        return true;
    // The wish is set before the count is read again: the other way round, the writer could pass
    // the low mark in between and never signal.
    m_roomWanted = true;
    // The writer may have gone below the mark before it saw the wish.
    if (m_queuedBytes.load() + m_gatheredBytes < kLowWater) {
        m_roomWanted = false;
        return true;
    }
    return false;
}

void WriterThread::clearWake()
{
    std::uint64_t count = 0;
    (void)!::read(m_wake, &count, sizeof count);
}

void WriterThread::finish()
{
    if (!m_thread.joinable())
        return;
    flush();
    {
        // A stop does not drop output: run() returns only once the queue is empty, and flush() has
        // just queued the rest.
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_one();
    m_thread.join();
}

void WriterThread::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_idle = true;
        m_changed.wait(lock, [this] { return m_stop || !m_queue.empty(); });
        m_idle = false;
        if (m_queue.empty())
            return;  // stopped, and everything is written
        std::deque<std::vector<Piece>> batches;
        batches.swap(m_queue);
        lock.unlock();
        for (const std::vector<Piece> &batch : batches) {
            for (const Piece &piece : batch) {
                m_sink.write(piece.stream, piece.bytes);
                const qint64 left = m_queuedBytes -= piece.bytes.size();
                // The exchange takes the wish back, so one wish gives one signal however many
                // pieces follow.
                if (left < kLowWater && m_roomWanted.exchange(false)) {
                    const std::uint64_t one = 1;
                    (void)!::write(m_wake, &one, sizeof one);
                }
            }
        }
        lock.lock();
        if (m_queue.empty()) {
            lock.unlock();
            m_sink.flush();  // nothing more to write now: out with it
            lock.lock();
        }
        if (!m_lost.load() && m_sink.lost()) {
            m_lost = true;
            const std::uint64_t one = 1;
            (void)!::write(m_wake, &one, sizeof one);
        }
    }
}

} // namespace udpcmd
