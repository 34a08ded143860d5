// The window as the operator meets it: every control at its place with its text, font and colour,
// the group box following the width, placement, the log's append rules, hints, the focus cycle
// and what FormCreate shows.

#include "tests/window/windowfixture.h"

#include "window/controls/targetselector.h"
#include "window/controls/updown.h"
#include "core/presets.h"

#include <QAccessible>
#include <QAccessibleTextInterface>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QToolButton>
#include <QToolTip>

using namespace windowtest;

// QtTest runs init() and cleanup() around each test function and each data row, so changes to
// size, log or focus do not reach the next one.
class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void controlTable_data();
    void controlTable();
    void windowAtStart();
    void selectorAndUpDownsAtStart();
    void groupBoxFollowsWidth_data();
    void groupBoxFollowsWidth();
    void scrollBarsWhenSmaller();
    void placement();

    void logAppend_data();
    void logAppend();
    void logScrollsToTheNewLine();
    void logWrapsAtItsWidth();
    void clearEmptiesTheLog();
    void logReadableLineByLine();

    void hintOnWert();
    void noHintOnBefehl();

    void focusCycle();
    void onlyTheCycleTakesFocus();
    void enterAndEscPressNothing();

    void formCreateShowsTheLocalComputer();
    void formCreateWithoutHostName();
    void formCreateFailureSkipsTheLaterSteps();

private:
    TUDPMainForm &window() { return *m_window; }
    // The widget that holds the controls. Positions in the control table are relative to it,
    // except for the labels inside the group box.
    QWidget *clientArea() { return m_window->findChild<QWidget *>(QStringLiteral("ClientArea")); }
    // Mouse events sent through the window handle need window coordinates. mapTo() requires the
    // control to be a descendant of the window.
    QPoint inWindow(QWidget *control, QPoint point)
    {
        return control->mapTo(m_window.get(), point);
    }
    void typeIntoLog(const QString &text);

    // Declared before m_window: members are destroyed in reverse order, so the recorder outlives
    // the window that reports into it.
    RecordingMessages m_messages;
    std::unique_ptr<TUDPMainForm> m_window;
};

void TestMainWindow::init()
{
    // Done before the window is built, because building and showing it can already record errors.
    m_messages = RecordingMessages();
    m_window = makeWindow(m_messages);
    QVERIFY(showWindow(*m_window));
}

void TestMainWindow::cleanup()
{
    // A tool tip is a top-level widget, so one left showing by a hint test must not carry over
    // into the next test.
    QToolTip::hideText();
    m_window.reset();
    QTRY_VERIFY2(QApplication::topLevelWidgets().isEmpty()
                     || std::none_of(QApplication::topLevelWidgets().cbegin(),
                                     QApplication::topLevelWidgets().cend(),
                                     [](QWidget *w) { return w->isVisible(); }),
                 "a window or box was left open");
}

// ---- the control table ----

