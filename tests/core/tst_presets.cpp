/*
 * Checks the target selector's logic without a window: which field settings a text stands for,
 * what a typed character or a backspace makes of the selector's state, and how the completion
 * finds an entry. The edits are tested as a function from one state to the next, so a sequence of
 * keys is a loop that feeds each result into the next call. The expected entry numbers are
 * positions in core::targetEntries(), so a change to that list moves them. The completion index is
 * measured against a plain scan of the list, first on chosen rows, then on generated ones.
 */
#include "core/presets.h"

#include <QRandomGenerator>
#include <QTest>

using core::FieldSetting;
using core::PresetField;
using core::SelectorEdit;
using core::SelectorState;

// Makes the struct known to Qt's meta-type system, through which the data tables store and fetch
// their columns. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(SelectorState)

namespace {

// The rows below count with the lengths of these names: 16 characters here, 14 for the next.
const QString kStation = QStringLiteral("Modul.Station 01");
const QString kKlima = QStringLiteral("Modul.Klima 02");
// Zero-based positions in core::targetEntries(); entriesInListOrder() fails if the list no longer
// agrees with them.
constexpr int kStationEntry = 6;
constexpr int kKlimaEntry = 7;

// The rule as the completion states it: the first entry in list order that begins with the
// prefix, ignoring case as Qt compares.
int firstByScan(const QStringList &entries, const QString &prefix)
{
    // Going up from 0 makes the lowest position win among several matches. An empty prefix would
    // match at once and give 0.
    for (int i = 0; i < entries.size(); ++i) {
        if (entries[i].startsWith(prefix, Qt::CaseInsensitive))
            return i;
    }
    return -1;
}

SelectorState state(const QString &text, qsizetype start, qsizetype length, int entry)
{
    return {text, start, length, entry};
}

// States are compared as this text, so that a failed row shows all four fields of both sides.
QString describe(const SelectorState &s)
{
    return QStringLiteral("\"%1\" selection %2+%3 entry %4")
        .arg(s.text)
        .arg(s.selectionStart)
        .arg(s.selectionLength)
        .arg(s.selectedEntry);
}

} // namespace

// Qt Test runs the private slots as tests; a slot ending in _data fills the rows for the slot of
// the same name and is called before it.
class TestPresets : public QObject
{
    Q_OBJECT

private slots:
    void entriesInListOrder();
    void presetSettings_data();
    void presetSettings();
    void typeCharacter_data();
    void typeCharacter();
    void typingSequence_data();
    void typingSequence();
    void backspace_data();
    void backspace();
    void completionIndex_data();
    void completionIndex();
    void completionIndexAgainstTheScan();
};

void TestPresets::entriesInListOrder()
{
    const QStringList expected = {
        "PC-01",           "RaspBerry Pi 31",
        "RaspBerry Pi 32", "RaspBerry Pi 33 Drainage",
        "RaspBerry Pi 34", u"RaspBerry Pi 35 Wärmepumpe"_qs,
        kStation,          kKlima,
    };
    QCOMPARE(core::targetEntries(), expected);
    QCOMPARE(core::targetEntries().at(kStationEntry), kStation);
}

void TestPresets::presetSettings_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<FieldSetting>>("settings");

    // QList compares element by element, so a row also fails when the right settings come in
    // another order.
    const QList<FieldSetting> station = {{PresetField::Address, "192.168.178.26"},
                                         {PresetField::Group, "32"}};
    const QList<FieldSetting> klima = {{PresetField::Address, "192.168.178.22"},
                                       {PresetField::Group, "32"},
                                       {PresetField::Module, "900"},
                                       {PresetField::Value, "090"}};
    QTest::newRow("Modul.Station 01: address, then group") << kStation << station;
    QTest::newRow("Modul.Klima 02: address, group, module, value in this order")
        << kKlima << klima;
    // Entries 0 to 5, those before the two names with a preset, stand in the list but set nothing.
    for (const QString &label : core::targetEntries().mid(0, 6))
        QTest::newRow(qPrintable("label entry " + label)) << label << QList<FieldSetting>{};
    QTest::newRow("lower case name") << "modul.klima 02" << QList<FieldSetting>{};
    // This is the text left after typing a lower-case m: the entry is found without regard to
    // case, but the preset needs the exact name.
    QTest::newRow("completion's lower-case start") << "modul.Station 01" << QList<FieldSetting>{};
    QTest::newRow("trailing blank") << "Modul.Klima 02 " << QList<FieldSetting>{};
    QTest::newRow("leading blank") << " Modul.Klima 02" << QList<FieldSetting>{};
    QTest::newRow("prefix of a name") << "Modul.Klima 0" << QList<FieldSetting>{};
    QTest::newRow("empty") << "" << QList<FieldSetting>{};
}

