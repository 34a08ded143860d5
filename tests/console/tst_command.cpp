#include "console/command.h"
#include "console/errors.h"
#include "console/exchange.h"
#include "console/udpendpoint.h"

#include <QTest>

#include <functional>

using console::CommandFields;

namespace {

// An endpoint that writes down every call, in order, into the same trace as the log lines,
// and fails where the test says so.
class TracingEndpoint : public console::UdpEndpoint
{
public:
    explicit TracingEndpoint(QStringList &trace) : m_trace(trace) {}

    void setActive(bool active) override
    {
        m_trace << QStringLiteral("active %1").arg(active);
        m_active = active;
    }
    bool active() const override { return m_active; }
    void setHost(const QString &host) override
    {
        m_trace << QStringLiteral("host ") + host;
        m_host = host;
    }
    QString host() const override { return m_host; }
    void setPort(qint32 port) override
    {
        m_trace << QStringLiteral("port %1").arg(port);
        m_port = port;
    }
    qint32 port() const override { return m_port; }
    void setReceiveTimeout(qint32 ms) override { m_timeout = ms; }
    qint32 receiveTimeout() const override { return m_timeout; }
    qint32 bufferSize() const override { return console::kDefaultBufferSize; }

    void send(const QByteArray &payload) override
    {
        m_trace << QStringLiteral("send ") + QString::fromLatin1(payload);
        m_active = true;
        if (!sendFailure.isEmpty())
            throw console::ConsoleError(sendFailure);
    }
    QByteArray receive(qint32 timeoutArg) override
    {
        m_trace << QStringLiteral("receive %1").arg(timeoutArg);
        if (duringReceive)
            duringReceive();
        if (!receiveFailure.isEmpty())
            throw console::ConsoleError(receiveFailure);
        return answer;
    }

    QString sendFailure;
    QString receiveFailure;
    QByteArray answer;
    std::function<void()> duringReceive;

private:
    QStringList &m_trace;
    bool m_active = true;
    QString m_host = QStringLiteral("192.168.0.xxx");
    qint32 m_port = 8090;
    qint32 m_timeout = console::kReceiveTimeoutMs;
};

// Joined in order these give 3 + 32 + 900 + 090 = 332900090, the payload expected in the exchange
// rows.
const CommandFields kFieldsAtStart{"3", "32", "900", "090"};

} // namespace

class TestCommand : public QObject
{
    Q_OBJECT

private slots:
    void datagramAndLogLines_data();
    void datagramAndLogLines();
    void answerAndNoAnswerLines();
    void portRange_data();
    void portRange();
    void exchangeSteps_data();
    void exchangeSteps();
    void oneExchangeAtATime();
};

void TestCommand::datagramAndLogLines_data()
{
    QTest::addColumn<CommandFields>("fields");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QString>("line");

    QTest::newRow("texts at start")
        << kFieldsAtStart << "192.168.178.026" << 8090 << QByteArray("332900090")
        << "Sende   : \"332900090\" zu 192.168.178.026 :: 8090";
    QTest::newRow("empty fields give an empty payload")
        << CommandFields{} << "127.0.0.1" << 8090 << QByteArray()
        << "Sende   : \"\" zu 127.0.0.1 :: 8090";
    // " 2", "", "9 " and "x" give " 29 x": blanks inside the fields stay, and an empty field adds
    // nothing.
    QTest::newRow("fields joined as they stand, no trimming")
        << CommandFields{" 2", "", "9 ", "x"} << "LocalHost" << 0 << QByteArray(" 29 x")
        << "Sende   : \" 29 x\" zu LocalHost :: 0";
    // The byte literal is split before 090 because a hex escape takes in every hex digit that
    // follows; unsplit, \x80090 would be read as one escape.
    QTest::newRow("umlaut and euro are one byte each")
        << CommandFields{"3", u"ä"_qs, u"€"_qs, "090"} << "127.0.0.1" << 65535
        << QByteArray("3\xE4\x80" "090") << u"Sende   : \"3ä€090\" zu 127.0.0.1 :: 65535"_qs;
    // The log line is built from the encoded bytes, not from the fields, so it shows the same ?
    // that is sent.
    QTest::newRow("character outside the set is sent and shown as ?")
        << CommandFields{"3", "32", u"9Ω0"_qs, "090"} << "127.0.0.1" << 8090
        << QByteArray("3329?0090") << "Sende   : \"3329?0090\" zu 127.0.0.1 :: 8090";
}