void TestMainWindow::controlTable_data()
{
    // A class name, matched with inherits(), so that a subclass passes as well.
    QTest::addColumn<QString>("kind");
    // The object name of the direct parent. The geometry in the next column is relative to that
    // parent.
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    // 0 skips the font check, as the up-down rows do.
    QTest::addColumn<int>("fontPx");
    QTest::addColumn<QColor>("colour");  // invalid: the default colour of its role
    QTest::addColumn<QString>("accessibleName");

    const QString window = QStringLiteral("ClientArea");
    const QString group = QStringLiteral("SourceGroupBox");
    // A default-constructed QColor is invalid, which controlTable() takes as a request for the
    // application palette's colour.
    const QColor standard;
    // The row name serves twice: as the data tag in the test output and as the object name that
    // controlTable() looks up. It must match the control's objectName() exactly.
    const auto row = [](const char *name, const char *kind, const QString &parent, QRect geometry,
                        const QString &text, int fontPx, QColor colour,
                        const QString &accessible) {
        QTest::newRow(name) << QString::fromLatin1(kind) << parent << geometry << text << fontPx
                            << colour << accessible;
    };

    row("SourceGroupBox", "QGroupBox", window, {4, 4, 685, 101}, "Lokale Rechner ...", 16,
        standard, "Lokale Rechner ...");
    row("HostNameLabel", "QLabel", group, {12, 24, 130, 18}, "Rechnername :", 16, standard,
        "Rechnername :");
    // The four value labels as FormCreate left them with the fake local computer; each is as wide
    // as its text.
    row("HostName", "QLabel", group, {160, 24, 90, 18}, "steuer-pc", 16, QColor(0x800000),
        "steuer-pc");
    // The caption labels keep a fixed width of 130, unlike the value labels to their right, which
    // measure 10 px per character: 14 characters give 140, four give 40.
    row("HostAddressLabel", "QLabel", group, {12, 48, 130, 18}, "IP-Adresse  :", 16, standard,
        "IP-Adresse  :");
    row("HostAddress", "QLabel", group, {160, 48, 140, 18}, "192.168.178.10", 16,
        QColor(0x0000FF), "192.168.178.10");
    row("PortLabel", "QLabel", group, {308, 48, 50, 18}, "Port:", 16, standard, "Port:");
    row("Port", "QLabel", group, {360, 48, 40, 18}, "8090", 16, QColor(0x0000FF), "8090");
    row("BufferSizeLabel", "QLabel", group, {12, 72, 130, 18}, "Buffer size :", 16, standard,
        "Buffer size :");
    row("BufferSize", "QLabel", group, {160, 72, 40, 18}, "8192", 16, QColor(0x0000FF), "8192");
    row("sbExit", "QToolButton", window, {704, 16, 80, 80}, "Exit", 16, QColor(0x008000), "Exit");
    // The accessible name says more than the button's text, since "leeren" alone would not tell a
    // listener what gets emptied.
    row("sbClear", "QToolButton", window, {704, 120, 80, 80}, "leeren", 16, QColor(0xFF0000),
        "Protokoll leeren");
    row("UDPMemo", "QPlainTextEdit", window, {4, 112, 685, 193}, "", 16, QColor(0x000080),
        "Protokoll");
    row("ComboBox1", "TargetSelector", window, {8, 328, 681, 26}, "Modul.Station 01", 16,
        standard, "Zielauswahl");
    row("Label5", "QLabel", window, {352, 376, 60, 18}, "Befehl", 16, standard, "Befehl");
    row("Label2", "QLabel", window, {416, 376, 60, 18}, "Gruppe", 16, standard, "Gruppe");
    row("Label3", "QLabel", window, {488, 376, 50, 18}, "Modul", 16, QColor(0x008080), "Modul");
    row("Label4", "QLabel", window, {576, 376, 40, 18}, "Wert", 16, QColor(0xFF0000), "Wert");
    row("DestinationLabel", "QLabel", window, {12, 400, 140, 18}, "Ziel (address)", 16, standard,
        "Ziel (address)");
    row("Label1", "QLabel", window, {220, 400, 110, 18}, "Ziel (port)", 16, standard,
        "Ziel (port)");
    // Four buttons per digit, one above and one below each of the three digits of Modul and Wert.
    for (int i = 0; i < 3; ++i) {
        const QByteArray digit = QByteArray::number(i + 1);
        // The buttons are 15 px wide and 16 px apart, which leaves a gap of one pixel: the Modul
        // buttons start at 488, 504 and 520, the Wert buttons at 576, 592 and 608.
        const int x = 16 * i;
        // The joined name is a temporary that lives until the call ends. That is long enough,
        // because newRow() copies the tag.
        row(("MP" + digit).constData(), "QToolButton", window, {488 + x, 401, 15, 22}, ".", 16,
            QColor(0x008080), QString::fromLatin1("Modul, " + digit + ". Stelle auf"));
        row(("WP" + digit).constData(), "QToolButton", window, {576 + x, 401, 15, 22}, ".", 11,
            QColor(0xFF0000), QString::fromLatin1("Wert, " + digit + ". Stelle auf"));
        row(("MM" + digit).constData(), "QToolButton", window, {488 + x, 457, 15, 22}, "'", 16,
            standard, QString::fromLatin1("Modul, " + digit + ". Stelle ab"));
        // The lower Wert buttons sit at y 456, one pixel above the Modul ones at 457. The rows pin
        // that difference, so the two must not be folded into one value.
        row(("WM" + digit).constData(), "QToolButton", window, {576 + x, 456, 15, 22}, "'", 16,
            standard, QString::fromLatin1("Wert, " + digit + ". Stelle ab"));
    }
    row("eZiel_IP", "QLineEdit", window, {8, 424, 209, 31}, "192.168.178.026", 21, standard,
        "Ziel (address)");
    row("eZiel_Port", "QLineEdit", window, {224, 424, 105, 31}, "8090", 21, standard,
        "Ziel (port)");
    row("eBefehl", "QLineEdit", window, {352, 424, 41, 31}, "3", 21, standard, "Befehl");
    // Starts at 392 while eBefehl reaches to 352 + 41 = 393, so the two overlap by one pixel.
    // UpDown1 starts exactly where eGruppe ends, at 424 + 33 = 457.
    row("UpDown5", "UpDown", window, {392, 424, 16, 31}, "", 0, standard, "Befehl auf/ab");
    row("eGruppe", "QLineEdit", window, {424, 424, 33, 31}, "32", 21, standard, "Gruppe");
    row("UpDown1", "UpDown", window, {457, 424, 16, 31}, "", 0, standard, "Gruppe auf/ab");
    row("eModul", "QLineEdit", window, {488, 424, 49, 31}, "900", 21, standard, "Modul");
    row("eWert", "QLineEdit", window, {576, 424, 49, 31}, "090", 21, standard, "Wert");
    row("Label6", "QLabel", window, {352, 464, 110, 18}, "Set=2 Get=3", 16, standard,
        "Set=2 Get=3");
    row("SendButton", "QPushButton", window, {664, 392, 129, 81}, "Send Message", 16, standard,
        "Send Message");
}

