/*
 * Keeps exchange records packed as variable-length bytes in a queue of blocks and turns them back
 * into objects on demand. add() appends a flag byte and then the fields to the last block;
 * forEach() reads them back with a Reader, and jsonLines() builds its output on that. Nothing in
 * the bytes names a field or marks a record's end, so the writing and the reading order must
 * change together. Old records leave by whole blocks from the front, which works because no block
 * needs another to be decoded.
 */
#include "core/exchangejournal.h"

#include "core/json.h"

namespace core {

namespace {

constexpr qsizetype kBlockBytes = 64 * 1024;

// The first byte of a record: which optional fields follow, and in bits 5 and 6 the outcome.
// kOutcomeShift is a shift count, not a mask; Unexpected, value 3, is stored as 96, just below
// kValue. A fifth outcome would not fit.
enum Flag : quint8 {
    kRound = 1,
    kLine = 2,
    kName = 4,
    kSent = 8,
    kNumber = 16,
    kOutcomeShift = 5,  // two bits
    kValue = 128,
};

// Seven bits a byte, the lowest first, with the high bit set on all but the last: 300 becomes 0xAC
// 0x02.
void putVarint(QByteArray &out, quint64 v)
{
    while (v >= 0x80) {
        out += char(quint8(v) | 0x80);
        v >>= 7;
    }
    out += char(quint8(v));
}

// Without the mapping a small negative number would take ten bytes; -1 becomes 1, 1 becomes 2, -2
// becomes 3.
void putSigned(QByteArray &out, qint64 v)
{
    putVarint(out, (quint64(v) << 1) ^ quint64(v >> 63));  // zigzag: small either side of 0
}

void putBytes(QByteArray &out, const QByteArray &bytes)
{
    putVarint(out, quint64(bytes.size()));
    out += bytes;
}

// Has no end check: the caller stops after Block::count records and asks for the fields in the
// order add() wrote them. It points into the array, which must stay unchanged meanwhile.
class Reader
{
public:
    explicit Reader(const QByteArray &bytes) : m_p(bytes.constData()) {}

