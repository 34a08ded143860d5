/*
 * Checks how a target text becomes an IPv4 address, and how a name lookup behaves when it runs off
 * the caller's thread. FakeLookup serves the direct tests: it answers at once and keeps the names
 * it was asked, so a test can tell a parsed address from a looked-up one. HeldLookup serves
 * threaded tests: it blocks inside the lookup until the test lets it go, so the test decides when
 * the answer comes. One test asks the real system, for localhost alone.
 */
#include "net/resolve.h"
#include "net/socketerror.h"

#include <QCoreApplication>
#include <QSemaphore>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <memory>
#include <optional>
#include <stdexcept>

using net::LookupResult;

namespace {

// Answers from a table and records every name it was asked; never asks the system.
struct FakeLookup
{
    QStringList asked;
    LookupResult answer;

    // The returned function points back to this object, so the FakeLookup must outlive it and stay
    // in place. The answer is read at the time of the lookup, so it may be changed after this
    // call.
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

// A lookup that waits until release(), then answers 127.0.0.9 and notes the thread it ran on.
struct HeldLookup
{
    // Shared with the returned function, which copies the pointers: a lookup still blocked when a
    // test returns early keeps its semaphores alive.
    std::shared_ptr<QSemaphore> gate = std::make_shared<QSemaphore>();
    std::shared_ptr<QSemaphore> finished = std::make_shared<QSemaphore>();
    std::shared_ptr<QThread *> ranOn = std::make_shared<QThread *>(nullptr);

    net::HostLookup function() const
    {
        return [gate = gate, finished = finished, ranOn = ranOn](const QString &) {
            gate->acquire();
            *ranOn = QThread::currentThread();
            // Comes after ranOn is written, so whoever has got past waitFinished() can read the
            // thread without a race.
            finished->release();
            return LookupResult{0, {ip(127, 0, 0, 9)}};
        };
    }
    void release() const { gate->release(); }
    // Gives up after five seconds with false, so a lookup that never ran fails the test instead of
    // hanging it.
    bool waitFinished() const { return finished->tryAcquire(1, 5000); }
};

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

