// The operator's targets file as the window meets it: the selector's list and the fields at
// start, picks and completions over the file's entries, a file with a fault, the entries saved
// and removed from the selector's context menu, and the log saved from the log's context menu.
// Each test has configuration folders of its own (XDG_CONFIG_HOME, XDG_CONFIG_DIRS).

#include "tests/window/windowfixture.h"

#include "window/controls/targetselector.h"
#include "core/presets.h"
#include "core/targets.h"
#include "tests/support/files.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstring>
#include <optional>

#include <sys/resource.h>
#include <sys/stat.h>

using namespace windowtest;

namespace {

// The order is target, port, Befehl, Gruppe, Modul, Wert. fields(), setFields() and the key table
// in savedEntry() use the same order by index, so a change to one needs a change to the others.
const QStringList kDefaults{"192.168.178.026", "8090", "3", "32", "900", "090"};
// Each text differs from the one at the same place in kDefaults, so a field that was left unset
// shows up in a comparison.
const QStringList kAllSix{"127.0.0.1", "8091", "2", "33", "901", "091"};

// Three entries, not in sorted order, with comments, an umlaut and keys in any case.
const QByteArray kCellar = "# Module im Keller\n"
                           "[W\xC3\xA4rmepumpe Keller]\n"
                           "ziel = 127.0.0.2\n"
                           "# die Gruppe der Pumpen\n"
                           "Gruppe=32\n"
                           "\n"
                           "[Drainage]\n"
                           "Ziel=127.0.0.3\n"
                           "\n"
                           "[Aquarium]\n";

using testsupport::inode;
using testsupport::readAll;
using testsupport::writeAll;

// A file's entry as the save writes it, all six keys.
QByteArray savedEntry(const QString &name, const QStringList &texts)
{
    QByteArray entry = '[' + name.toUtf8() + "]\n";
    const char *keys[] = {"Ziel", "Port", "Befehl", "Gruppe", "Modul", "Wert"};
    // The texts are read by index without a check, so the caller must pass at least six.
    for (int i = 0; i < 6; ++i)
        entry += QByteArray(keys[i]) + '=' + texts[i].toUtf8() + '\n';
    return entry;
}

// The letter a menu entry's text marks with "&", upper case; none for a text without.
QChar mnemonicOf(const QString &text)
{
    // For "Als Ziel &speichern" Qt gives Alt+S; key() drops the modifier and leaves the code of
    // the letter.
    const QKeySequence mnemonic = QKeySequence::mnemonic(text);
    // The null QChar equals neither S nor E, so a menu text without a mnemonic passes the check
    // for clashing letters.
    return mnemonic.isEmpty() ? QChar() : QChar(char16_t(mnemonic[0].key() & 0xffff)).toUpper();
}

} // namespace

// A test writes its files first, then calls startWindow(), then works on the window through the
// helpers. init() and cleanup() run around each test function and each data row, so no row sees
// the files, messages or window of another.
class TestWindowTargets : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    // Qt Test pairs a test with its rows by name: the function ending in _data fills the table,
    // and the test then runs once for each row.
    void startFromTheFile_data();
    void startFromTheFile();
    void picksAndCompletionsApplyTheKeys();
    void faultyFileLeavesTheBuiltInList_data();
    void faultyFileLeavesTheBuiltInList();

    void menuEntriesReachableByTheirLetters();
    void saveFromTheMenu_data();
    void saveFromTheMenu();
    void removeFromTheMenu();
    void failedWriteLeavesTheFile();
    void refusedName_data();
    void refusedName();

    void saveTheLog();

