// The store of used sockets over scripted sockets (whose trace shows each send and close): the
// window's one kept until the next has its port (by its first send), udpcmd's many kept by
// address until no later exchange goes there, the oldest closed first beyond the capacity; and
// the two drivers' rules for a shortage, when a socket is opened and on an exchange's first send.

#include "core/usedsockets.h"
#include "tests/core/scriptedsocket.h"

#include <QTest>

#include <memory>

using testsupport::ScriptedSocket;

namespace {

constexpr quint32 kFirst = 0x7F000001;   // 127.0.0.1
constexpr quint32 kSecond = 0x7F000002;  // 127.0.0.2
constexpr int kAlways = 1000;

// Finds no local port free for its first `refusals` sends.
class CrowdedSocket : public ScriptedSocket
{
public:
    using ScriptedSocket::ScriptedSocket;
    qint64 sendTo(quint32 address, quint16 port, const QByteArray &payload) override
    {
        noPortFree = refusals-- > 0;
        return ScriptedSocket::sendTo(address, port, payload);
    }
    int refusals = 0;
};

// Refuses its first `refusals` sockets.
class CrowdedFactory : public core::SocketFactory
{
public:
    explicit CrowdedFactory(QStringList &trace) : m_trace(trace) {}
    std::unique_ptr<core::DatagramSocket> open() override
    {
        if (refusals-- > 0)
            throw core::ConsoleError(QStringLiteral("refused"), shortage);
        return std::make_unique<ScriptedSocket>(m_trace, 99);
    }
    int refusals = 0;
    bool shortage = true;

private:
    QStringList &m_trace;
};

} // namespace

Q_DECLARE_METATYPE(core::FirstSend::Outcome)

class TestUsedSockets : public QObject
{
    Q_OBJECT

private slots:
    void init() { m_trace.clear(); }

    void keptUntilTheNextHasItsPort();
    void keptByAddress();
    void openSocket_data();
    void openSocket();
    void sendFirst_data();
    void sendFirst();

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

    // `count` sockets kept, fds 1 to count, the oldest first.
    void keep(core::UsedSockets &used, int count)
    {
        for (int fd = 1; fd <= count; ++fd)
            used.retire(bound(fd), kFirst);
        m_trace.clear();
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

void TestUsedSockets::openSocket_data()
{
    QTest::addColumn<int>("refusals");
    QTest::addColumn<bool>("shortage");
    QTest::addColumn<bool>("othersInFlight");
    QTest::addColumn<QString>("outcome");  // "socket", "wait", "throws"
    QTest::addColumn<QStringList>("closed");

    QTest::newRow("at once") << 0 << true << false << "socket" << QStringList{};
    QTest::newRow("after the oldest kept") << 1 << true << false << "socket" << QStringList{"close 1"};
    QTest::newRow("waits for one in flight")
        << kAlways << true << true << "wait" << QStringList{"close 1", "close 2"};
    QTest::newRow("none in flight") << kAlways << true << false << "throws"
                                    << QStringList{"close 1", "close 2"};
    QTest::newRow("not a shortage") << kAlways << false << true << "throws" << QStringList{};
}

void TestUsedSockets::openSocket()
{
    QFETCH(int, refusals);
    QFETCH(bool, shortage);
    QFETCH(bool, othersInFlight);
    QFETCH(QString, outcome);
    QFETCH(QStringList, closed);

    core::UsedSockets used(8);
    keep(used, 2);
    CrowdedFactory factory(m_trace);
    factory.refusals = refusals;
    factory.shortage = shortage;
    QString got;
    std::unique_ptr<core::DatagramSocket> socket;
    try {
        socket = core::openSocket(factory, used, othersInFlight);
        got = socket ? "socket" : "wait";
    } catch (const core::ConsoleError &e) {
        QCOMPARE(e.shortage(), shortage);
        got = "throws";
    }
    QCOMPARE(got, outcome);
    QCOMPARE(m_trace, closed);  // the oldest kept first
    QCOMPARE(used.kept(), 2 - closed.size());
}

void TestUsedSockets::sendFirst_data()
{
    QTest::addColumn<int>("refusals");
    QTest::addColumn<QString>("refusedWithPort");
    QTest::addColumn<bool>("othersInFlight");
    QTest::addColumn<core::FirstSend::Outcome>("outcome");
    QTest::addColumn<int>("closed");
    QTest::addColumn<int>("sends");

    using Outcome = core::FirstSend::Outcome;
    QTest::newRow("at once") << 0 << QString() << false << Outcome::Sent << 0 << 1;
    QTest::newRow("after the oldest kept") << 1 << QString() << false << Outcome::Sent << 1 << 2;
    QTest::newRow("waits for one in flight")
        << kAlways << QString() << true << Outcome::Wait << 2 << 3;
    QTest::newRow("none in flight") << kAlways << QString() << false << Outcome::Failed << 2 << 3;
    QTest::newRow("refused with its port")
        << 0 << QStringLiteral("Socket-Fehler # 10013") << true << Outcome::Failed << 0 << 1;
}

void TestUsedSockets::sendFirst()
{
    QFETCH(int, refusals);
    QFETCH(QString, refusedWithPort);
    QFETCH(bool, othersInFlight);
    QFETCH(core::FirstSend::Outcome, outcome);
    QFETCH(int, closed);
    QFETCH(int, sends);

    core::UsedSockets used(8);
    keep(used, 2);
    CrowdedSocket socket(m_trace, 7);
    socket.refusals = refusals;
    socket.sendFailure = refusedWithPort;
    socket.nextDeparture = 42;
    core::Exchange exchange(core::Exchange::Settings{kSecond, 8090, "x", 2});
    const core::FirstSend first = core::sendFirst(exchange, socket, used, othersInFlight);

    QCOMPARE(first.outcome, outcome);
    QCOMPARE(m_trace.filter(QStringLiteral("close")).size(), closed);
    QCOMPARE(m_trace.filter(QStringLiteral("send 7")).size(), sends);
    if (!closed)
        QCOMPARE(used.kept(), 2);
    else
        QCOMPARE(m_trace.filter(QStringLiteral("close")).first(), "close 1");  // the oldest
    QCOMPARE(first.failure != nullptr, outcome == core::FirstSend::Outcome::Failed);
    if (outcome == core::FirstSend::Outcome::Sent) {
        QCOMPARE(first.departure.realNs, 42);
        // A fresh exchange after a refusal: it waits, one try begun.
        exchange.wait(100, first.departure);
        QVERIFY(exchange.waiting());
        QCOMPARE(exchange.tries(), 1);
    }
}

QTEST_GUILESS_MAIN(TestUsedSockets)
#include "tst_usedsockets.moc"
