// The field step rules and the target presets as the operator meets them in the window: the two
// arrow pairs, the twelve digit buttons, the value length check and the selector, driven by real
// mouse and key events; and a send after a preset, at a loopback peer.

#include "tests/window/windowfixture.h"

#include "window/controls/targetselector.h"
#include "window/controls/updown.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QWindow>

using namespace windowtest;

namespace {

// Drives a newly made window with mouse and key events and checks what the rules leave in its
// fields. Each test starts from init, which shows and activates the window, since keys go to the
// widget that has the focus. Field texts are the main result; m_messages records the boxes the
// window would have shown, errors apart from messages. Tests often set a field to a text no preset
// writes, so that a preset applied, or not applied, can be told from the field afterwards.
const QString kStation = QStringLiteral("Modul.Station 01");
const QString kKlima = QStringLiteral("Modul.Klima 02");
// Entries count from zero, so entry 6 is the seventh in the list.
constexpr int kStationEntry = 6;
constexpr int kKlimaEntry = 7;
constexpr int kLabelEntry = 5;  // "RaspBerry Pi 35 Wärmepumpe"

} // namespace

class TestWindowRules : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void groupStepperFromTheStart();
    void stepperErrors();
    void digitButtons_data();
    void digitButtons();
    void valueLengthCheck_data();
    void valueLengthCheck();

    void pickPresetsFromTheList();
    void labelEntryChangesNothing();
    void typingMAtStartAppliesStation();
    void tabAtStartAppliesNothing();
    void sendAfterAPreset();

private:
    TUDPMainForm &window() { return *m_window; }
    // A click where the control is, through the window, as the mouse gives it.
    void click(QWidget *control)
    {
        // The click goes to the native window at the control's centre, and Qt finds the widget
        // under that point. The window must have been shown, since it has no handle before.
        QTest::mouseClick(m_window->windowHandle(), Qt::LeftButton, {},
                          control->mapTo(m_window.get(), control->rect().center()));
    }
    void key(int key, Qt::KeyboardModifiers modifiers = {})
    {
        // The key reaches whichever widget has the focus, so call focus() first.
        QTest::keyClick(m_window->windowHandle(), Qt::Key(key), modifiers);
    }
    void typeText(const QString &text)
    {
        // One key click per character, so a field's change rules run after each of them.
        // Characters must be Latin-1.
        for (const QChar c : text)
            QTest::keyClick(m_window->windowHandle(), c.toLatin1());
    }
    void focus(QWidget *control)
    {
        control->setFocus();
        QTRY_VERIFY(control->hasFocus());
    }
    void pickByMouse(int entry);
    // The order is address, port, eBefehl, eGruppe, eModul, eWert; the lists the tests expect
    // follow it.
    QStringList fields() const
    {
        return {m_window->eZiel_IP->text(), m_window->eZiel_Port->text(),
                m_window->eBefehl->text(), m_window->eGruppe->text(), m_window->eModul->text(),
                m_window->eWert->text()};
    }

    // Declared before the window, so it is destroyed after the window that reports into it.
    RecordingMessages m_messages;
    std::unique_ptr<TUDPMainForm> m_window;
};

void TestWindowRules::init()
{
    // Assigned in place: the object keeps its address, and a window that refers to it goes on
    // recording here.
    m_messages = RecordingMessages();
    m_window = makeWindow(m_messages);
    m_window->show();
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    QTRY_VERIFY(!m_window->formCreatePending());
}

void TestWindowRules::cleanup()
{
    m_window.reset();
}

void TestWindowRules::pickByMouse(int entry)
{
    // The qualified name is needed, because this method hides the fixture's function of the same
    // name.
    windowtest::pickByMouse(window(), entry);
}

// ---- the steppers ----

