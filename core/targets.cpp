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
    QList<Line> lines;
    ParsedTargets parsed;
    QList<int> nameLine;                                 // per entry: its [name] line
    QList<std::array<int, kTargetFields.size()>> keyLine;  // per entry and field: -1 for none
};

Scan scan(QByteArrayView text)
{
    Scan s;
    QHash<QString, int> nameAt;                      // name -> its line number
    std::array<int, kTargetFields.size()> keysAt{};  // of the section read: field -> line number
    bool inSection = false;  // also after a faulty [name], so its keys give no second fault
    qsizetype entry = -1;    // the entry whose keys follow; -1 after a faulty [name]
    int faults = 0;
    auto fault = [&](int line, const QString &what) {
        if (++faults <= kMaxProblems)
            s.parsed.problems.append({line, what});
        else if (faults == kMaxProblems + 1)
            s.parsed.problems.append({line, QStringLiteral("weitere Fehler ab hier nicht aufgeführt")});
    };

    // The first line's bytes still begin at 0, byte order mark and all, for the edits.
    const qsizetype pos = text.startsWith(kByteOrderMark) ? kByteOrderMark.size() : 0;
    s.lines.reserve(text.count('\n') + 1);
    qsizetype lineBegin = 0;
    while (lineBegin < text.size()) {
        Line line;
        line.begin = lineBegin;
        const qsizetype newline = text.indexOf('\n', lineBegin);
        const qsizetype end = newline < 0 ? text.size() : newline;
        line.length = end - lineBegin;
        line.endLength = newline < 0 ? 0 : 1;
        if (line.length > 0 && text[end - 1] == '\r') {
            --line.length;
            ++line.endLength;
        }
        lineBegin = newline < 0 ? text.size() : newline + 1;
        const int number = s.lines.size() + 1;
        const QByteArrayView body = text.sliced(qMax(pos, line.begin),
                                                line.begin + line.length - qMax(pos, line.begin));
        const QByteArrayView t = trimmed(body);
        line.blank = t.isEmpty();

        if (!body.isValidUtf8()) {
            fault(number, QStringLiteral("kein UTF-8-Text"));
        } else if (t.isEmpty() || t.front() == '#' || t.front() == ';') {
            // a comment
        } else if (t.front() == '[') {
            const QByteArrayView inside = t.sliced(1, t.size() - 1).chopped(t.back() == ']' ? 1 : 0);
            inSection = true;
            entry = -1;
            keysAt.fill(0);
            if (t.size() < 2 || t.back() != ']' || inside.contains('[') || inside.contains(']')) {
                fault(number, QStringLiteral("erwartet [Name], ohne weitere [ oder ]"));
            } else if (inside.isEmpty()) {
                fault(number, QStringLiteral("leerer Name []"));
            } else {
                const QString name = textOf(inside);
                if (const auto first = nameAt.constFind(name); first != nameAt.cend()) {
                    fault(number, QStringLiteral("Name %1 steht schon in Zeile %2")
                                      .arg(quoted(name))
                                      .arg(*first));
                } else {
                    nameAt.insert(name, number);
                    entry = s.parsed.targets.size();
                    s.parsed.targets.append({name, {}});
                    s.nameLine.append(number - 1);
                    std::array<int, kTargetFields.size()> none;
                    none.fill(-1);
                    s.keyLine.append(none);
                }
            }
        } else if (const qsizetype equals = t.indexOf('='); equals > 0) {
            const QByteArrayView keyBytes = trimmed(t.first(equals));
            const std::optional<TargetField> field = fieldOfKey(keyBytes);
            const auto key = [keyBytes] { return quoted(QString::fromUtf8(keyBytes)); };
            if (!field) {
                fault(number, QStringLiteral("unbekannter Schlüssel %1 (bekannt: Ziel, Port, "
                                             "Befehl, Gruppe, Modul, Wert)")
                                  .arg(key()));
            } else if (!inSection) {
                fault(number, QStringLiteral("Schlüssel %1 vor dem ersten [Namen]").arg(key()));
            } else if (int &at = keysAt[static_cast<std::size_t>(*field)]; at != 0) {
                fault(number, QStringLiteral("Schlüssel %1 steht schon in Zeile %2")
                                  .arg(key())
                                  .arg(at));
            } else {
                at = number;
                const QByteArrayView value = trimmed(t.sliced(equals + 1));
                line.textBegin = value.isEmpty() ? line.length
                                                 : value.constData() - text.constData() - line.begin;
                if (entry >= 0) {
                    s.parsed.targets[entry].set(*field, textOf(value));
                    s.keyLine[entry][static_cast<std::size_t>(*field)] = number - 1;
                }
            }
        } else {
            fault(number, QStringLiteral("weder Kommentar noch [Name] noch Schlüssel=Text"));
        }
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
