#pragma once

// The batch's output on a thread of its own. The driver hands its pieces over without ever
// waiting for a write: they gather here and go to the writer thread in batches (when 64 KiB
// have gathered, or at flush()), which writes them to the real sink in the order given
// (standard output and standard error in one queue, so their order is kept) and may block there
// as long as the reader likes. A slow reader so holds up no deadline and no send.
//
// What is queued is bounded: above kHighWater bytes hasRoom() says no, and the driver starts no
// new line until the writer is below kLowWater again, which it tells through wakeDescriptor().
// finish() returns when everything handed over has been written: no piece is ever cut.
//
// Once the sink has lost a write (Sink::lost(): a reader gone, EPIPE), lost() says so and
// wakeDescriptor() becomes readable, so that the driver stops at once.

#include "udpcmd/output.h"

#include <QByteArray>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace udpcmd {

class WriterThread : public Sink
{
public:
    static constexpr qint64 kBatchBytes = 64 * 1024;
    static constexpr qint64 kHighWater = 16 * 1024 * 1024;
    static constexpr qint64 kLowWater = 8 * 1024 * 1024;

    explicit WriterThread(Sink &sink);
    ~WriterThread() override;  // finish()
    WriterThread(const WriterThread &) = delete;
    WriterThread &operator=(const WriterThread &) = delete;

    // The driver's side; never blocks on a write.
    void write(Stream stream, const QByteArray &bytes) override;
    void flush() override;  // hands over what has gathered
    bool hasRoom();         // false: wait for wakeDescriptor() before starting more
    int wakeDescriptor() const { return m_wake; }  // readable when there is room again
    void clearWake();
    bool lost() const { return m_lost.load(); }  // the sink lost a write
    // Hands over the rest and waits until all of it has been written, then ends the thread.
    void finish();

private:
    struct Piece
    {
        Stream stream;
        QByteArray bytes;
    };
    void run();

    Sink &m_sink;
    std::vector<Piece> m_gathered;  // the driver's, not yet handed over
    qint64 m_gatheredBytes = 0;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::vector<Piece>> m_queue;
    bool m_stop = false;
    bool m_idle = false;  // the writer waits for m_changed
    std::atomic<qint64> m_queuedBytes{0};
    std::atomic<bool> m_roomWanted{false};
    std::atomic<bool> m_lost{false};
    int m_wake = -1;  // an eventfd
    std::thread m_thread;
};

} // namespace udpcmd