void TestWindowRules::groupStepperFromTheStart()
{
    UpDown *upDown = window().UpDown1;
    QCOMPARE(window().eGruppe->text(), QStringLiteral("32"));
    QStringList seen;
    const auto press = [&](QToolButton *arrow) {
        // The text is recorded after each press even if it did not change, so eight presses give
        // eight entries.
        click(arrow);
        seen.append(window().eGruppe->text());
    };
    for (int i = 0; i < 5; ++i)
        press(upDown->downButton());
    press(upDown->upButton());
    press(upDown->downButton());
    press(upDown->downButton());

    // The fifth Down leaves 28 as it is, Up turns 28 into 0, the next Down wraps 0 to 9, and the
    // last one changes nothing. The arrows' position is kept apart from the text: it ends at 0
    // while the field shows 9.
    QCOMPARE(seen, (QStringList{"31", "30", "29", "28", "28", "0", "9", "9"}));
    QCOMPARE(upDown->position(), 0);
    QCOMPARE(m_messages.errors, QStringList());
    QCOMPARE(m_messages.messages, QStringList());
}

void TestWindowRules::stepperErrors()
{
    // The command stepper lets the conversion's error reach the error box.
    window().eBefehl->clear();
    click(window().UpDown5->downButton());
    // The message quotes the text that would not convert; the field is empty, so nothing stands
    // between the quotes.
    QCOMPARE(m_messages.errors, QStringList{"'' ist kein gültiger Integerwert"});
    QCOMPARE(window().eBefehl->text(), QString());
    QCOMPARE(window().UpDown5->position(), 2);  // the arrow moved all the same

    // The group stepper drops it.
    m_messages.errors.clear();
    window().eGruppe->setText(QStringLiteral("a"));
    click(window().UpDown1->upButton());
    click(window().UpDown1->downButton());
    QCOMPARE(window().eGruppe->text(), QStringLiteral("a"));
    QCOMPARE(m_messages.errors, QStringList());
    QCOMPARE(m_messages.messages, QStringList());

    // and the command stepper goes on working
    window().eBefehl->setText(QStringLiteral("3"));
    click(window().UpDown5->downButton());
    QCOMPARE(window().eBefehl->text(), QStringLiteral("2"));
}

// ---- the digit buttons ----

void TestWindowRules::digitButtons_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::addColumn<QString>("error");  // empty: none

    const QString none;
    // The button's digit picks the character, counted from the left; P steps it up and M down.
    // Each digit wraps by itself without a carry: WP2 turns the 9 of 090 into 0 and gives 000, not
    // 100.
    const struct { const char *button; const char *after; } value090[] = {
        {"WP1", "190"}, {"WP2", "000"}, {"WP3", "091"},
        {"WM1", "990"}, {"WM2", "080"}, {"WM3", "099"},
    };
    for (const auto &row : value090)
        QTest::newRow(qPrintable(QStringLiteral("value 090, %1").arg(row.button)))
            << row.button << "090" << row.after << none;
    const struct { const char *button; const char *after; } module900[] = {
        {"MP1", "000"}, {"MP2", "910"}, {"MP3", "901"},
        {"MM1", "800"}, {"MM2", "990"}, {"MM3", "909"},
    };
    for (const auto &row : module900)
        QTest::newRow(qPrintable(QStringLiteral("module 900, %1").arg(row.button)))
            << row.button << "900" << row.after << none;
    // Only three characters are written back: 1 becomes 2, then 2 and 3 are copied, and 45 is
    // lost.
    QTest::newRow("module 12345, MP1 drops the rest") << "MP1" << "12345" << "223" << none;
    QTest::newRow("value 0a0, WP1 copies the letter") << "WP1" << "0a0" << "1a0" << none;
    // A letter matters only to the button that steps it. The failed step leaves the field
    // unchanged.
    QTest::newRow("value 0a0, WP2 fails on the letter")
        << "WP2" << "0a0" << "0a0" << "'a' ist kein gültiger Integerwert";
    // WP1 steps the first character, yet the missing third one is enough to fail and to leave the
    // text as it was.
    QTest::newRow("value 09, WP1 fails on the missing character")
        << "WP1" << "09" << "09" << "'' ist kein gültiger Integerwert";
    QTest::newRow("module 9, MM3 fails on the missing character")
        << "MM3" << "9" << "9" << "'' ist kein gültiger Integerwert";
}

