// The exchanges of a run on the Qt event loop, against udpmodule on loopback: one exchange at a
// time per module in the order the items came, every exchange reported whole, a stop that sends
// nothing new and lets those in flight end, names looked up beside the others.

#include "net/exchangerun.h"
#include "core/command.h"
#include "tests/support/moduleprocess.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <map>

using net::ExchangeRun;
using net::RunItem;
using net::RunResult;
using testsupport::ModuleProcess;

namespace {

RunItem item(const QString &host, quint16 port, const QString &value, qint32 timeoutMs = 2000)
{
    RunItem i;
    i.request = {host, QString::number(port), {"3", "32", "900", value}};
    i.timeoutMs = timeoutMs;
    return i;
}

// How many datagrams udpmodule saw: one line each on its standard output.
int seen(ModuleProcess &module)
{
    return int(module.stop().out.count('\n'));
}

} // namespace

class TestExchangeRun : public QObject
{
    Q_OBJECT

private slots:
    void threeModulesEachInOrderAndWhole();
    void stopSendsNothingNewAndLetsFlightsEnd();
    void namesLookedUpOnceBesideTheOthers();
};

// An answering, a silent and a slow module, their items interleaved: each module has one exchange
// at a time, in the order of the items; each result carries the send line and the outcome line
// of its own exchange; the slow module does not hold the others up.
void TestExchangeRun::threeModulesEachInOrderAndWhole()
{
    ModuleProcess echo(UDPMODULE_PATH, {"--listen", "127.0.0.1:0"}, "match * answer {0}\n");
    ModuleProcess silent(UDPMODULE_PATH, {"--listen", "127.0.0.1:0"}, "match * silent\n");
    ModuleProcess slow(UDPMODULE_PATH, {"--listen", "127.0.0.1:0"}, "match * delay 150 answer {0}\n");
    QVERIFY(echo.started() && silent.started() && slow.started());
    const QList<quint16> ports{echo.port(), silent.port(), slow.port()};

    QList<RunItem> items;
    for (int i = 0; i < 4; ++i) {
        for (const quint16 port : ports) {
            RunItem it = item("127.0.0.1", port, QStringLiteral("%1").arg(i, 3, 10, QChar('0')), 300);
            it.line = items.size() + 1;
            items.append(it);
        }
    }
    ExchangeRun run({32, 0});
    QList<RunResult> results;
    connect(&run, &ExchangeRun::finished, this, [&](const QList<RunResult> &r) { results += r; });
    QSignalSpy idle(&run, &ExchangeRun::idleAgain);
    run.add(items.size(), [&](qint64 i) { return items.at(i); });
    QVERIFY(idle.wait(10000));
    QCOMPARE(results.size(), items.size());
    QCOMPARE(run.done(), items.size());

    std::map<quint16, QList<RunResult>> byModule;
    for (const RunResult &r : results)
        byModule[items.at(r.index).request.port.toUShort()].append(r);
    for (const quint16 port : ports) {
        const QList<RunResult> &mine = byModule[port];
        QCOMPARE(mine.size(), 4);
        for (int k = 0; k < mine.size(); ++k) {
            const RunResult &r = mine.at(k);
            const QString value = QStringLiteral("%1").arg(k, 3, 10, QChar('0'));
            QCOMPARE(r.index % 3, qint64(ports.indexOf(port)));  // in the order of the items
            QCOMPARE(*r.record.line, r.index + 1);
            QCOMPARE(r.lines.size(), 2);
            QCOMPARE(r.lines.at(0).text,
                     core::sendLine("332900" + value.toLatin1(), "127.0.0.1", port));
            QCOMPARE(r.lines.at(0).atNs, r.record.departureNs);
            if (port == silent.port()) {
                QCOMPARE(r.lines.at(1).text, core::noAnswerLine(300));
                QCOMPARE(r.record.outcome, core::ExchangeRecord::Outcome::NoAnswer);
            } else {
                QCOMPARE(r.lines.at(1).text, "Antwort : 332900" + value);
                QCOMPARE(r.lines.at(1).kind, core::LogLine::Kind::Answer);
                QCOMPARE(r.lines.at(1).atNs, r.record.departureNs + r.record.roundTripNs);
            }
            if (k > 0) {
                // one at a time: the next left after the one before had ended
                const core::ExchangeRecord &before = mine.at(k - 1).record;
                const qint64 end = before.departureNs
                    + (port == silent.port() ? qint64(300) * 1000000 : before.roundTripNs);
                QVERIFY2(r.record.departureNs >= end, qPrintable(QString::number(port)));
            }
            if (port == slow.port())
                QVERIFY(r.record.roundTripNs >= 150 * 1000000LL);
        }
    }
    // The echo module's four came while the silent one's first still waited.
    QVERIFY(byModule[echo.port()].last().record.departureNs
            < byModule[silent.port()].first().record.departureNs + 300 * 1000000LL);
    QCOMPARE(seen(echo), 4);
    QCOMPARE(seen(silent), 4);
    QCOMPARE(seen(slow), 4);
}

