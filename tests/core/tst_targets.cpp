/*
 * Checks how target entries are read from text, edited in that text and kept in a file. The data
 * rows of parse, faults, save and remove give byte arrays; the later tests go through
 * loadTargets(), saveTarget() and removeTarget() and look at the files left behind. init() points
 * the two XDG variables into a fresh temporary folder before each test, which settles where the
 * user's and the system's file lie. describe() turns entries and problems into text so that lists
 * compare and print readably. Editing must keep comments, spacing and order, and a text with a
 * fault must stay as it is.
 */
#include "core/runexchange.h"
#include "core/presets.h"
#include "core/savefile.h"
#include "core/targets.h"
#include "tests/support/files.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstring>
#include <optional>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using core::Target;
using core::TargetField;
using core::TargetsProblem;

// Lets QVariant hold a Target, which the data columns saved and stored need.
Q_DECLARE_METATYPE(Target)

namespace {

// An entry as the rows write it: "[name] Key=text Key=text", the fields in the order they are
// set, then the keys beyond them in theirs.
QString describe(const Target &target)
{
    QString text = u'[' + target.name + u']';
    // A field set to the empty text shows as Key=, an unset one does not show, so the two stay
    // distinct in a comparison.
    for (const core::TargetSetting &setting : target.settings())
        text += u' ' + core::targetKey(setting.field) + u'=' + setting.text;
    for (const core::TargetKeyText &key : target.keys)
        text += u' ' + core::targetKey(key.key) + u'=' + key.text;
    return text;
}

QStringList describe(const QList<Target> &targets)
{
    QStringList list;
    for (const Target &target : targets)
        list << describe(target);
    return list;
}

QStringList describe(const QList<TargetsProblem> &problems)
{
    QStringList list;
    // Gives the line, a colon and the fault, as in 2: leerer Name []. loadTargets() puts the path
    // and a colon before the same form, which faults() relies on.
    for (const TargetsProblem &problem : problems)
        list << QStringLiteral("%1: %2").arg(problem.line).arg(problem.what);
    return list;
}

Target target(const QString &name, const QList<std::pair<TargetField, QString>> &texts)
{
    Target t{name, {}};
    for (const auto &[field, text] : texts)
        t.set(field, text);
    return t;
}

// Every field differs from the entry Wärmepumpe Keller in kExample, which has no Port and no
// Befehl. Saving over that entry therefore changes four lines and adds two.
Target allSix(const QString &name)
{
    return target(name, {{TargetField::Address, "127.0.0.1"},
                         {TargetField::Port, "8091"},
                         {TargetField::Command, "2"},
                         {TargetField::Group, "33"},
                         {TargetField::Module, "901"},
                         {TargetField::Value, "091"}});
}

const QString kUnknownKeyTail = QStringLiteral(" (bekannt: Ziel, Port, Befehl, Gruppe, Modul, Wert, "
                                                "Lesen, Erwartet, Faktor, Einheit, Klasse, "
                                                "Intervall, Stellen, Taste)");
const QString kNoForm = QStringLiteral("weder Kommentar noch [Name] noch Schlüssel=Text");

// UTF-8 bytes written as escapes, so this text does not depend on how the compiler reads the
// source. One blank line stands between the entries; removeFromTheFile() searches for it to work
// out its expected text.
const QByteArray kExample = "# Module im Keller\n"
                            "[W\xC3\xA4rmepumpe Keller]\n"
                            "Ziel=192.168.1.40\n"
                            "Gruppe=32\n"
                            "Modul=900\n"
                            "Wert=090\n"
                            "\n"
                            "[Drainage]\n"
                            "Ziel=192.168.1.41\n"
                            "Port=8091\n";

using testsupport::inode;
using testsupport::readAll;
using testsupport::writeAll;

} // namespace

class TestTargets : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void parse_data();
    void parse();
    void faults_data();
    void faults();
    void builtInListIsThePresets();
    void exampleFileIsSafeAndWhole();
    void applyToRequest();
    void rulesOfEntries();

    void save_data();
    void save();
    void remove_data();
    void remove();
    void refusal_data();
    void refusal();

    void locating();
    void loading();
    void firstSaveCreatesTheFileWithTheBuiltInList();
    void saveKeepsTheFileInUseAndItsComments();
    void removeFromTheFile();
    void faultyFileIsNotTouched();
    void failedWriteLeavesTheFile_data();
    void failedWriteLeavesTheFile();
    void writeGoesThroughALinkAndKeepsTheMode();

private:
    // Optional so that each test can build a new folder and cleanup() can delete it at a fixed
    // point.
    std::optional<QTemporaryDir> m_dir;
    QString m_home;    // XDG_CONFIG_HOME
    QString m_system;  // the one folder of XDG_CONFIG_DIRS
    QByteArray m_savedHome, m_savedDirs;
};

void TestTargets::init()
{
    m_dir.emplace();
    QVERIFY2(m_dir->isValid(), qPrintable(m_dir->errorString()));
    // Only paths so far: neither folder is created, and
    // firstSaveCreatesTheFileWithTheBuiltInList() relies on that.
    m_home = m_dir->filePath("home");
    m_system = m_dir->filePath("etc-xdg");
    m_savedHome = qgetenv("XDG_CONFIG_HOME");
    m_savedDirs = qgetenv("XDG_CONFIG_DIRS");
    // Must be set before the first call into core that looks for a file. Otherwise the tests would
    // read and write the targets file of the person running them.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home));
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(m_system));
}

void TestTargets::cleanup()
{
    // A variable that was unset comes back as empty; the XDG base directory rules treat both
    // alike.
    qputenv("XDG_CONFIG_HOME", m_savedHome);
    qputenv("XDG_CONFIG_DIRS", m_savedDirs);
    m_dir.reset();
}

// ---- reading ----

