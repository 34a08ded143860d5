// The command exchange over the real UDP client against a real peer on loopback, and the
// faults that loopback cannot produce through the client's SocketApi seam.

#include "core/errors.h"
#include "core/runexchange.h"
#include "net/socketerror.h"
#include "net/udpclient.h"
#include "tests/support/flood.h"
#include "tests/support/icmpforge.h"
#include "tests/support/localport.h"
#include "tests/support/loopbackpeer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

using testsupport::localPort;
using testsupport::LoopbackPeer;
using testsupport::PeerAnswer;

// Lets a PeerAnswer travel in a QVariant, which the data column of answers() needs. The macro has
// to stand outside any namespace.
Q_DECLARE_METATYPE(PeerAnswer)

namespace {

constexpr qint32 kTimeout = 300;
const core::CommandFields kFieldsAtStart{QStringLiteral("3"), QStringLiteral("32"),
                                            QStringLiteral("900"), QStringLiteral("090")};

// The count can take in more than open sockets, such as the directory's own entries, so only the
// difference between two counts means something.
int openDescriptors() { return int(QDir(QStringLiteral("/proc/self/fd")).count()); }

// Faults the system cannot be made to produce on loopback.
class FaultySocketApi : public net::SocketApi
{
public:
    bool refuseSocket = false;
    bool refuseOptions = false;
    bool shortSend = false;
    QList<int> opened;  // every socket's descriptor
    // An ICMP report the next receive finds: the errno it raises once, the original
    // destination the error queue names and who sent the report (host byte order).
    int reportErrno = 0;
    quint32 reportAddress = 0;
    quint16 reportPort = 0;
    quint32 reportOffender = 0;

    int socket(int domain, int type, int protocol) override
    {
        if (refuseSocket) {
            errno = EMFILE;
            return -1;
        }
        const int fd = SocketApi::socket(domain, type, protocol);
        opened.append(fd);
        return fd;
    }
    int setsockopt(int fd, int level, int name, const void *value, socklen_t length) override
    {
        if (refuseOptions) {
            errno = ENOPROTOOPT;
            return -1;
        }
        return SocketApi::setsockopt(fd, level, name, value, length);
    }
    ssize_t sendto(int fd, const void *data, size_t size, int flags, const sockaddr *to,
                   socklen_t toLength) override
    {
        if (shortSend && size > 0)
            --size;
        return SocketApi::sendto(fd, data, size, flags, to, toLength);
    }
    ssize_t recvmsg(int fd, msghdr *message, int flags) override
    {
        if (reportErrno == 0)
            return SocketApi::recvmsg(fd, message, flags);
        if (!(flags & MSG_ERRQUEUE)) {
            errno = reportErrno;
            return -1;
        }
        auto *original = static_cast<sockaddr_in *>(message->msg_name);
        *original = sockaddr_in{};
        original->sin_family = AF_INET;
        original->sin_addr.s_addr = htonl(reportAddress);
        original->sin_port = htons(reportPort);
        cmsghdr *c = CMSG_FIRSTHDR(message);
        c->cmsg_level = IPPROTO_IP;
        c->cmsg_type = IP_RECVERR;
        c->cmsg_len = CMSG_LEN(sizeof(sock_extended_err) + sizeof(sockaddr_in));
        sock_extended_err report{};
        report.ee_errno = quint32(reportErrno);
        report.ee_origin = SO_EE_ORIGIN_ICMP;
        report.ee_type = 3;
        std::memcpy(CMSG_DATA(c), &report, sizeof report);
        sockaddr_in offender{};
        offender.sin_family = AF_INET;
        offender.sin_addr.s_addr = htonl(reportOffender);
        std::memcpy(CMSG_DATA(c) + sizeof report, &offender, sizeof offender);
        message->msg_controllen = c->cmsg_len;
        reportErrno = 0;  // reported once
        return 0;
    }
};

} // namespace

class TestUdpClient : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void echoFromNewEndpointEachTime();
    void answers_data();
    void answers();
    void lateAnswerNeverShownByNextExchange();
    void otherSenderDroppedAndWaitGoesOn();
    void loopbackFailures_data();
    void loopbackFailures();
    void seamFaults_data();
    void seamFaults();
    void broadcastOffAtEveryOpening();
    void networkStackStartFails();
    void hostNameLookedUpAtEverySend();
    void lookupFailureLeavesEndpointClosed();
    void eventsHandledDuringSlowLookup();
    void eventsHandledDuringWait();
    void timeoutArguments_data();
    void timeoutArguments();
    void closeOrReopenDuringWait_data();
    void closeOrReopenDuringWait();
    void closedPortReportedAtOnce();
    void reportNumber_data();
    void reportNumber();
    void reportsThroughTheSeam_data();
    void reportsThroughTheSeam();
    void strangersDroppedBeforeTheyAreQueued();
    void deadlineAndEventsHoldUnderFlood();
    void reportsAboutOthersChangeNothing_data();
    void reportsAboutOthersChangeNothing();
    void portClosedCountsOnlyFromTheTarget_data();
    void portClosedCountsOnlyFromTheTarget();

