#include "core/presets.h"

#include "core/runexchange.h"

#include <algorithm>

namespace core {

QStringList targetEntries()
{
    return {
        QStringLiteral("PC-01"),
        QStringLiteral("RaspBerry Pi 31"),
        QStringLiteral("RaspBerry Pi 32"),
        QStringLiteral("RaspBerry Pi 33 Drainage"),
        QStringLiteral("RaspBerry Pi 34"),
        QStringLiteral("RaspBerry Pi 35 Wärmepumpe"),
        QStringLiteral("Modul.Station 01"),
        QStringLiteral("Modul.Klima 02"),
    };
}

QList<FieldSetting> presetSettings(const QString &selectorText)
{
    if (selectorText == u"Modul.Station 01") {
        return {
            {PresetField::Address, QStringLiteral("192.168.178.26")},
            {PresetField::Group, QStringLiteral("32")},
        };
    }
    if (selectorText == u"Modul.Klima 02") {
        return {
            {PresetField::Address, QStringLiteral("192.168.178.22")},
            {PresetField::Group, QStringLiteral("32")},
            {PresetField::Module, QStringLiteral("900")},
            {PresetField::Value, QStringLiteral("090")},
        };
    }
    return {};
}

bool applyPreset(const QString &name,
                 const std::function<void(PresetField field, const QString &text)> &set)
{
    const QList<FieldSetting> settings = presetSettings(name);
    for (const FieldSetting &setting : settings)
        set(setting.field, setting.text);
    return !settings.isEmpty();
}

bool applyPreset(ExchangeRequest &request, const QString &name)
{
    return applyPreset(name, [&request](PresetField field, const QString &text) {
        switch (field) {
        case PresetField::Address: request.host = text; break;
        case PresetField::Group: request.fields.group = text; break;
        case PresetField::Module: request.fields.module = text; break;
        case PresetField::Value: request.fields.value = text; break;
        }
    });
}

namespace {

// What Qt's case-insensitive comparison compares at each UTF-16 unit of a text: the unit's
// simple case folding, and at the second unit of a surrogate pair the folding of the whole
// code point.
std::u32string foldedUnits(QStringView text)
{
    std::u32string folded;
    folded.reserve(std::size_t(text.size()));
    char32_t last = 0;
    for (const QChar c : text) {
        char32_t unit = c.unicode();
        if (QChar::isLowSurrogate(unit) && QChar::isHighSurrogate(last))
            unit = QChar::surrogateToUcs4(char16_t(last), char16_t(unit));
        last = c.unicode();
        folded.push_back(QChar::toCaseFolded(unit));
    }
    return folded;
}

} // namespace

CompletionIndex::CompletionIndex(const QStringList &entries) : m_entries(entries)
{
    m_folded.reserve(std::size_t(entries.size()));
    for (int i = 0; i < entries.size(); ++i)
        m_folded.emplace_back(foldedUnits(entries[i]), i);
    std::sort(m_folded.begin(), m_folded.end());
}

int CompletionIndex::firstStartingWith(const QString &prefix) const
{
    if (prefix.isEmpty())
        return m_entries.isEmpty() ? -1 : 0;  // every entry begins with the empty text
    const std::u32string key = foldedUnits(prefix);
    // The entries that begin with the key stand together in the sorted list, from the first
    // that is not less than the key.
    const auto from = std::lower_bound(m_folded.begin(), m_folded.end(), key,
                                       [](const auto &entry, const std::u32string &k) {
                                           return entry.first < k;
                                       });
    const auto to = std::partition_point(from, m_folded.end(), [&key](const auto &entry) {
        return entry.first.starts_with(key);
    });
    int first = -1;
    for (auto it = from; it != to; ++it) {
        if (first < 0 || it->second < first)
            first = it->second;
    }
    return first;
}

SelectorEdit typeCharacter(const QStringList &entries, const SelectorState &before,
                           const QString &typed)
{
    return typeCharacter(CompletionIndex(entries), before, typed);
}

SelectorEdit typeCharacter(const CompletionIndex &entries, const SelectorState &before,
                           const QString &typed)
{
    const QString candidate =
        (before.selectionLength > 0 ? before.text.left(before.selectionStart) : before.text)
        + typed;

    SelectorEdit edit;
    if (const int i = entries.firstStartingWith(candidate); i >= 0) {
        const QString &entry = entries.entries().at(i);
        edit.consumed = true;
        edit.after.text = candidate + entry.mid(candidate.size());
        edit.after.selectionStart = candidate.size();
        edit.after.selectionLength = edit.after.text.size() - candidate.size();
        edit.after.selectedEntry = i;
        edit.runRule = i != before.selectedEntry;
        return edit;
    }

    // Typed as usual. The text no longer stands for a picked entry, so none stays selected:
    // a later completion to any entry then runs the rule with the new text.
    edit.after.text = before.text;
    edit.after.text.replace(before.selectionStart, before.selectionLength, typed);
    edit.after.selectionStart = before.selectionStart + typed.size();
    edit.after.selectionLength = 0;
    edit.after.selectedEntry = -1;
    edit.runRule = edit.after.text != before.text;
    return edit;
}

SelectorEdit backspace(const SelectorState &before)
{
    SelectorEdit edit;
    edit.consumed = true;
    edit.after.text = before.text;
    qsizetype start = before.selectionStart;
    qsizetype length = before.selectionLength;
    if (length == 0 && start > 0) {
        // the character before the caret, both halves of one outside the BMP
        length = 1;
        --start;
        if (start > 0 && before.text[start].isLowSurrogate()
            && before.text[start - 1].isHighSurrogate()) {
            --start;
            ++length;
        }
    }
    edit.after.text.remove(start, length);
    edit.after.selectionStart = start;
    edit.after.selectionLength = 0;
    edit.after.selectedEntry = -1;
    edit.runRule = true;
    return edit;
}

} // namespace core
