#include "core/targets.h"

#include "core/runexchange.h"
#include "core/presets.h"
#include "core/savefile.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStandardPaths>

#include <algorithm>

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

// The field of a key as the file has it, in any case (the keys are ASCII).
std::optional<TargetField> fieldOfKey(QByteArrayView key)
{
    static const std::array<QByteArrayView, kTargetFields.size()> keys = {
        "Ziel", "Port", "Befehl", "Gruppe", "Modul", "Wert",
    };
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (key.compare(keys[i], Qt::CaseInsensitive) == 0)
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
    QList<Line> lines;
    ParsedTargets parsed;
    QList<int> nameLine;                                 // per entry: its [name] line
    QList<std::array<int, kTargetFields.size()>> keyLine;  // per entry and field: -1 for none
};

// The line that begins at begin: its length and its line end.
Line lineAt(QByteArrayView text, qsizetype begin)
{
    Line line;
    line.begin = begin;
    const qsizetype newline = text.indexOf('\n', begin);
    const qsizetype end = newline < 0 ? text.size() : newline;
    line.length = end - begin;
    line.endLength = newline < 0 ? 0 : 1;
    if (line.length > 0 && text[end - 1] == '\r') {
        --line.length;
        ++line.endLength;
    }
    return line;
}

// Reads the lines one after another into a Scan: what each one is, the entries and their keys,
// and the faults.
class LineReader
{
public:
    LineReader(QByteArrayView text, Scan &scan) : m_text(text), m_scan(scan) {}

    // body: the line without its line end (and without the byte order mark on the first line).
    void read(int number, QByteArrayView body, Line &line);

private:
    void section(int number, QByteArrayView t);
    void key(int number, QByteArrayView t, qsizetype equals, Line &line);
    void fault(int line, const QString &what);

    QByteArrayView m_text;
    Scan &m_scan;
    QHash<QString, int> m_nameAt;                      // name -> its line number
    std::array<int, kTargetFields.size()> m_keysAt{};  // of the section read: field -> line number
    bool m_inSection = false;  // also after a faulty [name], so its keys give no second fault
    qsizetype m_entry = -1;    // the entry whose keys follow; -1 after a faulty [name]
    int m_faults = 0;
};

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
    if (!body.isValidUtf8()) {
        fault(number, QStringLiteral("kein UTF-8-Text"));
    } else if (t.isEmpty() || t.front() == '#' || t.front() == ';') {
        // a comment
    } else if (t.front() == '[') {
        section(number, t);
    } else if (const qsizetype equals = t.indexOf('='); equals > 0) {
        key(number, t, equals, line);
    } else {
        fault(number, QStringLiteral("weder Kommentar noch [Name] noch Schlüssel=Text"));
    }
}

void LineReader::section(int number, QByteArrayView t)
{
    const QByteArrayView inside = t.sliced(1, t.size() - 1).chopped(t.back() == ']' ? 1 : 0);
    m_inSection = true;
    m_entry = -1;
    m_keysAt.fill(0);
    if (t.size() < 2 || t.back() != ']' || inside.contains('[') || inside.contains(']')) {
        fault(number, QStringLiteral("erwartet [Name], ohne weitere [ oder ]"));
        return;
    }
    if (inside.isEmpty()) {
        fault(number, QStringLiteral("leerer Name []"));
        return;
    }
    const QString name = QString::fromUtf8(inside);
    if (const auto first = m_nameAt.constFind(name); first != m_nameAt.cend()) {
        fault(number, QStringLiteral("Name %1 steht schon in Zeile %2").arg(quoted(name)).arg(*first));
        return;
    }
    m_nameAt.insert(name, number);
    m_entry = m_scan.parsed.targets.size();
    m_scan.parsed.targets.append({name, {}});
    m_scan.nameLine.append(number - 1);
    std::array<int, kTargetFields.size()> none;
    none.fill(-1);
    m_scan.keyLine.append(none);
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
    if (m_entry >= 0) {
        m_scan.parsed.targets[m_entry].set(*field, QString::fromUtf8(value));
        m_scan.keyLine[m_entry][static_cast<std::size_t>(*field)] = number - 1;
    }
}

Scan scan(QByteArrayView text)
{
    Scan s;
    LineReader reader(text, s);
    // The first line's bytes still begin at 0, byte order mark and all, for the edits.
    const qsizetype pos = text.startsWith(kByteOrderMark) ? kByteOrderMark.size() : 0;
    s.lines.reserve(text.count('\n') + 1);
    for (qsizetype begin = 0; begin < text.size();) {
        Line line = lineAt(text, begin);
        begin = line.begin + line.length + line.endLength;
        const qsizetype bodyBegin = qMax(pos, line.begin);
        reader.read(s.lines.size() + 1,
                    text.sliced(bodyBegin, line.begin + line.length - bodyBegin), line);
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
    return scan(text).parsed;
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
    const Scan s = scan(text);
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
    const Scan s = scan(text);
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
