#include "core/targets.h"

#include "core/runexchange.h"
#include "core/presets.h"
#include "core/savefile.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStandardPaths>
#include <QStringDecoder>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string_view>
#include <vector>

namespace core {

namespace {

constexpr int kMaxProblems = 20;
constexpr qint64 kMaxFileSize = 1 << 20;  // a file of 200 entries has some 20 KiB
const QString kFileName = QStringLiteral("udpconsole/targets.conf");
constexpr QByteArrayView kByteOrderMark = "\xEF\xBB\xBF";

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

QByteArrayView trimmedFront(QByteArrayView v)
{
    while (!v.isEmpty() && isBlank(v.front()))
        v = v.sliced(1);
    return v;
}

QByteArrayView trimmedBack(QByteArrayView v)
{
    while (!v.isEmpty() && isBlank(v.back()))
        v.chop(1);
    return v;
}

QByteArrayView trimmed(QByteArrayView v)
{
    return trimmedBack(trimmedFront(v));
}

// The same bytes; a few without a call (the texts of a file are mostly short).
bool sameBytes(QByteArrayView a, QByteArrayView b)
{
    if (a.size() != b.size())
        return false;
    if (a.size() > 16)
        return std::memcmp(a.data(), b.data(), std::size_t(a.size())) == 0;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a[i] != b[i])
            return false;
    }
    return true;
}

char lowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// Every key of an entry, by one index: the six fields (kTargetFields' order), then the keys
// beyond them (kTargetKeys' order).
constexpr std::size_t kKeys = kTargetFields.size() + kTargetKeys.size();

constexpr std::size_t keyIndex(TargetField field)
{
    return static_cast<std::size_t>(field);
}

constexpr std::size_t keyIndex(TargetKey key)
{
    return kTargetFields.size() + static_cast<std::size_t>(key);
}

// The key of a key as the file has it, in any case (the keys are ASCII, and only ASCII's
// letters have a case here).
std::optional<std::size_t> keyOf(QByteArrayView key)
{
    static constexpr std::array<std::string_view, kKeys> keys = {
        "ziel",  "port",     "befehl", "gruppe",  "modul",  "wert",      "lesen",
        "erwartet", "faktor", "einheit", "klasse", "intervall", "stellen", "taste",
    };
    if (key.isEmpty())
        return std::nullopt;
    const char first = lowerAscii(key.front());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const std::string_view known = keys[i];
        if (known.front() != first || qsizetype(known.size()) != key.size())
            continue;
        qsizetype at = 1;
        while (at < key.size() && lowerAscii(key[at]) == known[std::size_t(at)])
            ++at;
        if (at == key.size())
            return i;
    }
    return std::nullopt;
}

// ---- the texts of the keys beyond the fields ----

bool allDigits(QStringView text)
{
    return !text.isEmpty()
        && std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// Seconds above 0 as udpcmd's --interval takes them, "." or "," as the mark: "60", "0.5".
std::optional<qint64> intervalNsFrom(QStringView text)
{
    qsizetype mark = text.indexOf(u'.');
    if (mark < 0)
        mark = text.indexOf(u',');
    const QStringView whole = mark < 0 ? text : text.first(mark);
    const QStringView fraction = mark < 0 ? QStringView() : text.sliced(mark + 1);
    if (!allDigits(whole) || whole.size() > 10 || (mark >= 0 && !allDigits(fraction))
        || fraction.size() > 9)
        return std::nullopt;
    const qint64 seconds = whole.toLongLong();
    const qint64 ns = fraction.isEmpty() ? 0 : fraction.toString().leftJustified(9, u'0').toLongLong();
    if (seconds > 1000000000 || (seconds == 0 && ns == 0))
        return std::nullopt;
    return seconds * 1000000000 + ns;
}

// MIN..MAX, whole numbers from 0 (MIN may stand above MAX here; the caller says so).
std::optional<std::pair<qint64, qint64>> rangeFrom(QStringView text)
{
    const qsizetype dots = text.indexOf(u"..");
    if (dots < 0)
        return std::nullopt;
    const QStringView min = text.first(dots);
    const QStringView max = text.sliced(dots + 2);
    if (!allDigits(min) || !allDigits(max) || min.size() > 18 || max.size() > 18)
        return std::nullopt;
    return std::pair(min.toLongLong(), max.toLongLong());
}

std::optional<bool> buttonFrom(QStringView text)
{
    if (text.compare(u"ja", Qt::CaseInsensitive) == 0)
        return true;
    if (text.compare(u"nein", Qt::CaseInsensitive) == 0)
        return false;
    return std::nullopt;
}

// The width Stellen's numbers are written with: the entry's Wert text, or the default's.
int valueWidth(const std::optional<QString> &value)
{
    return int(value ? value->size() : defaultRequest().fields.value.size());
}

// Why the text of a key beyond the fields does not read, as a fault says it; empty when it
// reads.
QString keyTextFault(TargetKey key, const QString &text)
{
    const auto quotedText = [&text] { return u'"' + text + u'"'; };
    switch (key) {
    case TargetKey::Read:
    case TargetKey::Expect: {
        PatternProblem problem;
        if (compileAnswerPattern(text, key == TargetKey::Read ? PatternUse::Value : PatternUse::Match,
                                 &problem))
            return {};
        if (problem.kind == PatternProblem::Kind::NoGroup)
            return QStringLiteral("Lesen: der Ausdruck braucht eine Gruppe ( ) für den Wert");
        return QStringLiteral("%1: kein gültiger regulärer Ausdruck (%2, bei Zeichen %3)")
            .arg(targetKey(key), problem.reason)
            .arg(problem.offset);
    }
    case TargetKey::Factor:
        return Decimal::read(text) ? QString()
                                   : QStringLiteral("Faktor: %1 ist keine Dezimalzahl (wie 0.1 oder -2,5)")
                                         .arg(quotedText());
    case TargetKey::Interval:
        return intervalNsFrom(text) ? QString()
                                    : QStringLiteral("Intervall: %1 sind keine Sekunden über 0 "
                                                     "(wie 60 oder 0.5)")
                                          .arg(quotedText());
    case TargetKey::Range: {
        const std::optional<std::pair<qint64, qint64>> range = rangeFrom(text);
        if (!range) {
            return QStringLiteral("Stellen: %1 ist nicht MIN..MAX aus ganzen Zahlen ab 0 "
                                  "(wie 0..120)")
                .arg(quotedText());
        }
        if (range->first > range->second) {
            return QStringLiteral("Stellen: MIN %1 ist größer als MAX %2")
                .arg(range->first)
                .arg(range->second);
        }
        return {};
    }
    case TargetKey::Button:
        return buttonFrom(text) ? QString()
                                : QStringLiteral("Taste: %1 ist weder ja noch nein").arg(quotedText());
    case TargetKey::Unit:
    case TargetKey::Class:
        return {};
    }
    return {};
}

// The text of UTF-8 bytes, a leading U+FEFF kept: QString::fromUtf8() drops it as a byte order
// mark, which only the file's very first bytes are.
QString textOf(QByteArrayView bytes)
{
    if (!bytes.startsWith(kByteOrderMark))
        return QString::fromUtf8(bytes);
    return QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom)(bytes);
}