private:
    struct Outcome
    {
        QStringList lines;
        QString error;  // message of the ConsoleError that ended the exchange
    };
    Outcome exchange(const QString &host, const QString &port,
                     const core::CommandFields &fields = kFieldsAtStart);
    Outcome exchangeWithPeer(const core::CommandFields &fields = kFieldsAtStart)
    {
        return exchange(m_peer->address(), QString::number(m_peer->port()), fields);
    }
    QString sendLineAtStart() const
    {
        return QStringLiteral("Sende   : \"332900090\" zu %1 :: %2")
            .arg(m_peer->address())
            .arg(m_peer->port());
    }

    int m_descriptorsBefore = 0;
    FaultySocketApi m_api;
    QStringList m_looked;  // names the client's lookup was asked
    // Read when the client's lookup is called, so a test may set it at any time before the
    // exchange.
    net::LookupResult m_lookupAnswer;
    std::unique_ptr<LoopbackPeer> m_peer;
    std::unique_ptr<net::UdpClient> m_client;
    bool m_inExchange = false;  // set around the exchanges the tests run themselves
};

void TestUdpClient::init()
{
    // Qt warns when a socket notifier outlives or misuses its descriptor; this makes such a
    // warning a failure. The setting ends with each test function, so it is renewed here.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("QSocketNotifier")));
    // Counted before the peer and the client exist, because cleanup() counts again after both are
    // gone.
    m_descriptorsBefore = openDescriptors();
    m_api = FaultySocketApi();
    m_looked.clear();
    // Unless a test sets something else, a looked-up name is unknown.
    m_lookupAnswer = {11001, {}};
    m_peer = std::make_unique<LoopbackPeer>();
    m_client = std::make_unique<net::UdpClient>(
        [this](const QString &name) {
            m_looked.append(name);
            return m_lookupAnswer;
        },
        &m_api);
    m_client->setReceiveTimeout(kTimeout);
}

void TestUdpClient::cleanup()
{
    // Both must be destroyed before the count, or their own sockets would look like leaks.
    m_client.reset();
    m_peer.reset();
    QCOMPARE(openDescriptors(), m_descriptorsBefore);
}

TestUdpClient::Outcome TestUdpClient::exchange(const QString &host, const QString &port,
                                               const core::CommandFields &fields)
{
    Outcome outcome;
    try {
        core::runExchange(*m_client, {host, port, fields},
                             [&](const QString &line) { outcome.lines.append(line); });
    } catch (const core::ConsoleError &e) {
        outcome.error = e.message();
    }
    return outcome;
}

void TestUdpClient::echoFromNewEndpointEachTime()
{
    const Outcome first = exchangeWithPeer();
    const Outcome second = exchangeWithPeer();
    const QStringList lines{sendLineAtStart(), QStringLiteral("Antwort : 332900090")};
    QCOMPARE(first.lines, lines);
    QCOMPARE(second.lines, lines);
    QVERIFY(m_client->active());

    const QList<testsupport::ReceivedDatagram> seen = m_peer->received();
    QCOMPARE(seen.size(), 2);
    QCOMPARE(seen.at(0).bytes, QByteArray("332900090"));
    QCOMPARE(seen.at(1).bytes, QByteArray("332900090"));
    QCOMPARE(net::dottedAddress(seen.at(0).sourceAddress), QStringLiteral("127.0.0.1"));
    QVERIFY2(seen.at(0).sourcePort != seen.at(1).sourcePort,
             "the second exchange must send from a new endpoint");
    // The client still holds the endpoint of the second exchange: its local port is the one the
    // peer saw last.
    QCOMPARE(localPort(m_client->socketDescriptor()), seen.at(1).sourcePort);
}

