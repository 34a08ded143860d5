/*
 * Checks how a command's fields become a datagram, how the log lines about it read, which ports
 * are accepted and in what order an exchange takes its steps. The tests are table-driven except
 * for the answer lines. The exchange test runs core::runExchange over a TracingEndpoint that
 * shares one string list with the log callback, so endpoint calls and log lines stand in that list
 * in the order they happened. The expected texts are compared character for character.
 */
#include "core/command.h"
#include "core/errors.h"
#include "core/runexchange.h"
#include "core/udpendpoint.h"
#include "tests/core/tracingendpoint.h"

#include <QTest>

using core::CommandFields;

namespace {

using testsupport::TracingEndpoint;

// Joined in order these give "332900090". exchangeSteps sends them too, so a change here also
// changes the datagram and send line expected there.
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
    // " 2", "", "9 " and "x" become " 29 x": blanks inside a field survive and an empty field
    // leaves no gap. The host's capitals and port 0 are shown as given.
    QTest::newRow("fields joined as they stand, no trimming")
        << CommandFields{" 2", "", "9 ", "x"} << "LocalHost" << 0 << QByteArray(" 29 x")
        << "Sende   : \" 29 x\" zu LocalHost :: 0";
    // The byte literal is split after \x80 because a hex escape takes in every hex digit that
    // follows; unsplit, 090 would become part of it.
    QTest::newRow("umlaut and euro are one byte each")
        << CommandFields{"3", u"ä"_qs, u"€"_qs, "090"} << "127.0.0.1" << 65535
        << QByteArray("3\xE4\x80" "090") << u"Sende   : \"3ä€090\" zu 127.0.0.1 :: 65535"_qs;
    // The omega has no byte in the target set, so the datagram holds a question mark and the line
    // shows the same.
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

    // The send line is made from these converted bytes, not from the fields, so it shows what
    // really goes out, replacements included.
    const QByteArray bytes = core::commandDatagram(fields);
    QCOMPARE(bytes, datagram);
    QCOMPARE(core::sendLine(bytes, host, port), line);
}

void TestCommand::answerAndNoAnswerLines()
{
    QCOMPARE(core::answerLine("OK"), QStringLiteral("Antwort : OK"));
    QCOMPARE(core::answerLine("3329\xE4"), u"Antwort : 3329ä"_qs);
    // The length 8 counts 3 + 1 + 4 bytes. Without it the literal would end at the zero byte, and
    // the test would not show that answerLine itself cuts the text there.
    QCOMPARE(core::answerLine(QByteArray("vor\0nach", 8)), QStringLiteral("Antwort : vor"));
    QCOMPARE(core::answerLine(QByteArray("\0nach", 5)), QStringLiteral("Antwort : "));
    QCOMPARE(core::answerLine("a\r\nb"), QStringLiteral("Antwort : a\r\nb"));
    QCOMPARE(core::noAnswerLine(10000),
             QStringLiteral("Rechner antwortet nicht. 10000 millseconds."));
    QCOMPARE(core::noAnswerLine(0), QStringLiteral("Rechner antwortet nicht. 0 millseconds."));
}

void TestCommand::portRange_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("message");  // empty: accepted, as that port

    QTest::newRow("0") << 0 << "";
    QTest::newRow("8090") << 8090 << "";
    QTest::newRow("65535") << 65535 << "";
    QTest::newRow("-1") << -1 << "Port -1 liegt nicht zwischen 0 und 65535";
    QTest::newRow("65536") << 65536 << "Port 65536 liegt nicht zwischen 0 und 65535";
    QTest::newRow("70000") << 70000 << "Port 70000 liegt nicht zwischen 0 und 65535";
    // Written as a subtraction because 2147483648 does not fit an int: -2147483648 would have a
    // wider type and not match the int column.
    QTest::newRow("smallest") << (-2147483647 - 1)
                              << "Port -2147483648 liegt nicht zwischen 0 und 65535";
}

// A refused port leaves the try block at the first line, so the message is compared in the
// handler. An accepted one must come back unchanged and then have an empty expected message.
void TestCommand::portRange()
{
    QFETCH(int, port);
    QFETCH(QString, message);
    try {
        QCOMPARE(core::portFromText(QString::number(port)), port);
        QVERIFY2(message.isEmpty(), "accepted");
    } catch (const core::ConsoleError &e) {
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
    // The endpoint starts with port 4711, so 4711 here means the exchange never set it.
    QTest::addColumn<int>("portAfter");

    const QString host = QStringLiteral("127.0.0.1");
    const QString sent = QStringLiteral("log Sende   : \"332900090\" zu 127.0.0.1 :: 8090");
    // The steps shared by every row whose port is valid. The send line is logged before the send
    // itself, which is why it remains when the send fails.
    const QStringList upToSend = {"active 0", "host " + host, "port 8090", sent, "send 332900090"};

    QTest::newRow("answer") << "8090" << "" << "" << QByteArray("OK") << 10000
                            << (upToSend + QStringList{"receive -1", "log Antwort : OK"}) << ""
                            << 8090;
    // A leading blank and a leading zero are accepted: " 08090" gives 8090, while the trailing
    // blank in "8090 " is refused further down. The empty answer stands for no answer, and the
    // 10000 in the line comes from the endpoint's timeout, not from the -1 passed to receive.
    QTest::newRow("no answer logs the timeout in force")
        << " 08090" << "" << "" << QByteArray() << 10000
        << (upToSend
            + QStringList{"receive -1", "log Rechner antwortet nicht. 10000 millseconds."})
        << "" << 8090;
    QTest::newRow("no answer with the timeout 0")
        << "8090" << "" << "" << QByteArray() << 0
        << (upToSend + QStringList{"receive -1", "log Rechner antwortet nicht. 0 millseconds."})
        << "" << 8090;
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

    // The endpoint writes into this list, so it must be declared first and outlive it. The list is
    // cleared after the setup calls, leaving only what runExchange causes.
    QStringList actual;
    TracingEndpoint endpoint(actual);
    endpoint.setPort(4711);
    endpoint.setReceiveTimeout(receiveTimeout);
    endpoint.sendFailure = sendFailure;
    endpoint.receiveFailure = receiveFailure;
    endpoint.answer = answer;
    actual.clear();

    const core::ExchangeRequest request{"127.0.0.1", portText, kFieldsAtStart};
    QString caught;
    core::ExchangeOutcome outcome;
    try {
        outcome = core::runExchange(endpoint, request,
                                       [&](const QString &line) { actual << "log " + line; });
    } catch (const core::ConsoleError &e) {
        caught = e.message();
    }
    QCOMPARE(actual, trace);
    QCOMPARE(caught, failure);
    // Holds in the failing rows too, since the host is set before the port text is read.
    QCOMPARE(endpoint.host(), QStringLiteral("127.0.0.1"));
    QCOMPARE(endpoint.port(), portAfter);
    // After a failure nothing was assigned to outcome, so its fields are compared only when the
    // exchange returned.
    if (failure.isEmpty()) {
        // the outcome tells what the last line says, for callers that do not read the log
        QCOMPARE(outcome.answered, !answer.isEmpty());
        QCOMPARE(outcome.answer, answer);
        QCOMPARE(outcome.datagram, QByteArray("332900090"));
    }
}

QTEST_GUILESS_MAIN(TestCommand)
#include "tst_command.moc"