private:
    // The window exists only after startWindow(). This and the helpers that read or set fields
    // dereference the pointer unchecked.
    TUDPMainForm &window() { return *m_window; }
    // This path and the next must match the folders that init() puts into the two XDG variables.
    // Only the folder of the QTemporaryDir exists at first; "home" and "etc-xdg" appear when
    // something is written there.
    QString userFile() const { return m_dir->filePath("home/udpconsole/targets.conf"); }
    QString systemFile() const { return m_dir->filePath("etc-xdg/udpconsole/targets.conf"); }
    void startWindow();
    QStringList fields() const
    {
        return {m_window->eZiel_IP->text(), m_window->eZiel_Port->text(),
                m_window->eBefehl->text(), m_window->eGruppe->text(), m_window->eModul->text(),
                m_window->eWert->text()};
    }
    // The texts go in as a program would set them, so QLineEdit sends textChanged but not
    // textEdited.
    void setFields(const QStringList &texts)
    {
        QLineEdit *edits[] = {m_window->eZiel_IP, m_window->eZiel_Port, m_window->eBefehl,
                              m_window->eGruppe, m_window->eModul, m_window->eWert};
        for (int i = 0; i < 6; ++i)
            edits[i]->setText(texts[i]);
    }
    QStringList entries() const
    {
        QStringList list;
        for (int i = 0; i < m_window->ComboBox1->count(); ++i)
            list << m_window->ComboBox1->itemText(i);
        return list;
    }
    // Opens the context menu of the widget and returns the texts of its entries, a disabled one
    // marked with " (aus)". The tests pass a letter to trigger an entry and 0 when they only want
    // the list.
    QStringList useMenu(QWidget *widget, char key);
    void pickByMouse(int entry);
    void typeIntoSelector(const QString &text)
    {
        // The keys go to the window and from there to the widget with the focus, so the caller
        // gives the selector the focus first. Only characters within Latin-1 survive toLatin1();
        // the tests type plain ASCII letters.
        for (const QChar c : text)
            QTest::keyClick(m_window->windowHandle(), c.toLatin1());
    }

    // Optional, so that init() can make a new folder for each row and cleanup() can delete it with
    // its contents.
    std::optional<QTemporaryDir> m_dir;
    QByteArray m_savedHome, m_savedDirs;
    // Declared before the window, which is built with it, so it is destroyed after the window.
    RecordingMessages m_messages;
    std::unique_ptr<TestWindow> m_window;
};

// The old values must be read before the variables are overwritten, and both must be in place
// before a window is built, since that is when the targets file is looked for.
void TestWindowTargets::init()
{
    m_dir.emplace();
    QVERIFY2(m_dir->isValid(), qPrintable(m_dir->errorString()));
    m_savedHome = qgetenv("XDG_CONFIG_HOME");
    m_savedDirs = qgetenv("XDG_CONFIG_DIRS");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir->filePath("home")));
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(m_dir->filePath("etc-xdg")));
    // A fresh recorder, so that the tests can compare whole message lists and counts from zero.
    m_messages = RecordingMessages();
}

// The window goes first, while its folders and variables still stand; the temporary folder goes
// last.
void TestWindowTargets::cleanup()
{
    m_window.reset();
    qputenv("XDG_CONFIG_HOME", m_savedHome);
    qputenv("XDG_CONFIG_DIRS", m_savedDirs);
    m_dir.reset();
}

// The window as the shell starts it, with the files written so far.
void TestWindowTargets::startWindow()
{
    m_window = std::make_unique<TestWindow>(m_messages);
    // A fault found in the file while the window is built has to be held back until the window
    // shows. Checked here, before show(), because later the message is expected.
    QVERIFY2(m_messages.messages.isEmpty(), "no box before the window is up");
    m_window->show();
    m_window->activateWindow();
    // Focus and typed keys reach the widgets only in an active window.
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    // FormCreate ends when its address lookup has answered. Waiting for that keeps its late
    // changes out of the steps of the test.
    QTRY_VERIFY(!m_window->formCreatePending());
}

QStringList TestWindowTargets::useMenu(QWidget *widget, char key)
{
    // The qualification is needed: the plain name would find this member again and call itself
    // without end.
    return windowtest::useMenu(widget, key);
}

void TestWindowTargets::pickByMouse(int entry)
{
    windowtest::pickByMouse(window(), entry);
}

// ---- the list and the fields at start ----