void TestPresets::presetSettings()
{
    QFETCH(QString, text);
    QFETCH(QList<FieldSetting>, settings);
    QCOMPARE(core::presetSettings(text), settings);
}

void TestPresets::typeCharacter_data()
{
    QTest::addColumn<SelectorState>("before");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("consumed");
    QTest::addColumn<SelectorState>("after");
    QTest::addColumn<bool>("runRule");

    // An entry of -1 means that none is selected, even though the text equals the name of entry 6.
    const SelectorState startAll = state(kStation, 0, 16, -1);  // as at start, all selected
    QTest::newRow("M, all selected, no entry before: completes and runs")
        << startAll << "M" << true << state(kStation, 1, 15, kStationEntry) << true;
    // Neither text nor entry changes here. In the row above the text stays the same too, but the
    // entry goes from -1 to 6, and that alone is enough to run.
    QTest::newRow("M, all selected, Modul.Station 01 before: completes, runs nothing")
        << state(kStation, 0, 16, kStationEntry) << "M" << true
        << state(kStation, 1, 15, kStationEntry) << false;
    QTest::newRow("M, all selected, another entry before: runs")
        << state(kKlima, 0, 14, kKlimaEntry) << "M" << true
        << state(kStation, 1, 15, kStationEntry) << true;
    // The typed character stays as it is and only the rest comes from the entry: "m" +
    // "odul.Station 01".
    QTest::newRow("m keeps the typed lower case")
        << startAll << "m" << true << state("modul.Station 01", 1, 15, kStationEntry) << true;
    // The candidate is "Modul." + "K", 7 characters; entry 7 has 14, so the caret stands at 7 with
    // the other 7 selected.
    QTest::newRow("K after Modul. switches entry: text before the selection counts")
        << state(kStation, 6, 10, kStationEntry) << "K" << true
        << state(kKlima, 7, 7, kKlimaEntry) << true;
    // The selection covers "Station" and leaves " 01" behind it. Were that kept, the candidate
    // would be "Modul.k 01", which no entry begins with.
    QTest::newRow("selection in the middle: the text after it is dropped")
        << state(kStation, 6, 7, kStationEntry) << "k" << true
        << state("Modul.klima 02", 7, 7, kKlimaEntry) << true;
    // Entries 1 to 5 all begin with r; the lowest position wins.
    QTest::newRow("first matching entry in list order")
        << state("", 0, 0, -1) << "r" << true << state("raspBerry Pi 31", 1, 14, 1) << true;
    QTest::newRow("umlaut compared without case")
        << state("RaspBerry Pi 35 W", 17, 0, 1) << u"Ä"_qs << true
        << state(u"RaspBerry Pi 35 WÄrmepumpe"_qs, 18, 8, 5) << true;
    QTest::newRow("last character completes the whole name, nothing left to select")
        << state("Modul.Klima 0", 13, 0, -1) << "2" << true << state(kKlima, 14, 0, kKlimaEntry)
        << true;
    // The candidate is "Modul.K" + "l" although the caret is at 0; inserting at the caret would
    // give "lModul.K" and no match.
    QTest::newRow("nothing selected: the whole text is the candidate, wherever the caret")
        << state("Modul.K", 0, 0, -1) << "l" << true << state(kKlima, 8, 6, kKlimaEntry) << true;
    // Not consumed means the line edit inserts the character itself; the state after it is still
    // given, with the entry cleared.
    QTest::newRow("character at the end of Modul.Klima 02: typed as usual, runs")
        << state(kKlima, 14, 0, kKlimaEntry) << "x" << false
        << state("Modul.Klima 02x", 15, 0, -1) << true;
    QTest::newRow("trailing blank: typed as usual")
        << state(kKlima, 14, 0, kKlimaEntry) << " " << false
        << state("Modul.Klima 02 ", 15, 0, -1) << true;
    QTest::newRow("no match, all selected: replaces the selection")
        << startAll << "Z" << false << state("Z", 1, 0, -1) << true;
    // The candidate for completion is "PC-01-", with the character at the end. Only when that
    // matches nothing does the caret count, and the character goes in at position 2.
    QTest::newRow("no match, caret in the middle: inserted at the caret")
        << state("PC-01", 2, 0, 0) << "-" << false << state("PC--01", 3, 0, -1) << true;
    // Text and entry stay "Zq" and -1, and only the caret moves, which is no reason to run.
    QTest::newRow("no match, selected character typed over itself: no change, no run")
        << state("Zq", 1, 1, -1) << "q" << false << state("Zq", 2, 0, -1) << false;
}

