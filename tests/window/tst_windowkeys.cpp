// The window under real keys and clicks, as an operator of the original platform expects it:
// Enter on the focused "Send Message", the arrow keys in the open selector list, and undo in the
// log, which takes back the operator's typing but never a line the console appended.

#include "tests/window/windowfixture.h"

#include "window/controls/targetselector.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWindow>

using namespace windowtest;
using testsupport::LoopbackPeer;

class TestWindowKeys : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void enterPressesTheFocusedSendButton_data();
    void enterPressesTheFocusedSendButton();
    void arrowKeysInTheOpenListApplyEachEntry();
    void undoLeavesTheAppendedLines_data();
    void undoLeavesTheAppendedLines();
    void undoInTheContextMenu();

private:
    TUDPMainForm &window() { return *m_window; }
    QWindow *handle() { return m_window->windowHandle(); }
    void focus(QWidget *widget)
    {
        widget->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY(widget->hasFocus());
    }
    void typeIntoLog(const QString &text)
    {
        for (const QChar c : text)
            QTest::keyClick(handle(), c.toLatin1());
    }

    RecordingMessages m_messages;
    std::unique_ptr<TUDPMainForm> m_window;
};

void TestWindowKeys::init()
{
    m_messages = RecordingMessages();
    m_window = makeWindow(m_messages);
    QVERIFY(showWindow(*m_window));
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
}

void TestWindowKeys::cleanup()
{
    m_window.reset();
}

// ---- Enter on the push button ----

void TestWindowKeys::enterPressesTheFocusedSendButton_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::newRow("Return") << int(Qt::Key_Return) << int(Qt::NoModifier);
    QTest::newRow("Enter of the keypad") << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
}