QString quoted(const QString &text)
{
    return u'"' + text + u'"';
}

// One line of a file as the edits need it.
struct Line
{
    qsizetype begin = 0;      // its first byte
    qsizetype length = 0;     // without its line end
    qsizetype endLength = 0;  // 2 for CR LF, 1 for LF (or a CR ending the file), 0 for none
    bool blank = false;
    qsizetype textBegin = -1;  // a key line: where its text begins in the line
};

struct Scan
{
    ParsedTargets parsed;
    // For the edits only (Keep::Lines): every line, and where each entry's lines are.
    QList<Line> lines;
    QList<int> nameLine;                                 // per entry: its [name] line
    QList<std::array<int, kTargetFields.size()>> keyLine;  // per entry and field: -1 for none
    QList<int> lastKeyLine;                              // per entry, of any key: -1 for none
};

// What a scan keeps: the entries and faults only (loading), or the lines too (an edit).
enum class Keep { Entries, Lines };

// QByteArrayView::indexOf() of one character, without its way through the search for a text
// (a third of its cost for a line).
qsizetype indexOf(QByteArrayView text, char c, qsizetype from)
{
    const auto *found = static_cast<const char *>(
        std::memchr(text.data() + from, c, std::size_t(text.size() - from)));
    return found ? found - text.data() : -1;
}

// The line that begins at begin: its length and its line end.
Line lineAt(QByteArrayView text, qsizetype begin)
{
    Line line;
    line.begin = begin;
    const qsizetype newline = indexOf(text, '\n', begin);
    const qsizetype end = newline < 0 ? text.size() : newline;
    line.length = end - begin;
    line.endLength = newline < 0 ? 0 : 1;
    if (line.length > 0 && text[end - 1] == '\r') {
        --line.length;
        ++line.endLength;
    }
    return line;
}

// How often c stands in text, counted at memchr()'s pace.
qsizetype countOf(QByteArrayView text, char c)
{
    qsizetype n = 0;
    if (text.isEmpty())
        return n;  // (and its data may be null, which memchr() must not be given)
    const char *p = text.data();
    const char *const end = p + text.size();
    while ((p = static_cast<const char *>(std::memchr(p, c, std::size_t(end - p))))) {
        ++n;
        ++p;
    }
    return n;
}

// A table keyed by byte strings of one text (each held as its place in it): open addressing,
// linear probing, a slot of 16 bytes beside the value. Made for reading a file of 10,000
// entries at the window's start, where QHash cost some 800 instructions and 100 bytes for each
// name, and the memory first touched costs as much as the instructions.
template <typename Value>
class ViewTable
{
public:
    // keys: how many it takes at most; find() takes no key beyond them.
    ViewTable(QByteArrayView text, qsizetype keys) : m_text(text.data()), m_keys(keys)
    {
        std::size_t size = 16;
        while (size < std::size_t(keys) + std::size_t(keys) / 2)
            size *= 2;
        m_slots.resize(size);
    }

