// "Send Message", "leeren" and "Exit" against a real UDP peer on loopback, and what the window
// does with a second send or a close while an exchange waits for its answer.

#include "tests/window/windowfixture.h"
#include "tests/support/flood.h"
#include "tests/support/localport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include "window/controls/updown.h"

using namespace windowtest;
using testsupport::LoopbackPeer;
using testsupport::PeerAnswer;

namespace {

constexpr int kLateMs = 700;  // the peer's answer comes this late; the window acts before it

QString sendLine(const QString &datagram, const QString &host, quint16 port)
{
    return QStringLiteral("Sende   : \"%1\" zu %2 :: %3").arg(datagram, host).arg(port);
}

} // namespace

// A press on "Send Message" returns only when the exchange is over, because the window runs the
// event loop while it waits. Whatever a test does during the wait is therefore armed beforehand
// with a single-shot timer, and the checks after the press see the final state.
class TestWindowExchange : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void sendTakesTheFieldTexts();
    void busyCursorWhileWaiting();
    void failureGoesToTheErrorBox();
    void closedPortGivesTheErrorBoxAtOnce();
    void usableAndOnTimeDuringAFlood();
    void errorBoxCancelsAHeldButton();
    void clearAndExit();
    void clearDuringTheWait();
    void secondSendDuringTheWaitRunsOnceAfterIt();
    void closeDuringTheWait_data();
    void closeDuringTheWait();

private:
    TUDPMainForm &window() { return *m_window; }
    void press(QAbstractButton *button) { QTest::mouseClick(button, Qt::LeftButton); }

    // Declared before the window, so it is destroyed after it: the window reports its errors here.
    RecordingMessages m_messages;
    std::unique_ptr<TestWindow> m_window;
};

void TestWindowExchange::init()
{
    m_messages = RecordingMessages();
    m_window = makeWindow(m_messages);
    QVERIFY(showWindow(*m_window));
}

void TestWindowExchange::cleanup()
{
    m_window.reset();
}

void TestWindowExchange::sendTakesTheFieldTexts()
{
    LoopbackPeer peer;
    aimAt(window(), peer);
    // The log has to show the host as it was typed, capitals included, and not the address it
    // resolves to.
    window().eZiel_IP->setText(QStringLiteral("LocalHost"));
    window().eBefehl->setText(QStringLiteral("2"));
    window().eGruppe->setText(QStringLiteral("7"));
    window().eModul->setText(QStringLiteral("123"));
    window().eWert->setText(QStringLiteral("456"));
    QSignalSpy finished(&window(), &TUDPMainForm::exchangeFinished);

    press(window().SendButton);

    QCOMPARE(peer.receivedCount(), 1);
    // The four fields are joined in order without separators: 2, 7, 123 and 456 give 27123456.
    QCOMPARE(peer.received().at(0).bytes, QByteArray("27123456"));
    QCOMPARE(logLines(window()),
             QStringList({sendLine("27123456", "LocalHost", peer.port()),
                          QStringLiteral("Antwort : 27123456")}));
    QCOMPARE(m_messages.errors, QStringList());
    QCOMPARE(finished.count(), 1);
    QVERIFY(!window().exchangeRunning());
}

void TestWindowExchange::busyCursorWhileWaiting()
{
    LoopbackPeer peer(PeerAnswer::echo().late(300));
    aimAt(window(), peer);
    // Starts as the arrow, so the check also fails if the timer never fired during the wait.
    Qt::CursorShape during = Qt::ArrowCursor;
    QTimer::singleShot(100, this, [&] { during = window().cursor().shape(); });

    press(window().SendButton);

    QCOMPARE(during, Qt::BusyCursor);
    QCOMPARE(window().cursor().shape(), Qt::ArrowCursor);
    QCOMPARE(logLines(window()).size(), 2);
}

// Nobody listens on the target port: the report comes back at once as the socket error box,
// the send line is the last line and the endpoint stays open.
void TestWindowExchange::closedPortGivesTheErrorBoxAtOnce()
{
    quint16 closedPort = 0;
    {
        // The peer takes a port and gives it up at the end of the block, which leaves a number
        // that was free a moment ago and has no listener.
        LoopbackPeer gone;
        closedPort = gone.port();
    }
    window().eZiel_IP->setText(QStringLiteral("127.0.0.1"));
    window().eZiel_Port->setText(QString::number(closedPort));
    window().UDPClient.setReceiveTimeout(30000);  // were the report missed, this is the wait

    press(window().SendButton);

    QCOMPARE(m_messages.errors,
             QStringList{"Socket-Fehler # 10054\r\nDie Verbindung wurde von Peer zurückgesetzt."});
    QCOMPARE(logLines(window()),
             QStringList{sendLine("332900090", "127.0.0.1", closedPort)});
    QVERIFY(window().UDPClient.active());
}

