// A slow name service does not keep the window off the screen: FormCreate runs after the first
// showing, and its lookup of the local address answers later. Meanwhile a send waits for its
// answer as any other does; only a lookup that fails takes the receive timeout back to 0. The
// lookup here is a fake that answers when the test lets it.

#include "tests/window/windowfixture.h"

#include <QLabel>
#include <QMutex>
#include <QPushButton>
#include <QSemaphore>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace windowtest;
using testsupport::LoopbackPeer;
using testsupport::PeerAnswer;

namespace {

// The local computer "steuer-pc", whose lookup waits until release(); then it answers
// 192.168.178.10, or fails with 11001.
struct HeldLookup
{
    struct State
    {
        QSemaphore gate;
        QAtomicInt finished;
        QMutex mutex;
        QStringList asked;
    };
    std::shared_ptr<State> state = std::make_shared<State>();

    net::HostQueries queries(bool fails) const
    {
        net::HostQueries q = fakeHostQueries();
        q.lookup = [state = state, fails](const QString &name) {
            {
                const QMutexLocker lock(&state->mutex);
                state->asked.append(name);
            }
            state->gate.acquire();
            state->finished.storeRelease(1);
            return fails ? net::LookupResult{11001, {}}
                         : net::LookupResult{0, {kLocalAddress}};
        };
        return q;
    }
    void release() const { state->gate.release(); }
    bool done() const { return state->finished.loadAcquire() == 1; }
    QStringList asked() const
    {
        const QMutexLocker lock(&state->mutex);
        return state->asked;
    }
};

QString answerLine() { return QStringLiteral("Antwort : 332900090"); }

} // namespace

class TestWindowStartup : public QObject
{
    Q_OBJECT

private slots:
    void sendWhileTheLookupRuns_data();
    void sendWhileTheLookupRuns();
    void lookupFailsWhileAnExchangeWaits();
    void windowClosedBeforeTheLookupAnswers();
};

void TestWindowStartup::sendWhileTheLookupRuns_data()
{
    QTest::addColumn<bool>("fails");
    QTest::newRow("the address comes") << false;
    QTest::newRow("the lookup fails") << true;
}

void TestWindowStartup::sendWhileTheLookupRuns()
{
    QFETCH(bool, fails);
    HeldLookup lookup;
    RecordingMessages messages;
    auto window = makeWindow(messages, lookup.queries(fails));

    // Built: FormCreate has not run yet.
    QCOMPARE(window->HostName->text(), QStringLiteral("Dieser Rechner"));
    QVERIFY(!window->formCreatePending());
    QCOMPARE(window->UDPClient.receiveTimeout(), 0);

    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QTest::qWait(50);
    QVERIFY(window->formCreatePending());
    QCOMPARE(window->HostName->text(), QStringLiteral("steuer-pc"));  // step 1 is done
    QTRY_COMPARE(lookup.asked(), QStringList{QStringLiteral("steuer-pc")});
    QCOMPARE(window->HostAddress->text(), QStringLiteral("IP"));
    QCOMPARE(window->Port->text(), QStringLiteral("8090"));
    QCOMPARE(window->BufferSize->text(), QStringLiteral("Size"));
    QCOMPARE(window->UDPClient.receiveTimeout(), 10000);

    // A send meanwhile gets its answer.
    LoopbackPeer peer(PeerAnswer::echo().late(200));
    aimAt(*window, peer);
    QTest::mouseClick(window->SendButton, Qt::LeftButton);
    QCOMPARE(logLines(*window).value(1), answerLine());
    QVERIFY(window->formCreatePending());

    lookup.release();
    QTRY_VERIFY(!window->formCreatePending());
    QCOMPARE(window->HostName->text(), QStringLiteral("steuer-pc"));
    if (fails) {
        QCOMPARE(messages.errors, QStringList{net::socketErrorMessage(11001)});
        QCOMPARE(window->HostAddress->text(), QStringLiteral("IP"));
        QCOMPARE(window->BufferSize->text(), QStringLiteral("Size"));
        QCOMPARE(window->UDPClient.receiveTimeout(), 0);
        // From now on every wait is one check: the missing answer is logged at once.
        peer.setAnswer(PeerAnswer::silence());
        QTest::mouseClick(window->SendButton, Qt::LeftButton);
        QCOMPARE(logLines(*window).value(3),
                 QStringLiteral("Rechner antwortet nicht. 0 millseconds."));
        QVERIFY(peer.waitForReceived(2, 2000));  // the peer's thread records it in its own time
    } else {
        QCOMPARE(messages.errors, QStringList());
        QCOMPARE(window->HostAddress->text(), QStringLiteral("192.168.178.10"));
        QCOMPARE(window->HostAddress->width(), 140);
        // the port as it stands when the answer comes, after the port change of aimAt()
        QCOMPARE(window->Port->text(), QString::number(peer.port()));
        QCOMPARE(window->BufferSize->text(), QStringLiteral("8192"));
        QCOMPARE(window->UDPClient.receiveTimeout(), 10000);
    }
}

// The lookup fails while a send waits for its answer: that exchange keeps the timeout it started
// with (its no-answer line would name it), the 0 comes after it.
void TestWindowStartup::lookupFailsWhileAnExchangeWaits()
{
    HeldLookup lookup;
    RecordingMessages messages;
    auto window = makeWindow(messages, lookup.queries(true));
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    LoopbackPeer peer(PeerAnswer::echo().late(700));
    aimAt(*window, peer);

    QStringList errorsDuringWait;
    int timeoutDuringWait = -1;
    bool runningThen = false;
    QTimer::singleShot(100, this, [&] { lookup.release(); });
    QTimer::singleShot(500, this, [&] {
        errorsDuringWait = messages.errors;
        timeoutDuringWait = window->UDPClient.receiveTimeout();
        runningThen = window->exchangeRunning();
    });
    QTest::mouseClick(window->SendButton, Qt::LeftButton);

    QVERIFY2(runningThen, "the exchange was over before the lookup failed");
    QCOMPARE(errorsDuringWait, QStringList{net::socketErrorMessage(11001)});
    QCOMPARE(timeoutDuringWait, 10000);
    QCOMPARE(logLines(*window).value(1), answerLine());
    QVERIFY(!window->formCreatePending());
    QCOMPARE(window->UDPClient.receiveTimeout(), 0);
}

// The answer of a lookup that outlives its window goes nowhere.
void TestWindowStartup::windowClosedBeforeTheLookupAnswers()
{
    HeldLookup lookup;
    RecordingMessages messages;
    {
        auto window = makeWindow(messages, lookup.queries(true));
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QVERIFY(window->formCreatePending());
    }
    lookup.release();
    QTRY_VERIFY(lookup.done());
    QTest::qWait(100);
    QCOMPARE(messages.errors, QStringList());
}

QTEST_MAIN(TestWindowStartup)
#include "tst_windowstartup.moc"