void TestWindowTargets::startFromTheFile_data()
{
    QTest::addColumn<QString>("place");  // "home" or "system"
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("list");
    QTest::addColumn<QStringList>("fieldsAtStart");
    QTest::addColumn<QString>("portLabel");
    // The messages expected in full and in order; an empty list means that none may come.
    QTest::addColumn<QStringList>("messages");

    QTest::newRow("the first entry sets all six fields, the port change included")
        << "home"
        << QByteArray("# Werkstatt\n[Werkstatt (lokal)]\nZiel=127.0.0.1\nPort=8091\nBefehl=2\n"
                      "Gruppe=33\nModul=901\nWert=091\n\n")
               + kCellar
        << QStringList{"Werkstatt (lokal)", u"Wärmepumpe Keller"_qs, "Drainage", "Aquarium"}
        << kAllSix << "8091" << QStringList();
    // No user file is written in this row, so the system's file is the one read. Port=9000 belongs
    // to the second entry and must not reach the field, which keeps 8090.
    QTest::newRow("keys left out keep the defaults; /etc/xdg; CR LF; keys in any case")
        << "system" << QByteArray("[Nur Ziel]\r\nziel = 127.0.0.2\r\n[Zweite]\r\nPort=9000\r\n")
        << QStringList{"Nur Ziel", "Zweite"}
        << QStringList{"127.0.0.2", "8090", "3", "32", "900", "090"} << "8090" << QStringList();
    // The field shows the text of the file as it stands, while the port in use stays 8090 because
    // the change to "80x" is refused.
    QTest::newRow("a Port that is no number: the port change's message once the window is up")
        << "home" << QByteArray("[Falscher Port]\nZiel=127.0.0.1\nPort=80x\n")
        << QStringList{"Falscher Port"}
        << QStringList{"127.0.0.1", "80x", "3", "32", "900", "090"} << "8090"
        << QStringList{"Keine Zahl zwischen 0 und 9999"};
    QTest::newRow("a Wert too short: the value length check's message once the window is up")
        << "home" << QByteArray("[Kurz]\nZiel=127.0.0.1\nWert=9\n") << QStringList{"Kurz"}
        << QStringList{"127.0.0.1", "8090", "3", "32", "900", "9"} << "8090"
        << QStringList{"Fehler"};
    // A file with only a comment is valid. It gives an empty list, in contrast to a faulty file,
    // which brings back the built-in one.
    QTest::newRow("no entries: an empty list and text, the fields' defaults")
        << "home" << QByteArray("# noch leer\n") << QStringList() << kDefaults << "8090"
        << QStringList();
}

void TestWindowTargets::startFromTheFile()
{
    QFETCH(QString, place);
    QFETCH(QByteArray, file);
    QFETCH(QStringList, list);
    QFETCH(QStringList, fieldsAtStart);
    QFETCH(QString, portLabel);
    QFETCH(QStringList, messages);

    QVERIFY(writeAll(place == u"home" ? userFile() : systemFile(), file));
    startWindow();
    QCOMPARE(entries(), list);
    // The name of the first entry is only shown as text; the next check says that no entry counts
    // as selected by it.
    QCOMPARE(window().ComboBox1->currentText(), list.isEmpty() ? QString() : list.first());
    QCOMPARE(window().ComboBox1->selectedEntry(), -1);
    QCOMPARE(fields(), fieldsAtStart);
    // The label and the socket must agree: 8091 after a good port change, 8090 after a refused
    // one.
    QCOMPARE(window().Port->text(), portLabel);
    QCOMPARE(window().UDPClient.port(), portLabel.toInt());
    // The message comes from the event loop once the window is up, so it is waited for. The
    // further 50 ms would catch a second one, or a first one where none is expected.
    QTRY_COMPARE(m_messages.messages, messages);
    QTest::qWait(50);
    QCOMPARE(m_messages.messages, messages);  // once
    QCOMPARE(m_messages.errors, QStringList());
    // Starting only reads the file; its bytes, line ends included, stay as they were.
    QCOMPARE(readAll(place == u"home" ? userFile() : systemFile()), file);
}

