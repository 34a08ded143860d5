#pragma once

// Prints the results of exchanges that run at once in the order they were asked for. Each
// exchange adds its pieces (the send line, then its outcome) as they come; a piece is written as
// soon as every earlier exchange is complete, so a single exchange, or the first one still
// running, shows its send line before its wait. Pieces of later exchanges wait in memory.

#include "output.h"

#include <QByteArray>
#include <QList>

#include <vector>

namespace udpcmd {

class OrderedPrinter
{
public:
    enum class Stream { Out, Err };

    OrderedPrinter(Output &output, qsizetype count);

    void add(qsizetype index, Stream stream, const QByteArray &bytes);
    void complete(qsizetype index);  // nothing more comes for index

    qsizetype printed() const { return m_next; }  // exchanges completed and written

private:
    struct Piece
    {
        Stream stream;
        QByteArray bytes;
    };
    struct Slot
    {
        QList<Piece> pieces;
        bool complete = false;
    };

    void drain();
    void write(const Piece &piece);

    Output &m_output;
    std::vector<Slot> m_slots;
    qsizetype m_next = 0;  // the first exchange not yet completely written
};

} // namespace udpcmd