    // The value of key, a part of the text; a new key gets Value(), and *added tells it.
    // nullptr for a new key when the table holds as many keys as it takes.
    Value *find(QByteArrayView key, bool *added)
    {
        const quint32 hash = hashOf(key);
        const std::size_t mask = m_slots.size() - 1;
        const auto offset = quint32(key.data() - m_text);
        const auto size = quint32(key.size());
        for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
            Slot &slot = m_slots[at];
            if (!slot.used) {
                if (m_used == m_keys)
                    return nullptr;
                ++m_used;
                slot = {offset, size, hash, true, Value()};
                *added = true;
                return &slot.value;
            }
            if (slot.hash == hash && sameBytes(QByteArrayView(m_text + slot.offset, slot.size), key)) {
                *added = false;
                return &slot.value;
            }
        }
    }

private:
    struct Slot
    {
        quint32 offset = 0;
        quint32 size = 0;
        quint32 hash = 0;
        bool used = false;
        Value value{};
    };

    // Most texts of a file are a few characters (32, 8090, 192.168.1.40): those in one step.
    static quint32 hashOf(QByteArrayView key)
    {
        quint64 bits = 0;
        if (key.size() > 8) {
            bits = std::hash<std::string_view>()(std::string_view(key.data(), std::size_t(key.size())));
        } else {
            for (qsizetype i = 0; i < key.size(); ++i)
                bits |= quint64(static_cast<unsigned char>(key[i])) << (8 * i);
            bits = (bits ^ quint64(key.size())) * 0x9E3779B97F4A7C15ull;
        }
        return quint32(bits ^ (bits >> 32));
    }

    const char *m_text;
    const qsizetype m_keys;
    qsizetype m_used = 0;
    std::vector<Slot> m_slots;
};

// Reads the lines one after another into a Scan: what each one is, the entries and their keys,
// and the faults.
//
// The window reads the file at every start, and a file may hold 10,000 entries: the reading
// makes few allocations. Names are compared by their bytes (in valid UTF-8 the same bytes are
// the same text), equal texts share one QString, and the lines are kept only for an edit.
class LineReader
{
public:
    // entries: how many there are at most (the count of "[").
    LineReader(QByteArrayView text, qsizetype entries, Keep keep, Scan &scan);

    // body: the line without its line end (and without the byte order mark on the first line).
    void read(int number, QByteArrayView body, Line &line);

    // After the last line: the checks of the last entry, the faults in their order.
    void end();

private:
    void section(int number, QByteArrayView t);
    void key(int number, QByteArrayView t, qsizetype equals, Line &line);
    void fault(int line, const QString &what);
    // The checks of the entry read that need all its keys; then its faults go to the list.
    void endSection();
    // textOf() of a key's text, one QString for the same bytes (as far as m_texts holds them).
    QString sharedText(QByteArrayView bytes);
    // keyTextFault() of a key beyond the fields; a pattern is compiled once for the same text.
    QString faultOf(TargetKey key, QByteArrayView bytes, const QString &text);

    QByteArrayView m_text;
    const bool m_keepLines;
    Scan &m_scan;
    const bool m_allUtf8;  // then every line is
    ViewTable<int> m_nameAt;     // name -> its line number
    // The first texts of the file, so that one that stands again (Gruppe=32) is the same QString.
    ViewTable<QString> m_texts;
    // Per field, the text the entry before had (null: none yet).
    std::array<std::pair<QByteArrayView, QString>, kTargetFields.size()> m_previous;
    // The first patterns of Lesen and Erwartet, with their faults (empty: none).
    ViewTable<QString> m_readFaults;
    ViewTable<QString> m_expectFaults;
    // Of the section read, by key: its line number (0: none), its text, whether it reads.
    std::array<int, kKeys> m_keysAt{};
    std::array<QByteArrayView, kKeys> m_keyTexts;
    std::array<bool, kKeys> m_keyReads{};
    bool m_inSection = false;  // also after a faulty [name], so its keys give no second fault
    Target *m_entry = nullptr; // the entry whose keys follow; none after a faulty [name]
    // The faults of the section read (and of the lines before the first): a check at its end
    // can find one on an earlier line than others.
    QList<TargetsProblem> m_pending;
    int m_faults = 0;
};

LineReader::LineReader(QByteArrayView text, qsizetype entries, Keep keep, Scan &scan)
    : m_text(text)
    , m_keepLines(keep == Keep::Lines)
    , m_scan(scan)
    , m_allUtf8(text.isValidUtf8())
    , m_nameAt(text, entries)
    , m_texts(text, 1024)
    , m_readFaults(text, 256)
    , m_expectFaults(text, 256)
{
    m_scan.parsed.targets.reserve(entries);
    m_scan.parsed.lines.reserve(entries);
    if (m_keepLines) {
        m_scan.nameLine.reserve(entries);
        m_scan.keyLine.reserve(entries);
        m_scan.lastKeyLine.reserve(entries);
    }
}

void LineReader::fault(int line, const QString &what)
{
    m_pending.append({line, what});
}

