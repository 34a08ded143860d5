// The exchange engine's rules over scripted sockets, without a window, a process or the network:
// what counts as the answer (by arrival time, from the target only), the failures, the reports,
// further tries, a close during the wait.

#include "core/exchange.h"
#include "tests/core/scriptedsocket.h"

#include <QTest>

using core::Exchange;
using core::Instant;
using State = core::Exchange::State;
using testsupport::ScriptedSocket;

Q_DECLARE_METATYPE(State)

namespace {

constexpr qint64 ms(qint64 n) { return n * 1000000; }
constexpr quint32 kTarget = 0xC0A8B216;  // 192.168.178.22
constexpr quint16 kPort = 8090;
// The moment the datagram leaves, on both clocks; the tests count from it.
constexpr qint64 kSentReal = ms(1000000);
constexpr qint64 kSentMono = ms(5000);

Instant at(qint64 offsetMs) { return {kSentReal + ms(offsetMs), kSentMono + ms(offsetMs)}; }

Exchange::Settings settings(int retries = 0)
{
    return {kTarget, kPort, QByteArrayLiteral("332900090"), retries, core::kDefaultBufferSize};
}

} // namespace

class TestEngine : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void judgedByArrivalTime_data();
    void judgedByArrivalTime();
    void onlyTheTargetAnswers();
    void failures_data();
    void failures();
    void reports_data();
    void reports();
    void furtherTries();
    void lateAnswerToAnEarlierTryCounts_data();
    void lateAnswerToAnEarlierTryCounts();
    void closeDuringTheWait();
    void readsInBoundedPortions();
    void zeroTimeoutTakesWhatIsThere();

private:
    // An exchange sent from m_socket at kSent, waiting timeoutMs.
    Exchange started(qint32 timeoutMs, int retries = 0);

    QStringList m_trace;
    std::unique_ptr<ScriptedSocket> m_socket;
};

void TestEngine::init()
{
    m_socket.reset();
    m_trace.clear();
    m_socket = std::make_unique<ScriptedSocket>(m_trace, 7);
    m_socket->nextDeparture = kSentReal;
}

Exchange TestEngine::started(qint32 timeoutMs, int retries)
{
    Exchange exchange(settings(retries));
    exchange.send(*m_socket);
    exchange.wait(timeoutMs, at(0));
    return exchange;
}

// The driver may look long after the datagram came (it was held up) or right after the deadline:
// only the arrival time the system stamped decides.
void TestEngine::judgedByArrivalTime_data()
{
    QTest::addColumn<qint64>("arrivalMs");   // after the send; -1: no arrival time given
    QTest::addColumn<qint64>("readAtMs");    // when the driver reads it
    QTest::addColumn<bool>("dueFirst");      // the deadline event comes before the readable one
    QTest::addColumn<State>("state");
    QTest::addColumn<qint64>("roundTripMs");

    QTest::newRow("in time, read at once") << 120LL << 120LL << false << State::Answered << 120LL;
    QTest::newRow("in time, read 5 s later") << 299LL << 5000LL << false << State::Answered
                                             << 299LL;
    QTest::newRow("in time, found at the deadline") << 250LL << 3000LL << true
                                                    << State::Answered << 250LL;
    QTest::newRow("on the deadline") << 300LL << 300LL << false << State::Answered << 300LL;
    QTest::newRow("after the deadline, read at once") << 301LL << 301LL << false
                                                      << State::NoAnswer << 0LL;
    QTest::newRow("after the deadline, found at it") << 2000LL << 3003LL << true
                                                     << State::NoAnswer << 0LL;
    QTest::newRow("no arrival time: when read, in time") << -1LL << 200LL << false
                                                         << State::Answered << 200LL;
    QTest::newRow("no arrival time: when read, late") << -1LL << 400LL << false
                                                      << State::NoAnswer << 0LL;
}

void TestEngine::judgedByArrivalTime()
{
    QFETCH(qint64, arrivalMs);
    QFETCH(qint64, readAtMs);
    QFETCH(bool, dueFirst);
    QFETCH(State, state);
    QFETCH(qint64, roundTripMs);

    Exchange exchange = started(300);
    QCOMPARE(exchange.dueAt().value_or(0), kSentMono + ms(300));
    m_socket->datagram(kTarget, "OK", arrivalMs < 0 ? 0 : kSentReal + ms(arrivalMs));
    if (dueFirst) {
        exchange.due(at(readAtMs));
    } else {
        exchange.readable(at(readAtMs));
        exchange.due(at(readAtMs));
    }
    QCOMPARE(exchange.state(), state);
    QCOMPARE(exchange.roundTripNs(), ms(roundTripMs));
    QCOMPARE(exchange.answer(), state == State::Answered ? QByteArray("OK") : QByteArray());
    QCOMPARE(exchange.attempts(), 1);
}