void TestTargets::parse_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("entries");

    QTest::newRow("example: file order (not sorted), umlauts, comments, blank lines")
        << kExample
        << QStringList{u"[Wärmepumpe Keller] Ziel=192.168.1.40 Gruppe=32 Modul=900 Wert=090"_qs,
                       "[Drainage] Ziel=192.168.1.41 Port=8091"};
    QByteArray crlf = kExample;
    // Turns each line end into CR LF; a CR left over would show up at the end of a name or text.
    crlf.replace("\n", "\r\n");
    QTest::newRow("CR LF line ends") << crlf << QStringList{
        u"[Wärmepumpe Keller] Ziel=192.168.1.40 Gruppe=32 Modul=900 Wert=090"_qs,
        "[Drainage] Ziel=192.168.1.41 Port=8091"};
    QTest::newRow("no line end at the end")
        << QByteArray("[B]\nWert=090") << QStringList{"[B] Wert=090"};
    // describe() prints fields in field order, so the mixed order in the file must not show in the
    // entry.
    QTest::newRow("keys in any case and order, set in field order")
        << QByteArray("[B]\nwert=1\nGRUPPE=2\nbEfEhL=3\nport=4\nZIEL=5\nModul=6\n")
        << QStringList{"[B] Ziel=5 Port=4 Befehl=3 Gruppe=2 Modul=6 Wert=1"};
    QTest::newRow("blanks around = and at the line's ends are not part of key or text")
        << QByteArray("  [A]\t\n  Ziel \t=  10.0.0.1  \nGruppe=\t3 2\t\n")
        << QStringList{"[A] Ziel=10.0.0.1 Gruppe=3 2"};
    QTest::newRow("a # or = after the first = is text")
        << QByteArray("[A]\nWert=0#9=0\n") << QStringList{"[A] Wert=0#9=0"};
    QTest::newRow("a key with no text sets the empty text")
        << QByteArray("[A]\nModul=\nWert = \n") << QStringList{"[A] Modul= Wert="};
    // The two names differ only in their outer blanks and count as two entries, not as a repeated
    // name.
    QTest::newRow("everything between the brackets is the name, blanks too")
        << QByteArray("[ Modul.Klima 02 ]\n[Modul.Klima 02]\n")
        << QStringList{"[ Modul.Klima 02 ]", "[Modul.Klima 02]"};
    QTest::newRow("names compared exactly: case makes another name")
        << QByteArray("[drainage]\n[Drainage]\n") << QStringList{"[drainage]", "[Drainage]"};
    QTest::newRow("# and ; comments, also indented; a comment between keys")
        << QByteArray("; eins\n#zwei\n[A]\n  # drei\nZiel=1\n\t; vier\nPort=2\n")
        << QStringList{"[A] Ziel=1 Port=2"};
    QTest::newRow("an entry without keys is a label")
        << QByteArray("[PC-01]\n\n[X]\nZiel=1\n") << QStringList{"[PC-01]", "[X] Ziel=1"};
    QTest::newRow("byte order mark at the start skipped")
        << QByteArray("\xEF\xBB\xBF[A]\nZiel=1\n") << QStringList{"[A] Ziel=1"};
    // Only the first U+FEFF of the file is a byte order mark. The later ones are kept, so the last
    // [A] is not a repeat of the first name.
    QTest::newRow("a U+FEFF that begins a name or a text is the name's and the text's")
        << QByteArray("\xEF\xBB\xBF[\xEF\xBB\xBF" "A]\nZiel=\xEF\xBB\xBF" "1\n[A]\n")
        << QStringList{u"[\uFEFFA] Ziel=\uFEFF" "1"_qs, "[A]"};
    QTest::newRow("empty file: no entries") << QByteArray() << QStringList{};
    QTest::newRow("comments only: no entries") << QByteArray("# nichts\n\n") << QStringList{};
    QTest::newRow("texts alike but for a zero byte or their length")
        << QByteArray("[A]\nZiel=ab\nPort=ab") + '\0'
               + QByteArray("\nBefehl=a\nGruppe=ab\nModul=192.168.1.40\nWert=192.168.1.4\n")
        << QStringList{QStringLiteral("[A] Ziel=ab Port=ab") + QChar(0)
                       + " Befehl=a Gruppe=ab Modul=192.168.1.40 Wert=192.168.1.4"};
    // More names than a small table holds, and more distinct texts than are shared, every one
    // coming back later.
    QByteArray large;
    QStringList largeEntries;
    for (int i = 0; i < 3000; ++i) {
        const QString name = QStringLiteral("Wärmepumpe %1").arg(i);
        // The address repeats after 1,500 entries: i = 249 and i = 1749 both give 10.0.0.249. The
        // port starts again at 8000 when i reaches 2,000.
        const QString address = QStringLiteral("10.0.%1.%2").arg(i % 1500 / 250).arg(i % 250);
        const QString port = QString::number(8000 + i % 2000);
        large += QStringLiteral("[%1]\nZiel=%2\nPort=%3\nGruppe=32\n").arg(name, address, port).toUtf8();
        largeEntries << QStringLiteral("[%1] Ziel=%2 Port=%3 Gruppe=32").arg(name, address, port);
    }
    QTest::newRow("3,000 entries, 3,500 texts that stand twice or more") << large << largeEntries;

    // The literal is split before the C of °C because C is a hex digit and would be read as part
    // of the escape. The keys print in their fixed order, Lesen first and Intervall last here, and
    // 0,1 stays as typed.
    QTest::newRow("the keys beyond the fields, in any case, after the fields in their order")
        << QByteArray("[Keller]\nEINHEIT = \xC2\xB0" "C\nlesen=^OK (-?[0-9]+)$\nZiel=127.0.0.1\n"
                      "Intervall=30\nKlasse=temperature\nFaktor=0,1\nErwartet=^OK\n")
        << QStringList{u"[Keller] Ziel=127.0.0.1 Lesen=^OK (-?[0-9]+)$ Erwartet=^OK Faktor=0,1 "
                       u"Einheit=°C Klasse=temperature Intervall=30"_qs};
    // Taste=JA is accepted in any case and kept as typed. Taste=nein may stand beside Lesen, where
    // ja may not.
    QTest::newRow("a number, a button, a sensor; any class, any unit, Taste=nein")
        << QByteArray("[Soll]\nWert=045\nLesen=([0-9]+)\nStellen=0..120\n"
                      "[Pumpe an]\nBefehl=2\nTaste=JA\nErwartet=^OK$\n"
                      "[Druck]\nLesen=(.+)\nKlasse=W\xC3\xA4rmepumpe\nEinheit=\nTaste=nein\n")
        << QStringList{"[Soll] Wert=045 Lesen=([0-9]+) Stellen=0..120",
                       "[Pumpe an] Befehl=2 Erwartet=^OK$ Taste=JA",
                       u"[Druck] Lesen=(.+) Einheit= Klasse=Wärmepumpe Taste=nein"_qs};
    // MAX 999 has three digits, as many as the default 090 has characters; one digit more is a
    // fault.
    QTest::newRow("Stellen as wide as the default Wert 090 without a Wert key")
        << QByteArray("[S]\nLesen=(x)\nStellen=5..999\n") << QStringList{"[S] Lesen=(x) Stellen=5..999"};
}

void TestTargets::parse()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, entries);
    const core::ParsedTargets parsed = core::parseTargets(text);
    // Checked first, so that a row with an unexpected fault prints that fault and not just a
    // shorter list.
    QVERIFY2(parsed.problems.isEmpty(), qPrintable(describe(parsed.problems).join(u'\n')));
    QCOMPARE(describe(parsed.targets), entries);
}

