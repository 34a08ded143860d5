/*
 * Drives an editable combo box with simulated keys, clicks, wheel and clipboard, and checks three
 * things after each step: the text shown, the entry counted as selected (-1 for none) and the
 * texts reported through operatorTextChanged. Every test gets a fresh window with the full entry
 * list, "Modul.Station 01" as text and no entry selected, and a spy that records the reports in
 * order. The distinction between text and selected entry carries most cases: text can equal an
 * entry that is not selected, and completing to it then reports, while completing to the entry
 * already selected stays silent.
 */
#include "window/controls/targetselector.h"
#include "core/presets.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

namespace {

// The two entries share the beginning "Modul.", so a typed "M" is ambiguous and completes to the
// one listed first, while "Modul.K" can only mean the second.
const QString kStation = QStringLiteral("Modul.Station 01");
const QString kKlima = QStringLiteral("Modul.Klima 02");
// Rows of the two texts in core::targetEntries(). A change to that list moves them, and also the
// bare row numbers and the neighbours' names used in the tests below.
constexpr int kStationEntry = 6;
constexpr int kKlimaEntry = 7;

// Turns the recorded signals into the plain list of their first arguments, oldest first, so that
// one comparison checks number, order and text of the reports.
QStringList emitted(const QSignalSpy &spy)
{
    QStringList texts;
    for (const QList<QVariant> &args : spy)
        texts.append(args.at(0).toString());
    return texts;
}

} // namespace

// Qt Test runs init() and cleanup() around each data row too, so no row sees what an earlier one
// picked or typed.
class TestTargetSelector : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void setUp();
    void typing_data();
    void typing();
    void keysThroughTheWindowComplete();
    void pickFromTheListByMouse_data();
    void pickFromTheListByMouse();
    void pickFromTheListByKeys_data();
    void pickFromTheListByKeys();
    void listMarksTheSelectedEntry();
    void arrowKeysPickNeighbours();
    void cutAndPaste();
    void nonEvents_data();
    void nonEvents();
    void replacedListKeepsTextAndEntry();

private:
    void pickByMouse(int entry);
    // QComboBox gives a null line edit when it is not editable, so the tests rely on the selector
    // being editable from its construction.
    QLineEdit *edit() const { return m_selector->lineEdit(); }

    QWidget *m_window = nullptr;
    TargetSelector *m_selector = nullptr;
    // A second field in the window, there to take the focus away from the selector.
    QLineEdit *m_other = nullptr;
    QSignalSpy *m_spy = nullptr;
};

// A failed check here keeps the test itself from running.
void TestTargetSelector::init()
{
    m_window = new QWidget;
    m_window->resize(700, 120);
    m_selector = new TargetSelector(m_window);
    m_selector->setGeometry(8, 8, 681, 26);
    m_selector->setEntries(core::targetEntries(), kStation);
    m_other = new QLineEdit(m_window);
    m_other->setGeometry(8, 60, 200, 31);
    m_window->show();
    m_window->activateWindow();
    // Key and focus handling need an active window; without this wait, setFocus() would not yet
    // give the selector the focus.
    QVERIFY(QTest::qWaitForWindowActive(m_window));
    m_selector->setFocus();
    QTRY_VERIFY(m_selector->hasFocus());
    // Created last, so that nothing sent while the list is filled or focus moves is recorded.
    m_spy = new QSignalSpy(m_selector, &TargetSelector::operatorTextChanged);
}

// The selector and the other field are children of the window and go with it. The pointers set to
// null make a second delete harmless if the next init() stops before it assigns them.
void TestTargetSelector::cleanup()
{
    delete m_spy;
    m_spy = nullptr;
    delete m_window;
    m_window = nullptr;
}

// Opens the list with a click on the selector's arrow and clicks the entry's row.
void TestTargetSelector::pickByMouse(int entry)
{
    // With the 681 by 26 geometry from init() this hits (675, 13), inside the arrow at the right
    // edge and not the text field. A failed check in this helper leaves only the helper; the
    // calling test goes on, already marked as failed.
    QTest::mouseClick(m_selector, Qt::LeftButton, {},
                      QPoint(m_selector->width() - 6, m_selector->height() / 2));
    QAbstractItemView *view = m_selector->view();
    QTRY_VERIFY(view->isVisible());
    // the list ignores a release within the double-click time after it opened
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    // The row must be visible without scrolling to be clicked. The list shows up to 8 rows and has
    // 8 entries, so each has a rectangle.
    const QRect row = view->visualRect(m_selector->model()->index(entry, 0));
    QVERIFY(!row.isEmpty());
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, row.center());
    QTRY_VERIFY(!view->isVisible());
}