    quint64 varint()
    {
        quint64 v = 0;
        for (int shift = 0;; shift += 7) {
            const auto b = quint8(*m_p++);
            v |= quint64(b & 0x7F) << shift;
            if (!(b & 0x80))
                return v;
        }
    }
    qint64 signedVarint()
    {
        const quint64 z = varint();
        return qint64(z >> 1) ^ -qint64(z & 1);
    }
    QByteArray bytes()
    {
        const auto n = qsizetype(varint());
        QByteArray b(m_p, n);
        m_p += n;
        return b;
    }
    quint8 byte() { return quint8(*m_p++); }

private:
    const char *m_p;
};

} // namespace

ExchangeJournal::ExchangeJournal(qsizetype limit) : m_limit(qMax<qsizetype>(1, limit)) {}

void ExchangeJournal::add(const ExchangeRecord &record)
{
    // Blocks small enough that dropping the oldest keeps most of the records.
    const qsizetype blockRecords = qMax<qsizetype>(1, m_limit / 16);
    if (m_blocks.empty() || m_blocks.back().bytes.size() >= kBlockBytes
        || m_blocks.back().count >= blockRecords) {
        m_blocks.emplace_back();
        // The size is tested before a record is appended, so the last one may carry the block past
        // kBlockBytes; the extra 256 bytes take it without a reallocation if it is short enough.
        m_blocks.back().bytes.reserve(qMin<qsizetype>(kBlockBytes, blockRecords * 64) + 256);
    }
    Block &block = m_blocks.back();
    QByteArray &out = block.bytes;
    quint8 flags = quint8(quint8(record.outcome) << kOutcomeShift);
    if (record.round)
        flags |= kRound;
    if (record.line)
        flags |= kLine;
    if (!record.name.isNull())
        flags |= kName;
    if (record.sent)
        flags |= kSent;
    if (record.outcome == ExchangeRecord::Outcome::Failure && record.failure.number)
        flags |= kNumber;
    if (record.value)
        flags |= kValue;
    out += char(flags);
    if (record.round)
        putSigned(out, *record.round);
    if (record.line)
        putSigned(out, *record.line);
    putBytes(out, record.host.toUtf8());
    putBytes(out, record.port.toUtf8());
    putVarint(out, record.address);
    if (!record.name.isNull())
        putBytes(out, record.name.toUtf8());
    if (record.sent)
        putBytes(out, *record.sent);
    // A new block starts from 0, so its first record holds the full time and later ones a short
    // difference. Signed, since a record with no departure (0) or a clock set back makes it
    // negative.
    putSigned(out, record.departureNs - block.lastDepartureNs);
    block.lastDepartureNs = record.departureNs;
    putSigned(out, record.timeoutMs);
    putVarint(out, quint64(qMax(0, record.attempts)));
    putBytes(out, record.unit.toUtf8());
    if (record.value)
        putBytes(out, record.value->toUtf8());
    switch (record.outcome) {
    case ExchangeRecord::Outcome::Answer:
    case ExchangeRecord::Outcome::Unexpected:
        putBytes(out, record.answer);
        putSigned(out, record.roundTripNs);
        break;
    case ExchangeRecord::Outcome::Failure:
        if (record.failure.number)
            putSigned(out, *record.failure.number);
        putBytes(out, record.failure.message.toUtf8());
        break;
    case ExchangeRecord::Outcome::NoAnswer:
        break;
    }
    ++block.count;
    ++m_size;
    // The block just written stays; it holds at most blockRecords, so the limit is still met.
    while (m_size > m_limit && m_blocks.size() > 1) {
        m_size -= m_blocks.front().count;
        m_dropped += m_blocks.front().count;
        m_blocks.pop_front();
    }
}

void ExchangeJournal::clear()
{
    m_blocks.clear();
    m_size = 0;
    m_dropped = 0;
}

// fn gets a record that lives for that call only, and must not call add() or clear(), which change
// the blocks being walked.
void ExchangeJournal::forEach(const std::function<void(const ExchangeRecord &)> &fn) const
{
    for (const Block &block : m_blocks) {
        Reader in(block.bytes);
        qint64 departure = 0;
        for (qsizetype i = 0; i < block.count; ++i) {
            ExchangeRecord r;
            const quint8 flags = in.byte();
            r.outcome = ExchangeRecord::Outcome((flags >> kOutcomeShift) & 3);
            if (flags & kRound)
                r.round = in.signedVarint();
            if (flags & kLine)
                r.line = in.signedVarint();
            r.host = QString::fromUtf8(in.bytes());
            r.port = QString::fromUtf8(in.bytes());
            r.address = quint32(in.varint());
            if (flags & kName) {
                r.name = QString::fromUtf8(in.bytes());
                if (r.name.isNull())
                    r.name = QStringLiteral("");  // a name, if an empty one
            }
            if (flags & kSent)
                r.sent = in.bytes();
            departure += in.signedVarint();
            r.departureNs = departure;
            r.timeoutMs = qint32(in.signedVarint());
            r.attempts = int(in.varint());
            r.unit = QString::fromUtf8(in.bytes());
            if (flags & kValue)
                r.value = QString::fromUtf8(in.bytes());
            switch (r.outcome) {
            case ExchangeRecord::Outcome::Answer:
            case ExchangeRecord::Outcome::Unexpected:
                r.answer = in.bytes();
                r.roundTripNs = in.signedVarint();
                break;
            case ExchangeRecord::Outcome::Failure:
                if (flags & kNumber)
                    r.failure.number = int(in.signedVarint());
                r.failure.message = QString::fromUtf8(in.bytes());
                break;
            case ExchangeRecord::Outcome::NoAnswer:
                break;
            }
            fn(r);
        }
    }
}

QByteArray ExchangeJournal::jsonLines() const
{
    QByteArray out;
    if (m_dropped > 0)
        out += JsonObject().add("dropped", m_dropped).line();
    forEach([&out](const ExchangeRecord &record) { out += exchangeJsonLine(record); });
    return out;
}

} // namespace core