void LineReader::endSection()
{
    if (m_inSection) {
        const auto at = [this](TargetKey key) { return m_keysAt[keyIndex(key)]; };
        const auto reads = [this](TargetKey key) { return m_keyReads[keyIndex(key)]; };
        if (const int range = at(TargetKey::Range); range != 0 && reads(TargetKey::Range)) {
            const qint64 max = rangeFrom(QString::fromUtf8(m_keyTexts[keyIndex(TargetKey::Range)]))->second;
            const int value = m_keysAt[keyIndex(TargetField::Value)];
            const std::optional<QString> wert =
                value != 0 ? std::optional(textOf(m_keyTexts[keyIndex(TargetField::Value)]))
                           : std::nullopt;
            if (at(TargetKey::Read) == 0) {
                fault(range, QStringLiteral("Stellen ohne Lesen: was gesetzt wird, wird danach gelesen"));
            } else if (QString::number(max).size() > valueWidth(wert)) {
                fault(range, QStringLiteral("Stellen: MAX %1 hat mehr Stellen als Wert %2")
                                 .arg(max)
                                 .arg(quoted(wert.value_or(defaultRequest().fields.value))));
            }
        }
        if (const int button = at(TargetKey::Button);
            button != 0 && reads(TargetKey::Button)
            && *buttonFrom(QString::fromUtf8(m_keyTexts[keyIndex(TargetKey::Button)]))
            && (at(TargetKey::Read) != 0 || at(TargetKey::Range) != 0)) {
            fault(button, QStringLiteral("Taste=ja geht nicht mit Lesen oder Stellen: ein Eintrag "
                                         "ist eine Taste oder ein Wert"));
        }
    }
    if (m_pending.isEmpty())
        return;  // (begin() of a list never filled would allocate, once an entry)
    // A line has one fault at most: their order is that of the lines.
    std::stable_sort(m_pending.begin(), m_pending.end(),
                     [](const TargetsProblem &a, const TargetsProblem &b) { return a.line < b.line; });
    for (const TargetsProblem &problem : std::as_const(m_pending)) {
        if (++m_faults <= kMaxProblems) {
            m_scan.parsed.problems.append(problem);
        } else if (m_faults == kMaxProblems + 1) {
            m_scan.parsed.problems.append(
                {problem.line, QStringLiteral("weitere Fehler ab hier nicht aufgeführt")});
        }
    }
    m_pending.clear();
}

void LineReader::end()
{
    endSection();
}

void LineReader::read(int number, QByteArrayView body, Line &line)
{
    const QByteArrayView t = trimmed(body);
    line.blank = t.isEmpty();
    if (!m_allUtf8 && !body.isValidUtf8()) {
        fault(number, QStringLiteral("kein UTF-8-Text"));
    } else if (t.isEmpty() || t.front() == '#' || t.front() == ';') {
        // a comment
    } else if (t.front() == '[') {
        section(number, t);
    } else if (const qsizetype equals = indexOf(t, '=', 0); equals > 0) {
        key(number, t, equals, line);
    } else {
        fault(number, QStringLiteral("weder Kommentar noch [Name] noch Schlüssel=Text"));
    }
}

void LineReader::section(int number, QByteArrayView t)
{
    endSection();
    const QByteArrayView inside = t.sliced(1, t.size() - 1).chopped(t.back() == ']' ? 1 : 0);
    m_inSection = true;
    m_entry = nullptr;
    m_keysAt.fill(0);
    m_keyReads.fill(false);
    if (t.size() < 2 || t.back() != ']' || inside.contains('[') || inside.contains(']')) {
        fault(number, QStringLiteral("erwartet [Name], ohne weitere [ oder ]"));
        return;
    }
    if (inside.isEmpty()) {
        fault(number, QStringLiteral("leerer Name []"));
        return;
    }
    bool added = false;
    int *first = m_nameAt.find(inside, &added);  // there is room for every name
    if (!added) {
        fault(number, QStringLiteral("Name %1 steht schon in Zeile %2")
                          .arg(quoted(textOf(inside)))
                          .arg(*first));
        return;
    }
    *first = number;
    m_entry = &m_scan.parsed.targets.emplaceBack(Target{textOf(inside), {}});
    m_scan.parsed.lines.append(number);
    if (m_keepLines) {
        m_scan.nameLine.append(number - 1);
        std::array<int, kTargetFields.size()> none;
        none.fill(-1);
        m_scan.keyLine.append(none);
        m_scan.lastKeyLine.append(-1);
    }
}

void LineReader::key(int number, QByteArrayView t, qsizetype equals, Line &line)
{
    // t is trimmed at both ends already.
    const QByteArrayView keyBytes = trimmedBack(t.first(equals));
    const std::optional<std::size_t> index = keyOf(keyBytes);
    const auto key = [keyBytes] { return quoted(QString::fromUtf8(keyBytes)); };
    if (!index) {
        fault(number, QStringLiteral("unbekannter Schlüssel %1 (bekannt: Ziel, Port, Befehl, "
                                     "Gruppe, Modul, Wert, Lesen, Erwartet, Faktor, Einheit, "
                                     "Klasse, Intervall, Stellen, Taste)")
                          .arg(key()));
        return;
    }
    if (!m_inSection) {
        fault(number, QStringLiteral("Schlüssel %1 vor dem ersten [Namen]").arg(key()));
        return;
    }
    int &at = m_keysAt[*index];
    if (at != 0) {
        fault(number, QStringLiteral("Schlüssel %1 steht schon in Zeile %2").arg(key()).arg(at));
        return;
    }
    at = number;
    const QByteArrayView value = trimmedFront(t.sliced(equals + 1));
    m_keyTexts[*index] = value;
    line.textBegin = value.isEmpty() ? line.length
                                     : value.constData() - m_text.constData() - line.begin;
    if (m_entry && m_keepLines)
        m_scan.lastKeyLine.last() = number - 1;
    if (*index >= kTargetFields.size()) {
        const TargetKey beyond = kTargetKeys[*index - kTargetFields.size()];
        const QString text = sharedText(value);
        const QString why = faultOf(beyond, value, text);
        m_keyReads[*index] = why.isEmpty();
        if (!why.isEmpty())
            fault(number, why);
        else if (m_entry)
            m_entry->set(beyond, text);
        return;
    }
    const TargetField field = kTargetFields[*index];
    if (m_entry) {
        // Most often a field's text is the entry's before (Befehl=3, Gruppe=32): no lookup.
        auto &[bytes, text] = m_previous[keyIndex(field)];
        if (text.isNull() || !sameBytes(bytes, value)) {
            bytes = value;
            text = sharedText(value);
        }
        m_entry->set(field, text);
        if (m_keepLines)
            m_scan.keyLine.last()[keyIndex(field)] = number - 1;
    }
}

