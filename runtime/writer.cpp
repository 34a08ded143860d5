/*
 * Gathers pieces on the program's thread and hands them in batches to a writer thread, which calls
 * the sink. m_gathered belongs to the program's side; flush() moves it into m_queue under m_mutex,
 * and run() swaps the whole queue out and writes it with the mutex released. m_queuedBytes counts
 * a piece from flush() until it is written, and hasRoom() judges by it. The eventfd tells the
 * program's loop of new room or of a lost write.
 */
#include "runtime/writer.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <stdexcept>

namespace runtime {

WriterThread::WriterThread(Sink &sink, Limits limits) : m_sink(sink), m_limits(limits)
{
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wake < 0)
        throw std::runtime_error("eventfd");
    m_thread = std::thread([this] { run(); });
}

WriterThread::~WriterThread()
{
    // The thread is joined before the descriptor is closed, because run() writes to it.
    finish();
    ::close(m_wake);
}

QByteArray &WriterThread::buffer(Stream stream)
{
    if (m_gathered.empty() || m_gathered.back().stream != stream) {
        QByteArray bytes;
        {
            std::lock_guard lock(m_mutex);
            if (!m_spares.empty()) {
                bytes.swap(m_spares.back());
                m_spares.pop_back();
            }
        }
        m_gathered.push_back({stream, std::move(bytes)});
    }
    QByteArray &bytes = m_gathered.back().bytes;
    m_sizeBefore = bytes.size();
    return bytes;
}

void WriterThread::appended()
{
    // Only the growth counts: a piece of 100 bytes that is now 130 adds 30.
    m_gatheredBytes += m_gathered.back().bytes.size() - m_sizeBefore;
    if (m_gatheredBytes >= kBatchBytes)
        flush();
}

void WriterThread::write(Stream stream, const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    buffer(stream) += bytes;
    appended();
}

void WriterThread::flush()
{
    if (m_gathered.empty())
        return;
    qint64 held = 0;
    for (const Piece &piece : m_gathered)
        held += heldBy(piece);
    // Added before the batch is queued; otherwise the writer could subtract it first and take the
    // total below zero.
    m_queuedBytes += held;
    bool wake = false;
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(m_gathered));
        // A writer that is not idle looks at the queue again before it waits, so it needs no
        // notify.
        wake = m_idle;
    }
    if (wake)
        m_changed.notify_one();
    m_gathered = {};
    m_gatheredBytes = 0;
}

qint64 WriterThread::heldBy(const Piece &piece)
{
    // flush() adds this and run() subtracts it, so it must not change while a piece is queued.
    return std::max<qint64>(piece.bytes.capacity(), piece.bytes.size());
}

bool WriterThread::hasRoom()
{
    const qint64 queued = m_queuedBytes.load() + m_gatheredBytes;
    if (!m_roomWanted.load()) {
        if (queued < m_limits.highWater)
            return true;
        // The wish is set before the level is read again, while the writer lowers the level before
        // it looks at the wish. One of the two so sees the other, and no wake is missed.
        m_roomWanted = true;
    }
    // The writer may have gone below the mark before it saw the wish.
    if (m_queuedBytes.load() + m_gatheredBytes < m_limits.lowWater) {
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

bool WriterThread::waitWritten(int timeoutMs)
{
    flush();
    std::unique_lock lock(m_mutex);
    // An empty queue is not enough: run() empties it before it writes the batches.
    return m_drained.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [this] { return m_idle && m_queue.empty(); });
}

void WriterThread::finish()
{
    // A second call, such as the destructor's after an explicit finish(), ends here.
    if (!m_thread.joinable())
        return;
    flush();
    {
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
        if (m_queue.empty())
            m_drained.notify_all();
        m_changed.wait(lock, [this] { return m_stop || !m_queue.empty(); });
        m_idle = false;
        if (m_queue.empty())
            return;  // stopped, and everything is written
        std::deque<std::vector<Piece>> batches;
        batches.swap(m_queue);
        lock.unlock();
        for (std::vector<Piece> &batch : batches) {
            for (Piece &piece : batch) {
                m_sink.write(piece.stream, piece.bytes);
                const qint64 left = m_queuedBytes -= heldBy(piece);
                // The exchange takes the wish back, so the pieces that follow below the mark do
                // not wake the loop again.
                if (left < m_limits.lowWater && m_roomWanted.exchange(false)) {
                    const std::uint64_t one = 1;
                    (void)!::write(m_wake, &one, sizeof one);
                }
            }
        }
        lock.lock();
        // Buffers written go back for the next batches to fill (a few, of a batch's size): a
        // batch does not grow from nothing each time, and memory stays where it was.
        for (std::vector<Piece> &batch : batches) {
            for (Piece &piece : batch) {
                if (m_spares.size() < kSpareBuffers && piece.bytes.isDetached()
                    && piece.bytes.capacity() <= 2 * kBatchBytes) {
                    piece.bytes.resize(0);
                    m_spares.push_back(std::move(piece.bytes));
                }
            }
        }
        if (m_queue.empty()) {
            // The sink may block in flush(), and the program's side must be able to queue
            // meanwhile.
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

} // namespace runtime
