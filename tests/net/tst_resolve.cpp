#include "net/resolve.h"
#include "net/socketerror.h"

#include <QTest>

using net::LookupResult;

namespace {

// Answers from a table and records every name it was asked; never asks the system.
struct FakeLookup
{
    QStringList asked;
    LookupResult answer;

    net::HostLookup function()
    {
        return [this](const QString &name) {
            asked.append(name);
            return answer;
        };
    }
};

constexpr quint32 ip(quint32 a, quint32 b, quint32 c, quint32 d)
{
    return (a << 24) | (b << 16) | (c << 8) | d;
}

} // namespace

class TestResolve : public QObject
{
    Q_OBJECT

private slots:
    void targetText_data();
    void targetText();
    void lookupAnswers_data();
    void lookupAnswers();
    void lookupOfLocalhostFromHostsFile();
};

// Texts that are an address without any lookup (address set) and texts that go to the lookup
// unchanged (address empty).
void TestResolve::targetText_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("address");
    QTest::newRow("LOCALHOST") << "LOCALHOST" << "127.0.0.1";
    QTest::newRow("localhost") << "localhost" << "127.0.0.1";
    QTest::newRow("LocalHost") << "LocalHost" << "127.0.0.1";
    QTest::newRow("localhost with a blank goes to the lookup") << "localhost " << "";
    QTest::newRow("long s is no ASCII s") << QStringLiteral("localho\u017Ft") << "";
    QTest::newRow("leading zero is decimal, not octal") << "192.168.178.026" << "192.168.178.26";
    QTest::newRow("hexadecimal group 0x1A") << "192.168.178.0x1A" << "192.168.178.26";
    QTest::newRow("hexadecimal group $C0") << "$C0.168.178.26" << "192.168.178.26";
    QTest::newRow("leading blanks of a group are skipped") << " 10. 0. 0. 1" << "10.0.0.1";
    QTest::newRow("lowest") << "0.0.0.0" << "0.0.0.0";
    QTest::newRow("highest") << "255.255.255.255" << "255.255.255.255";
    QTest::newRow("fourth dot stays in the last group") << "10.0.0.1.5" << "";
    QTest::newRow("group above 255") << "192.168.178.256" << "";
    QTest::newRow("negative group") << "-1.0.0.0" << "";
    QTest::newRow("empty group") << "10..0.1" << "";
    QTest::newRow("trailing blank") << "10.0.0.1 " << "";
    QTest::newRow("three groups") << "192.168.178" << "";
    QTest::newRow("host name") << "modul.klima" << "";
    QTest::newRow("empty text") << "" << "";
}

void TestResolve::targetText()
{
    QFETCH(QString, host);
    QFETCH(QString, address);

    const std::optional<quint32> parsed = net::parseTargetAddress(host);
    QCOMPARE(parsed ? net::dottedAddress(*parsed) : QString(), address);

    FakeLookup fake;
    fake.answer = {0, {ip(127, 0, 0, 9), ip(127, 0, 0, 10)}};
    const quint32 target = net::resolveTarget(host, fake.function());
    if (address.isEmpty()) {
        QCOMPARE(fake.asked, QStringList{host});
        QCOMPARE(net::dottedAddress(target), QStringLiteral("127.0.0.9"));
    } else {
        QCOMPARE(fake.asked, QStringList());
        QCOMPARE(net::dottedAddress(target), address);
    }
}

void TestResolve::lookupAnswers_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<QList<quint32>>("addresses");
    QTest::addColumn<int>("expectedError");
    QTest::newRow("unknown name: 11001") << 11001 << QList<quint32>{} << 11001;
    QTest::newRow("no nameserver: 11002") << 11002 << QList<quint32>{} << 11002;
    QTest::newRow("success without an address: 11004") << 0 << QList<quint32>{} << 11004;
}

void TestResolve::lookupAnswers()
{
    QFETCH(int, error);
    QFETCH(QList<quint32>, addresses);
    QFETCH(int, expectedError);
    FakeLookup fake;
    fake.answer = {error, addresses};
    try {
        net::resolveTarget(QStringLiteral("modul.klima"), fake.function());
        QFAIL("no SocketError");
    } catch (const net::SocketError &e) {
        QCOMPARE(e.number(), expectedError);
        QCOMPARE(e.message(), net::socketErrorMessage(expectedError));
    }
}

// "localhost" is in /etc/hosts: the system's lookup answers without a nameserver.
void TestResolve::lookupOfLocalhostFromHostsFile()
{
    const LookupResult result = net::systemLookup(QStringLiteral("localhost"));
    QCOMPARE(result.error, 0);
    QVERIFY(!result.addresses.isEmpty());
    QCOMPARE(net::dottedAddress(result.addresses.first()), QStringLiteral("127.0.0.1"));
}

QTEST_GUILESS_MAIN(TestResolve)
#include "tst_resolve.moc"