void TestTargets::faults_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("problems");

    QTest::newRow("unknown key, with its line")
        << QByteArray("# x\n[A]\nAdresse=1\n")
        << QStringList{u"3: unbekannter Schlüssel \"Adresse\""_qs + kUnknownKeyTail};
    QTest::newRow("line of no known form") << QByteArray("[A]\nZiel=1\nPort 8090\n")
                                           << QStringList{"3: " + kNoForm};
    QTest::newRow("line that begins with =") << QByteArray("[A]\n=1\n")
                                             << QStringList{"2: " + kNoForm};
    QTest::newRow("key before the first entry")
        << QByteArray("\nziel=1\n[A]\n")
        << QStringList{u"2: Schlüssel \"ziel\" vor dem ersten [Namen]"_qs};
    QTest::newRow("empty name") << QByteArray("[A]\n[]\n") << QStringList{"2: leerer Name []"};
    QTest::newRow("name without ]") << QByteArray("[Drainage\n")
                                    << QStringList{"1: erwartet [Name], ohne weitere [ oder ]"};
    QTest::newRow("name holding ]") << QByteArray("[a]b]\n")
                                    << QStringList{"1: erwartet [Name], ohne weitere [ oder ]"};
    QTest::newRow("text after the name") << QByteArray("[A] # Keller\n")
                                         << QStringList{"1: erwartet [Name], ohne weitere [ oder ]"};
    QTest::newRow("repeated name, with the first's line, CR LF")
        << QByteArray("[A]\r\nZiel=1\r\n\r\n[A]\r\n")
        << QStringList{"4: Name \"A\" steht schon in Zeile 1"};
    QByteArray manyNames;
    for (int i = 0; i < 5000; ++i)
        manyNames += "[Modul " + QByteArray::number(i) + "]\n";
    QTest::newRow("repeated name among 5,000")
        << manyNames + "[Modul 4321]\n" << QStringList{"5001: Name \"Modul 4321\" steht schon in Zeile 4322"};
    // Qt's own wording for an unclosed group, fetched at run time so that the rows hold whatever
    // text the installed Qt gives.
    const QString noRegex = QRegularExpression("(").errorString();
    // The place counts from 1 and lies past the end of the pattern: ^OK ( has five characters, so
    // 6, and in the next row a lone ( gives 2.
    QTest::newRow("Lesen that does not compile, with the place")
        << QByteArray("[A]\nLesen=^OK (\n")
        << QStringList{QStringLiteral("2: Lesen: kein gültiger regulärer Ausdruck (%1, bei Zeichen 6)")
                           .arg(noRegex)};
    QTest::newRow("Erwartet that does not compile")
        << QByteArray("[A]\nErwartet=(\n")
        << QStringList{QStringLiteral("2: Erwartet: kein gültiger regulärer Ausdruck (%1, bei Zeichen 2)")
                           .arg(noRegex)};
    // Only Lesen needs a group, since the group yields the value. Erwartet has none here and
    // causes no fault.
    QTest::newRow("Lesen without a group")
        << QByteArray("[A]\nLesen=^OK [0-9]+$\nErwartet=^OK [0-9]+$\n")
        << QStringList{u"2: Lesen: der Ausdruck braucht eine Gruppe ( ) für den Wert"_qs};
    // Exponents, the empty text, units and numbers not above 0 are refused. The faults span three
    // entries, so one bad entry does not stop the reading of the next.
    QTest::newRow("numbers that are none: Faktor, Intervall")
        << QByteArray("[A]\nFaktor=1e3\nIntervall=0\n[B]\nFaktor=\nIntervall=1m\n[C]\nIntervall=-5\n")
        << QStringList{"2: Faktor: \"1e3\" ist keine Dezimalzahl (wie 0.1 oder -2,5)",
                       u"3: Intervall: \"0\" sind keine Sekunden über 0 (wie 60 oder 0.5)"_qs,
                       "5: Faktor: \"\" ist keine Dezimalzahl (wie 0.1 oder -2,5)",
                       u"6: Intervall: \"1m\" sind keine Sekunden über 0 (wie 60 oder 0.5)"_qs,
                       u"8: Intervall: \"-5\" sind keine Sekunden über 0 (wie 60 oder 0.5)"_qs};
    QTest::newRow("Stellen: not MIN..MAX of whole numbers, MIN above MAX")
        << QByteArray("[A]\nLesen=(x)\nStellen=10\n[B]\nLesen=(x)\nStellen=-1..5\n"
                      "[C]\nLesen=(x)\nStellen=0..1,5\n[D]\nLesen=(x)\nStellen=10..5\n")
        << QStringList{"3: Stellen: \"10\" ist nicht MIN..MAX aus ganzen Zahlen ab 0 (wie 0..120)",
                       "6: Stellen: \"-1..5\" ist nicht MIN..MAX aus ganzen Zahlen ab 0 (wie 0..120)",
                       "9: Stellen: \"0..1,5\" ist nicht MIN..MAX aus ganzen Zahlen ab 0 (wie 0..120)",
                       u"12: Stellen: MIN 10 ist größer als MAX 5"_qs};
    QTest::newRow("Stellen needs Lesen, wherever in the entry")
        << QByteArray("[A]\nStellen=0..9\nWert=5\n[B]\nLesen=(x)\n")
        << QStringList{"2: Stellen ohne Lesen: was gesetzt wird, wird danach gelesen"};
    // [A] has its Wert after Stellen: 120 needs three digits and 09 has two. [B] has no Wert, so
    // 090 sets the width of three, and 1000 needs four.
    QTest::newRow("Stellen's MAX no wider than Wert, given after it or the default 090")
        << QByteArray("[A]\nLesen=(x)\nStellen=0..120\nWert=09\n[B]\nLesen=(x)\nStellen=0..1000\n")
        << QStringList{"3: Stellen: MAX 120 hat mehr Stellen als Wert \"09\"",
                       "7: Stellen: MAX 1000 hat mehr Stellen als Wert \"090\""};
    const QString buttonAndValue =
        QStringLiteral("Taste=ja geht nicht mit Lesen oder Stellen: ein Eintrag ist eine Taste oder ein Wert");
    // The fault is put at the Taste line, which stands before Lesen in [B] and after it in [C].
    // [C] has both Lesen and Stellen but gets one fault.
    QTest::newRow("Taste: ja or nein; ja not beside Lesen or Stellen")
        << QByteArray("[A]\nTaste=yes\n[B]\nTaste=ja\nLesen=(x)\n[C]\nLesen=(x)\nStellen=0..9\nTaste=Ja\n")
        << QStringList{"2: Taste: \"yes\" ist weder ja noch nein", "4: " + buttonAndValue,
                       "9: " + buttonAndValue};
    QTest::newRow("a fault found at an entry's end stands in line order")
        << QByteArray("[A]\nStellen=0..9\n?\n[B]\n?\n")
        << QStringList{"2: Stellen ohne Lesen: was gesetzt wird, wird danach gelesen", "3: " + kNoForm,
                       "5: " + kNoForm};
    QByteArray lateFaults = "[A]\nStellen=0..9\n";
    QStringList lateFirst20{"2: Stellen ohne Lesen: was gesetzt wird, wird danach gelesen"};
    for (int line = 3; line <= 30; ++line) {
        lateFaults += "?\n";
        if (line <= 21)
            lateFirst20 << QStringLiteral("%1: %2").arg(line).arg(kNoForm);
    }
    QTest::newRow("after 20 faults one line for the rest, counted in line order")
        << lateFaults << lateFirst20 + QStringList{u"22: weitere Fehler ab hier nicht aufgeführt"_qs};
    QTest::newRow("a key beyond the fields that stands twice")
        << QByteArray("[A]\nLesen=(1)\nlesen=(2)\n")
        << QStringList{u"3: Schlüssel \"lesen\" steht schon in Zeile 2"_qs};
    // A new [name] starts a new set of keys, so the Ziel of [B] is no repeat.
    QTest::newRow("repeated key in one entry, any case")
        << QByteArray("[A]\nZiel=1\nGruppe=2\nZIEL=3\n[B]\nZiel=4\n")
        << QStringList{u"4: Schlüssel \"ZIEL\" steht schon in Zeile 2"_qs};
    // UTF-8 is checked line by line, comments included, and the broken line gives no second fault
    // for its form.
    QTest::newRow("Latin-1 text is no UTF-8, in a comment too")
        << QByteArray("[W\xE4rmepumpe]\n# K\xFChler\n")
        << QStringList{"1: kein UTF-8-Text", "2: kein UTF-8-Text"};
    QTest::newRow("each fault with its own line, keys after a faulty name give none")
        << QByteArray("[]\nZiel=1\nfoo\n[A]\nx=1\n")
        << QStringList{"1: leerer Name []", "3: " + kNoForm,
                       u"5: unbekannter Schlüssel \"x\""_qs + kUnknownKeyTail};
    // 30 faulty lines: the first 20 are listed, and the closing line carries number 21, the first
    // fault left out.
    QByteArray many;
    QStringList first20;
    for (int i = 1; i <= 30; ++i) {
        many += "?\n";
        if (i <= 20)
            first20 << QStringLiteral("%1: %2").arg(i).arg(kNoForm);
    }
    QTest::newRow("after 20 faults one line for the rest")
        << many << first20 + QStringList{u"21: weitere Fehler ab hier nicht aufgeführt"_qs};
}

