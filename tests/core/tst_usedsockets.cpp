// The store of used sockets over scripted sockets (whose trace shows each send and close): the
// window's one kept until the next has its port (by its first send), udpcmd's many kept by
// address until no later exchange goes there, the oldest closed first beyond the capacity.

#include "core/usedsockets.h"
#include "tests/core/scriptedsocket.h"

#include <QTest>

#include <memory>

using testsupport::ScriptedSocket;

namespace {

constexpr quint32 kFirst = 0x7F000001;   // 127.0.0.1
constexpr quint32 kSecond = 0x7F000002;  // 127.0.0.2

} // namespace

class TestUsedSockets : public QObject
{
    Q_OBJECT

private slots:
    void init() { m_trace.clear(); }

    void keptUntilTheNextHasItsPort();
    void keptByAddress();

private:
    static void sendFrom(ScriptedSocket &socket)
    {
        try {
            socket.sendTo(kFirst, 8090, "x");
        } catch (const core::ConsoleError &) {
        }
    }
    // A socket that has sent, and so has its local port.
    std::unique_ptr<ScriptedSocket> bound(int fd)
    {
        auto socket = std::make_unique<ScriptedSocket>(m_trace, fd);
        sendFrom(*socket);
        return socket;
    }

    QStringList m_trace;
};

void TestUsedSockets::keptUntilTheNextHasItsPort()
{
    const QString send = QStringLiteral("send %1 7f000001:8090 x");
    {
        core::UsedSockets window(1);
        auto first = bound(1);
        window.sentFrom(*first);
        window.retire(std::move(first), kFirst);  // kept: it has a local port
        auto second = std::make_unique<ScriptedSocket>(m_trace, 2);
        second->noPortFree = true;
        sendFrom(*second);
        window.sentFrom(*second);  // no port of its own yet: the one kept stays
        QCOMPARE(window.kept(), 1);
        second->noPortFree = false;
        second->sendFailure = QStringLiteral("Socket-Fehler # 10013");
        sendFrom(*second);
        window.sentFrom(*second);  // refused, but with a port of its own: the one kept closes
        window.retire(std::make_unique<ScriptedSocket>(m_trace, 3), kFirst);  // never sent: closed
        window.retire(std::move(second), kSecond);
        QCOMPARE(window.kept(), 1);
    }
    QCOMPARE(m_trace, (QStringList{send.arg(1), send.arg(2), send.arg(2), "close 1", "close 3",
                                   "close 2"}));

    m_trace.clear();
    core::UsedSockets batch(2);
    for (int fd = 1; fd <= 3; ++fd)
        batch.retire(bound(fd), kFirst);
    QCOMPARE(batch.kept(), 2);  // the oldest beyond two was closed
    QVERIFY(batch.releaseOldest());
    QVERIFY(batch.releaseOldest());
    QVERIFY(!batch.releaseOldest());
    QCOMPARE(m_trace.filter(QStringLiteral("close")), (QStringList{"close 1", "close 2", "close 3"}));
}

void TestUsedSockets::keptByAddress()
{
    core::UsedSockets batch(8);
    batch.retire(bound(1), kFirst);
    batch.retire(bound(2), kSecond);
    batch.retire(bound(3), kFirst);
    batch.retire(bound(4), kSecond);
    m_trace.clear();

    batch.releaseFor(kFirst);  // both of its address, the other address's stay
    QCOMPARE(m_trace, (QStringList{"close 1", "close 3"}));
    QCOMPARE(batch.kept(), 2);
    batch.releaseFor(kFirst);  // none left there
    QCOMPARE(batch.kept(), 2);

    // The order of age holds across addresses after a release by address.
    batch.retire(bound(5), kFirst);
    QVERIFY(batch.releaseOldest());
    QCOMPARE(m_trace.last(), "close 2");

    QList<quint32> asked;
    batch.releaseUnless([&](quint32 address) {
        asked << address;
        return address == kFirst;
    });
    QCOMPARE(asked, (QList<quint32>{kFirst, kSecond}));  // each address once
    QCOMPARE(m_trace.last(), "close 4");
    QCOMPARE(batch.kept(), 1);
    batch.clear();
    QCOMPARE(m_trace.last(), "close 5");
}

QTEST_GUILESS_MAIN(TestUsedSockets)
#include "tst_usedsockets.moc"