// Not one of Qt Test's special names, so it runs as a test of its own, on the state that init()
// leaves.
void TestTargetSelector::setUp()
{
    QCOMPARE(m_selector->count(), 8);
    QCOMPARE(m_selector->itemText(0), QStringLiteral("PC-01"));
    QCOMPARE(m_selector->itemText(kKlimaEntry), kKlima);
    QCOMPARE(m_selector->currentText(), kStation);
    // The text equals entry 6, yet no entry is selected: a text given at the start does not count
    // as a pick.
    QCOMPARE(m_selector->selectedEntry(), -1);
    QCOMPARE(m_selector->maxVisibleItems(), 8);
    QVERIFY2(!m_selector->completer(), "Qt's completer would complete the text a second time");
    QCOMPARE(m_selector->insertPolicy(), QComboBox::NoInsert);
    QCOMPARE(m_spy->count(), 0);
}

// Keys: "\b" is Backspace, "\x7f" Delete; every other character is typed.
void TestTargetSelector::typing_data()
{
    // The emits column leaves out the pick itself, as typing() clears the spy after it.
    QTest::addColumn<int>("picked");       // entry picked from the list first, -1 none
    QTest::addColumn<bool>("selectAll");   // whole text selected, else the caret at the end
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("selected");  // the selected part of the text afterwards
    QTest::addColumn<QStringList>("emits");

    // The typed "M" is completed before anything is reported, so the bare "M" is never in the
    // reports.
    QTest::newRow("M at start completes and runs the rule")
        << -1 << true << "M" << kStation << "odul.Station 01" << QStringList{kStation};
    QTest::newRow("M with Modul.Station 01 already selected runs nothing")
        << kStationEntry << true << "M" << kStation << "odul.Station 01" << QStringList{};
    QTest::newRow("M with another entry selected runs the rule")
        << kKlimaEntry << true << "M" << kStation << "odul.Station 01" << QStringList{kStation};
    // Seven keys, two reports: "M" completes to Station, "odul." only overtypes the selected rest
    // and stays on the same entry, and "K" moves to Klima.
    QTest::newRow("M then odul.K switches to Modul.Klima 02")
        << -1 << true << "Modul.K" << kKlima << "lima 02" << QStringList{kStation, kKlima};
    QTest::newRow("m completes keeping the lower case")
        << -1 << true << "m" << "modul.Station 01" << "odul.Station 01"
        << QStringList{"modul.Station 01"};
    // Typed letters keep their case and the rest comes from the entry: "modul.k" is completed with
    // "lima 02". That already gives the final text, so the remaining keys report nothing.
    QTest::newRow("Modul.Klima 02 typed in lower case")
        << -1 << true << "modul.klima 02" << "modul.klima 02" << ""
        << QStringList{"modul.Station 01", "modul.klima 02"};
    QTest::newRow("character at the end, then backspace")
        << kKlimaEntry << false << "x\b" << kKlima << "" << QStringList{"Modul.Klima 02x", kKlima};
    QTest::newRow("trailing blank is typed as usual")
        << kKlimaEntry << false << " " << "Modul.Klima 02 " << "" << QStringList{"Modul.Klima 02 "};
    QTest::newRow("no entry begins with the text: typed as usual")
        << -1 << true << "Zy" << "Zy" << "" << QStringList{"Z", "Zy"};
    QTest::newRow("backspace removes the selection")
        << -1 << true << "\b" << "" << "" << QStringList{""};
    // Backspace takes the final "1" and is not completed again. The caret is then at the end of
    // the text, so Delete has nothing to remove and adds no report.
    QTest::newRow("Delete removes the character after the caret")
        << -1 << false << "\b\x7f" << "Modul.Station 0" << "" << QStringList{"Modul.Station 0"};
    // The retyped "1" restores the entry's full text and is reported, because Backspace had
    // cleared the selection. With entry 6 still selected it would be silent, as in the second row.
    QTest::newRow("backspace after a pick clears the selected entry")
        << kStationEntry << false << "\b1" << kStation << ""
        << QStringList{"Modul.Station 0", kStation};
}