void TestTargets::faults()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, problems);
    QCOMPARE(describe(core::parseTargets(text).problems), problems);

    // A faulty file is not half used, and no edit touches it.
    const QString path = m_home + "/udpconsole/targets.conf";
    QVERIFY(writeAll(path, text));
    const core::Targets loaded = core::loadTargets();
    QCOMPARE(loaded.path, path);
    // The path still names the faulty file although the entries are the built-in ones, so a path
    // that is not empty does not mean that the file is used.
    QVERIFY(!loaded.fromFile);
    QCOMPARE(describe(loaded.entries), describe(core::builtInTargets()));
    QCOMPARE(loaded.problems.size(), problems.size());
    QCOMPARE(loaded.problems.first(), path + u':' + problems.first());
    // Byte for byte the same, also for rows that are not UTF-8 or where the entry A exists.
    QCOMPARE(core::withTargetSaved(text, allSix("A")), text);
    QCOMPARE(core::withTargetRemoved(text, "A"), text);
}

void TestTargets::builtInListIsThePresets()
{
    const QList<Target> builtIn = core::builtInTargets();
    QStringList names;
    for (const Target &t : builtIn)
        names << t.name;
    QCOMPARE(names, core::targetEntries());

    // ChangeZiel over the built-in list sets what the preset rule sets, in the same order.
    const QStringList texts = core::targetEntries()
                              + QStringList{"modul.klima 02", "Modul.Klima 02 ", "", "x"};
    // The four added texts vary case and trailing blank, or are empty or unknown. Whether one
    // counts as an entry is settled by the exact comparison of contains() below.
    for (const QString &text : texts) {
        QStringList byPreset, byTarget;
        const bool preset = core::applyPreset(text, [&](core::PresetField f, const QString &t) {
            // Indexed by the value of PresetField, so the names have to stand in the order of that
            // enum. The texts go into the list in call order, which makes the later comparison
            // check the order too.
            static const char *const names[] = {"Ziel", "Gruppe", "Modul", "Wert"};
            byPreset << names[static_cast<int>(f)] + (u'=' + t);
        });
        const bool entry = core::applyTarget(builtIn, text, [&](TargetField f, const QString &t) {
            byTarget << core::targetKey(f) + u'=' + t;
        });
        QVERIFY2(byTarget == byPreset, qPrintable(text + ": " + byTarget.join(' ')));
        QCOMPARE(entry, core::targetEntries().contains(text));
        // A name may be an entry without a preset, but each preset has to be an entry.
        QVERIFY(!preset || entry);
    }

    // The first file holds the same list.
    const core::ParsedTargets parsed = core::parseTargets(core::builtInTargetsText());
    QVERIFY(parsed.problems.isEmpty());
    // Reading the text that a first save starts from has to give the same list, or saving once
    // would change the entries on offer.
    QCOMPARE(parsed.targets, builtIn);
}

void TestTargets::exampleFileIsSafeAndWhole()
{
    // The installed example: no fault, and a copy of it sends its first datagram to loopback.
    const core::Targets example = core::loadTargets(EXAMPLE_TARGETS);
    QVERIFY2(example.problems.isEmpty(), qPrintable(example.problems.join(u'\n')));
    QVERIFY(example.entries.size() >= 2);
    // value_or() makes a missing Ziel fail the check in the same way as a wrong one.
    QVERIFY2(example.entries.first().text(TargetField::Address).value_or("").startsWith("127."),
             qPrintable(describe(example.entries.first())));
    // Its entry that reads a value goes to loopback too, and reads the answer of udpmodule's
    // example, "OK 21.5", as its comment says.
    int reading = 0;
    for (const Target &entry : example.entries) {
        const core::TargetRules rules = core::rulesOf(entry);
        if (!rules.answer.read)
            continue;
        ++reading;
        QVERIFY2(entry.text(TargetField::Address).value_or("").startsWith("127."), qPrintable(describe(entry)));
        const core::Judgement j = core::judge(rules.answer, "OK 21.5");
        QVERIFY2(j.value && j.value->text == u"21.5" && j.unit == u"°C"_qs, qPrintable(describe(entry)));
    }
    // Without the count the loop would pass if no entry had Lesen.
    QCOMPARE(reading, 1);
}

void TestTargets::applyToRequest()
{
    core::ExchangeRequest request = core::defaultRequest();
    // Only Port and Befehl are set in the entry; host and group have to keep the defaults.
    core::applyTarget(target("B", {{TargetField::Port, "8091"}, {TargetField::Command, "2"}}),
                         request);
    QCOMPARE(request.host, core::defaultTargetHost());
    QCOMPARE(request.port, "8091");
    QCOMPARE(request.fields.command, "2");
    QCOMPARE(request.fields.group, "32");

    // The keys beyond the fields set nothing.
    Target reading = target("R", {{TargetField::Module, "901"}});
    // Both keys are set on the target, but the callback must see the module alone.
    reading.set(core::TargetKey::Read, "^OK (.*)$");
    reading.set(core::TargetKey::Button, "nein");
    QStringList set;
    core::applyTarget(reading, [&](TargetField f, const QString &t) { set << core::targetKey(f) + u'=' + t; });
    QCOMPARE(set, QStringList{"Modul=901"});

    // The order is host, port, then command, group, module and value, so each number shows in
    // which key its text lands.
    const core::ExchangeRequest typed{"127.0.0.1", "9", {"1", "2", "3", "4"}};
    const Target stored = core::targetFromRequest("T", typed);
    QCOMPARE(describe(stored), "[T] Ziel=127.0.0.1 Port=9 Befehl=1 Gruppe=2 Modul=3 Wert=4");
    core::ExchangeRequest again = core::defaultRequest();
    core::applyTarget(stored, again);
    QCOMPARE(again.host, typed.host);
    QCOMPARE(again.port, typed.port);
    QCOMPARE(again.fields.command, typed.fields.command);
    QCOMPARE(again.fields.value, typed.fields.value);
}