QString LineReader::sharedText(QByteArrayView bytes)
{
    bool added = false;
    QString *shared = m_texts.find(bytes, &added);
    if (!shared)
        return textOf(bytes);
    if (added)
        *shared = textOf(bytes);
    return *shared;
}

QString LineReader::faultOf(TargetKey key, QByteArrayView bytes, const QString &text)
{
    // Compiling a pattern costs some microseconds: a file of 10,000 entries that read their
    // values alike compiles it once.
    ViewTable<QString> *const known = key == TargetKey::Read     ? &m_readFaults
                                      : key == TargetKey::Expect ? &m_expectFaults
                                                                 : nullptr;
    bool added = false;
    QString *fault = known ? known->find(bytes, &added) : nullptr;
    if (fault && !added)
        return *fault;
    const QString why = keyTextFault(key, text);
    if (fault)
        *fault = why;
    return why;
}

Scan scan(QByteArrayView text, Keep keep)
{
    Scan s;
    LineReader reader(text, countOf(text, '['), keep, s);
    // The first line's bytes still begin at 0, byte order mark and all, for the edits.
    const qsizetype pos = text.startsWith(kByteOrderMark) ? kByteOrderMark.size() : 0;
    if (keep == Keep::Lines)
        s.lines.reserve(countOf(text, '\n') + 1);
    int number = 0;
    for (qsizetype begin = 0; begin < text.size();) {
        Line line = lineAt(text, begin);
        begin = line.begin + line.length + line.endLength;
        const qsizetype bodyBegin = qMax(pos, line.begin);
        reader.read(++number, text.sliced(bodyBegin, line.begin + line.length - bodyBegin), line);
        if (keep == Keep::Lines)
            s.lines.append(line);
    }
    reader.end();
    return s;
}

// The line end of new lines: the first line's.
QByteArray lineEndOf(const Scan &s)
{
    return !s.lines.isEmpty() && s.lines.first().endLength == 2 ? "\r\n" : "\n";
}

// Gives the last line its line end, when it has none, before a new line follows it.
void endLastLine(QByteArray &bytes, const QByteArray &end)
{
    if (bytes.isEmpty() || bytes.endsWith('\n'))
        return;
    bytes += bytes.endsWith('\r') ? QByteArray("\n") : end;
}

QByteArray keyLine(TargetField field, const QString &text, const QByteArray &end)
{
    return targetKey(field).toUtf8() + '=' + text.toUtf8() + end;
}

qsizetype entryIndex(const Scan &s, const QString &name)
{
    for (qsizetype i = 0; i < s.parsed.targets.size(); ++i) {
        if (s.parsed.targets[i].name == name)
            return i;
    }
    return -1;
}

bool isLineBreak(QChar c)
{
    switch (c.unicode()) {
    case u'\n': case u'\v': case u'\f': case u'\r': case 0x85: case 0x2028: case 0x2029:
        return true;
    default:
        return false;
    }
}

bool hasLineBreak(const QString &text)
{
    return std::any_of(text.cbegin(), text.cend(), isLineBreak);
}

struct FileText
{
    QByteArray bytes;
    QString error;  // the system's reason, or that it is too large or no regular file
    bool notRegularFile = false;
};

FileText readFile(const QString &path)
{
    // Asked before it is opened: opening a FIFO would wait for a writer, a device could answer.
    if (isNonRegularFile(path))
        return {{}, QStringLiteral("keine reguläre Datei"), true};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {{}, file.errorString()};
    FileText read;
    // Sized by the file where it has a size: a read of the largest size allowed would first
    // take that much memory, which costs more than the reading itself.
    if (!file.isSequential() && file.size() > kMaxFileSize)
        return {{}, QStringLiteral("größer als 1 MiB")};
    read.bytes = file.isSequential() ? file.read(kMaxFileSize + 1) : file.readAll();
    if (file.error() != QFileDevice::NoError)
        return {{}, file.errorString()};
    if (read.bytes.size() > kMaxFileSize)
        return {{}, QStringLiteral("größer als 1 MiB")};
    return read;
}