void TestMainWindow::controlTable()
{
    QFETCH(QString, kind);
    QFETCH(QString, parent);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    QFETCH(int, fontPx);
    QFETCH(QColor, colour);
    QFETCH(QString, accessibleName);

    // The data tag is the object name, see the row lambda above.
    const QString name = QString::fromLatin1(QTest::currentDataTag());
    QWidget *control = window().findChild<QWidget *>(name);
    QVERIFY2(control, qPrintable(name + " is missing"));
    // On failure the message gives the class that was found instead.
    QVERIFY2(control->inherits(kind.toLatin1()), control->metaObject()->className());
    // Checks the direct parent: a control moved into a nested container would fail here even if it
    // looked the same on the screen.
    QCOMPARE(control->parentWidget()->objectName(), parent);
    QCOMPARE(control->geometry(), geometry);
    // isVisible() is true only if the parents are visible too, so this relies on init() having
    // shown the window.
    QVERIFY(control->isVisible());

    QString shown;
    // Labels, the group box and the up-downs keep the widget's own foreground role. Buttons and
    // text fields paint their text with other palette roles, which the branches below set.
    QPalette::ColorRole role = control->foregroundRole();
    // An UpDown matches none of these branches, so its text stays empty, as its rows expect.
    if (auto *label = qobject_cast<QLabel *>(control)) {
        shown = label->text();
    } else if (auto *button = qobject_cast<QAbstractButton *>(control)) {
        shown = button->text();
        role = QPalette::ButtonText;
    } else if (auto *edit = qobject_cast<QLineEdit *>(control)) {
        shown = edit->text();
        role = QPalette::Text;
    } else if (auto *memo = qobject_cast<QPlainTextEdit *>(control)) {
        shown = memo->toPlainText();
        role = QPalette::Text;
    } else if (auto *combo = qobject_cast<QComboBox *>(control)) {
        shown = combo->currentText();
        role = QPalette::Text;
    } else if (auto *box = qobject_cast<QGroupBox *>(control)) {
        shown = box->title();
    }
    QCOMPARE(shown, text);

    if (fontPx != 0) {
        // font().family() returns the family that was asked for, not the font finally drawn with.
        // Either of the two names passes.
        const QString family = control->font().family();
        QVERIFY2(family == QLatin1String("Courier New") || family == QLatin1String("Liberation Mono"),
                 qPrintable(family));
        QCOMPARE(control->font().pixelSize(), fontPx);
    }
    // With no colour in the row, the control must agree with the application palette in the same
    // role, so a control that was recoloured by accident fails.
    const QColor expected = colour.isValid() ? colour : QApplication::palette().color(role);
    QCOMPARE(control->palette().color(role), expected);

    // QAccessible keeps the interface and owns it, so it is not deleted here.
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(control);
    QVERIFY(accessible);
    QCOMPARE(accessible->text(QAccessible::Name), accessibleName);

    // Flat buttons: no border until the mouse is over them, never the focus.
    if (auto *flat = qobject_cast<QToolButton *>(control)) {
        QVERIFY(flat->autoRaise());
        QCOMPARE(flat->focusPolicy(), Qt::NoFocus);
    }
}

void TestMainWindow::windowAtStart()
{
    QCOMPARE(window().objectName(), QStringLiteral("UDPMainForm"));
    QCOMPARE(window().windowTitle(), QStringLiteral("Indy UDP client"));
    // The client area has the same size as the window, so nothing is taken up by scroll bars or
    // margins.
    QCOMPARE(window().size(), QSize(814, 492));
    QCOMPARE(clientArea()->size(), QSize(814, 492));
    // The light system colours: button face, window, window text.
    QCOMPARE(window().palette().color(QPalette::Window), QColor(0xF0, 0xF0, 0xF0));
    QCOMPARE(window().UDPMemo->palette().color(QPalette::Base), QColor(0xFF, 0xFF, 0xFF));
    QCOMPARE(window().eWert->palette().color(QPalette::Text), QColor(0x00, 0x00, 0x00));
    QVERIFY2(!window().windowIcon().pixmap(48).isNull(), "the window icon did not load");

    // Windowed controls lie above labels and flat buttons, the group box above "Exit".
    const QObjectList order = clientArea()->children();
    // The child list of a widget is also its stacking order: a later child is painted above an
    // earlier one and gets the click where they overlap. groupBoxFollowsWidth() depends on this
    // order for the group box and "Exit".
    QVERIFY(order.indexOf(window().SourceGroupBox) > order.indexOf(window().sbExit));
    QVERIFY(order.indexOf(window().eWert) > order.indexOf(window().WP1));

    // In a dialog, Qt lets Enter press a default or auto-default button. enterAndEscPressNothing()
    // checks the effect, this the properties.
    QVERIFY(!window().SendButton->isDefault());
    QVERIFY(!window().SendButton->autoDefault());
}