void TestTargets::rulesOfEntries()
{
    const QByteArray text = "[Soll]\nZiel=127.0.0.1\nWert=045\nLesen=^OK (?<value>[0-9]+)$\n"
                            "Erwartet=^OK\nFaktor=0,5\nEinheit=\xC2\xB0" "C\nKlasse=temperature\n"
                            "Intervall=2.5\nStellen=10..120\n\n[Pumpe]\nTaste=ja\n[Leer]\n";
    const core::ParsedTargets parsed = core::parseTargets(text);
    QVERIFY2(parsed.problems.isEmpty(), qPrintable(describe(parsed.problems).join(u'\n')));
    // The line of each [name], counted from 1: [Soll] with its nine keys and a blank line fills 1
    // to 11.
    QCOMPARE(parsed.lines, (QList<int>{1, 12, 14}));

    const core::TargetRules number = core::rulesOf(parsed.targets[0]);
    QVERIFY(number.answer.read && number.answer.expect);
    QCOMPARE(number.answer.read->text, "^OK (?<value>[0-9]+)$");
    // The file has 0,5: the comma is read as a decimal point.
    QCOMPARE(number.answer.factor->text(), "0.5");
    QCOMPARE(number.answer.unit, u"°C"_qs);
    QCOMPARE(number.deviceClass, "temperature");
    QCOMPARE(number.intervalNs, 2500000000);
    QVERIFY(number.range);
    QCOMPARE(number.range->min, 10);
    QCOMPARE(number.range->max, 120);
    QCOMPARE(number.range->width, 3);
    QVERIFY(!number.button);
    // The group gives 43, and 43 x 0.5 = 21.5. The pattern ends in $, so the CR LF of the answer
    // must not get in the way of the match.
    const core::Judgement read = core::judge(number.answer, "OK 43\r\n");
    QVERIFY(read.expected && read.value);
    QCOMPARE(read.value->text, "21.5");

    const core::TargetRules button = core::rulesOf(parsed.targets[1]);
    QVERIFY(button.button && !button.range && !button.answer.judges());
    for (const core::TargetRules &defaults : {button, core::rulesOf(parsed.targets[2])}) {
        QCOMPARE(defaults.intervalNs, core::TargetRules::kDefaultIntervalNs);
        QVERIFY(defaults.deviceClass.isEmpty() && defaults.answer.unit.isEmpty());
    }
    QVERIFY(!core::rulesOf(parsed.targets[2]).button);

    // The lines of a file in use, none for the built-in list.
    const QString path = m_home + "/udpconsole/targets.conf";
    QVERIFY(writeAll(path, text));
    QCOMPARE(core::loadTargets().lines, parsed.lines);
    QVERIFY(QFile::remove(path));
    QVERIFY(core::loadTargets().lines.isEmpty());
}

// ---- editing ----

void TestTargets::save_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<Target>("saved");
    QTest::addColumn<QByteArray>("after");

    // Only the text after = changes; the lower case key and the blanks around = stay. Gruppe has
    // the same text, so its line is left alone.
    QTest::newRow("replace in place: comments, order, spacing, key spelling stay")
        << QByteArray("# oben\n[A]\nziel = 1.1.1.1\n# Mitte\nGruppe=32\n\n# B\n[B]\nZiel=2\n")
        << target("A", {{TargetField::Address, "3.3.3.3"}, {TargetField::Group, "32"}})
        << QByteArray("# oben\n[A]\nziel = 3.3.3.3\n# Mitte\nGruppe=32\n\n# B\n[B]\nZiel=2\n");
    QTest::newRow("a line whose text stays is not touched, trailing blanks and all")
        << QByteArray("[A]\nZiel =  1  \t\nWert=2\n")
        << target("A", {{TargetField::Address, "1"}, {TargetField::Value, "3"}})
        << QByteArray("[A]\nZiel =  1  \t\nWert=3\n");
    // Ziel, Port and Befehl go before Gruppe, below the comment that stood above it; Wert follows
    // Modul, before the blank line that ends the entry.
    QTest::newRow("all six: new keys go where field order puts them")
        << QByteArray("[A]\n# g\nGruppe=1\nModul=2\n\n[B]\n") << allSix("A")
        << QByteArray("[A]\n# g\nZiel=127.0.0.1\nPort=8091\nBefehl=2\nGruppe=33\nModul=901\n"
                      "Wert=091\n\n[B]\n");
    // Port goes behind Ziel, the field before it in field order; Befehl, Gruppe and Modul then
    // follow one another. Wert stays first.
    QTest::newRow("keys in a person's order keep it; the new ones follow their neighbours")
        << QByteArray("[A]\nWert=0\nZiel=1\n") << allSix("A")
        << QByteArray("[A]\nWert=091\nZiel=127.0.0.1\nPort=8091\nBefehl=2\nGruppe=33\n"
                      "Modul=901\n");
    QTest::newRow("an entry without keys gets them after its name")
        << QByteArray("[A]\n# Etikett\n[B]\n") << target("A", {{TargetField::Value, "1"}})
        << QByteArray("[A]\nWert=1\n# Etikett\n[B]\n");
    // An unset field removes its line. A field set to the empty text keeps the line as Ziel=, as a
    // later row shows.
    QTest::newRow("a key the entry leaves out goes")
        << QByteArray("[A]\nZiel=1\nPort=2\nWert=3\n") << target("A", {{TargetField::Value, "3"}})
        << QByteArray("[A]\nWert=3\n");
    QTest::newRow("the last line without line end gets one before new lines")
        << QByteArray("[A]\nZiel=1") << target("A", {{TargetField::Address, "1"}, {TargetField::Port, "2"}})
        << QByteArray("[A]\nZiel=1\nPort=2\n");
    // The literal is split before ftung because f is a hex digit and would be taken into the
    // escape.
    QTest::newRow("new entry appended after a blank line")
        << kExample << target(u"Lüftung"_qs, {{TargetField::Address, "127.0.0.1"}})
        << kExample + "\n[L\xC3\xBC" "ftung]\nZiel=127.0.0.1\n";
    QTest::newRow("new entry: no second blank line")
        << QByteArray("[A]\n\n") << target("B", {}) << QByteArray("[A]\n\n[B]\n");
    QTest::newRow("new entry into an empty file") << QByteArray() << target("B", {{TargetField::Port, "1"}})
                                                  << QByteArray("[B]\nPort=1\n");
    QTest::newRow("new entry after a last line without line end")
        << QByteArray("[A]\nZiel=1") << target("B", {}) << QByteArray("[A]\nZiel=1\n\n[B]\n");
    QTest::newRow("CR LF file: new lines with CR LF, old ones as they were")
        << QByteArray("[A]\r\nZiel=1\r\n") << target("A", {{TargetField::Address, "2"}, {TargetField::Port, "3"}})
        << QByteArray("[A]\r\nZiel=2\r\nPort=3\r\n");
    QTest::newRow("CR LF file: appended entry with CR LF")
        << QByteArray("[A]\r\n") << target("B", {{TargetField::Port, "3"}})
        << QByteArray("[A]\r\n\r\n[B]\r\nPort=3\r\n");
    QTest::newRow("byte order mark kept")
        << QByteArray("\xEF\xBB\xBF[A]\n") << target("A", {{TargetField::Port, "3"}})
        << QByteArray("\xEF\xBB\xBF[A]\nPort=3\n");
    QTest::newRow("a name beginning with U+FEFF: its own entry, replaced where it stands")
        << QByteArray("[\xEF\xBB\xBF" "A]\nZiel=1\n\n[A]\n")
        << target(u"\uFEFFA"_qs, {{TargetField::Address, u"\uFEFF" "2"_qs}})
        << QByteArray("[\xEF\xBB\xBF" "A]\nZiel=\xEF\xBB\xBF" "2\n\n[A]\n");
    QTest::newRow("empty text written as key=")
        << QByteArray("[A]\nZiel=1\n") << target("A", {{TargetField::Address, ""}})
        << QByteArray("[A]\nZiel=\n");
    // Port goes right behind Ziel, ahead of Lesen, and the comment and Einheit keep their places.
    QTest::newRow("the keys beyond the fields stay where they stand")
        << QByteArray("[A]\nZiel=1\nLesen = ^OK ([0-9]+)$\n# Keller\nEinheit=\xC2\xB0" "C\nWert=1\n\n[B]\n")
        << target("A", {{TargetField::Address, "2"}, {TargetField::Port, "3"}, {TargetField::Value, "1"}})
        << QByteArray("[A]\nZiel=2\nPort=3\nLesen = ^OK ([0-9]+)$\n# Keller\nEinheit=\xC2\xB0" "C\n"
                      "Wert=1\n\n[B]\n");
    QTest::newRow("an entry with keys beyond the fields only gets its fields after its name")
        << QByteArray("[A]\nTaste=ja\n") << target("A", {{TargetField::Command, "2"}})
        << QByteArray("[A]\nBefehl=2\nTaste=ja\n");
    // Carries Lesen on purpose, to show that withTargetSaved() does not write keys beyond the
    // fields.
    Target withKeys = target("N", {{TargetField::Address, "127.0.0.1"}});
    withKeys.set(core::TargetKey::Read, "(x)");
    QTest::newRow("a new entry: its fields only")
        << QByteArray("[A]\n") << withKeys << QByteArray("[A]\n\n[N]\nZiel=127.0.0.1\n");
    QTest::newRow("a faulty file comes back unchanged")
        << QByteArray("[A]\nfoo\n") << target("A", {{TargetField::Address, "1"}})
        << QByteArray("[A]\nfoo\n");
    QTest::newRow("a refused name leaves the text unchanged")
        << QByteArray("[A]\n") << target("A]", {}) << QByteArray("[A]\n");
}