// Another address never answers, from any port; the target answers from any port. The first
// stranger makes the socket drop the others before they are queued.
void TestEngine::onlyTheTargetAnswers()
{
    Exchange exchange = started(1000);
    m_socket->datagram(kTarget + 1, "FREMD", kSentReal + ms(10));
    m_socket->datagram(kTarget + 2, "FREMD", kSentReal + ms(11));
    m_socket->datagram(kTarget, "ZIEL", kSentReal + ms(12), 4711);
    exchange.readable(at(20));
    QCOMPARE(exchange.state(), State::Answered);
    QCOMPARE(exchange.answer(), QByteArray("ZIEL"));
    QCOMPARE(m_trace.filter(QStringLiteral("filter")),
             QStringList{QStringLiteral("filter 7 c0a8b216")});
}

void TestEngine::failures_data()
{
    QTest::addColumn<int>("kind");  // 0 zero bytes, 1 truncated, 2 failed read
    QTest::addColumn<QString>("message");
    QTest::newRow("zero bytes") << 0 << QStringLiteral("UDP Empfangsfehler = 0.");
    QTest::newRow("longer than the buffer") << 1 << QStringLiteral("zu lang");
    QTest::newRow("the read fails") << 2 << QStringLiteral("Lesefehler");
}

void TestEngine::failures()
{
    QFETCH(int, kind);
    QFETCH(QString, message);
    Exchange exchange = started(1000);
    core::Incoming incoming = core::Incoming::of(kind == 2 ? core::Incoming::Kind::Failure
                                                                 : core::Incoming::Kind::Datagram);
    incoming.address = kTarget;
    incoming.arrivalNs = kSentReal + ms(5);
    if (kind == 1) {
        incoming.payload = QByteArray(8192, 'A');
        incoming.truncated = true;
    }
    if (kind != 0)
        incoming.error = std::make_exception_ptr(core::ConsoleError(message));
    m_socket->queued.push_back(incoming);
    exchange.readable(at(5));
    QCOMPARE(exchange.state(), State::Failed);
    QCOMPARE(core::failureOf(exchange.failure()).message, message);
}

// The network's report ends the exchange only when it is about our datagram: the target's
// address and the port it went to. Others are forgotten, however many. That the port is closed
// counts only when the target itself says so; that the host or network cannot be reached comes
// from a router, whoever it is.
void TestEngine::reports_data()
{
    QTest::addColumn<quint32>("address");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("portClosed");
    QTest::addColumn<quint32>("offender");
    QTest::addColumn<State>("state");
    constexpr quint32 kRouter = 0xC0A8B201;
    QTest::newRow("port closed, said by the target")
        << kTarget << int(kPort) << 1 << true << kTarget << State::Failed;
    QTest::newRow("port closed, said by another address")
        << kTarget << int(kPort) << 1 << true << kRouter << State::Answered;
    QTest::newRow("port closed, nobody named") << kTarget << int(kPort) << 1 << true << 0u
                                               << State::Answered;
    QTest::newRow("host unreachable, said by a router")
        << kTarget << int(kPort) << 1 << false << kRouter << State::Failed;
    QTest::newRow("another port of the target") << kTarget << int(kPort + 1) << 1 << true
                                                << kTarget << State::Answered;
    QTest::newRow("another address") << kTarget + 1 << int(kPort) << 1 << false << kRouter
                                     << State::Answered;
    QTest::newRow("a thousand about other ports") << kTarget << 1 << 1000 << true << kTarget
                                                  << State::Answered;
}

void TestEngine::reports()
{
    QFETCH(quint32, address);
    QFETCH(int, port);
    QFETCH(int, count);
    QFETCH(bool, portClosed);
    QFETCH(quint32, offender);
    QFETCH(State, state);
    Exchange exchange = started(1000);
    for (int i = 0; i < count; ++i)
        m_socket->report(address, quint16(port + (count > 1 ? i : 0)),
                         QStringLiteral("Socket-Fehler # 10054"), portClosed, offender);
    m_socket->datagram(kTarget, "OK", kSentReal + ms(50));
    for (int i = 0; i < 100 && exchange.waiting(); ++i)
        exchange.readable(at(50));
    QCOMPARE(exchange.state(), state);
}