void TestMainWindow::selectorAndUpDownsAtStart()
{
    TargetSelector *selector = window().ComboBox1;
    QCOMPARE(selector->count(), 8);
    QStringList entries;
    // The entries are collected as displayed, so the comparison covers their order as well as
    // their wording.
    for (int i = 0; i < selector->count(); ++i)
        entries.append(selector->itemText(i));
    QCOMPARE(entries, core::targetEntries());
    QCOMPARE(entries.at(5), QStringLiteral("RaspBerry Pi 35 Wärmepumpe"));
    // No entry is selected although a text is shown. An editable combo box can hold text that was
    // not picked from its list.
    QCOMPARE(selector->currentIndex(), -1);
    QCOMPARE(selector->selectedEntry(), -1);
    QCOMPARE(selector->currentText(), QStringLiteral("Modul.Station 01"));
    // Equal to the number of entries, so the open list need not scroll.
    QCOMPARE(selector->maxVisibleItems(), 8);
    QVERIFY(selector->isEditable());

    // Range and start of both up-downs are the values used by the two stepper rows in
    // tst_updown.cpp.
    QCOMPARE(window().UpDown5->position(), 3);
    QCOMPARE(window().UpDown5->minimum(), 0);
    QCOMPARE(window().UpDown5->maximum(), 100);
    // The position is independent of the field: eGruppe shows 32 while its up-down stands at 4.
    QCOMPARE(window().UpDown1->position(), 4);
    QCOMPARE(window().UpDown1->minimum(), 0);
    QCOMPARE(window().UpDown1->maximum(), 99);
    // The up-downs write nothing into the fields beside them.
    QCOMPARE(window().eBefehl->text(), QStringLiteral("3"));
    QCOMPARE(window().eGruppe->text(), QStringLiteral("32"));
}

// ---- the size changes ----

void TestMainWindow::groupBoxFollowsWidth_data()
{
    // Added to the window's starting width of 814.
    QTest::addColumn<int>("widthChange");
    // Whether the group box lies over "Exit" at the leftmost pixel column; the next column asks
    // the same of the rightmost one.
    QTest::addColumn<bool>("exitEdgeCovered");
    QTest::addColumn<bool>("exitCovered");

    QTest::newRow("15 px wider, Exit still free") << 15 << false << false;
    // The box starts at x 4 and is 685 wide, so its last column is 688. 15 px more reach 703, just
    // short of "Exit" at 704; 16 px more reach 704. With 100 px more the last column is 788,
    // beyond the button's last column 783.
    QTest::newRow("16 px wider, Exit's left edge covered") << 16 << true << false;
    QTest::newRow("100 px wider, Exit covered") << 100 << true << true;
    QTest::newRow("50 px narrower") << -50 << false << false;
}

