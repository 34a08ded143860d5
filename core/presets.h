#pragma once

// The target selector: its eight entries, the preset rule run on every operator change of its
// text (ChangeZiel), and the selector's own auto-completion of typed characters and backspace.
// All are plain functions over texts; the selector widget applies their results to itself and
// tells the window when the rule must run, the window then makes the settings one by one.

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace core {

// The entries in list order (the list is not sorted).
QStringList targetEntries();

// The fields a preset writes: eZiel_IP, eGruppe, eModul, eWert.
enum class PresetField { Address, Group, Module, Value };

struct FieldSetting
{
    PresetField field;
    QString text;
    bool operator==(const FieldSetting &) const = default;
};

// ChangeZiel's rule. For "Modul.Station 01" and "Modul.Klima 02" (the whole text, exact and
// case-sensitive) the field texts that preset sets, in the order they must be set; for every
// other text nothing. The target port and the command digit are never among them.
QList<FieldSetting> presetSettings(const QString &selectorText);

// Applies the preset named name: set(field, text) for each of its settings, in order. False,
// and nothing set, when name is no preset. The window's selector sets its fields with it (each
// setting runs that field's change handler), udpcmd's --preset a request's texts.
bool applyPreset(const QString &name,
                 const std::function<void(PresetField field, const QString &text)> &set);

struct ExchangeRequest;
// The preset's settings made on a request's host and field texts.
bool applyPreset(ExchangeRequest &request, const QString &name);

// What the completion needs of the selector: its text, the selected part of the text (or the
// caret when nothing is selected) and the entry selected in the list.
struct SelectorState
{
    QString text;
    qsizetype selectionStart = 0;   // start of the selected part; the caret when none
    qsizetype selectionLength = 0;  // 0: nothing selected
    int selectedEntry = -1;         // index into the entries, -1 for none
    bool operator==(const SelectorState &) const = default;
};

struct SelectorEdit
{
    bool consumed = false;  // the key was used up here (by the completion, or a backspace)
    SelectorState after;    // text, selection to show and selected entry afterwards
    bool runRule = false;   // ChangeZiel must run, with after.text
};

// The selector's entries, and what the completion looks for in them: the first entry in list
// order that begins with a text, ignoring case exactly as
// QString::startsWith(text, Qt::CaseInsensitive) does. A scan of the list would compare every
// entry on every key (a third of a millisecond at 10,000 entries); here the entries' folded
// texts are sorted once, so that a look-up is two binary searches and a pass over the indices
// of the entries that match.
class CompletionIndex
{
public:
    CompletionIndex() = default;
    explicit CompletionIndex(const QStringList &entries);

    const QStringList &entries() const { return m_entries; }
    // The index of that entry, -1 when no entry begins with `prefix`.
    int firstStartingWith(const QString &prefix) const;

private:
    QStringList m_entries;
    // Each entry's text folded as the comparison folds it, one value per UTF-16 unit, with the
    // entry's index, sorted.
    std::vector<std::pair<std::u32string, int>> m_folded;
};

// A printable character typed into the selector. The candidate is the text before the selected
// part (the whole text when nothing is selected) followed by the character. When an entry
// begins with it, ignoring case, the first such entry becomes the selected one, the text is the
// candidate followed by the rest of that entry (the typed characters keep their case), the rest
// is selected, and the rule runs only when that entry differs from the one selected before.
// Otherwise the character is not used up: it is typed as usual (replacing the selected part or
// inserted at the caret), no entry stays selected, and the rule runs when the text changed.
SelectorEdit typeCharacter(const CompletionIndex &entries, const SelectorState &before,
                           const QString &typed);
SelectorEdit typeCharacter(const QStringList &entries, const SelectorState &before,
                           const QString &typed);

// Backspace removes the selected part, or else the character before the caret, leaves no entry
// selected and always runs the rule; the key is always used up.
SelectorEdit backspace(const SelectorState &before);

} // namespace core