Targets targetsFrom(const QString &path, const ParsedTargets &parsed)
{
    Targets targets;
    targets.path = path;
    if (parsed.problems.isEmpty()) {
        targets.entries = parsed.targets;
        targets.lines = parsed.lines;
        targets.fromFile = true;
        return targets;
    }
    targets.entries = builtInTargets();
    for (const TargetsProblem &problem : parsed.problems)
        targets.problems << problemLine(path, problem);
    return targets;
}

// The text an edit starts from: the file in use as it is now, or the built-in list's without one.
struct Start
{
    QString inUse;
    QByteArray text;
    TargetsChange unchanged;  // the answer when the edit changes nothing; its error: no edit
};

Start startOfChange()
{
    Start start;
    start.inUse = targetsFileInUse();
    if (start.inUse.isEmpty()) {
        start.text = builtInTargetsText();
        start.unchanged.targets = {builtInTargets(), false, {}, {}};
        return start;
    }
    FileText read = readFile(start.inUse);
    if (!read.error.isEmpty()) {
        start.unchanged.error =
            QStringLiteral("Die Zieldatei %1 lässt sich nicht lesen: %2").arg(start.inUse, read.error);
        return start;
    }
    start.text = std::move(read.bytes);
    start.unchanged.targets = targetsFrom(start.inUse, parseTargets(start.text));
    if (!start.unchanged.targets.problems.isEmpty()) {
        start.unchanged.error = QStringLiteral("Die Zieldatei hat Fehler und bleibt, wie sie ist:\n")
                                + start.unchanged.targets.problems.join(u'\n');
        start.unchanged.targets = {};
    }
    return start;
}

TargetsChange change(const std::function<QByteArray(QByteArrayView)> &edit)
{
    // A first look: an edit that is refused or changes nothing writes nothing, not even the lock.
    const Start first = startOfChange();
    if (!first.unchanged.error.isEmpty())
        return first.unchanged;
    QByteArray after = edit(first.text);
    if (after == first.text)
        return first.unchanged;

    const QString path = userTargetsFile();
    if (path.isEmpty()) {
        return {QStringLiteral("Für die Zieldatei gibt es keinen Ordner "
                               "(weder HOME noch XDG_CONFIG_HOME ist gesetzt)."),
                {}};
    }
    const auto cannotWrite = [&path](const QString &reason) {
        return TargetsChange{
            QStringLiteral("Die Zieldatei %1 lässt sich nicht schreiben: %2").arg(path, reason), {}};
    };
    if (const QString reason = makeFolder(QFileInfo(path).path()); !reason.isEmpty())
        return cannotWrite(reason);
    // Under the lock, the edit is made to the file as it is now: what another console saved in
    // the meantime stays, and so does what a person's editor saved.
    const FileLock lock(path + QStringLiteral(".lock"));
    if (!lock.error().isEmpty())
        return cannotWrite(lock.error());
    const Start now = startOfChange();
    if (now.inUse != first.inUse || now.text != first.text) {
        if (!now.unchanged.error.isEmpty())
            return now.unchanged;
        after = edit(now.text);
        if (after == now.text)
            return now.unchanged;
    }
    if (const std::optional<WriteFailure> failed = writeFileAtomically(path, after))
        return cannotWrite(failed->reason);
    return {{}, targetsFrom(path, parseTargets(after))};
}

} // namespace

QString targetKey(TargetKey key)
{
    switch (key) {
    case TargetKey::Read: return QStringLiteral("Lesen");
    case TargetKey::Expect: return QStringLiteral("Erwartet");
    case TargetKey::Factor: return QStringLiteral("Faktor");
    case TargetKey::Unit: return QStringLiteral("Einheit");
    case TargetKey::Class: return QStringLiteral("Klasse");
    case TargetKey::Interval: return QStringLiteral("Intervall");
    case TargetKey::Range: return QStringLiteral("Stellen");
    case TargetKey::Button: return QStringLiteral("Taste");
    }
    return {};
}

std::optional<QString> Target::text(TargetKey key) const
{
    for (const TargetKeyText &k : keys) {
        if (k.key == key)
            return k.text;
    }
    return std::nullopt;
}

void Target::set(TargetKey key, const QString &text)
{
    auto at = keys.begin();
    while (at != keys.end() && at->key < key)
        ++at;
    if (at != keys.end() && at->key == key)
        at->text = text;
    else
        keys.insert(at, {key, text});
}

TargetRules rulesOf(const Target &target)
{
    TargetRules rules;
    PatternProblem problem;
    if (const std::optional<QString> t = target.text(TargetKey::Read))
        rules.answer.read = compileAnswerPattern(*t, PatternUse::Value, &problem);
    if (const std::optional<QString> t = target.text(TargetKey::Expect))
        rules.answer.expect = compileAnswerPattern(*t, PatternUse::Match, &problem);
    if (const std::optional<QString> t = target.text(TargetKey::Factor))
        rules.answer.factor = Decimal::read(*t);
    rules.answer.unit = target.text(TargetKey::Unit).value_or(QString());
    rules.deviceClass = target.text(TargetKey::Class).value_or(QString());
    if (const std::optional<QString> t = target.text(TargetKey::Interval))
        rules.intervalNs = intervalNsFrom(*t).value_or(TargetRules::kDefaultIntervalNs);
    if (const std::optional<QString> t = target.text(TargetKey::Range)) {
        if (const auto range = rangeFrom(*t); range && range->first <= range->second)
            rules.range = TargetRules::Range{range->first, range->second,
                                             valueWidth(target.text(TargetField::Value))};
    }
    if (const std::optional<QString> t = target.text(TargetKey::Button))
        rules.button = buttonFrom(*t).value_or(false);
    return rules;
}