void TestMainWindow::groupBoxFollowsWidth()
{
    QFETCH(int, widthChange);
    QFETCH(bool, exitEdgeCovered);
    QFETCH(bool, exitCovered);

    // The pixels of Exit's text: green where the button can be seen.
    const auto exitTextPixels = [this] {
        const QImage image = window().grab().toImage();
        // grab() paints the whole window, so the button's rectangle is needed in window
        // coordinates.
        const QRect exit(window().sbExit->mapTo(m_window.get(), QPoint(0, 0)),
                         window().sbExit->size());
        int green = 0;
        for (int y = exit.top(); y <= exit.bottom(); ++y) {
            for (int x = exit.left(); x <= exit.right(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // A pixel counts when green leads red and blue by more than 40 each. The text
                // colour (0, 128, 0) does, the grey face (240, 240, 240) does not.
                green += c.green() > c.red() + 40 && c.green() > c.blue() + 40;
            }
        }
        return green;
    };
    // Shows that the count finds the text while the button is free. Without this, the 0 expected
    // further down could also mean that nothing was ever found.
    QVERIFY(exitTextPixels() > 0);

    // Keyed by object name, so the direct children of the client area need distinct names.
    QHash<QString, QRect> before;
    for (QWidget *w : clientArea()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        before.insert(w->objectName(), w->geometry());

    // The height changes as well, to show that the group box follows the width alone: its height
    // must stay 101.
    window().resize(814 + widthChange, 492 + 50);
    QTRY_COMPARE(window().size(), QSize(814 + widthChange, 492 + 50));
    // The window system and the layout may need some turns of the event loop, hence the retry.
    // Once the width is right, the checks below can compare directly.
    QTRY_COMPARE(window().SourceGroupBox->width(), 685 + widthChange);
    QCOMPARE(window().SourceGroupBox->pos(), QPoint(4, 4));
    QCOMPARE(window().SourceGroupBox->height(), 101);
    for (QWidget *w : clientArea()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        if (w != window().SourceGroupBox)
            QCOMPARE(w->geometry(), before.value(w->objectName()));
    }

    // childAt() returns the innermost visible child at the point. Over the box that can be one of
    // its labels, so ancestors count too.
    const auto coveredAt = [this](QPoint inExit) {
        QWidget *top = clientArea()->childAt(window().sbExit->mapTo(clientArea(), inExit));
        return top == window().SourceGroupBox || window().SourceGroupBox->isAncestorOf(top);
    };
    // y 40 is half the height of the button; x 0 and 79 are its first and last columns.
    QCOMPARE(coveredAt(QPoint(0, 40)), exitEdgeCovered);
    QCOMPARE(coveredAt(QPoint(79, 40)), exitCovered);
    if (exitCovered) {
        QCOMPARE(exitTextPixels(), 0);
        // The group box takes the click: the window stays open.
        QTest::mouseClick(window().windowHandle(), Qt::LeftButton, {},
                          inWindow(window().sbExit, QPoint(40, 40)));
        QVERIFY(window().isVisible());
    }
}

void TestMainWindow::scrollBarsWhenSmaller()
{
    // The log is a QPlainTextEdit, which derives from QAbstractScrollArea and not from
    // QScrollArea, so this search cannot return it.
    auto *scroll = window().findChild<QScrollArea *>();
    QVERIFY(scroll);
    QVERIFY(!scroll->horizontalScrollBar()->isVisible());
    QVERIFY(!scroll->verticalScrollBar()->isVisible());

    // Smaller than 814 by 492 in both directions, so both bars are needed.
    window().resize(700, 400);
    QTRY_VERIFY(scroll->horizontalScrollBar()->isVisible());
    QTRY_VERIFY(scroll->verticalScrollBar()->isVisible());
    // Scrolled to the far corner, the last controls can be reached.
    scroll->horizontalScrollBar()->setValue(scroll->horizontalScrollBar()->maximum());
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    // Scrolling moves the client area to negative coordinates. Its negated position is the client
    // point at the viewport's top left corner, which gives the visible part in the same
    // coordinates as the controls' geometry.
    const QRect visible(-clientArea()->pos(), scroll->viewport()->size());
    QVERIFY(visible.contains(window().SendButton->geometry()));
    QVERIFY(visible.contains(window().Label6->geometry()));

    // Exactly the size of the client area: both bars must go, or each would take room and keep the
    // other one necessary.
    window().resize(814, 492);
    QTRY_VERIFY(!scroll->horizontalScrollBar()->isVisible());
    QTRY_VERIFY(!scroll->verticalScrollBar()->isVisible());
}

void TestMainWindow::placement()
{
    QCOMPARE(window().frameGeometry().topLeft(), QPoint(200, 10));

    // A move alone leaves the window where the operator put it.
    window().move(400, 300);
    QTRY_COMPARE(window().frameGeometry().topLeft(), QPoint(400, 300));
    // Gives a delayed move back to the start position time to happen before the position is
    // checked again.
    QTest::qWait(50);
    QCOMPARE(window().frameGeometry().topLeft(), QPoint(400, 300));

    // The next change of size puts it back.
    window().resize(922, 542);
    // The new size is awaited first, then the position, which may follow in a later event.
    QTRY_COMPARE(window().size(), QSize(922, 542));
    QTRY_COMPARE(window().frameGeometry().topLeft(), QPoint(200, 10));
}

// ---- the log ----

void TestMainWindow::typeIntoLog(const QString &text)
{
    // Sent as single key events, so the text takes the path of real typing, through the log's own
    // key handling and its caret. A line break becomes the Return key.
    for (const QChar c : text) {
        if (c == u'\n')
            QTest::keyClick(window().UDPMemo, Qt::Key_Return);
        else
            QTest::keyClicks(window().UDPMemo, QString(c));
    }
}

void TestMainWindow::logAppend_data()
{
    // Steps: "+text" appends a line, "~text" is what the operator types at the caret.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("expected");

    QTest::newRow("first line into the empty log") << QStringList{"+A"} << "A\n";
    // Each append leaves an open empty line at the end, which the next one fills, so no blank line
    // appears between A and B.
    QTest::newRow("lines one below the other") << QStringList{"+A", "+B"} << "A\nB\n";
    // "xy" lands on the open line behind A. The append has to end that line first, or the result
    // would be "xyB".
    QTest::newRow("after typed text without a line break")
        << QStringList{"+A", "~xy", "+B"} << "A\nxy\nB\n";
    // The typed break has already ended the line, so the append must not add a second one.
    QTest::newRow("after typed text ending in a line break")
        << QStringList{"+A", "~xy\n", "+B"} << "A\nxy\nB\n";
    QTest::newRow("after text typed into the empty log") << QStringList{"~xy", "+A"} << "xy\nA\n";
    // "\r\n" counts as one break, just like "\n".
    QTest::newRow("answer with line breaks continues on further lines")
        << QStringList{"+Antwort : 1\r\n2\n3"} << "Antwort : 1\n2\n3\n";
    QTest::newRow("empty line") << QStringList{"+A", "+", "+B"} << "A\n\nB\n";
}

void TestMainWindow::logAppend()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, expected);

    for (const QString &step : steps) {
        // The first character selects the action and mid(1) removes it. A lone "+" therefore
        // appends an empty line.
        if (step.startsWith(u'+'))
            window().appendLogLine(step.mid(1));
        else
            typeIntoLog(step.mid(1));
    }
    // toPlainText() separates blocks with "\n", so the expected strings contain no "\r".
    QCOMPARE(window().UDPMemo->toPlainText(), expected);
    // The caret stands behind the new line: what the operator types next starts a new line.
    QVERIFY(window().UDPMemo->textCursor().atEnd());
    typeIntoLog(QStringLiteral("z"));
    QCOMPARE(window().UDPMemo->toPlainText(), expected + u'z');
}