// When a try's wait is due with no answer the same datagram goes again from the same socket;
// after the last try the outcome is "no answer".
void TestEngine::furtherTries()
{
    Exchange exchange = started(300, 2);
    m_socket->nextDeparture = kSentReal + ms(300);
    exchange.due(at(299));
    QCOMPARE(exchange.attempts(), 1);
    exchange.due(at(300));
    QCOMPARE(exchange.attempts(), 2);
    QVERIFY(exchange.waiting());
    QCOMPARE(exchange.dueAt().value_or(0), kSentMono + ms(600));
    exchange.due(at(600));
    exchange.due(at(900));
    QCOMPARE(exchange.state(), State::NoAnswer);
    QCOMPARE(exchange.attempts(), 3);
    QCOMPARE(m_trace.filter(QStringLiteral("send")).size(), 3);
    QCOMPARE(m_trace.filter(QStringLiteral("send")).first(),
             QStringLiteral("send 7 c0a8b216:8090 332900090"));
    QCOMPARE(exchange.tries(), 3);

    // A further try whose send fails ends the exchange with that failure; it was begun.
    Exchange failing = started(300, 2);
    m_socket->sendFailure = QStringLiteral("Socket-Fehler # 10051");
    failing.due(at(300));
    QCOMPARE(failing.state(), State::Failed);
    QCOMPARE(failing.attempts(), 1);
    QCOMPARE(failing.tries(), 2);
}

// An answer that comes after the first try's deadline counts during the second try, its round
// trip from the last send before it; also when the driver was held up and sends the second try
// late.
void TestEngine::lateAnswerToAnEarlierTryCounts_data()
{
    QTest::addColumn<bool>("secondSent");    // the driver sent the second try before it read
    QTest::addColumn<qint64>("arrivalMs");
    QTest::addColumn<State>("state");
    QTest::addColumn<int>("attempts");
    QTest::addColumn<qint64>("roundTripMs");
    QTest::newRow("during the second try") << true << 450LL << State::Answered << 2 << 150LL;
    QTest::newRow("before a late second try") << false << 350LL << State::Answered << 1 << 350LL;
    QTest::newRow("after the second try's window") << false << 601LL << State::NoAnswer << 2
                                                   << 0LL;
}

void TestEngine::lateAnswerToAnEarlierTryCounts()
{
    QFETCH(bool, secondSent);
    QFETCH(qint64, arrivalMs);
    QFETCH(State, state);
    QFETCH(int, attempts);
    QFETCH(qint64, roundTripMs);
    Exchange exchange = started(300, 1);
    m_socket->nextDeparture = kSentReal + ms(300);
    if (secondSent)
        exchange.due(at(300));
    m_socket->datagram(kTarget, "OK", kSentReal + ms(arrivalMs));
    exchange.readable(at(700));
    exchange.due(at(700));
    exchange.due(at(2000));
    QCOMPARE(exchange.state(), state);
    QCOMPARE(exchange.attempts(), attempts);
    QCOMPARE(exchange.roundTripNs(), ms(roundTripMs));
}

void TestEngine::closeDuringTheWait()
{
    Exchange exchange = started(1000);
    exchange.abandon();
    QCOMPARE(exchange.state(), State::Abandoned);
    QVERIFY(exchange.over());
    QVERIFY(!exchange.dueAt());
    exchange.readable(at(10));  // its socket is gone: nothing is read
    exchange.due(at(2000));
    QCOMPARE(exchange.state(), State::Abandoned);
    QCOMPARE(m_socket->reads, 0);
}

// A flood that got past the filter is read in portions, so a driver gets to its other work.
void TestEngine::readsInBoundedPortions()
{
    Exchange exchange = started(1000);
    for (int i = 0; i < 200; ++i)
        m_socket->datagram(kTarget + 1, "FREMD", kSentReal + ms(1));
    exchange.readable(at(2));
    QVERIFY(exchange.waiting());
    QVERIFY2(m_socket->reads < 200, qPrintable(QString::number(m_socket->reads)));
    // At the deadline everything queued is judged.
    m_socket->datagram(kTarget, "OK", kSentReal + ms(3));
    exchange.due(at(1000));
    QCOMPARE(exchange.state(), State::Answered);
}

// A wait of 0 takes what is there at that moment and nothing that comes after.
void TestEngine::zeroTimeoutTakesWhatIsThere()
{
    Exchange exchange(settings());
    exchange.send(*m_socket);
    m_socket->datagram(kTarget, "DA", kSentReal + ms(40));
    exchange.wait(0, at(50));
    exchange.due(at(50));
    QCOMPARE(exchange.state(), State::Answered);

    Exchange second(settings());
    second.send(*m_socket);
    m_socket->datagram(kTarget, "SPAET", kSentReal + ms(60));
    second.wait(0, at(50));
    second.due(at(70));
    QCOMPARE(second.state(), State::NoAnswer);
}

QTEST_GUILESS_MAIN(TestEngine)
#include "tst_engine.moc"