void TestWindowKeys::enterPressesTheFocusedSendButton()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    LoopbackPeer peer;
    aimAt(window(), peer);

    // In the edits Enter and Esc press nothing: the button is no default button.
    focus(window().eWert);
    QTest::keyClick(handle(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QTest::keyClick(handle(), Qt::Key_Escape);
    QTest::qWait(50);
    QCOMPARE(peer.receivedCount(), 0);

    focus(window().SendButton);
    QTest::keyClick(handle(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QTRY_COMPARE(logLines(window()).size(), 2);
    QCOMPARE(peer.receivedCount(), 1);
    QCOMPARE(logLines(window()).at(1), QStringLiteral("Antwort : 332900090"));

    // Esc on the button presses nothing either, and Ctrl+Enter is no press.
    QTest::keyClick(handle(), Qt::Key_Escape);
    QTest::keyClick(handle(), Qt::Key(key), Qt::ControlModifier);
    QTest::qWait(50);
    QCOMPARE(peer.receivedCount(), 1);
    QVERIFY(window().SendButton->hasFocus());
    QCOMPARE(m_messages.errors, QStringList());
}

// ---- the open selector list ----

void TestWindowKeys::arrowKeysInTheOpenListApplyEachEntry()
{
    TargetSelector *selector = window().ComboBox1;
    QSignalSpy runs(selector, &TargetSelector::operatorTextChanged);
    focus(selector);
    QTest::keyClick(handle(), Qt::Key_Down, Qt::AltModifier);
    QAbstractItemView *list = selector->view();
    QTRY_VERIFY(list->isVisible());
    QWindow *popup = list->window()->windowHandle();
    QVERIFY(popup);
    QCOMPARE(runs.count(), 0);

    // From no entry down to "Modul.Station 01", one run per key with the entry's text.
    for (int i = 0; i < 7; ++i)
        QTest::keyClick(popup, Qt::Key_Down);
    QCOMPARE(runs.count(), 7);
    QCOMPARE(runs.at(5).at(0).toString(), QStringLiteral("RaspBerry Pi 35 Wärmepumpe"));
    QCOMPARE(selector->currentText(), QStringLiteral("Modul.Station 01"));
    QCOMPARE(window().eZiel_IP->text(), QStringLiteral("192.168.178.26"));
    QCOMPARE(window().eModul->text(), QStringLiteral("900"));

    // One more: the second preset applies while the list stays open.
    window().eWert->setText(QStringLiteral("123"));
    QTest::keyClick(popup, Qt::Key_Down);
    QCOMPARE(runs.count(), 8);
    QVERIFY(list->isVisible());
    QCOMPARE(selector->currentText(), QStringLiteral("Modul.Klima 02"));
    QCOMPARE(window().eZiel_IP->text(), QStringLiteral("192.168.178.22"));
    QCOMPARE(window().eWert->text(), QStringLiteral("090"));

    // Return closes the list and runs nothing more: a field changed meanwhile keeps its text.
    window().eGruppe->setText(QStringLiteral("7"));
    QTest::keyClick(popup, Qt::Key_Return);
    QTRY_VERIFY(!list->isVisible());
    QCOMPARE(runs.count(), 8);
    QCOMPARE(window().eGruppe->text(), QStringLiteral("7"));
    QCOMPARE(selector->currentText(), QStringLiteral("Modul.Klima 02"));

    // The closed selector keeps its own arrow keys: Up picks the entry before.
    QTest::keyClick(handle(), Qt::Key_Up);
    QCOMPARE(runs.count(), 9);
    QCOMPARE(selector->currentText(), QStringLiteral("Modul.Station 01"));
    QCOMPARE(window().eGruppe->text(), QStringLiteral("32"));
    QCOMPARE(m_messages.messages, QStringList());  // the value length check stayed silent
}

// ---- undo in the log ----

void TestWindowKeys::undoLeavesTheAppendedLines_data()
{
    QTest::addColumn<QString>("typedBefore");  // typed before the exchange
    QTest::addColumn<QString>("typedAfter");   // typed after it
    QTest::addColumn<QString>("afterUndo");    // the log after many Ctrl+Z

    QTest::newRow("nothing typed") << "" << "" << QString();
    QTest::newRow("typing after the lines is undone")
        << "" << "Notiz" << QString();
    QTest::newRow("typing before the lines stays with them") << "Notiz" << "" << "Notiz\n";
}

void TestWindowKeys::undoLeavesTheAppendedLines()
{
    QFETCH(QString, typedBefore);
    QFETCH(QString, typedAfter);
    QFETCH(QString, afterUndo);
    LoopbackPeer peer;
    aimAt(window(), peer);

    focus(window().UDPMemo);
    typeIntoLog(typedBefore);
    QTest::mouseClick(window().SendButton, Qt::LeftButton);
    QTRY_COMPARE(peer.receivedCount(), 1);
    const QString lines = QStringLiteral("Sende   : \"332900090\" zu 127.0.0.1 :: %1\n"
                                         "Antwort : 332900090\n")
                              .arg(peer.port());
    QCOMPARE(window().UDPMemo->toPlainText(), afterUndo + lines);
    focus(window().UDPMemo);
    typeIntoLog(typedAfter);
    QCOMPARE(window().UDPMemo->toPlainText(), afterUndo + lines + typedAfter);

    for (int i = 0; i < 10; ++i)
        QTest::keySequence(handle(), QKeySequence::Undo);
    QCOMPARE(window().UDPMemo->toPlainText(), afterUndo + lines);
    // Redo gives back the operator's typing and adds nothing else.
    for (int i = 0; i < 10; ++i)
        QTest::keySequence(handle(), QKeySequence::Redo);
    QCOMPARE(window().UDPMemo->toPlainText(), afterUndo + lines + typedAfter);
}

// The log's own menu: after an append "Undo" has nothing to take back.
void TestWindowKeys::undoInTheContextMenu()
{
    focus(window().UDPMemo);
    typeIntoLog(QStringLiteral("ab"));
    window().appendLogLine(QStringLiteral("Antwort : 332900090"));

    QStringList undoStates;  // the Undo entry's state each time the menu is open
    const auto openMenu = [&](bool triggerUndo) {
        QTimer::singleShot(200, this, [&, triggerUndo] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (!menu)
                return;
            for (QAction *action : menu->actions()) {
                if (action->objectName() == u"edit-undo") {
                    undoStates.append(action->isEnabled() ? "on" : "off");
                    if (triggerUndo && action->isEnabled())
                        action->trigger();
                }
            }
            menu->close();
        });
        QWidget *viewport = window().UDPMemo->viewport();
        const QPoint at = viewport->rect().center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
        const qsizetype before = undoStates.size();
        QApplication::sendEvent(viewport, &event);  // the menu pops up and returns at once
        QTRY_COMPARE(undoStates.size(), before + 1);
        QTRY_VERIFY(!QApplication::activePopupWidget());
    };

    openMenu(true);
    QCOMPARE(undoStates, QStringList{"off"});
    QCOMPARE(window().UDPMemo->toPlainText(), QStringLiteral("ab\nAntwort : 332900090\n"));

    typeIntoLog(QStringLiteral("x"));
    openMenu(true);
    QCOMPARE(undoStates, (QStringList{"off", "on"}));
    QCOMPARE(window().UDPMemo->toPlainText(), QStringLiteral("ab\nAntwort : 332900090\n"));
}

QTEST_MAIN(TestWindowKeys)
#include "tst_windowkeys.moc"