void TestMainWindow::logScrollsToTheNewLine()
{
    QPlainTextEdit *memo = window().UDPMemo;
    for (int i = 0; i < 200; ++i)
        window().appendLogLine(QStringLiteral("Zeile %1").arg(i));
    memo->verticalScrollBar()->setValue(0);  // the operator scrolled up
    window().appendLogLine(QStringLiteral("Antwort : letzte"));

    // The 200 numbered lines fill blocks 0 to 199, so the appended line is block 200.
    const QTextBlock last = memo->document()->findBlockByNumber(200);
    QCOMPARE(last.text(), QStringLiteral("Antwort : letzte"));
    // cursorRect() uses viewport coordinates, so a line scrolled out of view lies outside the
    // viewport's rectangle.
    QVERIFY2(memo->viewport()->rect().contains(memo->cursorRect(QTextCursor(last))),
             "the appended line is not scrolled into view");
    // The caret is on the empty line below the appended one, and that line must be in view as
    // well.
    QVERIFY(memo->viewport()->rect().contains(memo->cursorRect()));
}

void TestMainWindow::logWrapsAtItsWidth()
{
    QPlainTextEdit *memo = window().UDPMemo;
    // 210 characters are far wider than the log, and the run of x offers no space to break at, so
    // it has to be broken inside the word.
    window().appendLogLine(QStringLiteral("Antwort : ") + QString(200, u'x'));
    // The text stays one block; lineCount() counts the display lines it was broken into.
    QVERIFY(memo->document()->firstBlock().layout()->lineCount() > 1);
    QVERIFY(!memo->horizontalScrollBar()->isVisible());
    // The few wrapped lines do not fill the 193 px of the log, so the vertical bar is there
    // without being needed.
    QVERIFY(memo->verticalScrollBar()->isVisible());
    QVERIFY(!memo->isReadOnly());
}

void TestMainWindow::clearEmptiesTheLog()
{
    QTest::mouseClick(window().sbClear, Qt::LeftButton);  // on an empty log: nothing changes
    QCOMPARE(window().UDPMemo->toPlainText(), QString());

    window().appendLogLine(QStringLiteral("Sende   : \"332900090\" zu 127.0.0.1 :: 8090"));
    // Typed text has to go along with the appended lines.
    typeIntoLog(QStringLiteral("Notiz"));
    QTest::mouseClick(window().sbClear, Qt::LeftButton);
    QCOMPARE(window().UDPMemo->toPlainText(), QString());

    // After clearing, the log must behave like a new one: the next line is the first, with no
    // blank line before it.
    window().appendLogLine(QStringLiteral("A"));
    QCOMPARE(logLines(window()), QStringList{"A"});
}