void TestCommand::datagramAndLogLines()
{
    QFETCH(CommandFields, fields);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QByteArray, datagram);
    QFETCH(QString, line);

    const QByteArray bytes = console::commandDatagram(fields);
    QCOMPARE(bytes, datagram);
    QCOMPARE(console::sendLine(bytes, host, port), line);
}

void TestCommand::answerAndNoAnswerLines()
{
    QCOMPARE(console::answerLine("OK"), QStringLiteral("Antwort : OK"));
    QCOMPARE(console::answerLine("3329\xE4"), u"Antwort : 3329ä"_qs);
    // The length is given because a plain C string would end at the zero byte: 3 + 1 + 4 = 8. The
    // line shows the text only up to that byte.
    QCOMPARE(console::answerLine(QByteArray("vor\0nach", 8)), QStringLiteral("Antwort : vor"));
    QCOMPARE(console::answerLine(QByteArray("\0nach", 5)), QStringLiteral("Antwort : "));
    QCOMPARE(console::answerLine("a\r\nb"), QStringLiteral("Antwort : a\r\nb"));
    QCOMPARE(console::noAnswerLine(10000),
             QStringLiteral("Rechner antwortet nicht. 10000 millseconds."));
    QCOMPARE(console::noAnswerLine(0), QStringLiteral("Rechner antwortet nicht. 0 millseconds."));
}

void TestCommand::portRange_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("message");  // empty: accepted

    QTest::newRow("0") << 0 << "";
    QTest::newRow("8090") << 8090 << "";
    QTest::newRow("65535") << 65535 << "";
    QTest::newRow("-1") << -1 << "Port -1 liegt nicht zwischen 0 und 65535";
    QTest::newRow("65536") << 65536 << "Port 65536 liegt nicht zwischen 0 und 65535";
    QTest::newRow("70000") << 70000 << "Port 70000 liegt nicht zwischen 0 und 65535";
    QTest::newRow("smallest") << (-2147483647 - 1)
                              << "Port -2147483648 liegt nicht zwischen 0 und 65535";
}

void TestCommand::portRange()
{
    QFETCH(int, port);
    QFETCH(QString, message);
    try {
        console::checkPortRange(port);
        QVERIFY2(message.isEmpty(), "accepted");
    } catch (const console::ConsoleError &e) {
        QCOMPARE(e.message(), message);
    }
}

void TestCommand::exchangeSteps_data()
{
    QTest::addColumn<QString>("portText");
    QTest::addColumn<QString>("sendFailure");
    QTest::addColumn<QString>("receiveFailure");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("receiveTimeout");
    QTest::addColumn<QStringList>("trace");  // endpoint calls and "log ..." lines, in order
    QTest::addColumn<QString>("failure");
    QTest::addColumn<int>("portAfter");

    const QString host = QStringLiteral("127.0.0.1");
    const QString sent = QStringLiteral("log Sende   : \"332900090\" zu 127.0.0.1 :: 8090");
    // The log line comes before the send call, which is why a failing send still leaves it in the
    // log.
    const QStringList upToSend = {"active 0", "host " + host, "port 8090", sent, "send 332900090"};

    QTest::newRow("answer") << "8090" << "" << "" << QByteArray("OK") << 10000
                            << (upToSend + QStringList{"receive -1", "log Antwort : OK"}) << ""
                            << 8090;
    // A leading blank and a leading zero are accepted: " 08090" becomes port 8090. The call passes
    // -1, while the line names the 10000 set on the endpoint.
    QTest::newRow("no answer logs the timeout in force")
        << " 08090" << "" << "" << QByteArray() << 10000
        << (upToSend
            + QStringList{"receive -1", "log Rechner antwortet nicht. 10000 millseconds."})
        << "" << 8090;
    QTest::newRow("no answer with the timeout 0")
        << "8090" << "" << "" << QByteArray() << 0
        << (upToSend + QStringList{"receive -1", "log Rechner antwortet nicht. 0 millseconds."})
        << "" << 8090;
    // Unlike the leading blank above, a trailing one is refused. The trace stops before any port
    // line, so the port keeps the 4711 set by the test.
    QTest::newRow("port text fails: Host already set, Port unchanged, no line")
        << "8090 " << "" << "" << QByteArray() << 10000
        << QStringList{"active 0", "host " + host} << "'8090 ' ist kein gültiger Integerwert"
        << 4711;
    QTest::newRow("port out of range refused before anything is logged or sent")
        << "70000" << "" << "" << QByteArray() << 10000
        << QStringList{"active 0", "host " + host} << "Port 70000 liegt nicht zwischen 0 und 65535"
        << 4711;
    QTest::newRow("send fails: the send line stays, nothing received")
        << "8090" << "Package-Größe zu hoch" << "" << QByteArray() << 10000 << upToSend
        << "Package-Größe zu hoch" << 8090;
    QTest::newRow("receive fails: only the send line")
        << "8090" << "" << "UDP Empfangsfehler = 0." << QByteArray() << 10000
        << (upToSend + QStringList{"receive -1"}) << "UDP Empfangsfehler = 0." << 8090;
}