void TestWindowRules::digitButtons()
{
    QFETCH(QString, button);
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(QString, error);

    QLineEdit *field = button.startsWith(u'W') ? window().eWert : window().eModul;
    field->setText(before);
    m_messages = RecordingMessages();  // a short value has just said "Fehler"

    // The button is found by its object name, so the names in the rows must match those in the
    // window exactly.
    click(window().findChild<QToolButton *>(button));

    QCOMPARE(field->text(), after);
    QCOMPARE(m_messages.errors, error.isEmpty() ? QStringList() : QStringList{error});
    QCOMPARE(m_messages.messages, QStringList());  // three characters pass the length check
}

// ---- the value length check ----

// Keys: "\b" Backspace, "\x01" select all, "\x18" cut, "\x16" paste, "\x1a" undo, "\x02" select
// the last character; every other character is typed.
void TestWindowRules::valueLengthCheck_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("clipboard");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("after");
    QTest::addColumn<int>("boxes");

    // Each change that leaves fewer than three characters gives one box: "5" and "50" do, "500"
    // does not.
    QTest::newRow("typing 5, 0, 0 into an emptied field") << "" << "" << "500" << "500" << 2;
    // The steps are "09", "0" and the empty text, all too short, hence three boxes.
    QTest::newRow("deleting 090 character by character") << "090" << "" << "\b\b\b" << "" << 3;
    QTest::newRow("cutting the whole text") << "090" << "" << "\x01\x18" << "" << 1;
    QTest::newRow("pasting a short text") << "090" << "7" << "\x01\x16" << "7" << 1;
    QTest::newRow("pasting the same short text over itself") << "12" << "12" << "\x01\x16"
                                                             << "12" << 0;
    // The literal is split after \x02 because a hex escape takes in every hex digit that follows;
    // joined, the 2 would become part of the escape.
    QTest::newRow("typing a character over itself") << "12" << "" << "\x02" "2" << "12" << 0;
    // Typing 3 makes "123", which passes; the undo back to "12" is a change of its own and gives
    // the box.
    QTest::newRow("undo back to a short text") << "12" << "" << "3\x1a" << "12" << 1;
    QTest::newRow("four characters pass") << "090" << "" << "1" << "0901" << 0;
}

void TestWindowRules::valueLengthCheck()
{
    QFETCH(QString, before);
    QFETCH(QString, clipboard);
    QFETCH(QString, keys);
    QFETCH(QString, after);
    QFETCH(int, boxes);

    QLineEdit *wert = window().eWert;
    wert->setText(before);
    focus(wert);
    // Puts the cursor at the end with nothing selected, so that typing appends and Backspace takes
    // the last character.
    wert->end(false);
    QGuiApplication::clipboard()->setText(clipboard);
    // Cleared only now, because setting a short start text has already given a box that must not
    // count.
    m_messages = RecordingMessages();

    for (const QChar c : keys) {
        switch (c.unicode()) {
        case '\b': key(Qt::Key_Backspace); break;
        case 0x01: key(Qt::Key_A, Qt::ControlModifier); break;
        case 0x18: key(Qt::Key_X, Qt::ControlModifier); break;
        case 0x16: key(Qt::Key_V, Qt::ControlModifier); break;
        case 0x1a: key(Qt::Key_Z, Qt::ControlModifier); break;
        // Selects directly instead of by keys; the text must not be empty here.
        case 0x02: wert->setSelection(int(wert->text().size()) - 1, 1); break;
        default: typeText(QString(c));
        }
    }

    QCOMPARE(wert->text(), after);
    // The constructor makes a list of that many copies, so a count of 0 expects no box.
    QCOMPARE(m_messages.messages, QStringList(boxes, QStringLiteral("Fehler")));
    QCOMPARE(m_messages.errors, QStringList());
}

// ---- the selector and its presets ----

void TestWindowRules::pickPresetsFromTheList()
{
    // Group, module and value differ from what the presets write, so each one shows that it was
    // set. The command is set to 2 to show that the presets leave it alone.
    window().eGruppe->setText(QStringLiteral("7"));
    window().eModul->setText(QStringLiteral("123"));
    window().eWert->setText(QStringLiteral("456"));
    window().eBefehl->setText(QStringLiteral("2"));

    pickByMouse(kKlimaEntry);
    QCOMPARE(window().ComboBox1->currentText(), kKlima);
    QCOMPARE(fields(), (QStringList{"192.168.178.22", "8090", "2", "32", "900", "090"}));

    window().eGruppe->setText(QStringLiteral("5"));
    pickByMouse(kStationEntry);
    QCOMPARE(fields(), (QStringList{"192.168.178.26", "8090", "2", "32", "900", "090"}));

    // "Fehler" never: every text set is three characters long or the one held already
    QCOMPARE(m_messages.messages, QStringList());
    QCOMPARE(m_messages.errors, QStringList());
    // The presets leave the port change alone.
    QCOMPARE(window().Port->text(), QStringLiteral("8090"));
    // A changed port would have opened the endpoint, so an inactive client shows that no port
    // change ran.
    QVERIFY(!window().UDPClient.active());
}