// Strangers flood the endpoint's port for seconds during the wait: a click on "leeren" works
// while it goes on, and the no-answer line comes at the deadline, not when the flood ends.
void TestWindowExchange::usableAndOnTimeDuringAFlood()
{
    constexpr int kWaitMs = 1500;
    LoopbackPeer peer(PeerAnswer::silence());
    aimAt(window(), peer);
    window().UDPClient.setReceiveTimeout(kWaitMs);
    std::unique_ptr<testsupport::Flood> flood;
    // A delay of 0 starts the flood as soon as the wait runs the event loop. The flood needs the
    // local port of the window's own socket as its target.
    QTimer::singleShot(0, this, [&] {
        flood = std::make_unique<testsupport::Flood>(
            testsupport::localPort(m_window->udpClient().socketDescriptor()), 3);
    });
    bool clearedDuringWait = false;
    QTimer::singleShot(600, this, [&] {
        press(window().sbClear);
        // Both are read right after the click: the log must be empty while the exchange is still
        // running, not merely after it.
        clearedDuringWait = window().exchangeRunning() && window().UDPMemo->toPlainText().isEmpty();
    });
    QElapsedTimer waited;
    waited.start();

    press(window().SendButton);
    // Taken before the extra half second below, which must not count as part of the wait.
    const qint64 elapsed = waited.elapsed();
    QTest::qWait(500);  // the flood goes on past the deadline
    const long sent = flood ? flood->sent() : 0;
    flood.reset();

    // Without this the test could pass with hardly any traffic and prove nothing about the flood.
    QVERIFY2(sent > 10000, qPrintable(QStringLiteral("%1 sent").arg(sent)));
    QVERIFY(clearedDuringWait);
    // The send line went with the click at 600 ms, so the no-answer line stands alone.
    QCOMPARE(logLines(window()),
             QStringList{QStringLiteral("Rechner antwortet nicht. 1500 millseconds.")});
    // Generous for a loaded machine; bench/run measures the overshoot.
    QVERIFY2(elapsed >= kWaitMs && elapsed < kWaitMs + 400,
             qPrintable(QStringLiteral("the wait took %1 ms").arg(elapsed)));
}

void TestWindowExchange::failureGoesToTheErrorBox()
{
    LoopbackPeer peer;
    aimAt(window(), peer);
    // The trailing space is the point: the port text is not trimmed, so it does not count as a
    // number.
    window().eZiel_Port->setText(QStringLiteral("8090 "));

    press(window().SendButton);

    QCOMPARE(m_messages.errors, QStringList{"'8090 ' ist kein gültiger Integerwert"});
    // The port is converted before anything is logged or sent, so a bad one leaves no send line
    // and the peer receives nothing.
    QCOMPARE(window().UDPMemo->toPlainText(), QString());
    QCOMPARE(peer.receivedCount(), 0);

    // The console goes on: the next press works.
    aimAt(window(), peer);
    press(window().SendButton);
    QCOMPARE(logLines(window()).size(), 2);
}

void TestWindowExchange::errorBoxCancelsAHeldButton()
{
    // An auto-repeating arrow held down by the mouse when a handler fails: the release goes to
    // the box, so the button must not go on pressing itself.
    QToolButton *up = window().UpDown5->upButton();
    QVERIFY(up->autoRepeat());
    QSignalSpy pressed(up, &QToolButton::clicked);
    QTest::mousePress(up, Qt::LeftButton);
    QVERIFY(up->isDown());
    window().eZiel_Port->setText(QStringLiteral("x"));
    // Called directly, because the mouse button is still held on the arrow and a simulated click
    // elsewhere would disturb that state.
    window().SendButtonClick();
    QCOMPARE(m_messages.errors.size(), 1);
    QVERIFY(!up->isDown());
    const int clicks = pressed.count();
    // Long enough for several repeats if the button were still pressing itself: a delay of 300 ms
    // and an interval of 100 ms, for example, give 600 ms.
    QTest::qWait(up->autoRepeatDelay() + 3 * up->autoRepeatInterval());
    QTest::mouseRelease(up, Qt::LeftButton);
    // The late release must not count as a click either, since the button is no longer down.
    QCOMPARE(pressed.count(), clicks);
}

