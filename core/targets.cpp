#include "core/targets.h"

#include "core/runexchange.h"
#include "core/presets.h"
#include "core/savefile.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStandardPaths>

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

QByteArrayView trimmed(QByteArrayView v)
{
    while (!v.isEmpty() && isBlank(v.front()))
        v = v.sliced(1);
    while (!v.isEmpty() && isBlank(v.back()))
        v.chop(1);
    return v;
}

char lowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// The field of a key as the file has it, in any case (the keys are ASCII, and only ASCII's
// letters have a case here).
std::optional<TargetField> fieldOfKey(QByteArrayView key)
{
    static constexpr std::array<std::string_view, kTargetFields.size()> keys = {
        "ziel", "port", "befehl", "gruppe", "modul", "wert",
    };
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const std::string_view known = keys[i];
        if (qsizetype(known.size()) != key.size())
            continue;
        qsizetype at = 0;
        while (at < key.size() && lowerAscii(key[at]) == known[std::size_t(at)])
            ++at;
        if (at == key.size())
            return kTargetFields[i];
    }
    return std::nullopt;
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
            if (slot.hash == hash && slot.size == size
                && (size == 0 || std::memcmp(m_text + slot.offset, key.data(), size) == 0)) {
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
        } else if (!key.isEmpty()) {
            std::memcpy(&bits, key.data(), std::size_t(key.size()));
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

private:
    void section(int number, QByteArrayView t);
    void key(int number, QByteArrayView t, qsizetype equals, Line &line);
    void fault(int line, const QString &what);

    QByteArrayView m_text;
    const bool m_keepLines;
    Scan &m_scan;
    const bool m_allUtf8;  // then every line is
    ViewTable<int> m_nameAt;     // name -> its line number
    // The first texts of the file, so that one that stands again (Gruppe=32) is the same QString.
    ViewTable<QString> m_texts;
    std::array<int, kTargetFields.size()> m_keysAt{};  // of the section read: field -> line number
    bool m_inSection = false;  // also after a faulty [name], so its keys give no second fault
    Target *m_entry = nullptr; // the entry whose keys follow; none after a faulty [name]
    int m_faults = 0;
};

LineReader::LineReader(QByteArrayView text, qsizetype entries, Keep keep, Scan &scan)
    : m_text(text)
    , m_keepLines(keep == Keep::Lines)
    , m_scan(scan)
    , m_allUtf8(text.isValidUtf8())
    , m_nameAt(text, entries)
    , m_texts(text, 1024)
{
    m_scan.parsed.targets.reserve(entries);
    if (m_keepLines) {
        m_scan.nameLine.reserve(entries);
        m_scan.keyLine.reserve(entries);
    }
}

void LineReader::fault(int line, const QString &what)
{
    if (++m_faults <= kMaxProblems)
        m_scan.parsed.problems.append({line, what});
    else if (m_faults == kMaxProblems + 1)
        m_scan.parsed.problems.append({line, QStringLiteral("weitere Fehler ab hier nicht aufgeführt")});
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
    const QByteArrayView inside = t.sliced(1, t.size() - 1).chopped(t.back() == ']' ? 1 : 0);
    m_inSection = true;
    m_entry = nullptr;
    m_keysAt.fill(0);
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
                          .arg(quoted(QString::fromUtf8(inside)))
                          .arg(*first));
        return;
    }
    *first = number;
    m_entry = &m_scan.parsed.targets.emplaceBack(Target{QString::fromUtf8(inside), {}});
    if (m_keepLines) {
        m_scan.nameLine.append(number - 1);
        std::array<int, kTargetFields.size()> none;
        none.fill(-1);
        m_scan.keyLine.append(none);
    }
}

void LineReader::key(int number, QByteArrayView t, qsizetype equals, Line &line)
{
    const QByteArrayView keyBytes = trimmed(t.first(equals));
    const std::optional<TargetField> field = fieldOfKey(keyBytes);
    const auto key = [keyBytes] { return quoted(QString::fromUtf8(keyBytes)); };
    if (!field) {
        fault(number, QStringLiteral("unbekannter Schlüssel %1 (bekannt: Ziel, Port, "
                                     "Befehl, Gruppe, Modul, Wert)")
                          .arg(key()));
        return;
    }
    if (!m_inSection) {
        fault(number, QStringLiteral("Schlüssel %1 vor dem ersten [Namen]").arg(key()));
        return;
    }
    int &at = m_keysAt[static_cast<std::size_t>(*field)];
    if (at != 0) {
        fault(number, QStringLiteral("Schlüssel %1 steht schon in Zeile %2").arg(key()).arg(at));
        return;
    }
    at = number;
    const QByteArrayView value = trimmed(t.sliced(equals + 1));
    line.textBegin = value.isEmpty() ? line.length
                                     : value.constData() - m_text.constData() - line.begin;
    if (m_entry) {
        bool added = false;
        QString *shared = m_texts.find(value, &added);
        if (!shared)
            m_entry->set(*field, QString::fromUtf8(value));
        else {
            if (added)
                *shared = QString::fromUtf8(value);
            m_entry->set(*field, *shared);
        }
        if (m_keepLines)
            m_scan.keyLine.last()[static_cast<std::size_t>(*field)] = number - 1;
    }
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
    QString error;  // the system's reason, or that it is too large
};

FileText readFile(const QString &path)
{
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
        targets.fromFile = true;
        return targets;
    }
    targets.entries = builtInTargets();
    for (const TargetsProblem &problem : parsed.problems)
        targets.problems << problemLine(path, problem);
    return targets;
}

TargetsChange change(const std::function<QByteArray(QByteArrayView)> &edit)
{
    TargetsChange change;
    const QString inUse = targetsFileInUse();
    QByteArray before;
    if (inUse.isEmpty()) {
        before = builtInTargetsText();
    } else {
        FileText read = readFile(inUse);
        if (!read.error.isEmpty()) {
            change.error = QStringLiteral("Die Zieldatei %1 lässt sich nicht lesen: %2")
                               .arg(inUse, read.error);
            return change;
        }
        before = std::move(read.bytes);
        change.targets = targetsFrom(inUse, parseTargets(before));
        if (!change.targets.problems.isEmpty()) {
            change.error = QStringLiteral("Die Zieldatei hat Fehler und bleibt, wie sie ist:\n")
                           + change.targets.problems.join(u'\n');
            change.targets = {};
            return change;
        }
    }

    const QByteArray after = edit(before);
    if (after == before) {
        if (inUse.isEmpty())
            change.targets = {builtInTargets(), false, {}, {}};
        return change;  // nothing to write
    }
    const QString path = userTargetsFile();
    if (path.isEmpty()) {
        change.error = QStringLiteral("Für die Zieldatei gibt es keinen Ordner "
                                      "(weder HOME noch XDG_CONFIG_HOME ist gesetzt).");
        return change;
    }
    QString reason = makeFolder(QFileInfo(path).path());
    if (reason.isEmpty())
        reason = writeFileAtomically(path, after);
    if (!reason.isEmpty()) {
        change.error =
            QStringLiteral("Die Zieldatei %1 lässt sich nicht schreiben: %2").arg(path, reason);
        return change;
    }
    change.targets = targetsFrom(path, parseTargets(after));
    return change;
}

} // namespace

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
    qsizetype last = first;
    for (int at : s.keyLine[entry])
        last = qMax<qsizetype>(last, at);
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
    return QStandardPaths::locate(QStandardPaths::GenericConfigLocation, kFileName);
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