void TestUdpClient::answers_data()
{
    QTest::addColumn<PeerAnswer>("answer");
    QTest::addColumn<QString>("outcomeLine");  // the second log line, if any
    QTest::addColumn<QString>("error");

    const QString noAnswer = QStringLiteral("Rechner antwortet nicht. 300 millseconds.");
    QTest::newRow("silence") << PeerAnswer::silence() << noAnswer << QString();
    // An empty datagram is not the same as silence: it arrives, and ends the exchange with an
    // error text in place of a second line.
    QTest::newRow("zero bytes") << PeerAnswer::zeroBytes() << QString()
                                << QStringLiteral("UDP Empfangsfehler = 0.");
    QTest::newRow("8192 bytes logged whole")
        << PeerAnswer::filled(8192, 'x') << QStringLiteral("Antwort : ") + QString(8192, u'x')
        << QString();
    // One byte above the largest answer that is taken whole. It has to end in an error and not in
    // a shortened text.
    QTest::newRow("8193 bytes: 10040") << PeerAnswer::filled(8193) << QString()
                                       << net::socketErrorMessage(10040);
    QTest::newRow("line break kept in the answer")
        << PeerAnswer::fixed("OK\r\nWert 091") << QStringLiteral("Antwort : OK\r\nWert 091")
        << QString();
    // The length 5 is needed: without it QByteArray would stop at the zero byte, and the row would
    // send AB alone.
    QTest::newRow("zero byte ends the text")
        << PeerAnswer::fixed(QByteArray("AB\0CD", 5)) << QStringLiteral("Antwort : AB") << QString();
    // In Windows-1252 0xE4 is ä and 0x80 is the euro sign. Latin-1 would make a control character
    // of the second byte, and as UTF-8 the pair is invalid.
    QTest::newRow("Windows-1252 bytes")
        << PeerAnswer::fixed("\xE4\x80") << QStringLiteral("Antwort : ä€") << QString();
    // The sender is judged by its address and not by its port, as this row and the next show
    // together.
    QTest::newRow("from another port of the target: taken")
        << PeerAnswer::echo().fromOtherPort() << QStringLiteral("Antwort : 332900090")
        << QString();
    QTest::newRow("from 127.0.0.2: ignored")
        << PeerAnswer::echo().fromOtherAddress() << noAnswer << QString();
    QTest::newRow("after the deadline") << PeerAnswer::echo().late(kTimeout + 300) << noAnswer
                                        << QString();
}

void TestUdpClient::answers()
{
    QFETCH(PeerAnswer, answer);
    QFETCH(QString, outcomeLine);
    QFETCH(QString, error);

    m_peer->setAnswer(answer);
    const Outcome outcome = exchangeWithPeer();
    QCOMPARE(outcome.error, error);
    QStringList lines{sendLineAtStart()};
    if (!outcomeLine.isEmpty())
        lines.append(outcomeLine);
    QCOMPARE(outcome.lines, lines);
    QVERIFY(m_client->active());
    // One datagram whatever the answer was: neither silence nor an error makes the client send
    // again.
    QCOMPARE(m_peer->received().size(), 1);
}

void TestUdpClient::lateAnswerNeverShownByNextExchange()
{
    // The first endpoint stays open after its deadline, so SPAET lands in its queue 100 ms later.
    // An exchange that went on using that endpoint would read it as its own answer.
    m_peer->setAnswer(PeerAnswer::fixed("SPAET").late(kTimeout + 100));
    const Outcome first = exchangeWithPeer();
    QCOMPARE(first.lines.last(), QStringLiteral("Rechner antwortet nicht. 300 millseconds."));
    // Without this wait the second exchange could begin before the late answer was sent, and the
    // test would have tried nothing.
    QVERIFY(m_peer->waitForAnswersSent(1, 5000));  // it reached the endpoint left open

    // With the peer silent, an answer line could come from the late datagram alone.
    m_peer->setAnswer(PeerAnswer::silence());
    const Outcome silent = exchangeWithPeer();
    QCOMPARE(silent.error, QString());
    QCOMPARE(silent.lines.last(), QStringLiteral("Rechner antwortet nicht. 300 millseconds."));

    m_peer->setAnswer(PeerAnswer::fixed("NEU"));
    const Outcome next = exchangeWithPeer();
    QCOMPARE(next.lines, (QStringList{sendLineAtStart(), QStringLiteral("Antwort : NEU")}));
}

// A datagram from a stranger is read and dropped; the target's answer after it is still taken.
void TestUdpClient::otherSenderDroppedAndWaitGoesOn()
{
    // The stranger sends after 20 ms and the target after 300 ms, so a wait of 2000 ms has ample
    // room for both, in that order.
    m_client->setReceiveTimeout(2000);
    m_peer->setAnswer(PeerAnswer::fixed("ZIEL").late(300));

    const int stranger = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(0x7F000002);
    QCOMPARE(::bind(stranger, reinterpret_cast<sockaddr *>(&from), sizeof from), 0);
    bool strangerSent = false;
    // Runs from the event loop inside the exchange: the client's port is known only once the new
    // endpoint is open.
    QTimer::singleShot(20, [&] {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(0x7F000001);
        to.sin_port = htons(localPort(m_client->socketDescriptor()));
        strangerSent = ::sendto(stranger, "FREMD", 5, 0, reinterpret_cast<sockaddr *>(&to),
                                sizeof to) == 5;
    });
    const Outcome outcome = exchangeWithPeer();
    ::close(stranger);

    // Without this check a failed send would let the test pass with no stranger's datagram at all.
    QVERIFY(strangerSent);
    QCOMPARE(outcome.error, QString());
    QCOMPARE(outcome.lines.last(), QStringLiteral("Antwort : ZIEL"));
}