void TestTargets::save()
{
    QFETCH(QByteArray, before);
    QFETCH(Target, saved);
    QFETCH(QByteArray, after);
    const QByteArray result = core::withTargetSaved(before, saved);
    QCOMPARE(result, after);
    // A faulty text has no entry list to compare, so unchanged is all there is to check.
    if (result == before && !core::parseTargets(before).problems.isEmpty())
        return;

    // What was saved reads back as saved, the other entries as they were.
    const core::ParsedTargets was = core::parseTargets(before);
    const core::ParsedTargets now = core::parseTargets(result);
    QVERIFY2(now.problems.isEmpty(), qPrintable(describe(now.problems).join(u'\n')));
    // The refused entry was not added, so it must not be expected below.
    if (!core::targetRefusal(saved).isEmpty())
        return;
    // The fields only: the keys beyond them are the file's.
    QList<Target> expected = was.targets;
    bool replaced = false;
    // Builds the expected list from the old one: a known name gets the new field texts and keeps
    // its own keys and its place.
    for (Target &t : expected) {
        if (t.name == saved.name) {
            t.texts = saved.texts;
            replaced = true;
        }
    }
    // A new entry goes to the end, without keys beyond the fields even if saved has some.
    if (!replaced)
        expected.append(Target{saved.name, saved.texts});
    QCOMPARE(describe(now.targets), describe(expected));
}

void TestTargets::remove_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("after");

    // Comments stand before, inside and after the entries, so the rows show which of them belong
    // to an entry: those between its [name] line and its last key.
    const QByteArray three = "# Keller\n[A]\nZiel=1\n\n# zu B\n[B]\n# innen\nZiel=2\n# nach B\n\n[C]\nZiel=3\n";
    QTest::newRow("middle: its lines go, the comments right above and after it stay")
        << three << "B"
        << QByteArray("# Keller\n[A]\nZiel=1\n\n# zu B\n# nach B\n\n[C]\nZiel=3\n");
    // One of the two blank lines goes too, so that a single one is left between [A] and [C].
    QTest::newRow("middle, blank line right above: it goes with the entry")
        << QByteArray("[A]\nZiel=1\n\n[B]\nZiel=2\n\n[C]\n") << "B"
        << QByteArray("[A]\nZiel=1\n\n[C]\n");
    QTest::newRow("first, no blank above: the blank below goes, the comment above stays")
        << three << "A"
        << QByteArray("# Keller\n# zu B\n[B]\n# innen\nZiel=2\n# nach B\n\n[C]\nZiel=3\n");
    QTest::newRow("last: with the blank above")
        << three << "C" << QByteArray("# Keller\n[A]\nZiel=1\n\n# zu B\n[B]\n# innen\nZiel=2\n# nach B\n");
    // The entry reaches to its last key of either kind, here Einheit, so the comment before that
    // goes as well.
    QTest::newRow("the last key beyond the fields is the entry's too")
        << QByteArray("[A]\nZiel=1\nLesen=([0-9]+)\n# Fühler\nEinheit=K\n\n[B]\nZiel=2\n") << "A"
        << QByteArray("[B]\nZiel=2\n");
    QTest::newRow("an entry without keys: its [name] line")
        << QByteArray("[A]\n[B]\n[C]\n") << "B" << QByteArray("[A]\n[C]\n");
    QTest::newRow("CR LF and no line end at the end")
        << QByteArray("[A]\r\nZiel=1\r\n\r\n[B]\r\nZiel=2") << "B" << QByteArray("[A]\r\nZiel=1\r\n");
    QTest::newRow("the only entry, byte order mark kept")
        << QByteArray("\xEF\xBB\xBF[A]\nZiel=1\n") << "A" << QByteArray("\xEF\xBB\xBF");
    QTest::newRow("no such name: unchanged") << three << "b" << three;
    QTest::newRow("faulty file: unchanged") << QByteArray("[A]\n[A]\n") << "A" << QByteArray("[A]\n[A]\n");
}

void TestTargets::remove()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, name);
    QFETCH(QByteArray, after);
    const QByteArray result = core::withTargetRemoved(before, name);
    QCOMPARE(result, after);
    const core::ParsedTargets was = core::parseTargets(before);
    if (!was.problems.isEmpty())
        return;
    QList<Target> expected = was.targets;
    // Removes nothing if no entry has the name, so the row with the unknown name expects the old
    // list.
    expected.removeIf([&](const Target &t) { return t.name == name; });
    QCOMPARE(core::parseTargets(result).targets, expected);
}

void TestTargets::refusal_data()
{
    QTest::addColumn<Target>("stored");
    QTest::addColumn<QString>("refusal");

    const QString brackets = QStringLiteral("Ein Zielname darf weder [ noch ] enthalten.");
    const QString lineBreak = QStringLiteral("Ein Zielname darf keinen Zeilenumbruch enthalten.");
    // An empty refusal means the entry may be stored. Blanks, = and # are allowed in a name
    // because all between the brackets belongs to it.
    QTest::newRow("umlauts, blanks, = and # are fine") << allSix(u" Wärme = #1 "_qs) << QString();
    QTest::newRow("empty name") << allSix("") << "Ein Ziel braucht einen Namen.";
    QTest::newRow("name with [") << allSix("a[b") << brackets;
    QTest::newRow("name with ]") << allSix("ab]") << brackets;
    QTest::newRow("name with LF") << allSix("a\nb") << lineBreak;
    QTest::newRow("name with CR") << allSix("a\rb") << lineBreak;
    // The Unicode line separator counts as a line break, as LF and CR do.
    QTest::newRow("name with U+2028") << allSix(u"a\u2028b"_qs) << lineBreak;
    Target wert = allSix("A");
    wert.set(TargetField::Value, "09\n0");
    QTest::newRow("field text with a line break")
        << wert << u"Der Text für Wert darf keinen Zeilenumbruch enthalten."_qs;
}