// The test records changes rather than final texts, so it also sees the order in which fields are
// set and any field set without need.
void TestWindowTargets::picksAndCompletionsApplyTheKeys()
{
    // The keys of the second entry stand in exactly the reverse of the field order, so the order
    // recorded below cannot come from the file.
    QVERIFY(writeAll(userFile(), "[Werkstatt (lokal)]\nZiel=127.0.0.1\n"
                                 "[Klima B\xC3\xBCro]\nWert=091\nModul=901\nGruppe=33\nBefehl=2\n"
                                 "Port=8091\nZiel=127.0.0.3\n"
                                 "[Nur ein Name]\n"
                                 "[Drainage]\nZiel=127.0.0.4\nGruppe=34\n"));
    startWindow();
    QStringList set;  // each field's change, in the order they come
    QLineEdit *edits[] = {window().eZiel_IP, window().eZiel_Port, window().eBefehl,
                          window().eGruppe, window().eModul, window().eWert};
    for (QLineEdit *edit : edits) {
        // textChanged comes only when a text really differs. The picked values are therefore
        // chosen to differ from those already in the fields.
        connect(edit, &QLineEdit::textChanged, this,
                [&set, edit](const QString &text) { set << edit->objectName() + u'=' + text; });
    }

    // Entries count from 0, so this is the second one. After the start only the target differs
    // from the defaults, and each of the six values here is new.
    pickByMouse(1);
    QCOMPARE(window().ComboBox1->currentText(), u"Klima Büro"_qs);
    QCOMPARE(set, (QStringList{"eZiel_IP=127.0.0.3", "eZiel_Port=8091", "eBefehl=2",
                               "eGruppe=33", "eModul=901", "eWert=091"}));
    QCOMPARE(window().Port->text(), QStringLiteral("8091"));  // the port change ran

    set.clear();
    // An entry without keys changes nothing: the fields keep the values of the last pick and do
    // not fall back to the defaults.
    pickByMouse(2);
    QCOMPARE(window().ComboBox1->currentText(), QStringLiteral("Nur ein Name"));
    QCOMPARE(set, QStringList());

    // The completion offers the file's names: D completes to "Drainage" and applies it.
    window().ComboBox1->setFocus();
    QTRY_VERIFY(window().ComboBox1->hasFocus());
    window().ComboBox1->lineEdit()->selectAll();
    typeIntoSelector("D");
    QCOMPARE(window().ComboBox1->currentText(), QStringLiteral("Drainage"));
    // Only the two keys of this entry are applied; port, Befehl, Modul and Wert keep 8091, 2, 901
    // and 091 from the earlier pick.
    QCOMPARE(set, (QStringList{"eZiel_IP=127.0.0.4", "eGruppe=34"}));

    // Lower case completes to another entry, but the text is no name (names are compared
    // exactly): the rule runs and sets nothing.
    set.clear();
    window().ComboBox1->lineEdit()->selectAll();
    typeIntoSelector("w");
    // The typed letter keeps its case and the completion adds the rest of the entry's name, which
    // gives a text that equals no entry.
    QCOMPARE(window().ComboBox1->currentText(), QStringLiteral("werkstatt (lokal)"));
    // The selected index points at the entry all the same, so an index alone does not mean that
    // its keys were applied.
    QCOMPARE(window().ComboBox1->selectedEntry(), 0);
    QCOMPARE(set, QStringList());

    // The built-in names are not in the list: M completes to nothing and applies nothing.
    set.clear();
    window().ComboBox1->lineEdit()->selectAll();
    // The built-in list has "Modul.Station 01", which this letter would complete to if those names
    // were still offered.
    typeIntoSelector("M");
    QCOMPARE(window().ComboBox1->currentText(), QStringLiteral("M"));
    QCOMPARE(set, QStringList());
    QCOMPARE(m_messages.messages, QStringList());
}

void TestWindowTargets::faultyFileLeavesTheBuiltInList_data()
{
    QTest::addColumn<QByteArray>("file");  // "(fifo)", "(folder)": that in its place
    // Lines count from 1, with comments and blank lines included.
    QTest::addColumn<int>("line");          // 0: the file as a whole

    QTest::newRow("an unknown key") << QByteArray("[A]\nZiel=127.0.0.1\nFarbe=rot\n") << 3;
    QTest::newRow("a key before the first name") << QByteArray("Ziel=127.0.0.1\n[A]\n") << 1;
    // The line named is that of the second "[A]", not of the first. The CR LF pairs count as one
    // line end each.
    QTest::newRow("a name twice, CR LF") << QByteArray("[A]\r\n\r\n[A]\r\n") << 3;
    QTest::newRow("an empty name") << QByteArray("# eins\n[]\nZiel=127.0.0.1\n") << 2;
    QTest::newRow("a line of no form") << QByteArray("[A]\nZiel 127.0.0.1\n") << 2;
    // Opening a FIFO for reading blocks until a writer comes, so a window that simply opened it
    // would hang at the start.
    QTest::newRow("a FIFO in its place, not passed over for the system's file")
        << QByteArray("(fifo)") << 0;
    QTest::newRow("a folder in its place") << QByteArray("(folder)") << 0;
}