void TestUdpClient::loopbackFailures_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("payloadSize");  // 0: the texts at start
    QTest::addColumn<QString>("error");
    QTest::newRow("broadcast target, broadcast off: 10013")
        << "127.255.255.255" << "8090" << 0 << net::socketErrorMessage(10013);
    // A UDP datagram over IPv4 carries at most 65507 bytes: 65535 less 20 for the IP header and 8
    // for the UDP header. The port is empty because the peer is made in init(), after the rows;
    // the test fills it in.
    QTest::newRow("65508 bytes: too long") << "127.0.0.1" << "" << 65508
                                           << QStringLiteral("Package-Größe zu hoch");
    QTest::newRow("port 0: 10022") << "127.0.0.1" << "0" << 0 << net::socketErrorMessage(10022);
}

void TestUdpClient::loopbackFailures()
{
    QFETCH(QString, host);
    QFETCH(QString, port);
    QFETCH(int, payloadSize);
    QFETCH(QString, error);
    if (port.isEmpty())
        port = QString::number(m_peer->port());
    core::CommandFields fields = kFieldsAtStart;
    if (payloadSize > 0)
        fields = {QString(payloadSize, u'A'), {}, {}, {}};

    const Outcome outcome = exchange(host, port, fields);
    QCOMPARE(outcome.error, error);
    QCOMPARE(outcome.lines.size(), 1);
    QVERIFY(outcome.lines.first().startsWith(QStringLiteral("Sende   : ")));
    QVERIFY2(m_client->active(), "a refused send leaves the endpoint open");
    QCOMPARE(m_peer->receivedCount(), 0);
}

void TestUdpClient::seamFaults_data()
{
    QTest::addColumn<int>("fault");  // 0 socket refused, 2 short send
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("openAfter");
    QTest::newRow("socket refused") << 0 << QStringLiteral("Socket kann nicht zugewiesen werden.")
                                    << false;
    QTest::newRow("short send") << 2 << QStringLiteral("Es wurden nicht alle Bytes gesendet.")
                                << true;
}

void TestUdpClient::seamFaults()
{
    QFETCH(int, fault);
    QFETCH(QString, error);
    QFETCH(bool, openAfter);
    m_api.refuseSocket = fault == 0;
    m_api.shortSend = fault == 2;

    const Outcome outcome = exchangeWithPeer();
    QCOMPARE(outcome.error, error);
    QCOMPARE(outcome.lines, QStringList{sendLineAtStart()});
    QCOMPARE(m_client->active(), openAfter);
    if (fault != 2)
        QCOMPARE(m_peer->receivedCount(), 0);
}

// Every socket the client opens, by an exchange or by Active, has broadcast off (the system's
// default, which it leaves alone: a broadcast target fails with 10013, loopbackFailures). Where
// the system refuses the options for reports and arrival times, the answer still counts.
void TestUdpClient::broadcastOffAtEveryOpening()
{
    const auto broadcastOff = [](int fd) {
        int value = -1;
        socklen_t length = sizeof value;
        return ::getsockopt(fd, SOL_SOCKET, SO_BROADCAST, &value, &length) == 0 && value == 0;
    };
    m_api.opened.clear();  // the network stack's check at the start
    exchangeWithPeer();
    QVERIFY(broadcastOff(m_client->socketDescriptor()));
    exchangeWithPeer();
    QVERIFY(broadcastOff(m_client->socketDescriptor()));
    m_client->setActive(true);  // already open: nothing happens
    m_client->setActive(false);
    m_client->setActive(false);
    QVERIFY(!m_client->active());
    m_client->setActive(true);
    QVERIFY(m_client->active());
    QVERIFY(broadcastOff(m_client->socketDescriptor()));
    QCOMPARE(m_api.opened.size(), 3);

    m_api.refuseOptions = true;
    const Outcome outcome = exchangeWithPeer();
    QCOMPARE(outcome.error, QString());
    QCOMPARE(outcome.lines.last(), QStringLiteral("Antwort : 332900090"));
}

void TestUdpClient::networkStackStartFails()
{
    FaultySocketApi refusing;
    refusing.refuseSocket = true;
    QVERIFY_THROWS_EXCEPTION(net::SocketError, net::startNetworkStack(refusing));
    // The constructor must throw as well, so no client comes into being where sockets cannot be
    // opened.
    QVERIFY_THROWS_EXCEPTION(net::SocketError, net::UdpClient(net::systemLookup, &refusing));
}

