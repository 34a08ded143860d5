#pragma once

// The records of the exchanges that the window's log has shown since it was last emptied, for
// the log saved as JSON lines. Bounded as the log is: at most `limit` records, the oldest
// dropped first, a block of them at a time, and the count of those dropped kept.
//
// Packed, not kept as ExchangeRecord objects: a record of a run on loopback takes about 50 bytes
// here against some 250 as an object with its strings (each its own allocation). At 100,000
// exchanges that is 5 MB beside the log's some 60 MB instead of 25 MB; the window's memory
// after a long run is measured against a plain text edit holding the same lines.

#include "core/exchangerecord.h"

#include <QByteArray>

#include <deque>
#include <functional>

namespace core {

// One record per exchange, two log lines each: as many as the log keeps exchanges.
constexpr qsizetype kJournalRecords = 100000;

class ExchangeJournal
{
public:
    explicit ExchangeJournal(qsizetype limit = kJournalRecords);

    void add(const ExchangeRecord &record);
    void clear();

    qsizetype size() const { return m_size; }
    qint64 dropped() const { return m_dropped; }

    // Every record kept, the oldest first.
    void forEach(const std::function<void(const ExchangeRecord &)> &fn) const;

    // The records as JSON lines (exchangeJsonLine()), after a first line {"dropped":N} when N
    // older ones had to go.
    QByteArray jsonLines() const;

private:
    struct Block
    {
        QByteArray bytes;
        qsizetype count = 0;
        qint64 lastDepartureNs = 0;  // departures are stored as the difference to the one before
    };

    qsizetype m_limit;
    std::deque<Block> m_blocks;
    qsizetype m_size = 0;
    qint64 m_dropped = 0;
};

} // namespace core
