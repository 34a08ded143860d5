#include "runtime/stopsignals.h"
#include "runtime/writer.h"

#include <QScopeGuard>
#include <QTest>

#include <poll.h>
#include <pthread.h>

#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <mutex>

using runtime::Stream;

namespace {

// Lets through as many writes as it is allowed, and records them.
class MeteredSink : public runtime::Sink
{
public:
    struct Piece
    {
        Stream stream;
        QByteArray bytes;
    };

    void write(Stream stream, const QByteArray &bytes) override
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_allowed > 0; });
        --m_allowed;
        m_pieces.append({stream, bytes});
        m_changed.notify_all();
    }
    void flush() override {}

    void allow(int pieces)
    {
        std::lock_guard lock(m_mutex);
        m_allowed += pieces;
        m_changed.notify_all();
    }
    bool waitForPieces(qsizetype count)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(5), [&] { return m_pieces.size() >= count; });
    }
    QList<Piece> pieces()
    {
        std::lock_guard lock(m_mutex);
        return m_pieces;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_allowed = 0;
    QList<Piece> m_pieces;
};

bool readable(int fd, int ms)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
}

} // namespace

class TestRuntime : public QObject
{
    Q_OBJECT

private slots:
    void flushDeadline();
    void writerBoundsWhatWaitsAndKeepsOrder();
    void stopSignalIsRead();
};

void TestRuntime::flushDeadline()
{
    constexpr qint64 ms = 1000000;
    runtime::FlushDeadline deadline;
    QCOMPARE(deadline.at(false, 5 * ms), qint64(-1));
    // From when output began to wait, not from the latest look.
    QCOMPARE(deadline.at(true, 10 * ms), 10 * ms + runtime::kFlushAfterNs);
    QCOMPARE(deadline.at(true, 25 * ms), 10 * ms + runtime::kFlushAfterNs);
    deadline.flushed();
    QCOMPARE(deadline.at(true, 40 * ms), 40 * ms + runtime::kFlushAfterNs);
    QCOMPARE(deadline.at(false, 45 * ms), qint64(-1));  // written out by a full batch meanwhile
    QCOMPARE(deadline.at(true, 50 * ms), 50 * ms + runtime::kFlushAfterNs);
}

void TestRuntime::writerBoundsWhatWaitsAndKeepsOrder()
{
    // Pieces of 100 bytes, the streams taking turns (so that none are gathered into one).
    MeteredSink sink;
    runtime::WriterThread writer(sink, {1000, 500});
    const auto unblock = qScopeGuard([&] { sink.allow(1 << 20); });  // a failed check hangs nothing
    const auto piece = [](int i) { return QByteArray(100, char('a' + i % 26)); };
    const auto streamOf = [](int i) { return i % 2 ? Stream::Err : Stream::Out; };
    int written = 0;
    while (writer.hasRoom()) {
        writer.write(streamOf(written), piece(written));
        writer.flush();
        ++written;
        QVERIFY(written <= 10);
    }
    QCOMPARE(written, 10);  // 1000 bytes wait: no more

    sink.allow(4);
    QVERIFY(sink.waitForPieces(4));
    QVERIFY2(!writer.hasRoom(), "600 bytes still wait: above the low-water mark, no room yet");
    sink.allow(2);
    QVERIFY2(readable(writer.wakeDescriptor(), 5000), "below the low-water mark: no wake-up");
    QVERIFY(writer.hasRoom());
    writer.clearWake();
    QVERIFY(!readable(writer.wakeDescriptor(), 0));

    writer.write(Stream::Out, "last\n");
    sink.allow(100);
    writer.finish();  // everything handed over is written
    const QList<MeteredSink::Piece> pieces = sink.pieces();
    QCOMPARE(pieces.size(), 11);
    for (int i = 0; i < 10; ++i) {
        QCOMPARE(pieces[i].stream, streamOf(i));
        QCOMPARE(pieces[i].bytes, piece(i));
    }
    QCOMPARE(pieces[10].bytes, QByteArray("last\n"));
}

void TestRuntime::stopSignalIsRead()
{
    runtime::StopSignals stop({SIGUSR1});
    QCOMPARE(stop.take(), 0);
    pthread_kill(pthread_self(), SIGUSR1);  // blocked now: it waits on the descriptor, ends nothing
    QVERIFY(readable(stop.descriptor(), 5000));
    QCOMPARE(stop.take(), SIGUSR1);
    QCOMPARE(stop.take(), 0);
    QCOMPARE(QByteArray(runtime::signalName(SIGTERM)), QByteArray("SIGTERM"));
}

QTEST_GUILESS_MAIN(TestRuntime)
#include "tst_runtime.moc"