void TestUdpClient::hostNameLookedUpAtEverySend()
{
    m_lookupAnswer = {0, {0x7F000001}};
    const QString port = QString::number(m_peer->port());
    QCOMPARE(exchange(QStringLiteral("modul.klima"), port).lines.last(),
             QStringLiteral("Antwort : 332900090"));
    QCOMPARE(exchange(QStringLiteral("modul.klima"), port).lines.last(),
             QStringLiteral("Antwort : 332900090"));
    // Two exchanges, two entries: the address is not kept from one send to the next, so a name
    // that moves is followed.
    QCOMPARE(m_looked, (QStringList{QStringLiteral("modul.klima"), QStringLiteral("modul.klima")}));
}

void TestUdpClient::lookupFailureLeavesEndpointClosed()
{
    // Opened beforehand, so the check at the end shows that the failed exchange closed the
    // endpoint, and not that it never was open.
    m_client->setActive(true);
    const Outcome outcome = exchange(QStringLiteral("modul.klima"), QStringLiteral("8090"));
    QCOMPARE(outcome.error, net::socketErrorMessage(11001));
    QCOMPARE(outcome.lines,
             QStringList{QStringLiteral("Sende   : \"332900090\" zu modul.klima :: 8090")});
    QVERIFY(!m_client->active());
    QCOMPARE(m_looked, QStringList{QStringLiteral("modul.klima")});
}

// The lookup runs off this thread: a timer due during it is handled while it still runs.
void TestUdpClient::eventsHandledDuringSlowLookup()
{
    std::atomic<bool> timerRan{false};
    bool timerSeenByLookup = false;
    bool runningWhenTimerRan = false;
    net::UdpClient client(
        [&](const QString &) {
            for (int i = 0; i < 100 && !timerRan; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            timerSeenByLookup = timerRan;
            return net::LookupResult{0, {0x7F000001}};
        },
        &m_api);
    client.setReceiveTimeout(kTimeout);
    QTimer::singleShot(10, [&] {
        runningWhenTimerRan = m_inExchange;
        timerRan = true;
    });
    QStringList lines;
    m_inExchange = true;
    core::runExchange(client, {QStringLiteral("modul.klima"), QString::number(m_peer->port()),
                                  kFieldsAtStart},
                         [&](const QString &line) { lines.append(line); });
    m_inExchange = false;
    QVERIFY2(timerSeenByLookup, "the timer was not handled while the lookup ran");
    QVERIFY(runningWhenTimerRan);
    QCOMPARE(lines.last(), QStringLiteral("Antwort : 332900090"));
}

void TestUdpClient::eventsHandledDuringWait()
{
    m_peer->setAnswer(PeerAnswer::silence());
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (m_inExchange)
            ++ticks;
    });
    timer.start(20);
    m_inExchange = true;
    const Outcome outcome = exchangeWithPeer();
    m_inExchange = false;
    // Some 15 ticks of 20 ms fit into the wait of 300 ms; asking for two leaves room for a slow
    // machine.
    QVERIFY2(ticks >= 2, qPrintable(QStringLiteral("%1 ticks during the wait").arg(ticks)));
    QCOMPARE(outcome.lines.last(), QStringLiteral("Rechner antwortet nicht. 300 millseconds."));
}

void TestUdpClient::timeoutArguments_data()
{
    QTest::addColumn<qint32>("argument");
    QTest::addColumn<qint32>("receiveTimeout");
    QTest::addColumn<int>("answerDelay");  // -1: the answer is there before the receive
    QTest::addColumn<bool>("answered");
    QTest::newRow("0, answer already there") << 0 << 5000 << -1 << true;
    // A ReceiveTimeout of 5000 would be ample for an answer after 200 ms, so an empty result shows
    // that the argument 0 was used. The rows for 3000, 50, -2 and -3 are paired with a contrary
    // ReceiveTimeout in the same way.
    QTest::newRow("0, answer on its way") << 0 << 5000 << 200 << false;
    QTest::newRow("positive, answer within it") << 3000 << 0 << 100 << true;
    QTest::newRow("positive, answer after it") << 50 << 5000 << 300 << false;
    QTest::newRow("-2 waits for it") << -2 << 0 << 200 << true;
    QTest::newRow("-1 takes ReceiveTimeout 0") << -1 << 0 << 200 << false;
    QTest::newRow("-1 takes ReceiveTimeout 3000") << -1 << 3000 << 100 << true;
    // -2 means waiting without a limit here too, when it comes from ReceiveTimeout and not from
    // the argument.
    QTest::newRow("-1 with ReceiveTimeout -2 waits") << -1 << -2 << 100 << true;
    QTest::newRow("-3 checks once") << -3 << 5000 << 200 << false;
}