void TestWindowTargets::faultyFileLeavesTheBuiltInList()
{
    QFETCH(QByteArray, file);
    QFETCH(int, line);
    if (file == "(fifo)") {
        // mkfifo() does not create missing folders, so the parent has to be made first.
        QVERIFY(QDir().mkpath(QFileInfo(userFile()).path()));
        QVERIFY(::mkfifo(QFile::encodeName(userFile()).constData(), 0644) == 0);
    } else if (file == "(folder)") {
        QVERIFY(QDir().mkpath(userFile()));
    } else {
        QVERIFY(writeAll(userFile(), file));
    }
    // A sound file in the second place: if the faulty one were passed over, the list below would
    // show "System" instead of the built-in names.
    QVERIFY(writeAll(systemFile(), "[System]\nZiel=127.0.0.1\n"));
    startWindow();

    QTRY_COMPARE(m_messages.messages.size(), 1);
    const QString message = m_messages.messages.first();
    const QString where = line > 0 ? QStringLiteral("\n%1:%2: ").arg(userFile()).arg(line)
                                   : QStringLiteral("\n%1: keine reguläre Datei").arg(userFile());
    QVERIFY2(message.startsWith(u"Die Zieldatei wird nicht verwendet") && message.contains(where),
             qPrintable(message));
    QCOMPARE(entries(), core::targetEntries());
    QCOMPARE(window().ComboBox1->currentText(), QStringLiteral("Modul.Station 01"));
    QCOMPARE(fields(), kDefaults);  // nothing ran at start

    // The built-in presets are the ones in use; the message came once.
    pickByMouse(7);
    QCOMPARE(window().eZiel_IP->text(), QStringLiteral("192.168.178.22"));
    QCOMPARE(m_messages.messages.size(), 1);
    // stat() looks at the file without opening it, which would block on the FIFO. The check shows
    // that the window neither replaced nor removed what it found.
    struct stat st {};
    QVERIFY(::stat(QFile::encodeName(userFile()).constData(), &st) == 0);
    if (file == "(fifo)")
        QVERIFY(S_ISFIFO(st.st_mode));
    else if (file == "(folder)")
        QVERIFY(S_ISDIR(st.st_mode));
    else
        QCOMPARE(readAll(userFile()), file);
}

// ---- the selector's context menu ----

void TestWindowTargets::menuEntriesReachableByTheirLetters()
{
    startWindow();
    const QStringList selectorMenu = useMenu(window().ComboBox1->lineEdit(), 0);
    // In a scroll area the mouse and context menu events go to the viewport, not to the widget
    // around it.
    const QStringList logMenu = useMenu(window().UDPMemo->viewport(), 0);
    QVERIFY2(selectorMenu.contains("Als Ziel &speichern"), qPrintable(selectorMenu.join(u'|')));
    QVERIFY2(selectorMenu.contains("Ziel &entfernen"), qPrintable(selectorMenu.join(u'|')));
    QVERIFY2(logMenu.contains(u"Protokoll &speichern …"_qs), qPrintable(logMenu.join(u'|')));
    // Qt's own entries come first, ours below them; no other entry has our letters.
    QVERIFY(selectorMenu.indexOf("Als Ziel &speichern") > 0);
    // A letter held by two entries only moves the highlight between them in a QMenu and triggers
    // neither, so S and E must be ours alone.
    for (const QStringList &menu : {selectorMenu, logMenu}) {
        for (const QString &entry : menu) {
            if (!entry.contains(u"speichern") && !entry.contains(u"entfernen")) {
                QVERIFY2(mnemonicOf(entry) != u'S' && mnemonicOf(entry) != u'E',
                         qPrintable(entry));
            }
        }
    }
}