QString targetKey(TargetField field)
{
    switch (field) {
    case TargetField::Address: return QStringLiteral("Ziel");
    case TargetField::Port: return QStringLiteral("Port");
    case TargetField::Command: return QStringLiteral("Befehl");
    case TargetField::Group: return QStringLiteral("Gruppe");
    case TargetField::Module: return QStringLiteral("Modul");
    case TargetField::Value: return QStringLiteral("Wert");
    }
    return {};
}

std::optional<TargetField> targetFieldOfKey(QStringView key)
{
    for (TargetField field : kTargetFields) {
        if (key.compare(targetKey(field), Qt::CaseInsensitive) == 0)
            return field;
    }
    return std::nullopt;
}

QList<TargetSetting> Target::settings() const
{
    QList<TargetSetting> settings;
    for (TargetField field : kTargetFields) {
        if (const std::optional<QString> &t = text(field))
            settings.append({field, *t});
    }
    return settings;
}

QList<Target> builtInTargets()
{
    QList<Target> targets;
    for (const QString &name : targetEntries()) {
        Target target{name, {}};
        for (const FieldSetting &setting : presetSettings(name)) {
            switch (setting.field) {
            case PresetField::Address: target.set(TargetField::Address, setting.text); break;
            case PresetField::Group: target.set(TargetField::Group, setting.text); break;
            case PresetField::Module: target.set(TargetField::Module, setting.text); break;
            case PresetField::Value: target.set(TargetField::Value, setting.text); break;
            }
        }
        targets.append(target);
    }
    return targets;
}

const Target *findTarget(const QList<Target> &targets, const QString &name)
{
    for (const Target &target : targets) {
        if (target.name == name)
            return &target;
    }
    return nullptr;
}

void applyTarget(const Target &target, const TargetSetter &set)
{
    for (const TargetSetting &setting : target.settings())
        set(setting.field, setting.text);
}

bool applyTarget(const QList<Target> &targets, const QString &name, const TargetSetter &set)
{
    const Target *target = findTarget(targets, name);
    if (!target)
        return false;
    // A copy: a setter's change handler may replace the list the entry stands in.
    applyTarget(Target(*target), set);
    return true;
}

void applyTarget(const Target &target, ExchangeRequest &request)
{
    applyTarget(target, [&request](TargetField field, const QString &text) {
        switch (field) {
        case TargetField::Address: request.host = text; break;
        case TargetField::Port: request.port = text; break;
        case TargetField::Command: request.fields.command = text; break;
        case TargetField::Group: request.fields.group = text; break;
        case TargetField::Module: request.fields.module = text; break;
        case TargetField::Value: request.fields.value = text; break;
        }
    });
}

Target targetFromRequest(const QString &name, const ExchangeRequest &request)
{
    Target target{name, {}};
    target.set(TargetField::Address, request.host);
    target.set(TargetField::Port, request.port);
    target.set(TargetField::Command, request.fields.command);
    target.set(TargetField::Group, request.fields.group);
    target.set(TargetField::Module, request.fields.module);
    target.set(TargetField::Value, request.fields.value);
    return target;
}

ParsedTargets parseTargets(QByteArrayView text)
{
    return scan(text, Keep::Entries).parsed;
}

QString problemLine(const QString &path, const TargetsProblem &problem)
{
    if (problem.line <= 0)
        return path + QStringLiteral(": ") + problem.what;
    return QStringLiteral("%1:%2: %3").arg(path).arg(problem.line).arg(problem.what);
}

QString targetRefusal(const Target &target)
{
    if (target.name.isEmpty())
        return QStringLiteral("Ein Ziel braucht einen Namen.");
    if (target.name.contains(u'[') || target.name.contains(u']'))
        return QStringLiteral("Ein Zielname darf weder [ noch ] enthalten.");
    if (hasLineBreak(target.name))
        return QStringLiteral("Ein Zielname darf keinen Zeilenumbruch enthalten.");
    for (const TargetSetting &setting : target.settings()) {
        if (hasLineBreak(setting.text)) {
            return QStringLiteral("Der Text für %1 darf keinen Zeilenumbruch enthalten.")
                .arg(targetKey(setting.field));
        }
    }
    return {};
}

QByteArray builtInTargetsText()
{
    QByteArray text = "# Die Ziele der Auswahl von udpconsole und udpcmd; "
                      "Aufbau: man 5 udpconsole-targets.conf\n";
    for (const Target &target : builtInTargets())
        text = withTargetSaved(text, target);
    return text;
}