void TestCommand::exchangeSteps()
{
    QFETCH(QString, portText);
    QFETCH(QString, sendFailure);
    QFETCH(QString, receiveFailure);
    QFETCH(QByteArray, answer);
    QFETCH(int, receiveTimeout);
    QFETCH(QStringList, trace);
    QFETCH(QString, failure);
    QFETCH(int, portAfter);

    QStringList actual;
    TracingEndpoint endpoint(actual);
    endpoint.setPort(4711);
    endpoint.setReceiveTimeout(receiveTimeout);
    endpoint.sendFailure = sendFailure;
    endpoint.receiveFailure = receiveFailure;
    endpoint.answer = answer;
    actual.clear();

    console::CommandExchange exchange;
    const console::ExchangeRequest request{"127.0.0.1", portText, kFieldsAtStart};
    QString caught;
    try {
        exchange.run(endpoint, request, [&](const QString &line) { actual << "log " + line; });
    } catch (const console::ConsoleError &e) {
        caught = e.message();
    }
    QCOMPARE(actual, trace);
    QCOMPARE(caught, failure);
    QCOMPARE(endpoint.host(), QStringLiteral("127.0.0.1"));
    QCOMPARE(endpoint.port(), portAfter);
    QVERIFY(!exchange.isRunning());
}

void TestCommand::oneExchangeAtATime()
{
    QStringList trace;
    TracingEndpoint endpoint(trace);
    endpoint.answer = "OK";
    console::CommandExchange exchange;
    const auto log = [&](const QString &line) { trace << "log " + line; };

    bool runningDuringReceive = false;
    QString refused;
    endpoint.duringReceive = [&] {
        // a window event handled during the wait presses "Send Message" again
        runningDuringReceive = exchange.isRunning();
        const qsizetype before = trace.size();
        try {
            exchange.run(endpoint, {"127.0.0.2", "9000", CommandFields{"2", "32", "900", "090"}}, log);
        } catch (const console::ConsoleError &e) {
            refused = e.message();
        }
        QCOMPARE(trace.size(), before);  // the refused run touched nothing
    };
    exchange.run(endpoint, {"127.0.0.1", "8090", kFieldsAtStart}, log);

    QVERIFY(runningDuringReceive);
    QVERIFY2(!refused.isEmpty(), "a second exchange ran inside the first one's wait");
    QCOMPARE(trace.last(), QStringLiteral("log Antwort : OK"));
    QCOMPARE(endpoint.host(), QStringLiteral("127.0.0.1"));
    QCOMPARE(endpoint.port(), 8090);
    QVERIFY(!exchange.isRunning());

    // after a failure the next exchange may run again
    endpoint.duringReceive = nullptr;
    endpoint.sendFailure = QStringLiteral("Socket kann nicht zugewiesen werden.");
    QVERIFY_THROWS_EXCEPTION(console::ConsoleError,
                             exchange.run(endpoint, {"127.0.0.1", "8090", kFieldsAtStart}, log));
    QVERIFY(!exchange.isRunning());
}

// Runs on a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(TestCommand)
#include "tst_command.moc"