void TestWindowTargets::saveFromTheMenu_data()
{
    QTest::addColumn<QByteArray>("before");  // empty: no file
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<QStringList>("list");

    // The file starts with the built-in entries because a user file replaces the built-in list;
    // with the new entry alone the others would be gone from the selector.
    QTest::newRow("no file yet: made, folder too, with the built-in entries and the new one last")
        << QByteArray() << "Werkstatt (lokal)"
        << core::builtInTargetsText() + '\n' + savedEntry("Werkstatt (lokal)", kAllSix)
        << core::targetEntries() + QStringList{"Werkstatt (lokal)"};
    // kCellar ends with "[Aquarium]" and one LF, so the extra LF makes the blank line ahead of the
    // new entry.
    QTest::newRow("a new name: appended after a blank line, every other line as it was")
        << kCellar << u"Küche"_qs << kCellar + '\n' + savedEntry(u"Küche"_qs, kAllSix)
        << QStringList{u"Wärmepumpe Keller"_qs, "Drainage", "Aquarium", u"Küche"_qs};
    // The key "ziel = " keeps its spelling and gets only a new value. Missing keys are put in at
    // their place in the usual order: Port and Befehl after the target, Modul and Wert after
    // Gruppe.
    QTest::newRow("an entry's name: its keys replaced where it stands, comments and order kept")
        << kCellar << u"Wärmepumpe Keller"_qs
        << QByteArray("# Module im Keller\n"
                      "[W\xC3\xA4rmepumpe Keller]\n"
                      "ziel = 127.0.0.1\n"
                      "Port=8091\n"
                      "Befehl=2\n"
                      "# die Gruppe der Pumpen\n"
                      "Gruppe=33\n"
                      "Modul=901\n"
                      "Wert=091\n"
                      "\n"
                      "[Drainage]\n"
                      "Ziel=127.0.0.3\n"
                      "\n"
                      "[Aquarium]\n")
        << QStringList{u"Wärmepumpe Keller"_qs, "Drainage", "Aquarium"};
}

void TestWindowTargets::saveFromTheMenu()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, name);
    QFETCH(QByteArray, after);
    QFETCH(QStringList, list);
    if (!before.isEmpty())
        QVERIFY(writeAll(userFile(), before));
    startWindow();
    setFields(kAllSix);
    window().ComboBox1->lineEdit()->setText(name);
    // Counts the changes reported as the operator's own. Saving reloads the list, and that must
    // not look like typing, or the entry's keys would be applied again.
    QSignalSpy rule(window().ComboBox1, &TargetSelector::operatorTextChanged);

    useMenu(window().ComboBox1->lineEdit(), 's');
    QCOMPARE(m_messages.messages, QStringList());
    QCOMPARE(readAll(userFile()), after);
    QCOMPARE(entries(), list);  // the list follows at once
    // The text survives the reload of the list, so the operator still sees the name just saved.
    QCOMPARE(window().ComboBox1->currentText(), name);
    QCOMPARE(rule.count(), 0);
    QCOMPARE(fields(), kAllSix);

    // The saved entry is one to choose: completed from its first letter, its texts come back.
    setFields(kDefaults);
    // The fields were set back to the defaults just before, so kAllSix can return only through the
    // saved entry.
    window().ComboBox1->setFocus();
    QTRY_VERIFY(window().ComboBox1->hasFocus());
    window().ComboBox1->lineEdit()->selectAll();
    // The first letter has to lead to this entry in its list: W, K and W in the present rows. A
    // new row needs a name for which that holds.
    typeIntoSelector(name.left(1));
    QCOMPARE(window().ComboBox1->currentText(), name);
    QCOMPARE(fields(), kAllSix);
}

