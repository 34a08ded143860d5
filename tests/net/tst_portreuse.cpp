// A late answer never reaches the next exchange, even where the system has only a handful of
// local ports to hand out. Runs in a network namespace of its own (see CMakeLists.txt), where
// the range of local ports can be narrowed without touching the machine's.

#include "core/runexchange.h"
#include "net/udpclient.h"
#include "tests/support/loopbackpeer.h"

#include <QFile>
#include <QTest>

using testsupport::LoopbackPeer;
using testsupport::PeerAnswer;

class TestPortReuse : public QObject
{
    Q_OBJECT

private slots:
    void lateAnswersNeverShownWithFourLocalPorts();
};

void TestPortReuse::lateAnswersNeverShownWithFourLocalPorts()
{
    if (qEnvironmentVariable("UDPCONSOLE_OWN_NETNS") != QLatin1String("1"))
        QSKIP("needs a network namespace of its own to narrow the local port range");
    // The peer first, on a port of the usual range; then four ports for the client's endpoints.
    constexpr int kTimeout = 60;
    LoopbackPeer peer(PeerAnswer::echo().late(kTimeout + 30));
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    QVERIFY2(range.open(QIODevice::WriteOnly), qPrintable(range.errorString()));
    QVERIFY(range.write("40000 40003\n") > 0);
    range.close();

    net::UdpClient client([](const QString &) { return net::LookupResult{11001, {}}; });
    client.setReceiveTimeout(kTimeout);
    QSet<quint16> localPorts;
    for (int i = 0; i < 60; ++i) {
        // each command differs, so an answer shows whose it was
        const core::ExchangeRequest request{
            peer.address(), QString::number(peer.port()),
            {QStringLiteral("3"), QStringLiteral("32"), QStringLiteral("%1").arg(i, 3, 10, QChar(u'0')),
             QStringLiteral("090")}};
        QString last;
        const core::ExchangeOutcome outcome = core::runExchange(
            client, request, [&last](const QString &line) { last = line; });
        QVERIFY2(!outcome.answered,
                 qPrintable(QStringLiteral("exchange %1 showed %2").arg(i).arg(last)));
        localPorts.insert(peer.received().constLast().sourcePort);
    }
    QVERIFY(peer.waitForReceived(60, 2000));
    for (const quint16 port : localPorts)
        QVERIFY2(port >= 40000 && port <= 40003, "the narrowed range was not in force");
}

QTEST_GUILESS_MAIN(TestPortReuse)
#include "tst_portreuse.moc"