void TestMainWindow::logReadableLineByLine()
{
    window().appendLogLine(QStringLiteral("Sende   : \"332900090\" zu 127.0.0.1 :: 8090"));
    window().appendLogLine(QStringLiteral("Antwort : 332900090"));
    QAccessibleInterface *log = QAccessible::queryAccessibleInterface(window().UDPMemo);
    QVERIFY(log);
    QAccessibleTextInterface *text = log->textInterface();
    QVERIFY2(text, "the log offers no text to a screen reader");
    // The character position at which the second line starts. Two characters further on is safely
    // inside that line.
    const int secondLine = int(window().UDPMemo->document()->findBlockByNumber(1).position());
    int start = -1;
    int end = -1;
    // The line may come back with its line break, so it is trimmed before the comparison.
    const QString line =
        text->textAtOffset(secondLine + 2, QAccessible::LineBoundary, &start, &end);
    QCOMPARE(line.trimmed(), QStringLiteral("Antwort : 332900090"));
}

// ---- hints ----

void TestMainWindow::hintOnWert()
{
    QLabel *wert = window().Label4;
    // The widget is passed along because a style can answer this hint differently for each widget.
    QCOMPARE(wert->style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay, nullptr, wert), 500);
    QCOMPARE(wert->toolTipDuration(), 2500);

    // Sent through the window, so that the label gets its hover events in the usual way.
    QTest::mouseMove(window().windowHandle(), inWindow(wert, wert->rect().center()));
    // Well below the delay of 500 ms checked above.
    QTest::qWait(200);
    QVERIFY2(!QToolTip::isVisible(), "the hint came before the half second");
    QTRY_VERIFY_WITH_TIMEOUT(QToolTip::isVisible(), 3000);
    QCOMPARE(QToolTip::text(), QStringLiteral("Wert oder IP-Adresse"));
    // The hint has to disappear on its own after its 2500 ms, with the mouse still resting on the
    // label.
    QTRY_VERIFY_WITH_TIMEOUT(!QToolTip::isVisible(), 6000);
}

void TestMainWindow::noHintOnBefehl()
{
    QLabel *befehl = window().Label5;
    QTest::mouseMove(window().windowHandle(), inWindow(befehl, befehl->rect().center()));
    // More than twice the 500 ms delay, so a hint that was going to appear would be showing by
    // now.
    QTest::qWait(1200);
    QVERIFY(!QToolTip::isVisible());
    QVERIFY(befehl->toolTip().isEmpty());
}

// ---- keyboard focus ----

void TestMainWindow::focusCycle()
{
    window().activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window().windowHandle()));
    // The cycle below starts from the log, so the log must have the focus when the window opens.
    QCOMPARE(QApplication::focusWidget(), window().UDPMemo);

    // Names the control that holds the focus. The focus may sit in a part inside a control, so the
    // loop climbs to the direct child of the client area. The result is empty if there is no such
    // ancestor.
    const auto focusedName = [this] {
        QWidget *w = QApplication::focusWidget();
        while (w && w->parentWidget() != clientArea())
            w = w->parentWidget();
        return w ? w->objectName() : QString();
    };
    // The order differs from the layout: eModul at x 488 comes before eBefehl at x 352. The start,
    // UDPMemo, stands last, so nine Tabs make one full round.
    const QStringList expected{"SendButton", "eGruppe", "eZiel_IP", "eZiel_Port", "eModul",
                               "eBefehl",    "eWert",   "ComboBox1", "UDPMemo"};
    QStringList visited;
    for (int i = 0; i < expected.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited.append(focusedName());
    }
    QCOMPARE(visited, expected);
    // Tab in the log moved the focus on instead of typing.
    QCOMPARE(window().UDPMemo->toPlainText(), QString());

    // One step back from the log must reach the control visited just before it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QCOMPARE(focusedName(), QStringLiteral("ComboBox1"));
}

void TestMainWindow::onlyTheCycleTakesFocus()
{
    // The nine names of focusCycle(); their order does not matter here.
    const QStringList cycle{"UDPMemo", "SendButton", "eGruppe", "eZiel_IP", "eZiel_Port",
                            "eModul",  "eBefehl",    "eWert",   "ComboBox1"};
    for (QWidget *w : window().findChildren<QWidget *>()) {
        // Strong and wheel focus contain the Tab bit and are examined as well. Hidden widgets are
        // skipped because Tab cannot reach them.
        if (!(w->focusPolicy() & Qt::TabFocus) || !w->isVisibleTo(&window()))
            continue;
        // An inner widget is judged by the control it belongs to. A widget outside the client
        // area, such as the scroll area, climbs up to the window itself, whose name is not in the
        // cycle, and so fails.
        QWidget *control = w;
        while (control->parentWidget() && control->parentWidget() != clientArea())
            control = control->parentWidget();
        QVERIFY2(cycle.contains(control->objectName()),
                 qPrintable(QStringLiteral("%1 (%2) takes the focus")
                                .arg(w->objectName(), w->metaObject()->className())));
    }
}