void TestPresets::typeCharacter()
{
    QFETCH(SelectorState, before);
    QFETCH(QString, typed);
    QFETCH(bool, consumed);
    QFETCH(SelectorState, after);
    QFETCH(bool, runRule);

    const SelectorEdit edit = core::typeCharacter(core::targetEntries(), before, typed);
    QCOMPARE(edit.consumed, consumed);
    QCOMPARE(describe(edit.after), describe(after));
    QCOMPARE(edit.runRule, runRule);
}

// Types characters one after another and collects the texts the rule runs with.
void TestPresets::typingSequence_data()
{
    QTest::addColumn<SelectorState>("before");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("runs");

    // M runs the first preset. Each of o, d, u, l and the dot completes to the same text and entry
    // again, so nothing runs until K switches to entry 7.
    QTest::newRow("M then odul.K: both presets, each once")
        << state(kStation, 0, 16, -1) << "Modul.K" << kKlima << QStringList{kStation, kKlima};
    // The runs come at m and at k; the characters after k only shorten the selection.
    QTest::newRow("Modul.Klima 02 in lower case: no preset name")
        << state(kStation, 0, 16, -1) << "modul.klima 02" << "modul.klima 02"
        << QStringList{"modul.Station 01", "modul.klima 02"};
}

void TestPresets::typingSequence()
{
    QFETCH(SelectorState, before);
    QFETCH(QString, typed);
    QFETCH(QString, text);
    QFETCH(QStringList, runs);

    SelectorState s = before;
    QStringList ran;
    for (const QChar c : typed) {
        // The state is carried over whole: the next character replaces the selection that this
        // completion left, and the entry decides whether the rule runs again.
        const SelectorEdit edit = core::typeCharacter(core::targetEntries(), s, QString(c));
        s = edit.after;
        if (edit.runRule)
            ran.append(s.text);
    }
    QCOMPARE(s.text, text);
    QCOMPARE(ran, runs);
}

void TestPresets::backspace_data()
{
    QTest::addColumn<SelectorState>("before");
    QTest::addColumn<SelectorState>("after");

    // The remaining text is a full entry name, yet the entry stays -1: backspace does not look it
    // up again.
    QTest::newRow("character before the caret at the end")
        << state("Modul.Klima 02x", 15, 0, -1) << state(kKlima, 14, 0, -1);
    QTest::newRow("character before the caret in the middle")
        << state("PC-01", 3, 0, 0) << state("PC01", 2, 0, -1);
    QTest::newRow("selected part, entry cleared")
        << state(kStation, 1, 15, kStationEntry) << state("M", 1, 0, -1);
    // Even with nothing to remove the entry goes from 0 to -1, and the rule runs.
    QTest::newRow("caret at the start: nothing removed") << state("PC-01", 0, 0, 0)
                                                         << state("PC-01", 0, 0, -1);
    // The emoji takes two QChars, so the text is 3 long with the caret at 3. Removing just one
    // would leave half a surrogate pair.
    QTest::newRow("both halves of a character outside the BMP")
        << state(u"A\U0001F600"_qs, 3, 0, -1) << state("A", 1, 0, -1);
}

void TestPresets::backspace()
{
    QFETCH(SelectorState, before);
    QFETCH(SelectorState, after);

    // No list of entries is passed: backspace never completes, or the removed text would come
    // straight back.
    const SelectorEdit edit = core::backspace(before);
    QCOMPARE(describe(edit.after), describe(after));
    QVERIFY2(edit.consumed, "backspace is never left to the line edit");
    QVERIFY2(edit.runRule, "backspace always runs the rule");
}

