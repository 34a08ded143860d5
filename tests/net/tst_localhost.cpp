/*
 * Checks how the machine's host name and the address shown for it are worked out. The first tests
 * put made-up answers into net::HostQueries and compare the resulting text or error number; the
 * threaded one also records where its queries ran. The last test asks the real system, and goes on
 * to a lookup just when /etc/hosts lists the name. The _data methods supply the rows that Qt Test
 * feeds to the method of the same name.
 */
#include "net/localhost.h"
#include "net/socketerror.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>
#include <QThread>

#include <optional>
#include <stdexcept>
#include <utility>

namespace {

// Packs four octets in host byte order, the first one on top: ip(127, 0, 1, 1) is 0x7F000101. The
// parts are not masked, so each must be at most 255 or it spills into its neighbour.
constexpr quint32 ip(quint32 a, quint32 b, quint32 c, quint32 d)
{
    return (a << 24) | (b << 16) | (c << 8) | d;
}

// A file that cannot be opened counts as not listed, so the caller skips its lookup instead of
// risking a nameserver query.
bool listedInHostsFile(const QString &name)
{
    QFile hosts(QStringLiteral("/etc/hosts"));
    if (!hosts.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    while (!hosts.atEnd()) {
        const QString line = QString::fromLocal8Bit(hosts.readLine()).section(u'#', 0, 0);
        const QStringList words = line.split(QRegularExpression(QStringLiteral("\\s+")),
                                             Qt::SkipEmptyParts);
        // The first word of a line is the address, so the search starts at the second: host name
        // and aliases both count.
        if (words.size() > 1 && words.mid(1).contains(name, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

} // namespace

class TestLocalHost : public QObject
{
    Q_OBJECT

private slots:
    void firstLocalAddress_data();
    void firstLocalAddress();
    void unresolvableHostName_data();
    void unresolvableHostName();
    void lookupOffTheCallersThread_data();
    void lookupOffTheCallersThread();
    void systemQueries();
};

void TestLocalHost::firstLocalAddress_data()
{
    QTest::addColumn<QList<quint32>>("resolved");
    QTest::addColumn<QList<quint32>>("interfaces");
    QTest::addColumn<QString>("shown");
    QTest::newRow("only loopback answers: the interface's address")
        << QList<quint32>{ip(127, 0, 1, 1)} << QList<quint32>{ip(10, 1, 2, 3), ip(10, 9, 9, 9)}
        << "10.1.2.3";
    QTest::newRow("only loopback answers, no interface: the resolver's")
        << QList<quint32>{ip(127, 0, 1, 1), ip(127, 0, 0, 1)} << QList<quint32>{} << "127.0.1.1";
    QTest::newRow("a non-loopback first answer is kept")
        << QList<quint32>{ip(192, 168, 178, 5), ip(127, 0, 1, 1)}
        << QList<quint32>{ip(10, 1, 2, 3)} << "192.168.178.5";
    // One non-loopback address anywhere in the answer keeps the interfaces out of it, yet the
    // first entry is still the one shown.
    QTest::newRow("loopback first, another later: the resolver's first")
        << QList<quint32>{ip(127, 0, 1, 1), ip(192, 168, 178, 5)}
        << QList<quint32>{ip(10, 1, 2, 3)} << "127.0.1.1";
    QTest::newRow("no leading zeros") << QList<quint32>{ip(192, 168, 1, 7)} << QList<quint32>{}
                                      << "192.168.1.7";
}

void TestLocalHost::firstLocalAddress()
{
    QFETCH(QList<quint32>, resolved);
    QFETCH(QList<quint32>, interfaces);
    QFETCH(QString, shown);
    // The lookup result is handed in ready-made, so the lookup query must stay unused; it throws
    // to expose a call.
    const net::HostQueries queries{
        [] { return QStringLiteral("steuerpc"); },
        [](const QString &) -> net::LookupResult { throw std::logic_error("not asked here"); },
        [&] { return interfaces; },
    };
    QCOMPARE(net::localHostName(queries), QStringLiteral("steuerpc"));
    QCOMPARE(net::firstLocalAddress(net::LookupResult{0, resolved}, queries), shown);
}

void TestLocalHost::unresolvableHostName_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("expected");
    QTest::newRow("unknown name: 11001") << 11001 << 11001;
    // Success with an empty address list must still raise an error. The interface address on offer
    // in the test is no substitute for it.
    QTest::newRow("resolved without an IPv4 address: 11004") << 0 << 11004;
}

void TestLocalHost::unresolvableHostName()
{
    QFETCH(int, error);
    QFETCH(int, expected);
    const net::HostQueries queries{
        [] { return QStringLiteral("steuerpc"); },
        [](const QString &) -> net::LookupResult { throw std::logic_error("not asked here"); },
        [] { return QList<quint32>{ip(10, 1, 2, 3)}; },
    };
    try {
        net::firstLocalAddress(net::LookupResult{error, {}}, queries);
        QFAIL("no SocketError");
    } catch (const net::SocketError &e) {
        QCOMPARE(e.number(), expected);
        QCOMPARE(e.message(),
                 QStringLiteral("Socket-Fehler # %1\r\n").arg(expected)
                     + net::socketErrorText(expected));
    }
}

void TestLocalHost::lookupOffTheCallersThread_data()
{
    QTest::addColumn<int>("lookupError");
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("error");
    QTest::newRow("only loopback answers: the interface's address") << 0 << "10.1.2.3" << 0;
    QTest::newRow("unknown name: 11001") << 11001 << "" << 11001;
}

// The window's creation asks this way: the lookup and the interfaces are asked on another
// thread, the answer comes on the caller's.
void TestLocalHost::lookupOffTheCallersThread()
{
    QFETCH(int, lookupError);
    QFETCH(QString, address);
    QFETCH(int, error);
    // Written by the queries on the other thread and read here once the answer has arrived, so no
    // lock is used.
    QStringList asked;
    QThread *askedOn = nullptr;
    QThread *interfacesOn = nullptr;
    const net::HostQueries queries{
        [] { return QStringLiteral("steuerpc"); },
        [&, lookupError](const QString &name) {
            asked.append(name);
            askedOn = QThread::currentThread();
            return lookupError ? net::LookupResult{lookupError, {}}
                               : net::LookupResult{0, {ip(127, 0, 1, 1)}};
        },
        [&] {
            interfacesOn = QThread::currentThread();
            return QList<quint32>{ip(10, 1, 2, 3)};
        },
    };
    QObject context;
    std::optional<std::pair<QString, int>> answer;
    QThread *answeredOn = nullptr;
    net::lookupFirstLocalAddress(&context, queries, [&](const QString &shown, int number) {
        answer = std::make_pair(shown, number);
        answeredOn = QThread::currentThread();
    });
    QTRY_VERIFY(answer.has_value());
    QCOMPARE(answer->first, address);
    QCOMPARE(answer->second, error);
    QCOMPARE(asked, QStringList{QStringLiteral("steuerpc")});
    QCOMPARE(answeredOn, QThread::currentThread());
    QVERIFY2(askedOn && askedOn != QThread::currentThread(), "looked up on the caller's thread");
    // After a failed lookup interfacesOn may still be null, so the threads are compared for the
    // successful row alone.
    if (!error)
        QVERIFY2(interfacesOn == askedOn, "the interfaces were asked on the caller's thread");
}

// The system's own queries, where the host name needs no nameserver.
void TestLocalHost::systemQueries()
{
    const net::HostQueries queries = net::systemHostQueries();
    const QString name = net::localHostName(queries);
    QVERIFY(!name.isEmpty());
    QVERIFY2(!name.contains(QChar(0)), qPrintable(name));
    if (!listedInHostsFile(name))
        QSKIP("the host name is not in /etc/hosts; looking it up could ask a nameserver");
    const QString address = net::firstLocalAddress(net::systemLookup(name), queries);
    QVERIFY2(QRegularExpression(QStringLiteral("^(0|[1-9][0-9]{0,2})(\\.(0|[1-9][0-9]{0,2})){3}$"))
                 .match(address)
                 .hasMatch(),
             qPrintable(address));
}

QTEST_GUILESS_MAIN(TestLocalHost)
#include "tst_localhost.moc"