void TestUdpClient::timeoutArguments()
{
    QFETCH(qint32, argument);
    QFETCH(qint32, receiveTimeout);
    QFETCH(int, answerDelay);
    QFETCH(bool, answered);

    // The -1 of the first row becomes a delay of 0, so the peer answers at once.
    m_peer->setAnswer(PeerAnswer::fixed("DA").late(qMax(answerDelay, 0)));
    m_client->setHost(m_peer->address());
    m_client->setPort(m_peer->port());
    m_client->setReceiveTimeout(receiveTimeout);
    m_client->send("x");
    if (answerDelay < 0) {
        // Waits until the datagram is queued but does not read it, so that a receive with timeout
        // 0 has something to find.
        pollfd p{m_client->socketDescriptor(), POLLIN, 0};
        QCOMPARE(::poll(&p, 1, 5000), 1);
    }
    QCOMPARE(m_client->receive(argument), answered ? QByteArray("DA") : QByteArray());
}

// A handler run during the wait that closes or reopens the endpoint ends the wait: no answer,
// and the replaced descriptor is never watched or read.
void TestUdpClient::closeOrReopenDuringWait_data()
{
    QTest::addColumn<bool>("reopen");
    QTest::newRow("closed") << false;
    QTest::newRow("closed and reopened") << true;
}

void TestUdpClient::closeOrReopenDuringWait()
{
    QFETCH(bool, reopen);
    m_client->setReceiveTimeout(5000);
    m_peer->setAnswer(PeerAnswer::echo().late(300));
    // Fires 50 ms into the wait, well before the echo at 300 ms. The reopened socket may well get
    // the old descriptor number back, as the system hands out the lowest free one, so the number
    // alone does not show the change.
    QTimer::singleShot(50, [&] {
        m_client->setActive(false);
        if (reopen)
            m_client->setActive(true);
    });
    const Outcome outcome = exchangeWithPeer();
    QCOMPARE(outcome.error, QString());
    // The line quotes the timeout that was set, not the time that was really waited.
    QCOMPARE(outcome.lines.last(), QStringLiteral("Rechner antwortet nicht. 5000 millseconds."));
    QCOMPARE(m_client->active(), reopen);
}

