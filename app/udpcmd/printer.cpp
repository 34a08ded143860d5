#include "printer.h"

namespace udpcmd {

OrderedPrinter::OrderedPrinter(Output &output, qsizetype count)
    : m_output(output), m_slots(std::size_t(count))
{
}

void OrderedPrinter::add(qsizetype index, Stream stream, const QByteArray &bytes)
{
    m_slots[std::size_t(index)].pieces.append({stream, bytes});
    if (index == m_next)
        drain();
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
        for (const Piece &piece : slot.pieces) {
            if (piece.stream == Stream::Out)
                m_output.out(piece.bytes);
            else
                m_output.err(piece.bytes);
        }
        slot.pieces.clear();
        if (!slot.complete)
            return;
        slot.pieces.squeeze();
        ++m_next;
    }
}

} // namespace udpcmd