void TestWindowTargets::removeFromTheMenu()
{
    QVERIFY(writeAll(userFile(), kCellar));
    startWindow();
    // The entry is found by the text in the line edit; nothing has been picked from the list.
    window().ComboBox1->lineEdit()->setText("Drainage");
    const QStringList menu = useMenu(window().ComboBox1->lineEdit(), 'e');
    QVERIFY2(menu.contains("Ziel &entfernen"), qPrintable(menu.join(u'|')));
    QCOMPARE(m_messages.messages, QStringList());
    // The name, its key and the blank line after them go. Comments, spacing and order of the other
    // entries stay byte for byte.
    QCOMPARE(readAll(userFile()), QByteArray("# Module im Keller\n"
                                             "[W\xC3\xA4rmepumpe Keller]\n"
                                             "ziel = 127.0.0.2\n"
                                             "# die Gruppe der Pumpen\n"
                                             "Gruppe=32\n"
                                             "\n"
                                             "[Aquarium]\n"));
    QCOMPARE(entries(), (QStringList{u"Wärmepumpe Keller"_qs, "Aquarium"}));
    // The text and the list part here: the name stays in the line edit although its entry is gone.
    QCOMPARE(window().ComboBox1->currentText(), QStringLiteral("Drainage"));

    // No entry has the text now (nor one in another case): the entry is disabled.
    QVERIFY(useMenu(window().ComboBox1->lineEdit(), 0).contains("Ziel &entfernen (aus)"));
    window().ComboBox1->lineEdit()->setText("aquarium");
    QVERIFY(useMenu(window().ComboBox1->lineEdit(), 0).contains("Ziel &entfernen (aus)"));
    window().ComboBox1->lineEdit()->setText("Aquarium");
    QVERIFY(useMenu(window().ComboBox1->lineEdit(), 0).contains("Ziel &entfernen"));
}

void TestWindowTargets::failedWriteLeavesTheFile()
{
    // Tests run as root (in a user namespace), where a read-only folder stops nothing; a file
    // size limit binds root as a full disk would. The new text is longer than the limit.
    QVERIFY(writeAll(userFile(), kCellar));
    startWindow();
    // A save that writes a new file and renames it over the old one changes the inode. The same
    // inode and the same bytes together show that the file was never replaced.
    const ino_t before = inode(userFile());
    setFields(kAllSix);
    window().ComboBox1->lineEdit()->setText("Neu");

    struct rlimit old {};
    QVERIFY(::getrlimit(RLIMIT_FSIZE, &old) == 0);
    struct rlimit small = old;
    // The save would add 70 bytes to kCellar: a blank line and 69 bytes for the entry "Neu". With
    // room for 10 it must fail. Only the soft limit is lowered, so it can be raised again
    // afterwards.
    small.rlim_cur = kCellar.size() + 10;
    // By default SIGXFSZ ends the process. When it is ignored, the write returns EFBIG instead,
    // which the message below has to name.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    QVERIFY(::setrlimit(RLIMIT_FSIZE, &small) == 0);
    // No check stands between setting the limit and restoring it: a failing one would return at
    // once and leave the limit on the tests that follow.
    useMenu(window().ComboBox1->lineEdit(), 's');
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    QCOMPARE(m_messages.messages,
             QStringList{QStringLiteral("Die Zieldatei %1 lässt sich nicht schreiben: %2")
                             .arg(userFile(), QString::fromLocal8Bit(std::strerror(EFBIG)))});
    QCOMPARE(readAll(userFile()), kCellar);
    QCOMPARE(inode(userFile()), before);
    // No temporary file left; the save's lock file stays beside the file.
    QCOMPARE(QDir(QFileInfo(userFile()).path()).entryList(QDir::Files | QDir::Hidden),
             (QStringList{"targets.conf", "targets.conf.lock"}));
    // The list shows what is in the file, so the name that could not be saved must not appear.
    QCOMPARE(entries(), (QStringList{u"Wärmepumpe Keller"_qs, "Drainage", "Aquarium"}));
}

// A name stands between brackets on a line of its own, so a bracket or a line break within it
// would change how the file is read back.
void TestWindowTargets::refusedName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message");
    QTest::newRow("empty") << "" << "Ein Ziel braucht einen Namen.";
    QTest::newRow("in brackets") << "[Keller]" << "Ein Zielname darf weder [ noch ] enthalten.";
    QTest::newRow("a closing bracket") << "Keller]" << "Ein Zielname darf weder [ noch ] enthalten.";
    QTest::newRow("a line break") << "zwei\nZeilen"
                                  << "Ein Zielname darf keinen Zeilenumbruch enthalten.";
}

void TestWindowTargets::refusedName()
{
    QFETCH(QString, name);
    QFETCH(QString, message);
    startWindow();
    window().ComboBox1->lineEdit()->setText(name);
    // Makes sure that the line edit kept the name unchanged, the line break above all; otherwise
    // the row would test another name.
    QCOMPARE(window().ComboBox1->currentText(), name);
    useMenu(window().ComboBox1->lineEdit(), 's');
    QCOMPARE(m_messages.messages, QStringList{message});
    // Not even the folder is made, so the name is checked before the save touches the disk.
    QVERIFY2(!QFileInfo::exists(m_dir->filePath("home")), "nothing is written");
    QCOMPARE(entries(), core::targetEntries());
}