// Nobody listens on the port: the target's port-unreachable report ends the wait at once as
// 10054, the send line stays the last line, and the endpoint stays open.
void TestUdpClient::closedPortReportedAtOnce()
{
    // Binding to port 0 and closing again yields the number of a port that was free a moment ago
    // and has no listener.
    const int closed = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(0x7F000001);
    QCOMPARE(::bind(closed, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
    const quint16 port = localPort(closed);
    ::close(closed);

    m_client->setReceiveTimeout(30000);  // were it missed, the test would wait for this
    const Outcome outcome = exchange(QStringLiteral("127.0.0.1"), QString::number(port));
    QCOMPARE(outcome.error, net::socketErrorMessage(10054));
    // Spelled out as well, because the comparison above would hold even if the text itself
    // changed.
    QCOMPARE(outcome.error,
             QStringLiteral("Socket-Fehler # 10054\r\nDie Verbindung wurde von Peer zurückgesetzt."));
    QCOMPARE(outcome.lines.size(), 1);
    QVERIFY(m_client->active());

    // the next exchange is not haunted by the report
    const Outcome next = exchangeWithPeer();
    QCOMPARE(next.error, QString());
    QCOMPARE(next.lines.last(), QStringLiteral("Antwort : 332900090"));
}

// The system's reports onto the console's numbers. Which exchange a report concerns is the
// engine's rule (tst_engine).
void TestUdpClient::reportNumber_data()
{
    QTest::addColumn<int>("origin");
    QTest::addColumn<int>("err");
    QTest::addColumn<int>("number");  // 0: no report of the network, ignored

    // Linux turns a port-unreachable report into ECONNREFUSED. The console shows it as 10054,
    // reset by peer, and not as 10061, connection refused.
    QTest::newRow("port unreachable: 10054") << int(SO_EE_ORIGIN_ICMP) << ECONNREFUSED << 10054;
    QTest::newRow("host unreachable: 10065") << int(SO_EE_ORIGIN_ICMP) << EHOSTUNREACH << 10065;
    QTest::newRow("network unreachable: 10051") << int(SO_EE_ORIGIN_ICMP) << ENETUNREACH
                                                << 10051;
    QTest::newRow("not from the network") << int(SO_EE_ORIGIN_LOCAL) << EMSGSIZE << 0;
    QTest::newRow("no error") << int(SO_EE_ORIGIN_ICMP) << 0 << 0;
}

void TestUdpClient::reportNumber()
{
    QFETCH(int, origin);
    QFETCH(int, err);
    QFETCH(int, number);
    sock_extended_err report{};
    report.ee_origin = quint8(origin);
    report.ee_errno = quint32(err);
    // An ignored report gives an empty optional, which value_or() turns into the 0 of the rows.
    QCOMPARE(net::reportNumber(report).value_or(0), number);
}

// Reports loopback never gives, through the client's receive: host unreachable from a router
// ends the exchange; a report about another destination is ignored and the answer still counts.
void TestUdpClient::reportsThroughTheSeam_data()
{
    QTest::addColumn<int>("err");
    QTest::addColumn<bool>("aboutUs");
    QTest::addColumn<QString>("error");
    QTest::newRow("host unreachable") << EHOSTUNREACH << true << net::socketErrorMessage(10065);
    QTest::newRow("network unreachable") << ENETUNREACH << true << net::socketErrorMessage(10051);
    QTest::newRow("about another destination") << EHOSTUNREACH << false << QString();
}

void TestUdpClient::reportsThroughTheSeam()
{
    QFETCH(int, err);
    QFETCH(bool, aboutUs);
    QFETCH(QString, error);
    m_api.reportErrno = err;
    m_api.reportAddress = aboutUs ? 0x7F000001 : 0x7F000009;
    m_api.reportPort = m_peer->port();
    m_api.reportOffender = 0x7F0000FE;  // a router on the way
    m_peer->setAnswer(PeerAnswer::echo().late(100));

    const Outcome outcome = exchangeWithPeer();
    QCOMPARE(outcome.error, error);
    if (error.isEmpty())
        QCOMPARE(outcome.lines.last(), QStringLiteral("Antwort : 332900090"));
    else
        QCOMPARE(outcome.lines, QStringList{sendLineAtStart()});
}

// The kernel filter: once a stranger's datagram has shown up, datagrams from other addresses
// never reach the endpoint's queue again.
void TestUdpClient::strangersDroppedBeforeTheyAreQueued()
{
    m_peer->setAnswer(PeerAnswer::silence());
    m_client->setHost(m_peer->address());
    m_client->setPort(m_peer->port());
    // Sends without runExchange(), which would open an endpoint of its own, so that the descriptor
    // read next is the one flooded and probed below.
    m_client->send("x");
    const int fd = m_client->socketDescriptor();
    const quint16 port = localPort(fd);
    {
        testsupport::Flood first(port, 1);
        // A stranger's datagram must be out before the receive below, since it takes one that was
        // seen to bring the filter in.
        QTRY_VERIFY(first.sent() > 0);
    }
    QVERIFY(m_client->receive(50).isEmpty());  // reads what came, and drops it

    long sent = 0;
    {
        testsupport::Flood flood(port, 2);
        QTest::qWait(200);
        flood.stop();
        sent = flood.sent();
    }
    // The empty queue checked next proves something only if many datagrams were really sent.
    QVERIFY2(sent > 100, qPrintable(QStringLiteral("only %1 datagrams sent").arg(sent)));
    char byte = 0;
    // Peeks at the socket past the client. A result of -1 means that nothing is queued: the client
    // did not read in the meantime, so the datagrams were dropped before the queue.
    QCOMPARE(::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT), ssize_t(-1));
    QCOMPARE(errno, EAGAIN);

    // the target still gets through
    m_peer->setAnswer(PeerAnswer::fixed("ZIEL"));
    // A filter that shut out the target too would pass the check above; this answer rules that
    // out.
    m_client->send("y");
    QCOMPARE(m_client->receive(2000), QByteArray("ZIEL"));
}

// A flood of seconds from several senders during a wait: the wait ends at its deadline, not
// when the flood ends, and a timer is handled throughout.
void TestUdpClient::deadlineAndEventsHoldUnderFlood()
{
    constexpr int kWaitMs = 1500;
    m_peer->setAnswer(PeerAnswer::silence());
    m_client->setReceiveTimeout(kWaitMs);
    m_client->setHost(m_peer->address());
    m_client->setPort(m_peer->port());
    m_client->send("x");

    testsupport::Flood flood(localPort(m_client->socketDescriptor()), 3);
    QTest::qWait(300);  // the flood is under way before the wait starts

    QElapsedTimer sinceTick;
    qint64 longestGap = 0;
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (ticks++ > 0)
            longestGap = qMax(longestGap, sinceTick.elapsed());
        sinceTick.start();
    });
    timer.start(20);
    QElapsedTimer waited;
    waited.start();
    const QByteArray answer = m_client->receive(core::kUseReceiveTimeout);
    const qint64 elapsed = waited.elapsed();
    timer.stop();
    QTest::qWait(1000);  // the flood goes on past the deadline
    flood.stop();

    QVERIFY(answer.isEmpty());
    QVERIFY2(flood.sent() > 10000, qPrintable(QStringLiteral("%1 sent").arg(flood.sent())));
    // Generous bounds for a loaded machine; bench/run measures the figures.
    QVERIFY2(elapsed >= kWaitMs && elapsed < kWaitMs + 400,
             qPrintable(QStringLiteral("the wait took %1 ms").arg(elapsed)));
    QVERIFY2(ticks >= 20 && longestGap < 250,
             qPrintable(QStringLiteral("%1 ticks, longest gap %2 ms").arg(ticks).arg(longestGap)));
}