void TestTargets::refusal()
{
    QFETCH(Target, stored);
    QFETCH(QString, refusal);
    QCOMPARE(core::targetRefusal(stored), refusal);
    if (!refusal.isEmpty()) {
        // init() left no file, so one that exists now could only come from the refused save.
        const core::TargetsChange change = core::saveTarget(stored);
        QCOMPARE(change.error, refusal);
        QVERIFY2(!QFileInfo::exists(core::userTargetsFile()), "a refused save wrote a file");
    }
}

// ---- the file ----

void TestTargets::locating()
{
    const QString user = m_home + "/udpconsole/targets.conf";
    const QString system = m_system + "/udpconsole/targets.conf";
    QCOMPARE(core::userTargetsFile(), user);
    // With neither file there the result is the empty path; userTargetsFile() still names where a
    // save would go.
    QCOMPARE(core::targetsFileInUse(), QString());

    QVERIFY(writeAll(system, "[S]\n"));
    QCOMPARE(core::targetsFileInUse(), system);

    // A folder of that name is no file, but there: it is the file in use, and loading says
    // what it is instead of passing on to the next location.
    QVERIFY(QDir().mkpath(user));
    QCOMPARE(core::targetsFileInUse(), user);
    QCOMPARE(core::loadTargets().problems, QStringList{user + u": keine reguläre Datei"_qs});
    QVERIFY(QDir(user).removeRecursively());

    QVERIFY(writeAll(user, "[U]\n"));
    QCOMPARE(core::targetsFileInUse(), user);
    QCOMPARE(describe(core::loadTargets().entries), QStringList{"[U]"});

    // Of several config folders, the first that has the file.
    const QString second = m_dir->filePath("second");
    // The first folder in the list does not exist and is passed over. The user's file has to go,
    // because it would win over both.
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(m_dir->filePath("none") + u':' + second));
    QVERIFY(QFile::remove(user));
    QVERIFY(writeAll(second + "/udpconsole/targets.conf", "[2]\n"));
    QCOMPARE(describe(core::loadTargets().entries), QStringList{"[2]"});
}

void TestTargets::loading()
{
    // No file at all is normal: no path, no problem and no message. A file named by the caller,
    // further down, is a fault when it is missing.
    const core::Targets none = core::loadTargets();
    QVERIFY(!none.fromFile);
    QVERIFY(none.path.isEmpty());
    QVERIFY(none.problems.isEmpty());
    QCOMPARE(none.entries, core::builtInTargets());
    QVERIFY(core::targetsProblemMessage(none).isEmpty());

    const QString path = m_system + "/udpconsole/targets.conf";
    QVERIFY(writeAll(path, kExample));
    const core::Targets example = core::loadTargets();
    QVERIFY(example.fromFile);
    QCOMPARE(example.path, path);
    QCOMPARE(example.entries, core::parseTargets(kExample).targets);

    QVERIFY(writeAll(path, "[A]\nZiel=1\nPort\n"));
    const core::Targets faulty = core::loadTargets();
    QCOMPARE(faulty.problems, QStringList{path + ":3: " + kNoForm});
    QCOMPARE(core::targetsProblemMessage(faulty),
             u"Die Zieldatei wird nicht verwendet, die Auswahl zeigt die eingebauten Ziele:\n"_qs
                 + path + ":3: " + kNoForm);

    // udpcmd's --targets: a file that is not there, or no file, is a fault of the file.
    const QString missing = m_dir->filePath("missing.conf");
    const core::Targets notThere = core::loadTargets(missing);
    QVERIFY(!notThere.fromFile);
    QCOMPARE(notThere.entries, core::builtInTargets());
    QCOMPARE(notThere.problems.size(), 1);
    QVERIFY2(notThere.problems.first().startsWith(missing + u": lässt sich nicht lesen: "_qs),
             qPrintable(notThere.problems.first()));
    // notRegularFile sets a folder apart from a file that is missing, though both report a
    // problem.
    const core::Targets folder = core::loadTargets(m_dir->path());
    QCOMPARE(folder.problems, QStringList{m_dir->path() + u": keine reguläre Datei"_qs});
    QVERIFY(folder.notRegularFile);
    QVERIFY(!notThere.notRegularFile);

    // One byte over the limit, 1,048,577 in all. The # signs make it a comment, so only the size
    // can be at fault.
    QVERIFY(writeAll(path, QByteArray(1024 * 1024 + 1, '#')));
    QCOMPARE(core::loadTargets().problems,
             QStringList{path + u": lässt sich nicht lesen: größer als 1 MiB"_qs});
}

void TestTargets::firstSaveCreatesTheFileWithTheBuiltInList()
{
    // No folder either.
    QVERIFY(!QFileInfo::exists(m_home));
    const core::TargetsChange saved = core::saveTarget(allSix("Echo lokal"));
    QVERIFY2(saved.error.isEmpty(), qPrintable(saved.error));
    const QString path = core::userTargetsFile();
    QCOMPARE(saved.targets.path, path);
    QVERIFY(saved.targets.fromFile);
    // The new entry comes after the built-in ones, because the file starts as the text of that
    // list.
    QCOMPARE(saved.targets.entries, core::builtInTargets() + QList<Target>{allSix("Echo lokal")});
    QCOMPARE(readAll(path), core::builtInTargetsText()
                                + "\n[Echo lokal]\nZiel=127.0.0.1\nPort=8091\nBefehl=2\n"
                                  "Gruppe=33\nModul=901\nWert=091\n");
    // What the save returns has to equal a fresh load, so a caller can go on with it without
    // reading the file again.
    QCOMPARE(core::loadTargets().entries, saved.targets.entries);
}

void TestTargets::saveKeepsTheFileInUseAndItsComments()
{
    // The file in use is the system's: the save goes to the user's, starting from its text.
    const QString system = m_system + "/udpconsole/targets.conf";
    QVERIFY(writeAll(system, kExample));
    // The name exists in kExample, so the entry is replaced where it stands: Port and Befehl move
    // in between Ziel and Gruppe.
    const core::TargetsChange saved = core::saveTarget(allSix(u"Wärmepumpe Keller"_qs));
    QVERIFY2(saved.error.isEmpty(), qPrintable(saved.error));
    QCOMPARE(readAll(system), kExample);
    const QByteArray expected = "# Module im Keller\n"
                                "[W\xC3\xA4rmepumpe Keller]\n"
                                "Ziel=127.0.0.1\n"
                                "Port=8091\n"
                                "Befehl=2\n"
                                "Gruppe=33\n"
                                "Modul=901\n"
                                "Wert=091\n"
                                "\n"
                                "[Drainage]\n"
                                "Ziel=192.168.1.41\n"
                                "Port=8091\n";
    QCOMPARE(readAll(core::userTargetsFile()), expected);
    QCOMPARE(saved.targets.entries, core::parseTargets(expected).targets);
    QCOMPARE(core::targetsFileInUse(), core::userTargetsFile());

    // The same texts again: nothing to write, the file stays the same file.
    const ino_t before = inode(core::userTargetsFile());
    const core::TargetsChange again = core::saveTarget(allSix(u"Wärmepumpe Keller"_qs));
    QVERIFY2(again.error.isEmpty(), qPrintable(again.error));
    QCOMPARE(inode(core::userTargetsFile()), before);
    QCOMPARE(again.targets.entries, saved.targets.entries);
}

