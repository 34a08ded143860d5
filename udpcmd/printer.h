#pragma once

// Prints the results of exchanges that run at once in the order they were asked for. Each
// exchange adds its pieces (the send line, then its outcome) as they come; a piece is written as
// soon as every earlier exchange is complete, so a single exchange, or the first one still
// running, shows its send line before its wait. Pieces of later exchanges wait in memory, and
// only those: the printer keeps the window from the first exchange not yet written to the last
// one that added anything, not a slot per exchange of the batch.
//
// An exchange that is given up (a batch stopped by a signal) is completed with what it has:
// the send line of a datagram that went out stays, an outcome never comes. So the exchanges
// after it are still written, in order, and no exchange is written twice or in part.

#include "udpcmd/output.h"

#include <QByteArray>

#include <deque>
#include <vector>

namespace udpcmd {

class OrderedPrinter
{
public:
    explicit OrderedPrinter(Sink &sink) : m_sink(sink) {}

    void add(qint64 index, Stream stream, const QByteArray &bytes);
    void complete(qint64 index);  // nothing more comes for index

    qint64 printed() const { return m_next; }  // exchanges completed and written
    // How many exchanges from printed() on are held (started, or complete and waiting).
    qint64 held() const { return qint64(m_window.size()); }

    // Pushes what was written since the last flush out of the sink's buffer.
    void flush();
    bool unflushed() const { return m_unflushed; }

private:
    struct Piece
    {
        Stream stream;
        QByteArray bytes;
    };
    struct Slot
    {
        std::vector<Piece> pieces;
        bool complete = false;
    };

    Slot &slot(qint64 index);
    void write(Stream stream, const QByteArray &bytes);
    void drain();

    Sink &m_sink;
    std::deque<Slot> m_window;  // m_window[0] is exchange m_next
    qint64 m_next = 0;          // the first exchange not yet completely written
    bool m_unflushed = false;
};

} // namespace udpcmd