// Stopped while the slow module's first exchange waits: nothing new goes out, that exchange
// ends with its answer, and the rest count as not run.
void TestExchangeRun::stopSendsNothingNewAndLetsFlightsEnd()
{
    ModuleProcess slow(UDPMODULE_PATH, {"--listen", "127.0.0.1:0"}, "match * delay 300 answer {0}\n");
    QVERIFY(slow.started());
    ExchangeRun run({32, 0});
    QList<RunResult> results;
    connect(&run, &ExchangeRun::finished, this, [&](const QList<RunResult> &r) { results += r; });
    QSignalSpy idle(&run, &ExchangeRun::idleAgain);
    run.add(10, [&](qint64 i) { return item("127.0.0.1", slow.port(), QString::number(100 + i)); });
    QTRY_COMPARE_WITH_TIMEOUT(run.inFlight(), 1, 2000);
    QTest::qWait(50);
    run.stop();
    QVERIFY(idle.wait(5000));
    QCOMPARE(results.size(), 1);
    QCOMPARE(results.first().lines.size(), 2);
    QCOMPARE(results.first().lines.at(1).text, QStringLiteral("Antwort : 332900100"));
    QCOMPARE(run.added() - run.done(), 9);
    QTest::qWait(400);
    QCOMPARE(seen(slow), 1);
}

// Two names and a number to the same module: the name is looked up once for both of its items,
// the number does not wait for it, and a name that does not resolve fails its item with the send
// line and the socket error, as "Send Message" would show it.
void TestExchangeRun::namesLookedUpOnceBesideTheOthers()
{
    ModuleProcess echo(UDPMODULE_PATH, {"--listen", "127.0.0.1:0"}, "match * answer {0}\n");
    QVERIFY(echo.started());
    auto lookups = std::make_shared<std::atomic<int>>(0);
    const net::HostLookup lookup = [lookups](const QString &name) {
        ++*lookups;
        QThread::msleep(200);
        return name == u"modul.eins" ? net::LookupResult{0, {0x7F000001}}
                                     : net::LookupResult{11001, {}};
    };
    const QList<RunItem> items{item("modul.eins", echo.port(), "001"),
                               item("modul.eins", echo.port(), "002"),
                               item("127.0.0.1", echo.port(), "003"),
                               item("gibt.es.nicht", echo.port(), "004")};
    ExchangeRun run({32, 0}, lookup);
    QList<RunResult> results;
    connect(&run, &ExchangeRun::finished, this, [&](const QList<RunResult> &r) { results += r; });
    QSignalSpy idle(&run, &ExchangeRun::idleAgain);
    run.add(items.size(), [&](qint64 i) { return items.at(i); });
    QVERIFY(idle.wait(5000));
    QCOMPARE(results.size(), 4);
    QCOMPARE(*lookups, 2);
    QCOMPARE(results.first().index, 2);  // the number first
    for (const RunResult &r : results) {
        if (r.index == 3) {
            QCOMPARE(r.lines.size(), 2);
            QCOMPARE(r.lines.at(0).text,
                     core::sendLine("332900004", "gibt.es.nicht", echo.port()));
            QVERIFY2(r.lines.at(1).text.startsWith(u"Fehler  : Socket-Fehler # 11001 "),
                     qPrintable(r.lines.at(1).text));
            QCOMPARE(r.record.failure.number, std::optional<int>(11001));
            QVERIFY(!r.record.departureNs);
        } else {
            QCOMPARE(r.record.outcome, core::ExchangeRecord::Outcome::Answer);
            QCOMPARE(r.record.address, quint32(0x7F000001));
        }
    }
    QCOMPARE(seen(echo), 3);
}

QTEST_GUILESS_MAIN(TestExchangeRun)
#include "tst_exchangerun.moc"