// However many reports about datagrams to other ports come in one burst (the kernel's error
// queue overflows beyond a few dozen), the exchange goes on: the answer still counts, and
// silence is still the no-answer line at the deadline, not a failure.
void TestUdpClient::reportsAboutOthersChangeNothing_data()
{
    QTest::addColumn<int>("reports");
    QTest::addColumn<bool>("answering");
    QTest::newRow("one report, answer") << 1 << true;
    QTest::newRow("50 reports, answer") << 50 << true;
    QTest::newRow("1000 reports, answer") << 1000 << true;
    QTest::newRow("1000 reports, silence") << 1000 << false;
}

void TestUdpClient::reportsAboutOthersChangeNothing()
{
    QFETCH(int, reports);
    QFETCH(bool, answering);
    testsupport::IcmpForger forger;
    if (!forger.ok())
        QSKIP("no raw socket here (the tests' network namespace gives one)");
    m_client->setReceiveTimeout(1000);
    // The bursts start 50 ms into the exchange with pauses of 20 ms, so they are meant to hit the
    // wait before the echo at 300 ms.
    m_peer->setAnswer(answering ? PeerAnswer::echo().late(300) : PeerAnswer::silence());
    // From another thread, while the wait reads: a report that the kernel counts after the
    // wait has emptied the queue leaves an error behind with no report for it.
    std::atomic<int> forged{0};
    std::thread burster;
    // Started from the event loop during the exchange, because the client's local port is known
    // only then. The thread gets the port as a copy, since from is gone when this handler returns.
    QTimer::singleShot(50, [&] {
        const quint16 from = localPort(m_client->socketDescriptor());
        burster = std::thread([&, from] {
            for (int round = 0; round < 5; ++round) {
                // The reports name the peer's address with another port: 1, or 2 should the peer
                // itself have port 1. So the port alone tells that they are not about the client's
                // datagram.
                forged += forger.burst(from, 0x7F000001, m_peer->port() == 1 ? 2 : 1, reports);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    });
    const Outcome outcome = exchangeWithPeer();
    // The thread uses forger and forged by reference, so it must end before they go out of scope
    // and before the sum is read.
    burster.join();
    // Five rounds, so 5000 for the rows with 1000 reports; a smaller sum would mean that the burst
    // was not tried in full.
    QCOMPARE(forged.load(), 5 * reports);
    QCOMPARE(outcome.error, QString());
    QCOMPARE(outcome.lines.last(), answering
                 ? QStringLiteral("Antwort : 332900090")
                 : QStringLiteral("Rechner antwortet nicht. 1000 millseconds."));
}

// "Port unreachable" about our very datagram, forged by a third address while the answer is
// half a second away: the answer counts. The same report from the target's address ends the
// exchange as 10054 at once.
void TestUdpClient::portClosedCountsOnlyFromTheTarget_data()
{
    QTest::addColumn<quint32>("sender");
    QTest::addColumn<QString>("error");
    QTest::newRow("from a third address") << quint32(0x7F000005) << QString();
    QTest::newRow("from the target") << quint32(0x7F000001) << net::socketErrorMessage(10054);
}

void TestUdpClient::portClosedCountsOnlyFromTheTarget()
{
    QFETCH(quint32, sender);
    QFETCH(QString, error);
    testsupport::IcmpForger forger(sender);
    if (!forger.ok())
        QSKIP("no raw socket here (the tests' network namespace gives one)");
    QCOMPARE(m_peer->address(), QStringLiteral("127.0.0.1"));
    m_client->setReceiveTimeout(3000);
    m_peer->setAnswer(PeerAnswer::echo().late(500));
    bool forged = false;
    QTimer::singleShot(50, [&] {
        forged = forger.portUnreachable(localPort(m_client->socketDescriptor()), 0x7F000001,
                                        m_peer->port());
    });
    const Outcome outcome = exchangeWithPeer();
    QVERIFY(forged);
    QCOMPARE(outcome.error, error);
    if (error.isEmpty())
        QCOMPARE(outcome.lines.last(), QStringLiteral("Antwort : 332900090"));
    else
        QCOMPARE(outcome.lines, QStringList{sendLineAtStart()});
}

// Supplies a main() with a QCoreApplication: the timers and waits need its event loop, but no
// display.
QTEST_GUILESS_MAIN(TestUdpClient)
#include "tst_udpclient.moc"
