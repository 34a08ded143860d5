#pragma once

// The operator's own targets: a text file that a person edits, one section per entry of the
// target selector, in the selector's order:
//
//     # Module im Keller
//     [Wärmepumpe Keller]
//     Ziel=192.168.1.40
//     Gruppe=32
//
// The section's name is the entry's text. The keys Ziel, Port, Befehl, Gruppe, Modul and Wert
// (in any case) give the texts that picking the entry sets into eZiel_IP, eZiel_Port, eBefehl,
// eGruppe, eModul and eWert, always in that order; a key left out leaves its field as it is.
// Eight more keys say how the entry's answer is read and what a bridge to home automation
// makes of the entry (TargetKey, rulesOf()); the window sets nothing by them.
//
// The file is used whole or not at all. A file with any fault leaves the built-in list in
// place (the eight entries of presets.h, the two presets with their keys) and its faults are
// reported in the form compilers use, "PATH:LINE: what is wrong", in German like the window's
// other texts. Without a file, the built-in list behaves exactly as the presets of presets.h.
//
// The file is rewritten only when the operator saves or removes an entry, and such an edit
// keeps every other line as it stands (comments, blank lines, order, spacing, line ends). The
// edits are plain functions over the file's bytes; loadTargets(), saveTarget() and
// removeTarget() put reading, locating and the atomic write around them.

#include "core/answerrules.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <optional>

namespace core {

struct ExchangeRequest;

// The fields an entry can set, in the order they are set.
enum class TargetField { Address, Port, Command, Group, Module, Value };
inline constexpr std::array<TargetField, 6> kTargetFields = {
    TargetField::Address, TargetField::Port,   TargetField::Command,
    TargetField::Group,   TargetField::Module, TargetField::Value,
};

// The field's key in the file: "Ziel", "Port", "Befehl", "Gruppe", "Modul", "Wert".
QString targetKey(TargetField field);
// The field a key names, in any case; std::nullopt for any other key.
std::optional<TargetField> targetFieldOfKey(QStringView key);

// The keys beyond the fields, and the file's names for them:
//   Read "Lesen", Expect "Erwartet", Factor "Faktor", Unit "Einheit"   the answer (answerrules.h)
//   Class "Klasse", Interval "Intervall", Range "Stellen", Button "Taste"   for the bridge
enum class TargetKey { Read, Expect, Factor, Unit, Class, Interval, Range, Button };
inline constexpr std::array<TargetKey, 8> kTargetKeys = {
    TargetKey::Read,  TargetKey::Expect,   TargetKey::Factor, TargetKey::Unit,
    TargetKey::Class, TargetKey::Interval, TargetKey::Range,  TargetKey::Button,
};
QString targetKey(TargetKey key);

struct TargetKeyText
{
    TargetKey key;
    QString text;
    bool operator==(const TargetKeyText &) const = default;
};

struct TargetSetting
{
    TargetField field;
    QString text;
    bool operator==(const TargetSetting &) const = default;
};

// One entry of the selector: its text and the field texts picking it sets.
struct Target
{
    QString name;
    std::array<std::optional<QString>, kTargetFields.size()> texts;  // by field; none: unchanged
    // The keys beyond the fields that the entry has, in kTargetKeys' order, with their texts as
    // the file has them (most entries have none: this takes no memory then).
    QList<TargetKeyText> keys = {};

    const std::optional<QString> &text(TargetField field) const
    {
        return texts[static_cast<std::size_t>(field)];
    }
    void set(TargetField field, const QString &text)
    {
        texts[static_cast<std::size_t>(field)] = text;
    }
    std::optional<QString> text(TargetKey key) const;
    void set(TargetKey key, const QString &text);
    // The texts it sets, in the order they are set.
    QList<TargetSetting> settings() const;
    bool operator==(const Target &) const = default;
};

// What an entry's keys beyond the fields say, read. Of an entry of a file without faults every
// key reads; of any other a key that does not read is left out.
struct TargetRules
{
    static constexpr qint64 kDefaultIntervalNs = 60 * qint64(1000000000);

    // A range that Stellen gives: whole numbers from min to max, written with width digits
    // (the width of the entry's Wert text, or of "090" without one).
    struct Range
    {
        qint64 min = 0;
        qint64 max = 0;
        int width = 0;
    };

