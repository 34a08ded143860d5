#include "core/presets.h"

#include "core/runexchange.h"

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

SelectorEdit typeCharacter(const QStringList &entries, const SelectorState &before,
                           const QString &typed)
{
    const QString candidate =
        (before.selectionLength > 0 ? before.text.left(before.selectionStart) : before.text)
        + typed;

    SelectorEdit edit;
    for (int i = 0; i < entries.size(); ++i) {
        if (!entries[i].startsWith(candidate, Qt::CaseInsensitive))
            continue;
        edit.consumed = true;
        edit.after.text = candidate + entries[i].mid(candidate.size());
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
