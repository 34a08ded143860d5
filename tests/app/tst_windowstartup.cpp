// A slow name service does not keep the window off the screen: FormCreate runs after the first
// showing, its lookup of the local address answers later, and until then the receive timeout is
// 0. The lookup here is a fake that answers when the test lets it.

#include "windowfixture.h"

#include <QLabel>
#include <QPushButton>
#include <QSemaphore>
#include <QTest>

#include <memory>

using namespace windowtest;
using testsupport::LoopbackPeer;
using testsupport::PeerAnswer;

namespace {

// The local computer "steuer-pc", whose lookup waits until release(); then it answers
// 192.168.178.10, or fails with 11001.
struct HeldLookup
{
    std::shared_ptr<QSemaphore> gate = std::make_shared<QSemaphore>();
    std::shared_ptr<QAtomicInt> finished = std::make_shared<QAtomicInt>();

    net::HostQueries queries(bool fails) const
    {
        net::HostQueries q = fakeHostQueries();
        q.lookup = [gate = gate, finished = finished, fails](const QString &) {
            gate->acquire();
            finished->storeRelease(1);
            return fails ? net::LookupResult{11001, {}}
                         : net::LookupResult{0, {kLocalAddress}};
        };
        return q;
    }
    void release() const { gate->release(); }
    bool done() const { return finished->loadAcquire() == 1; }
};

} // namespace

class TestWindowStartup : public QObject
{
    Q_OBJECT

private slots:
    void windowShownBeforeTheLookupAnswers_data();
    void windowShownBeforeTheLookupAnswers();
    void windowClosedBeforeTheLookupAnswers();
};

void TestWindowStartup::windowShownBeforeTheLookupAnswers_data()
{
    QTest::addColumn<bool>("fails");
    QTest::newRow("the address comes") << false;
    QTest::newRow("the lookup fails") << true;
}

void TestWindowStartup::windowShownBeforeTheLookupAnswers()
{
    QFETCH(bool, fails);
    HeldLookup lookup;
    RecordingMessages messages;
    auto window = makeWindow(messages, lookup.queries(fails));

    // Built: FormCreate has not run yet.
    QCOMPARE(window->HostName->text(), QStringLiteral("Dieser Rechner"));
    QVERIFY(!window->formCreatePending());

    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QTest::qWait(50);
    QVERIFY(window->formCreatePending());
    QCOMPARE(window->HostName->text(), QStringLiteral("steuer-pc"));  // step 1 is done
    QCOMPARE(window->HostAddress->text(), QStringLiteral("IP"));
    QCOMPARE(window->Port->text(), QStringLiteral("8090"));
    QCOMPARE(window->BufferSize->text(), QStringLiteral("Size"));
    QCOMPARE(window->UDPClient.receiveTimeout(), 0);

    // A send meanwhile finds the timeout 0: the missing answer is logged at once.
    LoopbackPeer peer(PeerAnswer::silence());
    aimAt(*window, peer);
    QTest::mouseClick(window->SendButton, Qt::LeftButton);
    QCOMPARE(logLines(*window).value(1), QStringLiteral("Rechner antwortet nicht. 0 millseconds."));
    QVERIFY(peer.waitForReceived(1, 2000));  // the peer's thread records it in its own time

    lookup.release();
    QTRY_VERIFY(!window->formCreatePending());
    if (fails) {
        QCOMPARE(messages.errors, QStringList{net::socketErrorMessage(11001)});
        QCOMPARE(window->HostAddress->text(), QStringLiteral("IP"));
        QCOMPARE(window->BufferSize->text(), QStringLiteral("Size"));
        QCOMPARE(window->UDPClient.receiveTimeout(), 0);
    } else {
        QCOMPARE(messages.errors, QStringList());
        QCOMPARE(window->HostAddress->text(), QStringLiteral("192.168.178.10"));
        QCOMPARE(window->HostAddress->width(), 140);
        // the port as it stands when the answer comes, after the port change of aimAt()
        QCOMPARE(window->Port->text(), QString::number(peer.port()));
        QCOMPARE(window->BufferSize->text(), QStringLiteral("8192"));
        QCOMPARE(window->UDPClient.receiveTimeout(), 10000);
    }
    QCOMPARE(window->HostName->text(), QStringLiteral("steuer-pc"));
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