// Sends the keys straight to the line edit; the way through the combo box has its own test below.
void TestTargetSelector::typing()
{
    QFETCH(int, picked);
    QFETCH(bool, selectAll);
    QFETCH(QString, keys);
    QFETCH(QString, text);
    QFETCH(QString, selected);
    QFETCH(QStringList, emits);

    if (picked >= 0) {
        pickByMouse(picked);
        // The pick has reported its entry once, which is not part of the expected list.
        m_spy->clear();
    }
    if (selectAll)
        edit()->selectAll();
    else
        edit()->end(false);

    for (const QChar key : keys) {
        if (key == u'\b')
            QTest::keyClick(edit(), Qt::Key_Backspace);
        else if (key == u'\x7f')
            QTest::keyClick(edit(), Qt::Key_Delete);
        else
            QTest::keyClicks(edit(), QString(key));
    }
    QCOMPARE(emitted(*m_spy), emits);
    QCOMPARE(m_selector->currentText(), text);
    QCOMPARE(edit()->selectedText(), selected);
}

// The keys the operator types go to the focus widget, the combo box, which hands them on.
void TestTargetSelector::keysThroughTheWindowComplete()
{
    edit()->selectAll();
    for (const char key : QByteArrayLiteral("Modul.K"))
        QTest::keyClick(m_window->windowHandle(), key);
    QCOMPARE(emitted(*m_spy), (QStringList{kStation, kKlima}));
    QCOMPARE(m_selector->currentText(), kKlima);
    QCOMPARE(m_selector->selectedEntry(), kKlimaEntry);
    // Removes the selected "lima 02" and leaves "Modul.K". Completing after a deletion would put
    // the same text back, and the operator could never shorten it.
    QTest::keyClick(m_window->windowHandle(), Qt::Key_Backspace);
    QCOMPARE(emitted(*m_spy), (QStringList{kStation, kKlima, "Modul.K"}));
    QCOMPARE(m_selector->selectedEntry(), -1);
}

void TestTargetSelector::pickFromTheListByMouse_data()
{
    QTest::addColumn<int>("entry");
    QTest::newRow("Modul.Klima 02") << kKlimaEntry;
    QTest::newRow("Modul.Station 01, the text at start") << kStationEntry;
    QTest::newRow("a label entry") << 5;
}

void TestTargetSelector::pickFromTheListByMouse()
{
    QFETCH(int, entry);
    const QString name = core::targetEntries().at(entry);
    pickByMouse(entry);
    // For the Station row the text does not change at all, and the pick is still reported.
    QCOMPARE(emitted(*m_spy), QStringList{name});
    QCOMPARE(m_selector->currentText(), name);
    QCOMPARE(m_selector->selectedEntry(), entry);

    // picking the same entry again runs the rule again
    pickByMouse(entry);
    QCOMPARE(emitted(*m_spy), (QStringList{name, name}));
}

void TestTargetSelector::pickFromTheListByKeys_data()
{
    QTest::addColumn<int>("closeKey");
    QTest::newRow("closed with Return") << int(Qt::Key_Return);
    QTest::newRow("closed with Enter") << int(Qt::Key_Enter);
    QTest::newRow("closed with Esc") << int(Qt::Key_Escape);
}

// Each Up or Down in the open list applies the entry it reaches; closing the list keeps it and
// runs nothing more.
void TestTargetSelector::pickFromTheListByKeys()
{
    QFETCH(int, closeKey);
    QTest::keyClick(edit(), Qt::Key_Down, Qt::AltModifier);
    QAbstractItemView *view = m_selector->view();
    QTRY_VERIFY(view->isVisible());
    QCOMPARE(m_spy->count(), 0);  // opening the list is no change
    // no entry is selected, so the list marks none; Up has nowhere to go, Down goes to the first
    QTest::keyClick(view, Qt::Key_Up);
    QCOMPARE(m_spy->count(), 0);
    QTest::keyClick(view, Qt::Key_Down);
    QCOMPARE(m_selector->currentText(), QStringLiteral("PC-01"));
    QTest::keyClick(view, Qt::Key_Down);
    QTest::keyClick(view, Qt::Key_Down);
    QTest::keyClick(view, Qt::Key_Up);
    const QString name = QStringLiteral("RaspBerry Pi 31");
    QCOMPARE(m_selector->currentText(), name);
    QCOMPARE(view->currentIndex().row(), 1);
    QVERIFY(view->isVisible());
    QTest::keyClick(view, Qt::Key(closeKey));
    QTRY_VERIFY(!view->isVisible());
    // Down, Down, Down, Up walk over rows 0, 1, 2 and 1, one report each. Esc gives the same
    // result as Return: it does not take back the entry reached.
    QCOMPARE(emitted(*m_spy),
             (QStringList{"PC-01", name, "RaspBerry Pi 32", name}));
    QCOMPARE(m_selector->currentText(), name);
    QCOMPARE(m_selector->selectedEntry(), 1);

    // Opened again, the list goes on from there.
    QTest::keyClick(edit(), Qt::Key_Down, Qt::AltModifier);
    QTRY_VERIFY(view->isVisible());
    QTest::keyClick(view, Qt::Key_Down);
    QTest::keyClick(view, Qt::Key_Return);
    QTRY_VERIFY(!view->isVisible());
    // Skips the four reports from the first opening; the single Down goes from row 1 to row 2.
    QCOMPARE(emitted(*m_spy).mid(4), QStringList{"RaspBerry Pi 32"});
}