// The index finds what a scan of the list with QString::startsWith(Qt::CaseInsensitive) finds,
// where folding the case is not a plain lower-casing.
void TestPresets::completionIndex_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<int>("first");

    QTest::newRow("umlauts in either case") << QStringList{"WÄRME 2", u"Wärmepumpe"_qs} << "wäR"
                                            << 0;
    // In sorted order "zeta b" would come last of the three, so an index that sorts must still
    // answer with the lowest list position.
    QTest::newRow("first in list order, not in sorted order")
        << QStringList{"zeta b", "Zeta a", "ZETA"} << "ZeTa" << 0;
    QTest::newRow("a longer prefix narrows to a later entry")
        << QStringList{"zeta b", "Zeta a", "ZETA"} << "zeta a" << 1;
    QTest::newRow("no entry begins with it") << QStringList{"PC-01", "Modul"} << "Mx" << -1;
    QTest::newRow("prefix longer than the entry") << QStringList{"Mod"} << "Modul" << -1;
    QTest::newRow("an empty entry begins with nothing") << QStringList{"", "a"} << "A" << 1;
    // Case is folded one character to one character, so ß does not become ss and entry 0 is passed
    // over.
    QTest::newRow("sharp s is not ss") << QStringList{"Strasse", u"Straße"_qs} << u"STRAß"_qs
                                       << 1;
    QTest::newRow("capital sharp s folds to sharp s")
        << QStringList{"Strasse", u"Straße"_qs} << u"STRAẞ"_qs << 1;
    QTest::newRow("Kelvin sign folds to k") << QStringList{"kelvin"} << u"Kelvin"_qs << 0;
    // Lower-casing leaves ς and σ apart; folding maps both to σ, and so the Σ that ends the entry
    // matches.
    QTest::newRow("final sigma folds to sigma") << QStringList{u"ΟΔΟΣ"_qs} << u"οδος"_qs << 0;
    // Both letters are surrogate pairs that differ in the second half, so the pair has to be
    // folded as a whole.
    QTest::newRow("outside the BMP, either case")
        << QStringList{u"x𐐀y"_qs, u"𐐀z"_qs} << u"𐐨Z"_qs << 1;
    // Its only folding is the full one, to i and a combining dot, which Qt's comparison does not
    // apply.
    QTest::newRow("dotted capital I has no simple folding") << QStringList{u"İzmir"_qs}
                                                             << "izmir" << -1;
}

void TestPresets::completionIndex()
{
    QFETCH(QStringList, entries);
    QFETCH(QString, prefix);
    QFETCH(int, first);

    QCOMPARE(firstByScan(entries, prefix), first);  // the row states Qt's rule
    QCOMPARE(core::CompletionIndex(entries).firstStartingWith(prefix), first);
}

// Many entries from few characters that fold into each other, surrogate halves among them, and
// every prefix of each entry in another case as well as random ones.
void TestPresets::completionIndexAgainstTheScan()
{
    // The last two pieces are the halves of 𐐀: they stand alone in some texts and join into the
    // letter where they happen to meet.
    const QStringList pieces = {"a", "A", u"ä"_qs, u"Ä"_qs, u"ß"_qs, u"ẞ"_qs, u"σ"_qs,
                                u"ς"_qs, u"Σ"_qs, "k", u"K"_qs, u"𐐀"_qs,
                                u"𐐨"_qs, QString(QChar(0xD801)), QString(QChar(0xDC00))};
    // A fixed seed gives the same texts on each run, so a failure can be repeated.
    QRandomGenerator random(4711);
    const auto randomText = [&](int maxLength) {
        QString text;
        // bounded() excludes its upper limit, hence the + 1: lengths go from 0 to maxLength
        // pieces, and empty texts occur.
        const int length = int(random.bounded(maxLength + 1));
        for (int i = 0; i < length; ++i)
            text += pieces.at(int(random.bounded(pieces.size())));
        return text;
    };
    QStringList entries;
    for (int i = 0; i < 400; ++i)
        entries.append(randomText(5));
    const core::CompletionIndex index(entries);
    QStringList prefixes;
    for (const QString &entry : std::as_const(entries)) {
        // n counts QChars, so a prefix may end in the middle of a surrogate pair.
        for (qsizetype n = 1; n <= entry.size(); ++n) {
            // toUpper() can lengthen the text: ß becomes SS, which no entry contains, so both
            // searches must then give -1.
            prefixes.append(entry.left(n).toUpper());
            prefixes.append(entry.left(n).toLower());
        }
    }
    for (int i = 0; i < 2000; ++i)
        prefixes.append(randomText(4));
    for (const QString &prefix : std::as_const(prefixes)) {
        // The scan would answer 0 for an empty prefix; that case is not compared.
        if (prefix.isEmpty())
            continue;
        QVERIFY2(index.firstStartingWith(prefix) == firstByScan(entries, prefix),
                 qPrintable(QStringLiteral("prefix \"%1\": index %2, scan %3")
                                .arg(prefix)
                                .arg(index.firstStartingWith(prefix))
                                .arg(firstByScan(entries, prefix))));
    }
}

// Starts with a QCoreApplication, so no display is needed. The moc include after it is required
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestPresets)
#include "tst_presets.moc"