// ---- the log's context menu ----

void TestWindowTargets::saveTheLog()
{
    startWindow();
    // Qt's toPlainText() turns a no-break space into a plain one. This line would come out
    // different if the log were saved through it unaltered.
    window().appendLogLine(u"Antwort : 20\u00A0°C Wärmepumpe"_qs);
    window().appendLogLine(QStringLiteral("Antwort : 332900090"));
    // The operator types behind the last line: a line, a line break within it (Shift+Enter),
    // and a last line without a line break.
    QWidget *log = window().UDPMemo;
    log->setFocus();
    QTRY_VERIFY(log->hasFocus());
    window().UDPMemo->moveCursor(QTextCursor::End);
    QTest::keyClicks(log, "Notiz");
    // Shift+Enter puts a line separator, U+2028, into the text instead of a new paragraph. In the
    // file it has to become an LF like the others.
    QTest::keyClick(log, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(log, "zweite");
    QTest::keyClick(log, Qt::Key_Return);
    QTest::keyClicks(log, "Ende");

    const QString path = m_dir->filePath("logs/Protokoll.txt");
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    // The answer the fake file dialog gives; an empty one stands for Cancel.
    m_messages.fileChosen = path;
    useMenu(window().UDPMemo->viewport(), 's');
    QCOMPARE(m_messages.messages, QStringList());
    // UTF-8 (the no-break space of an answer kept), one LF after each line.
    const QByteArray saved = "Antwort : 20\xC2\xA0\xC2\xB0" "C W\xC3\xA4rmepumpe\n"
                             "Antwort : 332900090\n"
                             "Notiz\n"
                             "zweite\n"
                             "Ende\n";
    QCOMPARE(readAll(path), saved);
    QCOMPARE(m_messages.fileDialogs.size(), 1);
    // The recorder notes the title and the suggested path with a bar between them. The part of the
    // name after "Protokoll-" is left open here.
    const QString first = m_messages.fileDialogs.first();
    QVERIFY2(first.startsWith("Protokoll speichern|" + QDir::homePath() + "/Protokoll-")
                 && first.endsWith(".txt"),
             qPrintable(first));
    // The next dialog starts in that folder. Cancelled: nothing is written, nothing shown.
    m_messages.fileChosen.clear();
    // The log is emptied before the cancelled save, so a save that wrote all the same would leave
    // an empty file and fail the comparison below.
    window().sbClearClick();
    useMenu(window().UDPMemo->viewport(), 's');
    QVERIFY(m_messages.fileDialogs.last().startsWith(
        "Protokoll speichern|" + QFileInfo(path).absolutePath() + "/Protokoll-"));
    QCOMPARE(readAll(path), saved);
    QCOMPARE(m_messages.messages, QStringList());

    // An empty log makes an empty file.
    m_messages.fileChosen = path;
    // The log is still empty from the clearing above, and the file still holds the five lines, so
    // this also shows that the old contents are cut off.
    useMenu(window().UDPMemo->viewport(), 's');
    QCOMPARE(readAll(path), QByteArray());

    // A folder that is not there: a plain message with the reason, and no file.
    const QString nowhere = m_dir->filePath("fehlt/Protokoll.txt");
    // The missing folder is not made here, unlike the one for the targets file.
    m_messages.fileChosen = nowhere;
    useMenu(window().UDPMemo->viewport(), 's');
    QCOMPARE(m_messages.messages.size(), 1);
    const QString start =
        QStringLiteral("Das Protokoll lässt sich nicht als %1 speichern: ").arg(nowhere);
    // The wording of the reason is left open; the message only has to be longer than its fixed
    // beginning.
    QVERIFY2(m_messages.messages.first().startsWith(start)
                 && m_messages.messages.first().size() > start.size(),
             qPrintable(m_messages.messages.first()));
    QVERIFY(!QFileInfo::exists(nowhere));
}

// The class with Q_OBJECT is defined in this source file, so the moc output has to be included at
// its end.
QTEST_MAIN(TestWindowTargets)
#include "tst_windowtargets.moc"