void TestTargets::removeFromTheFile()
{
    // Without a file the first removal creates it: the built-in list without that entry.
    const core::TargetsChange first = core::removeTarget("PC-01");
    QVERIFY2(first.error.isEmpty(), qPrintable(first.error));
    // PC-01 is the first built-in entry, so mid(1) is the list without it.
    QCOMPARE(first.targets.entries, core::builtInTargets().mid(1));
    QCOMPARE(core::loadTargets().entries, first.targets.entries);

    const QString path = core::userTargetsFile();
    QVERIFY(writeAll(path, kExample));
    const core::TargetsChange removed = core::removeTarget("Drainage");
    QVERIFY2(removed.error.isEmpty(), qPrintable(removed.error));
    // Cuts after the first of the two line ends, so the text of the first entry keeps its line end
    // and the blank line goes with the removed entry.
    QCOMPARE(readAll(path), kExample.left(kExample.indexOf("\n\n[Drainage]") + 1));
    QCOMPARE(describe(removed.targets.entries),
             QStringList{u"[Wärmepumpe Keller] Ziel=192.168.1.40 Gruppe=32 Modul=900 Wert=090"_qs});

    // No entry of that name: nothing is written.
    const ino_t before = inode(path);
    const core::TargetsChange none = core::removeTarget("Drainage");
    QVERIFY2(none.error.isEmpty(), qPrintable(none.error));
    QCOMPARE(inode(path), before);
    QCOMPARE(none.targets.entries, removed.targets.entries);
}

void TestTargets::faultyFileIsNotTouched()
{
    const QString path = core::userTargetsFile();
    const QByteArray faulty = "[A]\nZiel=1\n[A]\n";
    QVERIFY(writeAll(path, faulty));
    const ino_t before = inode(path);
    const QString message = u"Die Zieldatei hat Fehler und bleibt, wie sie ist:\n"_qs + path
                            + ":3: Name \"A\" steht schon in Zeile 1";
    QCOMPARE(core::saveTarget(allSix("B")).error, message);
    QCOMPARE(core::removeTarget("A").error, message);
    QCOMPARE(readAll(path), faulty);
    QCOMPARE(inode(path), before);
}

void TestTargets::failedWriteLeavesTheFile_data()
{
    QTest::addColumn<QString>("blocker");
    // Tests run as root (also in a user namespace, over files it owns), where a read-only
    // folder stops nothing. A file where the folder must be, a folder where the file must be,
    // and a file size limit (which binds root as a full disk would) fail for everyone.
    QTest::newRow("a file in place of the folder") << "file for folder";
    QTest::newRow("a folder in place of the file: it is in use, and no regular file")
        << "folder for file";
    QTest::newRow("the disk full before the end (file size limit)") << "size limit";
}

void TestTargets::failedWriteLeavesTheFile()
{
    QFETCH(QString, blocker);
    const QString user = core::userTargetsFile();
    const QString system = m_system + "/udpconsole/targets.conf";
    QString kept;  // the file that must stay as it is
    // The system's own text for the expected error number, in the locale of the run; the folder
    // case has a fixed text.
    QString reason;
    if (blocker == u"file for folder") {
        QVERIFY(writeAll(system, kExample));
        // Writes a plain file where the folder udpconsole has to be. The system's file is still
        // the one in use, and the save starts from its text.
        QVERIFY(writeAll(QFileInfo(user).path(), "kein Ordner"));
        kept = system;
        reason = QString::fromLocal8Bit(std::strerror(ENOTDIR));
    } else if (blocker == u"folder for file") {
        QVERIFY(writeAll(system, kExample));
        // The folder at the user's path hides the system's file, as locating() shows, so the save
        // already fails when it reads.
        QVERIFY(QDir().mkpath(user));
        kept = system;
        reason = u"keine reguläre Datei"_qs;
    } else {
        QVERIFY(writeAll(user, kExample));
        kept = user;
        reason = QString::fromLocal8Bit(std::strerror(EFBIG));
    }
    const ino_t before = inode(kept);

    core::TargetsChange change;
    if (blocker == u"size limit") {
        // The new text is longer than the limit, the old one within it.
        struct rlimit old {};
        QVERIFY(::getrlimit(RLIMIT_FSIZE, &old) == 0);
        struct rlimit small = old;
        // The old text fits with 10 bytes to spare; the name line and six fields of the new entry
        // need more. Only the soft limit is lowered, because a process without privileges may
        // raise that again but not the hard limit.
        small.rlim_cur = kExample.size() + 10;
        // Writing past the limit raises SIGXFSZ, which ends the process by default. Ignored, it
        // lets the write fail with EFBIG, as expected here.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        QVERIFY(::setrlimit(RLIMIT_FSIZE, &small) == 0);
        change = core::saveTarget(allSix("Echo lokal"));
        ::setrlimit(RLIMIT_FSIZE, &old);
        // Limit and handler are back before the checks below: a failed check returns from the
        // function, and the limit would then hold for the rest of the run.
        std::signal(SIGXFSZ, oldHandler);
    } else {
        change = core::saveTarget(allSix("Echo lokal"));
    }

    const QString start = blocker == u"folder for file"
        ? QStringLiteral("Die Zieldatei %1 lässt sich nicht lesen: ").arg(user)
        : QStringLiteral("Die Zieldatei %1 lässt sich nicht schreiben: ").arg(user);
    QVERIFY2(change.error.startsWith(start) && change.error.size() > start.size(),
             qPrintable(change.error));
    if (!reason.isEmpty())
        QCOMPARE(change.error, start + reason);
    QCOMPARE(readAll(kept), kExample);
    QCOMPARE(inode(kept), before);
    // No temporary file left; the lock file of the save stays beside the file it locks.
    QStringList left = QDir(QFileInfo(kept).path()).entryList(QDir::Files | QDir::Hidden);
    // Does nothing when no lock file stands there, so the same comparison holds for a kept file
    // that was not the one locked.
    left.removeOne("targets.conf.lock");
    QCOMPARE(left, QStringList{"targets.conf"});
}

void TestTargets::writeGoesThroughALinkAndKeepsTheMode()
{
    // A targets file kept elsewhere (with the operator's other dotfiles) behind a link.
    const QString real = m_dir->filePath("dotfiles/targets.conf");
    QVERIFY(writeAll(real, kExample));
    QVERIFY(QFile::setPermissions(real, QFile::ReadOwner | QFile::WriteOwner));
    const QString user = core::userTargetsFile();
    QVERIFY(QDir().mkpath(QFileInfo(user).path()));
    QVERIFY(QFile::link(real, user));

    // The write is given the link, not the real path, and its result tests false on success.
    QVERIFY(!core::writeFileAtomically(user, "[A]\n"));
    // Renaming a new file over the link would leave a plain file here and the old text in
    // dotfiles.
    QVERIFY(QFileInfo(user).isSymLink());
    QCOMPARE(readAll(real), "[A]\n");
    struct stat st {};
    QVERIFY(::stat(QFile::encodeName(real).constData(), &st) == 0);
    // st_mode also holds the file type, which the mask 0777 takes off.
    QCOMPARE(st.st_mode & 0777, 0600u);
}

QTEST_GUILESS_MAIN(TestTargets)
#include "tst_targets.moc"
