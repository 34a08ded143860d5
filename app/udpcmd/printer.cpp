#include "printer.h"

namespace udpcmd {

OrderedPrinter::OrderedPrinter(Output &output, qsizetype count)
    : m_output(output), m_slots(std::size_t(count))
{
}

void OrderedPrinter::add(qsizetype index, Stream stream, const QByteArray &bytes)
{
    Slot &slot = m_slots[std::size_t(index)];
    if (index == m_next && slot.pieces.isEmpty()) {
        write({stream, bytes});  // its turn: nothing to keep
        return;
    }
    slot.pieces.append({stream, bytes});
}

void OrderedPrinter::write(const Piece &piece)
{
    if (piece.stream == Stream::Out)
        m_output.out(piece.bytes);
    else
        m_output.err(piece.bytes);
}

void OrderedPrinter::complete(qsizetype index)
{
    m_slots[std::size_t(index)].complete = true;
    if (index == m_next)
        drain();
}

void OrderedPrinter::drain()
{
    while (m_next < qsizetype(m_slots.size())) {
        Slot &slot = m_slots[std::size_t(m_next)];
        for (const Piece &piece : slot.pieces)
            write(piece);
        slot.pieces = {};
        if (!slot.complete)
            return;
        ++m_next;
    }
}

} // namespace udpcmd