    AnswerRule answer;                        // Lesen, Erwartet, Faktor, Einheit
    QString deviceClass;                      // Klasse as written; empty without
    qint64 intervalNs = kDefaultIntervalNs;   // Intervall
    std::optional<Range> range;               // Stellen
    bool button = false;                      // Taste=ja
};
TargetRules rulesOf(const Target &target);

// The built-in list: targetEntries() in their order, the presets with presetSettings()' keys.
QList<Target> builtInTargets();

// The entry whose name is the whole text, compared exactly (case-sensitive); nullptr for none.
const Target *findTarget(const QList<Target> &targets, const QString &name);

using TargetSetter = std::function<void(TargetField field, const QString &text)>;

// set(field, text) for each text the entry sets, in field order. ChangeZiel sets its fields
// with it (each setting runs that field's change handler, eWert its length check).
void applyTarget(const Target &target, const TargetSetter &set);
// The rule of the selector over a list: the entry named name, applied. False, and nothing set,
// when no entry has that name. Over builtInTargets() it sets exactly what applyPreset() sets.
bool applyTarget(const QList<Target> &targets, const QString &name, const TargetSetter &set);
// The entry's texts made on a request's host, port and field texts (udpcmd's --preset).
void applyTarget(const Target &target, ExchangeRequest &request);

// The entry that sets all six fields to a request's texts: what "Als Ziel speichern" stores.
Target targetFromRequest(const QString &name, const ExchangeRequest &request);

// ---- the file's text ----

// A fault of a file: its line (1 for the first; 0 for the file as a whole) and what is wrong.
struct TargetsProblem
{
    int line = 0;
    QString what;
    bool operator==(const TargetsProblem &) const = default;
};

struct ParsedTargets
{
    QList<Target> targets;            // in file order
    QList<TargetsProblem> problems;   // in line order; any problem: targets must not be used
    QList<int> lines = {};            // per entry: the line of its [name]
};

// Reads a file's bytes: UTF-8 (a byte order mark at the very start is skipped; a U+FEFF that
// begins a name or a text is the name's or the text's), lines ending in LF or
// CR LF. Blank lines and lines whose first non-blank character is "#" or ";" are comments.
// "[name]" begins an entry: everything between the brackets is its name, blanks included.
// "key = text" gives a key of the entry above it; blanks (spaces, tabs) around "=" and at both
// ends of the line are not part of key or text, and nothing else is cut from the text (a "#"
// in it is text). Faults, each with its line: a line not of these forms, an unknown key, a key
// before the first entry, an empty name, a name that stands twice, a key that stands twice in
// one entry, a line that is not UTF-8. After the first 20 faults the rest are summed up in one.
//
// The keys beyond the fields are faults, on their line, where their text does not read:
// Lesen and Erwartet a pattern that does not compile (Lesen: or has no group), Faktor no
// decimal number, Intervall no seconds above 0 (as udpcmd's --interval, "," also taken),
// Stellen no MIN..MAX of whole numbers with MIN <= MAX, Taste neither ja nor nein (in any
// case). Each entry is one thing to a bridge, so these are faults too: Stellen without Lesen,
// Stellen whose MAX has more digits than the entry's Wert text, Taste=ja beside Lesen or
// Stellen. Einheit and Klasse take any text.
ParsedTargets parseTargets(QByteArrayView text);

// "PATH:LINE: what is wrong", or "PATH: what is wrong" for the file as a whole.
QString problemLine(const QString &path, const TargetsProblem &problem);

// Why an entry cannot be stored, as the window says it; empty when it can. A name must not be
// empty and may hold no "[", "]" or line break; a field's text may hold no line break.
QString targetRefusal(const Target &target);

// The first file written: a comment and the built-in entries with their keys, so that the
// list stays as it was.
QByteArray builtInTargetsText();

// The edits. text must parse without problems and target be storable (targetRefusal() empty);
// otherwise text comes back unchanged. Every line that is not the entry's stays as it is.
//
// Only the six field keys are written; the lines of the keys beyond them (Lesen, ...) are the
// file's and stay as they are, and target's are not written.
//
// Saving: when an entry of that name is there, its keys become target's where they stand: a
// key line keeps its place, its key's spelling and the blanks up to the text (the line is not
// touched when its text stays the same), the line of a key that target leaves out goes, and a
// new key line goes after the entry's line of the nearest key before it in field order (before
// its first key line when there is none). Otherwise the entry is appended at the end, after a
// blank line. New lines end as the file's first line does (CR LF or LF).
QByteArray withTargetSaved(QByteArrayView text, const Target &target);
// Removing: the entry's lines go, from its [name] to its last key line, of any key (comments
// between them are the entry's), with the blank lines right above it, or, when there are none,
// those right below it. Comments above the entry or after its last key stay: they are the person's and may
// speak of more than this entry.
QByteArray withTargetRemoved(QByteArrayView text, const QString &name);

// ---- the file ----

// The file in use: the first udpconsole/targets.conf under Qt's generic config locations
// ($XDG_CONFIG_HOME or ~/.config, then each of $XDG_CONFIG_DIRS or /etc/xdg). Empty for none.
// Whatever is there counts: a FIFO, a device or a folder of that name is the file in use, and
// loading it gives the fault "PATH: keine reguläre Datei" without opening it.
QString targetsFileInUse();
// Where saving and removing write: udpconsole/targets.conf under $XDG_CONFIG_HOME or
// ~/.config. Empty when there is no such place (no home).
QString userTargetsFile();

struct Targets
{
    QList<Target> entries;   // the selector's list
    bool fromFile = false;   // false: the built-in list (no file, or a file with a fault)
    QString path;            // the file read; empty when there is none
    QStringList problems;    // "PATH:LINE: what is wrong"; any: the file is not used
    bool notRegularFile = false;  // path is a FIFO, a device, a folder (or a link to one): not read
    QList<int> lines = {};   // from the file: per entry, the line of its [name]; else empty
};

// The list the window and udpcmd offer: from the file in use, or the built-in one.
Targets loadTargets();
// From the file at path (udpcmd's --targets); a file that is missing is a problem.
Targets loadTargets(const QString &path);

// The plain message the window shows once after start when the file has a fault.
QString targetsProblemMessage(const Targets &targets);

struct TargetsChange
{
    QString error;    // empty: done; else the plain message to show, and nothing was written
    Targets targets;  // when done: the list as the file now has it
};

// "Als Ziel speichern": target stored in the file in use, written to userTargetsFile() (the
// folder made if need be). Without a file, the new file starts with builtInTargetsText(). The
// file is read again first: a file with a fault is left as it is, and so is everything on any
// failure; the error then holds the system's reason. The write holds an advisory lock (flock
// on targets.conf.lock beside it, see FileLock) and makes the edit to the file as it is under
// the lock: two saves at once, from two consoles, keep both entries.
TargetsChange saveTarget(const Target &target);
// "Ziel entfernen": the entry named name removed the same way. No entry of that name: nothing
// is written, and targets is the list as it is.
TargetsChange removeTarget(const QString &name);

} // namespace core