void TestWindowExchange::clearAndExit()
{
    LoopbackPeer peer;
    aimAt(window(), peer);
    press(window().SendButton);
    QCOMPARE(logLines(window()).size(), 2);

    press(window().sbClear);
    QCOMPARE(window().UDPMemo->toPlainText(), QString());
    QVERIFY(window().isVisible());

    press(window().sbExit);
    QVERIFY(!window().isVisible());
}

void TestWindowExchange::clearDuringTheWait()
{
    LoopbackPeer peer(PeerAnswer::echo().late(kLateMs));
    aimAt(window(), peer);
    // After 150 ms the send line is in the log and the answer is still to come, so clearing
    // removes the first and the second is added to an empty log.
    QTimer::singleShot(150, this, [this] { press(window().sbClear); });

    press(window().SendButton);

    QCOMPARE(logLines(window()), QStringList{"Antwort : 332900090"});
}

void TestWindowExchange::secondSendDuringTheWaitRunsOnceAfterIt()
{
    LoopbackPeer peer(PeerAnswer::echo().late(kLateMs));
    aimAt(window(), peer);
    QSignalSpy finished(&window(), &TUDPMainForm::exchangeFinished);
    QStringList logDuringWait;
    // Two presses during the wait leave one exchange to run afterwards, not two. The field texts
    // are read when that exchange starts, so the 091 typed after the first of these presses is
    // what gets sent.
    QTimer::singleShot(150, this, [&] {
        press(window().SendButton);
        window().eWert->setText(QStringLiteral("091"));  // the remembered press takes this
        press(window().SendButton);
        // Only the first send line may be there: the remembered press must not write to the log
        // before its turn.
        logDuringWait = logLines(window());
    });

    // Returns after both exchanges, the remembered one included, so the checks can follow at once.
    press(window().SendButton);

    QCOMPARE(logDuringWait, QStringList{sendLine("332900090", "127.0.0.1", peer.port())});
    QCOMPARE(peer.receivedCount(), 2);
    QCOMPARE(peer.received().at(0).bytes, QByteArray("332900090"));
    QCOMPARE(peer.received().at(1).bytes, QByteArray("332900091"));
    QCOMPARE(logLines(window()),
             QStringList({sendLine("332900090", "127.0.0.1", peer.port()),
                          QStringLiteral("Antwort : 332900090"),
                          sendLine("332900091", "127.0.0.1", peer.port()),
                          QStringLiteral("Antwort : 332900091")}));
    QCOMPARE(finished.count(), 2);
    QCOMPARE(m_messages.errors, QStringList());
}

// Three ways to close that must behave alike: the window's own button, a close through the native
// window as the title bar does it, and a call on the widget.
void TestWindowExchange::closeDuringTheWait_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Exit button") << "exit";
    QTest::newRow("close box") << "closebox";
    QTest::newRow("close in code") << "close";
}

void TestWindowExchange::closeDuringTheWait()
{
    QFETCH(QString, how);
    LoopbackPeer peer(PeerAnswer::echo().late(kLateMs));
    aimAt(window(), peer);
    QSignalSpy finished(&window(), &TUDPMainForm::exchangeFinished);
    bool visibleAfterClose = false;
    QStringList logAfterClose;
    QTimer::singleShot(150, this, [&] {
        if (how == QLatin1String("exit"))
            press(window().sbExit);
        else if (how == QLatin1String("closebox"))
            window().windowHandle()->close();
        else
            window().close();
        press(window().SendButton);  // dropped by the close
        // Read right after the request: the window has to stay open, with only the send line in
        // its log, until the outcome is known.
        visibleAfterClose = window().isVisible();
        logAfterClose = logLines(window());
    });

    press(window().SendButton);

    QVERIFY2(visibleAfterClose, "the close took effect before the outcome line");
    QCOMPARE(logAfterClose.size(), 1);
    QCOMPARE(logLines(window()),
             QStringList({sendLine("332900090", "127.0.0.1", peer.port()),
                          QStringLiteral("Antwort : 332900090")}));
    QVERIFY(!window().isVisible());
    // The request is used up once the window has closed, so it cannot act on a later exchange.
    QVERIFY(!window().closeRequested());
    // An exchange that ends in a close does not announce itself as finished.
    QCOMPARE(finished.count(), 0);
    // Waits another 300 ms for a second datagram, since one sent late would be missed by an
    // immediate count.
    QVERIFY2(!peer.waitForReceived(2, 300), "the press during the closing wait was sent");
}

QTEST_MAIN(TestWindowExchange)
#include "tst_windowexchange.moc"