// The open list starts from the entry the completion selected, and from none once the operator
// has typed away from it.
void TestTargetSelector::listMarksTheSelectedEntry()
{
    QAbstractItemView *view = m_selector->view();
    // A check that fails inside the lambda leaves only the lambda, so the comparisons after the
    // call still run.
    const auto pickNextInList = [&] {
        QTest::keyClick(edit(), Qt::Key_Down, Qt::AltModifier);
        QTRY_VERIFY(view->isVisible());
        QTest::keyClick(view, Qt::Key_Down);
        QTest::keyClick(view, Qt::Key_Return);
        QTRY_VERIFY(!view->isVisible());
    };

    edit()->selectAll();
    QTest::keyClicks(edit(), QStringLiteral("M"));
    QCOMPARE(m_selector->selectedEntry(), kStationEntry);
    // Starts from entry 6, which the completion selected without the list being open, so one Down
    // reaches entry 7.
    pickNextInList();
    QCOMPARE(m_selector->currentText(), kKlima);

    edit()->end(false);
    QTest::keyClicks(edit(), QStringLiteral("x"));
    QCOMPARE(m_selector->selectedEntry(), -1);
    // After the typed "x" no entry is selected, so Down starts at the top, not below the entry
    // picked before.
    pickNextInList();
    QCOMPARE(m_selector->currentText(), QStringLiteral("PC-01"));
    QCOMPARE(emitted(*m_spy), (QStringList{kStation, kKlima, "Modul.Klima 02x", "PC-01"}));
}

void TestTargetSelector::arrowKeysPickNeighbours()
{
    QTest::keyClick(edit(), Qt::Key_Up);  // from no entry, Up has none to go to
    QTest::keyClick(edit(), Qt::Key_Down);
    QTest::keyClick(edit(), Qt::Key_Down);
    QTest::keyClick(edit(), Qt::Key_Up);
    QTest::keyClick(edit(), Qt::Key_Up);  // at the first entry: nothing
    // Five keys, three reports: the first and the last Up have no entry to go to and leave text
    // and selection alone.
    QCOMPARE(emitted(*m_spy), (QStringList{"PC-01", "RaspBerry Pi 31", "PC-01"}));
    QCOMPARE(m_selector->currentText(), QStringLiteral("PC-01"));

    pickByMouse(kKlimaEntry);
    m_spy->clear();
    QTest::keyClick(edit(), Qt::Key_Down);  // at the last entry: nothing
    QCOMPARE(m_spy->count(), 0);
    QCOMPARE(m_selector->currentText(), kKlima);
}

void TestTargetSelector::cutAndPaste()
{
    edit()->selectAll();
    QTest::keyClick(edit(), Qt::Key_X, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), kStation);
    QTest::keyClick(edit(), Qt::Key_V, Qt::ControlModifier);
    // Cutting everything reports the empty text, and the paste reports the whole text once, not
    // character by character.
    QCOMPARE(emitted(*m_spy), (QStringList{"", kStation}));

    // pasting the same text over itself changes nothing
    edit()->selectAll();
    QTest::keyClick(edit(), Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(m_spy->count(), 2);
    QCOMPARE(m_selector->currentText(), kStation);
}

