#include "udpcmd/printer.h"

namespace udpcmd {

OrderedPrinter::Slot &OrderedPrinter::slot(qint64 index)
{
    const qint64 offset = index - m_next;
    while (qint64(m_window.size()) <= offset)
        m_window.emplace_back();
    return m_window[std::size_t(offset)];
}

void OrderedPrinter::write(Stream stream, const QByteArray &bytes)
{
    m_sink.write(stream, bytes);
    m_unflushed = true;
}

void OrderedPrinter::add(qint64 index, Stream stream, const QByteArray &bytes)
{
    if (index < m_next)
        return;  // written and done with already
    Slot &s = slot(index);
    if (index == m_next && s.pieces.empty()) {
        write(stream, bytes);  // its turn: nothing to keep
        return;
    }
    s.pieces.push_back({stream, bytes});
}

void OrderedPrinter::complete(qint64 index)
{
    if (index < m_next)
        return;
    slot(index).complete = true;
    if (index == m_next)
        drain();
}

void OrderedPrinter::drain()
{
    while (!m_window.empty()) {
        Slot &front = m_window.front();
        for (const Piece &piece : front.pieces)
            write(piece.stream, piece.bytes);
        front.pieces.clear();
        if (!front.complete)
            return;
        m_window.pop_front();
        ++m_next;
    }
}

void OrderedPrinter::flush()
{
    if (!m_unflushed)
        return;
    m_sink.flush();
    m_unflushed = false;
}

} // namespace udpcmd
