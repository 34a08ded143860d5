#pragma once

// A command-line program's output on a thread of its own. The program's loop hands its pieces
// over without ever waiting for a write: they gather here and go to the writer thread in
// batches (when 64 KiB have gathered, or at flush()), which writes them to the real sink in the
// order given (standard output and standard error in one queue, so their order is kept) and may
// block there as long as the reader likes. A slow reader so holds up no deadline and no send.
//
// What is queued is bounded by the memory its buffers hold: once that reaches the high-water
// mark hasRoom() says no until the writer is below the low-water mark again, which it tells
// through wakeDescriptor(). The program chooses what to do then: wait for it (udpcmd starts no
// new line), or drop what it would have written. finish() returns when everything handed over
// has been written: no piece is ever cut. Written buffers are kept (a few) for the next batches.
//
// Once the sink has lost a write (Sink::lost(): a reader gone, EPIPE), lost() says so and
// wakeDescriptor() becomes readable, so that the program can stop at once.
//
// Output waits in the gathered batch while more comes quickly; FlushDeadline says when it has
// waited long enough (kFlushAfterNs) and is to be handed over, so that what is printed shows
// during a long wait and a quick run costs no write per line.

#include "runtime/sink.h"

#include <QByteArray>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace runtime {

constexpr qint64 kFlushAfterNs = 20 * 1000000;

// When gathered output is to be handed over: at the latest kFlushAfterNs after it began to wait.
class FlushDeadline
{
public:
    // Whether output waits, at monotonic time nowNs: the time to flush it by, -1 when none waits.
    qint64 at(bool waiting, qint64 nowNs)
    {
        if (!waiting)
            m_since = -1;
        else if (m_since < 0)
            m_since = nowNs;
        return m_since < 0 ? -1 : m_since + kFlushAfterNs;
    }
    void flushed() { m_since = -1; }

private:
    qint64 m_since = -1;
};

class WriterThread : public Sink
{
public:
    static constexpr qint64 kBatchBytes = 64 * 1024;
    struct Limits
    {
        qint64 highWater = 16 * 1024 * 1024;
        qint64 lowWater = 8 * 1024 * 1024;
    };

    explicit WriterThread(Sink &sink) : WriterThread(sink, Limits()) {}
    WriterThread(Sink &sink, Limits limits);
    ~WriterThread() override;  // finish()
    WriterThread(const WriterThread &) = delete;
    WriterThread &operator=(const WriterThread &) = delete;

    // The program's side; never blocks on a write. Pieces of one stream that follow each other
    // are gathered into one.
    void write(Stream stream, const QByteArray &bytes) override;
    // For a piece built in place: the gathered bytes of stream to append to, then appended().
    QByteArray &buffer(Stream stream);
    void appended();
    void flush() override;  // hands over what has gathered
    bool gathering() const { return m_gatheredBytes > 0; }  // something waits for flush()

    // False from the moment the queue reaches the high-water mark until it is below the low one.
    bool hasRoom();
    int wakeDescriptor() const { return m_wake; }  // readable when there is room again
    void clearWake();
    bool lost() const { return m_lost.load(); }  // the sink lost a write
    // Hands over the rest and waits up to timeoutMs until all of it has been written; false
    // when some is still to write.
    bool waitWritten(int timeoutMs);
    // Hands over the rest and waits until all of it has been written, then ends the thread.
    void finish();

private:
    struct Piece
    {
        Stream stream;
        QByteArray bytes;
    };
    void run();
    // What a handed-over piece holds of memory: its buffer, which the bound counts.
    static qint64 heldBy(const Piece &piece);

    Sink &m_sink;
    const Limits m_limits;
    std::vector<Piece> m_gathered;  // the program's, not yet handed over
    qint64 m_gatheredBytes = 0;
    qsizetype m_sizeBefore = 0;     // of the piece buffer() gave out

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::condition_variable m_drained;  // the writer waits with nothing queued
    static constexpr std::size_t kSpareBuffers = 2;
    std::vector<QByteArray> m_spares;   // written batches' buffers, empty, for the next ones
    std::deque<std::vector<Piece>> m_queue;
    bool m_stop = false;
    bool m_idle = false;  // the writer waits for m_changed
    std::atomic<qint64> m_queuedBytes{0};
    std::atomic<bool> m_roomWanted{false};
    std::atomic<bool> m_lost{false};
    int m_wake = -1;  // an eventfd
    std::thread m_thread;
};

} // namespace runtime