void TestTargetSelector::nonEvents_data()
{
    // Equality with an entry matters: on Return or when the field is left, an editable QComboBox
    // can itself select the entry that matches its text.
    QTest::addColumn<QString>("text");  // set in code, equal to an entry; no entry selected
    QTest::addColumn<QString>("action");

    for (const char *action : {"tab", "click elsewhere", "return", "open and close the list",
                               "wheel", "set in code"})
        QTest::newRow(action) << kStation << action;
}

void TestTargetSelector::nonEvents()
{
    QFETCH(QString, text);
    QFETCH(QString, action);

    m_selector->setEditText(text);
    if (action == u"tab") {
        QTest::keyClick(edit(), Qt::Key_Tab);
        QTRY_VERIFY(m_other->hasFocus());
    } else if (action == u"click elsewhere") {
        QTest::mouseClick(m_window->windowHandle(), Qt::LeftButton, {},
                          m_other->geometry().center());
        QTRY_VERIFY(m_other->hasFocus());
    } else if (action == u"return") {
        QTest::keyClick(edit(), Qt::Key_Return);
        QTest::keyClick(edit(), Qt::Key_Enter);
    } else if (action == u"open and close the list") {
        QTest::keyClick(edit(), Qt::Key_Down, Qt::AltModifier);
        QTRY_VERIFY(m_selector->view()->isVisible());
        QTest::keyClick(m_selector->view(), Qt::Key_Escape);
        QTRY_VERIFY(!m_selector->view()->isVisible());
    } else if (action == u"wheel") {
        const QPoint at(20, 10);
        // An angle of -120 is one wheel notch down, on which a QComboBox commonly moves to the
        // next entry.
        QWheelEvent wheel(at, m_selector->mapToGlobal(at), {}, QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(m_selector, &wheel);
    } else {
        m_selector->setEditText(QStringLiteral("PC-01"));
        m_selector->setEditText(text);
    }

    QCOMPARE(emitted(*m_spy), QStringList{});
    QCOMPARE(m_selector->currentText(), text);
    QCOMPARE(m_selector->selectedEntry(), -1);

    // and the completion still counts the entry as not selected before
    m_selector->setFocus();
    edit()->selectAll();
    QTest::keyClicks(edit(), QStringLiteral("M"));
    // This report is the proof that no action selected entry 6 unnoticed; had one done so, the
    // completion would stay silent.
    QCOMPARE(emitted(*m_spy), QStringList{kStation});
}

// A list replaced under the operator (an entry saved or removed): the text, its selection and
// the entry selected stay where they can, and nothing is reported.
void TestTargetSelector::replacedListKeepsTextAndEntry()
{
    // The completion has looked up the list before it is replaced.
    edit()->selectAll();
    QTest::keyClicks(edit(), "P");
    QCOMPARE(emitted(*m_spy), QStringList{"PC-01"});
    m_spy->clear();
    pickByMouse(kKlimaEntry);
    QCOMPARE(emitted(*m_spy), QStringList{kKlima});
    edit()->setSelection(6, 5);  // "Klima"

    // Klima moves from row 7 to row 1, and the selection must follow the entry, not keep its row
    // number.
    m_selector->replaceEntries({"Neu", kKlima, kStation});
    QCOMPARE(m_selector->count(), 3);
    QCOMPARE(m_selector->currentText(), kKlima);
    QCOMPARE(edit()->selectedText(), QStringLiteral("Klima"));
    QCOMPARE(m_selector->selectedEntry(), 1);
    QCOMPARE(m_spy->count(), 1);
    // Still the entry selected: completing to it again runs nothing.
    edit()->selectAll();
    QTest::keyClicks(edit(), "M");
    // Klima now stands before Station, so "M" finds it first. A completion still using the old
    // list would give Station.
    QCOMPARE(m_selector->currentText(), kKlima);
    QCOMPARE(m_spy->count(), 1);

    // Its entry gone: none is selected, the text and the caret stay.
    edit()->setCursorPosition(3);
    m_selector->replaceEntries({"Neu", kStation});
    QCOMPARE(m_selector->currentText(), kKlima);
    QCOMPARE(edit()->cursorPosition(), 3);
    // With Klima gone from the list its text remains as free text, and the next "M" completes to
    // Station and is reported.
    QCOMPARE(m_selector->selectedEntry(), -1);
    QCOMPARE(m_spy->count(), 1);
    edit()->selectAll();
    QTest::keyClicks(edit(), "M");
    QCOMPARE(emitted(*m_spy), (QStringList{kKlima, kStation}));
}

QTEST_MAIN(TestTargetSelector)
#include "tst_targetselector.moc"