void TestMainWindow::enterAndEscPressNothing()
{
    // With the window aimed at this peer, a message sent by mistake would show up in its count.
    testsupport::LoopbackPeer peer;
    aimAt(window(), peer);
    window().activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window().windowHandle()));
    for (QLineEdit *edit : {window().eZiel_IP, window().eZiel_Port, window().eBefehl,
                            window().eGruppe, window().eModul, window().eWert}) {
        edit->setFocus();
        // Key_Return is the main key, Key_Enter the one on the number pad. They are sent to the
        // window, which passes them to the focused field and on to whatever handles unused keys.
        QTest::keyClick(window().windowHandle(), Qt::Key_Return);
        QTest::keyClick(window().windowHandle(), Qt::Key_Enter);
        QTest::keyClick(window().windowHandle(), Qt::Key_Escape);
    }
    QCOMPARE(window().UDPMemo->toPlainText(), QString());
    QCOMPARE(peer.receivedCount(), 0);
    // Escape would have closed or hidden the window if it were treated like a dialog.
    QVERIFY(window().isVisible());

    // Space presses the button that has the focus.
    window().SendButton->setFocus();
    QTest::keyClick(window().windowHandle(), Qt::Key_Space);
    // One line for the sent message and one for its outcome. Waiting for both means the exchange
    // is over before the peer's count is read.
    QTRY_COMPARE(logLines(window()).size(), 2);
    QCOMPARE(peer.receivedCount(), 1);
}

// ---- FormCreate ----

void TestMainWindow::formCreateShowsTheLocalComputer()
{
    // The fixture's window: host "steuer-pc" at 192.168.178.10.
    QCOMPARE(window().HostName->text(), QStringLiteral("steuer-pc"));
    QCOMPARE(window().HostAddress->text(), QStringLiteral("192.168.178.10"));
    QCOMPARE(window().Port->text(), QStringLiteral("8090"));
    QCOMPARE(window().BufferSize->text(), QStringLiteral("8192"));
    // formCreateFailureSkipsTheLaterSteps() finds 0 here, so this value proves that FormCreate ran
    // past the address lookup.
    QCOMPARE(window().UDPClient.receiveTimeout(), 10000);
    QVERIFY2(!window().UDPClient.active(), "the endpoint is open at start");
    QCOMPARE(m_messages.errors, QStringList());
}

void TestMainWindow::formCreateWithoutHostName()
{
    // A recorder and a window of the test's own, beside the fixture's. The recorder comes first so
    // that it is destroyed last.
    RecordingMessages messages;
    auto nameless = makeWindow(messages, fakeHostQueries(QString()));
    QVERIFY(showWindow(*nameless));
    QCOMPARE(nameless->HostName->text(), QStringLiteral("(unbekannt)"));
    // "(unbekannt)" has 11 characters at 10 px each: the substitute text is measured like a real
    // name.
    QCOMPARE(nameless->HostName->width(), 110);
    QCOMPARE(nameless->HostAddress->text(), QStringLiteral("192.168.178.10"));
    QCOMPARE(nameless->UDPClient.receiveTimeout(), 10000);
}

void TestMainWindow::formCreateFailureSkipsTheLaterSteps()
{
    // The local variable named window below hides the member function window() in this test, so
    // each access goes to the window whose lookup fails.
    RecordingMessages messages;
    auto window = makeWindow(messages, fakeHostQueries(QStringLiteral("pumpe-33"), true));
    QVERIFY(showWindow(*window));
    // The whole list is compared, so the failure must be reported exactly once.
    QCOMPARE(messages.errors, QStringList{net::socketErrorMessage(11001)});
    QCOMPARE(window->HostName->text(), QStringLiteral("pumpe-33"));
    // The lookup failed before this label was written, so it keeps its initial text, two
    // characters and 20 px wide. BufferSize keeps "Size" for the same reason.
    QCOMPARE(window->HostAddress->text(), QStringLiteral("IP"));
    QCOMPARE(window->HostAddress->width(), 20);
    QCOMPARE(window->Port->text(), QStringLiteral("8090"));
    QCOMPARE(window->BufferSize->text(), QStringLiteral("Size"));
    // The timeout was not set either, because that step comes after the failure.
    QCOMPARE(window->UDPClient.receiveTimeout(), 0);

    // With the timeout 0 a missing answer is logged at once.
    testsupport::LoopbackPeer peer(testsupport::PeerAnswer::silence());
    aimAt(*window, peer);
    // No retry follows, so both log lines must be there by the time the click returns.
    QTest::mouseClick(window->SendButton, Qt::LeftButton);
    // value(1) gives an empty string if there is no second line, so the comparison fails instead
    // of reading past the end of the list.
    QCOMPARE(logLines(*window).value(1), QStringLiteral("Rechner antwortet nicht. 0 millseconds."));
}

// Supplies main() with a QApplication, which widgets need. The moc file is included below because
// the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