    void lookupAsyncAnswersOnTheContextsThread_data();
    void lookupAsyncAnswersOnTheContextsThread();
    void lookupAsyncDropsTheAnswerForAGoneContext();
    void lookupOffThreadKeepsHandlingEvents();
    void lookupOffThreadWhileTheApplicationQuits();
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
    // U+017F folds to s under Unicode case rules, so a comparison that ignores case over the whole
    // of Unicode would take this text for localhost.
    QTest::newRow("long s is no ASCII s") << QStringLiteral("localho\u017Ft") << "";
    // Read as octal, 026 would give 22; the expected group is 26.
    QTest::newRow("leading zero is decimal, not octal") << "192.168.178.026" << "192.168.178.26";
    QTest::newRow("hexadecimal group 0x1A") << "192.168.178.0x1A" << "192.168.178.26";
    QTest::newRow("hexadecimal group $C0") << "$C0.168.178.26" << "192.168.178.26";
    QTest::newRow("leading blanks of a group are skipped") << " 10. 0. 0. 1" << "10.0.0.1";
    QTest::newRow("lowest") << "0.0.0.0" << "0.0.0.0";
    QTest::newRow("highest") << "255.255.255.255" << "255.255.255.255";
    // The text is cut at the first three dots, which leaves 1.5 as the last group, and that is no
    // number.
    QTest::newRow("fourth dot stays in the last group") << "10.0.0.1.5" << "";
    QTest::newRow("group above 255") << "192.168.178.256" << "";
    QTest::newRow("negative group") << "-1.0.0.0" << "";
    QTest::newRow("empty group") << "10..0.1" << "";
    // Blanks are accepted in front of a group, as in the row with leading blanks, but not behind
    // it.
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
    // Two addresses, so the name rows also show that the first is taken. Neither is expected by
    // any row, so a looked-up address cannot pass for a parsed one.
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

// ---- lookups off the caller's thread ----

void TestResolve::lookupAsyncAnswersOnTheContextsThread_data()
{
    QTest::addColumn<bool>("throws");
    QTest::newRow("the lookup's answer") << false;
    QTest::newRow("a lookup that throws: 11003") << true;
}

void TestResolve::lookupAsyncAnswersOnTheContextsThread()
{
    QFETCH(bool, throws);
    QThread *lookupThread = nullptr;
    const net::HostLookup lookup = [&lookupThread, throws](const QString &name) {
        lookupThread = QThread::currentThread();
        if (throws)
            throw std::runtime_error("resolver gone");
        return LookupResult{0, {ip(127, 0, 0, name.size())}};
    };
    QObject context;
    std::optional<LookupResult> answer;
    QThread *answeredOn = nullptr;
    net::lookupAsync(&context, QStringLiteral("modul.klima"), lookup,
                     [&](const LookupResult &result) {
                         answer = result;
                         answeredOn = QThread::currentThread();
                     });
    // Nothing has returned to the event loop since the call, so an answer at this point would mean
    // that the callback was run directly.
    QVERIFY2(!answer, "the answer came before lookupAsync() returned");
    QTRY_VERIFY(answer.has_value());
    QCOMPARE(answeredOn, QThread::currentThread());
    QVERIFY2(lookupThread && lookupThread != QThread::currentThread(),
             "the lookup ran on the caller's thread");
    if (throws) {
        // The exception must not leave the lookup's thread, where it would end the program; it
        // comes back as an ordinary result with 11003 and no addresses.
        QCOMPARE(answer->error, 11003);
        QCOMPARE(answer->addresses, QList<quint32>());
    } else {
        QCOMPARE(answer->error, 0);
        QCOMPARE(answer->addresses, QList<quint32>{ip(127, 0, 0, 11)});
    }
}

// A caller that is gone when the lookup answers, such as a window closed while the name service
// takes its time, gets nothing.
void TestResolve::lookupAsyncDropsTheAnswerForAGoneContext()
{
    const HeldLookup held;
    int answers = 0;
    {
        QObject context;
        net::lookupAsync(&context, QStringLiteral("steuer-pc"), held.function(),
                         [&answers](const LookupResult &) { ++answers; });
    }
    // Let go only after the context is destroyed, so the answer is certain to come too late for
    // it.
    held.release();
    QVERIFY(held.waitFinished());
    // A wrongly delivered answer would come through the event loop, so the loop has to run for a
    // while before a count of 0 means anything.
    QTest::qWait(100);
    QCOMPARE(answers, 0);
}

void TestResolve::lookupOffThreadKeepsHandlingEvents()
{
    const HeldLookup held;
    bool timerRan = false;
    // The gate is opened by a timer of this thread, so the lookup can finish only if
    // lookupOffThread() handles events while it waits.
    QTimer::singleShot(50, [&] {
        timerRan = true;
        held.release();
    });
    const LookupResult result = net::lookupOffThread(QStringLiteral("steuer-pc"), held.function());
    QVERIFY2(timerRan, "the lookup was released by the timer only");
    QCOMPARE(result.addresses, QList<quint32>{ip(127, 0, 0, 9)});
    QVERIFY(*held.ranOn != QThread::currentThread());
}

// The application quits while a lookup runs: the wait ends without handling further events, and
// the caller still gets the lookup's answer.
void TestResolve::lookupOffThreadWhileTheApplicationQuits()
{
    const HeldLookup held;
    std::optional<LookupResult> result;
    std::unique_ptr<QThread> releaser;
    // Started from inside exec(), because exit() acts on a running event loop. The inner timer
    // then fires while lookupOffThread() is waiting.
    QTimer::singleShot(0, [&] {
        QTimer::singleShot(50, [&] {
            QCoreApplication::exit(0);
            // The wait handles no further events once the application quits, so a timer could not
            // open the gate any more; a second thread does it 100 ms later.
            releaser.reset(QThread::create([&held] {
                QThread::msleep(100);
                held.release();
            }));
            releaser->start();
        });
        result = net::lookupOffThread(QStringLiteral("steuer-pc"), held.function());
    });
    QCOMPARE(QCoreApplication::exec(), 0);
    QVERIFY(result.has_value());
    QCOMPARE(result->error, 0);
    QCOMPARE(result->addresses, QList<quint32>{ip(127, 0, 0, 9)});
    // The thread uses held by reference and must have ended before held goes out of scope.
    QVERIFY(releaser && releaser->wait(5000));
}

QTEST_GUILESS_MAIN(TestResolve)
#include "tst_resolve.moc"