QByteArray withTargetSaved(QByteArrayView text, const Target &target)
{
    const Scan s = scan(text, Keep::Lines);
    if (!s.parsed.problems.isEmpty() || !targetRefusal(target).isEmpty())
        return text.toByteArray();
    const QByteArray end = lineEndOf(s);
    const qsizetype entry = entryIndex(s, target.name);

    if (entry < 0) {
        QByteArray out = text.toByteArray();
        endLastLine(out, end);
        if (!s.lines.isEmpty() && !s.lines.last().blank)
            out += end;
        out += '[' + target.name.toUtf8() + ']' + end;
        for (const TargetSetting &setting : target.settings())
            out += keyLine(setting.field, setting.text, end);
        return out;
    }

    // Per line of the file: what goes before it, in its place, and after it.
    const qsizetype n = s.lines.size();
    QList<QByteArray> before(n), after(n);
    QList<std::optional<QByteArray>> replaced(n);
    const auto &keyLines = s.keyLine[entry];
    int firstKeyLine = -1;
    for (TargetField field : kTargetFields) {
        const int at = keyLines[static_cast<std::size_t>(field)];
        if (at >= 0 && target.text(field) && (firstKeyLine < 0 || at < firstKeyLine))
            firstKeyLine = at;
    }
    // Where the next new key line goes: before the first key line that stays, or after [name].
    QByteArray *next = firstKeyLine >= 0 ? &before[firstKeyLine] : &after[s.nameLine[entry]];
    for (TargetField field : kTargetFields) {
        const int at = keyLines[static_cast<std::size_t>(field)];
        const std::optional<QString> &newText = target.text(field);
        if (at >= 0) {
            const Line &line = s.lines[at];
            if (!newText) {
                replaced[at] = QByteArray();
            } else {
                if (*newText != s.parsed.targets[entry].text(field)) {
                    replaced[at] = text.sliced(line.begin, line.textBegin).toByteArray()
                                   + newText->toUtf8()
                                   + text.sliced(line.begin + line.length, line.endLength)
                                         .toByteArray();
                }
                next = &after[at];
            }
        } else if (newText) {
            next->append(keyLine(field, *newText, end));
        }
    }

    QByteArray out;
    out.reserve(text.size() + 256);
    for (qsizetype i = 0; i < n; ++i) {
        const Line &line = s.lines[i];
        out += before[i];
        QByteArray own = replaced[i] ? *replaced[i]
                                     : text.sliced(line.begin, line.length + line.endLength)
                                           .toByteArray();
        if (!after[i].isEmpty())
            endLastLine(own, end);  // the last line, now followed by a new one
        out += own;
        out += after[i];
    }
    return out;
}

QByteArray withTargetRemoved(QByteArrayView text, const QString &name)
{
    const Scan s = scan(text, Keep::Lines);
    const qsizetype entry = s.parsed.problems.isEmpty() ? entryIndex(s, name) : -1;
    if (entry < 0)
        return text.toByteArray();

    qsizetype first = s.nameLine[entry];
    qsizetype last = qMax<qsizetype>(first, s.lastKeyLine[entry]);
    if (first > 0 && s.lines[first - 1].blank) {
        while (first > 0 && s.lines[first - 1].blank)
            --first;
    } else {
        while (last + 1 < s.lines.size() && s.lines[last + 1].blank)
            ++last;
    }
    const Line &from = s.lines[first];
    const Line &to = s.lines[last];
    QByteArray out = text.toByteArray();
    out.remove(from.begin, to.begin + to.length + to.endLength - from.begin);
    if (from.begin == 0 && text.startsWith(kByteOrderMark))
        out.prepend(kByteOrderMark);
    return out;
}

QString targetsFileInUse()
{
    // Not QStandardPaths::locate(): it passes over what is no regular file, and a FIFO or a
    // folder in the operator's place would give way to the next file without a word.
    const QStringList folders = QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation);
    for (const QString &folder : folders) {
        const QString path = folder + u'/' + kFileName;
        if (QFileInfo::exists(path))
            return path;
    }
    return {};
}

QString userTargetsFile()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return folder.isEmpty() ? QString() : folder + u'/' + kFileName;
}

Targets loadTargets()
{
    const QString path = targetsFileInUse();
    if (path.isEmpty())
        return {builtInTargets(), false, {}, {}};
    return loadTargets(path);
}

Targets loadTargets(const QString &path)
{
    const FileText read = readFile(path);
    if (read.notRegularFile) {
        Targets targets = targetsFrom(path, ParsedTargets{{}, {{0, read.error}}});
        targets.notRegularFile = true;
        return targets;
    }
    if (!read.error.isEmpty()) {
        return targetsFrom(path, ParsedTargets{
                                     {}, {{0, QStringLiteral("lässt sich nicht lesen: ") + read.error}}});
    }
    return targetsFrom(path, parseTargets(read.bytes));
}

QString targetsProblemMessage(const Targets &targets)
{
    if (targets.problems.isEmpty())
        return {};
    return QStringLiteral("Die Zieldatei wird nicht verwendet, die Auswahl zeigt die "
                          "eingebauten Ziele:\n")
           + targets.problems.join(u'\n');
}

TargetsChange saveTarget(const Target &target)
{
    if (const QString refusal = targetRefusal(target); !refusal.isEmpty())
        return {refusal, {}};
    return change([&target](QByteArrayView text) { return withTargetSaved(text, target); });
}

TargetsChange removeTarget(const QString &name)
{
    return change([&name](QByteArrayView text) { return withTargetRemoved(text, name); });
}

} // namespace core
