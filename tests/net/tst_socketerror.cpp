/*
 * Checks the numbers and German texts with which socket failures are reported. One part compares
 * whole messages, taken from the free function and from the SocketError exception, and goes
 * through a list of numbers that must have a text. The other part checks the translation onto
 * these numbers, from errno and from the result of getaddrinfo(). No socket is opened.
 */
#include "net/socketerror.h"

#include <QTest>

#include <netdb.h>

#include <cerrno>

class TestSocketError : public QObject
{
    Q_OBJECT

private slots:
    void message_data();
    void message();
    void everyWindowsSocketsNumberHasAText();
    void errnoMapping_data();
    void errnoMapping();
    void lookupMapping_data();
    void lookupMapping();
};

void TestSocketError::message_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("message");
    QTest::newRow("10013 access denied")
        << 10013 << QStringLiteral("Socket-Fehler # 10013\r\nZugriff verweigert.");
    QTest::newRow("10040 message too long")
        << 10040 << QStringLiteral("Socket-Fehler # 10040\r\nDie Botschaft ist zu lang.");
    QTest::newRow("10051 network unreachable")
        << 10051 << QStringLiteral("Socket-Fehler # 10051\r\nNetzwerk ist nicht erreichbar.");
    QTest::newRow("10054 reset by peer") << 10054
        << QStringLiteral("Socket-Fehler # 10054\r\nDie Verbindung wurde von Peer zurückgesetzt.");
    // An unknown number is not refused: its line keeps the CR LF and nothing follows it.
    QTest::newRow("10005 is no Windows Sockets number: empty text")
        << 10005 << QStringLiteral("Socket-Fehler # 10005\r\n");
    QTest::newRow("a system number without counterpart") << 2 << QStringLiteral("Socket-Fehler # 2\r\n");
}

void TestSocketError::message()
{
    QFETCH(int, number);
    QFETCH(QString, message);
    QCOMPARE(net::socketErrorMessage(number), message);
    // The exception must carry the same message as the free function and the number unchanged,
    // also for numbers without a text.
    const net::SocketError error(number);
    QCOMPARE(error.message(), message);
    QCOMPARE(error.number(), number);
}

void TestSocketError::everyWindowsSocketsNumberHasAText()
{
    // 10005 is left out, since a row of message_data() expects an empty text for it.
    const int numbers[] = {10004, 10009, 10013, 10014, 10022, 10024, 10035, 10036, 10037,
                           10038, 10039, 10040, 10041, 10042, 10043, 10044, 10045, 10046,
                           10047, 10048, 10049, 10050, 10051, 10052, 10053, 10054, 10055,
                           10056, 10057, 10058, 10059, 10060, 10061, 10062, 10063, 10064,
                           10065, 10066, 11001, 11002, 11003, 11004};
    for (int number : numbers)
        QVERIFY2(!net::socketErrorText(number).isEmpty(), qPrintable(QString::number(number)));
}

void TestSocketError::errnoMapping_data()
{
    QTest::addColumn<int>("err");
    QTest::addColumn<int>("number");
    QTest::newRow("broadcast refused") << EACCES << 10013;
    QTest::newRow("port 0") << EINVAL << 10022;
    QTest::newRow("message too long") << EMSGSIZE << 10040;
    QTest::newRow("network unreachable") << ENETUNREACH << 10051;
    QTest::newRow("connection reset") << ECONNRESET << 10054;
    // EWOULDBLOCK has the same value as EAGAIN on Linux, so this row covers both.
    QTest::newRow("would block") << EAGAIN << 10035;
    QTest::newRow("no buffers") << ENOBUFS << 10055;
    QTest::newRow("host unreachable") << EHOSTUNREACH << 10065;
}

void TestSocketError::errnoMapping()
{
    QFETCH(int, err);
    QFETCH(int, number);
    QCOMPARE(net::winsockErrorFromErrno(err), number);
}

void TestSocketError::lookupMapping_data()
{
    QTest::addColumn<int>("gai");
    QTest::addColumn<int>("savedErrno");
    QTest::addColumn<int>("number");
    QTest::newRow("unknown name") << EAI_NONAME << 0 << 11001;
    QTest::newRow("no nameserver reachable") << EAI_AGAIN << 0 << 11002;
    QTest::newRow("unrecoverable") << EAI_FAIL << 0 << 11003;
    QTest::newRow("no address") << EAI_NODATA << 0 << 11004;
    // EAI_SYSTEM says that the cause stands in errno, so here the second argument decides: EMFILE
    // becomes 10024. The other rows pass 0 for it.
    QTest::newRow("system error: its errno") << EAI_SYSTEM << EMFILE << 10024;
}

void TestSocketError::lookupMapping()
{
    QFETCH(int, gai);
    QFETCH(int, savedErrno);
    QFETCH(int, number);
    QCOMPARE(net::winsockErrorFromGai(gai, savedErrno), number);
}

QTEST_GUILESS_MAIN(TestSocketError)
#include "tst_socketerror.moc"