void TestWindowRules::labelEntryChangesNothing()
{
    const QStringList before = fields();
    pickByMouse(kLabelEntry);
    QCOMPARE(window().ComboBox1->currentText(), QStringLiteral("RaspBerry Pi 35 Wärmepumpe"));
    // The entry's text appears in the selector, but no preset belongs to it.
    QCOMPARE(fields(), before);
    QCOMPARE(m_messages.messages, QStringList());
}

void TestWindowRules::typingMAtStartAppliesStation()
{
    window().eGruppe->setText(QStringLiteral("5"));
    focus(window().ComboBox1);
    // With the whole text selected, the typed letter replaces it instead of being added to it.
    window().ComboBox1->lineEdit()->selectAll();
    // Both presets begin with M; the one that stands first in the list is completed, and its
    // fields are set without a further key.
    typeText(QStringLiteral("M"));
    QCOMPARE(window().ComboBox1->currentText(), kStation);
    QCOMPARE(fields(), (QStringList{"192.168.178.26", "8090", "3", "32", "900", "090"}));

    // odul.K completes to the second preset
    typeText(QStringLiteral("odul.K"));
    QCOMPARE(window().ComboBox1->currentText(), kKlima);
    QCOMPARE(window().eZiel_IP->text(), QStringLiteral("192.168.178.22"));
}

void TestWindowRules::tabAtStartAppliesNothing()
{
    window().eGruppe->setText(QStringLiteral("5"));
    const QStringList before = fields();
    focus(window().ComboBox1);
    key(Qt::Key_Tab);
    QTRY_VERIFY(!window().ComboBox1->hasFocus());
    QCOMPARE(fields(), before);
    // The start address still has its leading zero; the first preset would have written
    // 192.168.178.26.
    QCOMPARE(window().eZiel_IP->text(), QStringLiteral("192.168.178.026"));
}

void TestWindowRules::sendAfterAPreset()
{
    testsupport::LoopbackPeer peer;
    // Texts other than the preset's, so that the 900 and 090 sent below can only come from the
    // preset.
    window().eModul->setText(QStringLiteral("123"));
    window().eWert->setText(QStringLiteral("456"));
    pickByMouse(kKlimaEntry);
    QCOMPARE(window().eZiel_IP->text(), QStringLiteral("192.168.178.22"));

    // Back to loopback by typing, as the operator would.
    focus(window().eZiel_IP);
    key(Qt::Key_A, Qt::ControlModifier);
    typeText(peer.address());
    focus(window().eZiel_Port);
    key(Qt::Key_A, Qt::ControlModifier);
    // The port change runs for each digit typed, so the label is compared only once the number is
    // complete.
    typeText(QString::number(peer.port()));
    QCOMPARE(window().Port->text(), QString::number(peer.port()));
    // The preset has aimed the window at an address in the local network. A failure here returns
    // before the click, so nothing is sent there.
    QVERIFY2(window().eZiel_IP->text() == QStringLiteral("127.0.0.1"),
             "the target must be loopback before Send is pressed");

    click(window().SendButton);

    // Checked without waiting: the click returns only after the exchange is over.
    QCOMPARE(peer.receivedCount(), 1);
    // The datagram is the four fields joined: 3, 32, 900 and 090.
    QCOMPARE(peer.received().at(0).bytes, QByteArray("332900090"));
    QCOMPARE(logLines(window()).last(), QStringLiteral("Antwort : 332900090"));
    QCOMPARE(m_messages.errors, QStringList());
    QCOMPARE(m_messages.messages, QStringList());
}

QTEST_MAIN(TestWindowRules)
#include "tst_windowrules.moc"
