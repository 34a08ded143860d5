// The per-module queues as udpcmd and the bridge use them: one item in flight per module, the
// order within a module (late items placed by their number, commands before polls), the turn
// across modules, and the gap after an exchange that sent something.

#include "runtime/modulequeues.h"

#include <QTest>

using runtime::Module;
using runtime::Priority;
using Queues = runtime::ModuleQueues<QString>;

namespace {

constexpr Module kA{0x7F000001, 8090};  // 127.0.0.1:8090
constexpr Module kB{0x7F000001, 8091};  // the same address, another port
constexpr Module kC{0x7F000002, 8090};

// Takes every item that may start at nowNs, in the order given.
QStringList takeReady(Queues &queues, qint64 nowNs)
{
    QStringList taken;
    while (queues.hasReady(nowNs))
        taken << queues.takeReady(nowNs).item;
    return taken;
}

} // namespace

class TestModuleQueues : public QObject
{
    Q_OBJECT

private slots:
    void oneAtATimeInTheOrderGiven();
    void commandsBeforePolls();
    void gapAfterWhatWasSent();
    void takeAllLeavesWhatIsInFlight();
};

void TestModuleQueues::oneAtATimeInTheOrderGiven()
{
    Queues queues;
    queues.add(kA, "a1", 1);
    queues.add(kC, "c3", 3);
    queues.add(kA, "a4", 4);
    queues.add(kB, "b0", 0);
    queues.add(kA, "a2", 2);  // added late: before a4, by its number
    QCOMPARE(queues.size(), 5);
    // One each, the module whose item comes first first; kB is a module of its own.
    QCOMPARE(takeReady(queues, 0), (QStringList{"b0", "a1", "c3"}));
    QVERIFY(queues.queuedFor(kA.address));
    QVERIFY(!queues.queuedFor(kC.address));

    queues.finished(kC, true, 0);
    QCOMPARE(takeReady(queues, 0), QStringList());  // kA's next waits for a1
    queues.finished(kA, true, 0);
    QCOMPARE(takeReady(queues, 0), QStringList{"a2"});
    queues.add(kA, "a3", 3);  // placed among those not yet started: before a4
    queues.finished(kA, false, 0);
    QCOMPARE(takeReady(queues, 0), QStringList{"a3"});
    queues.finished(kA, true, 0);
    QCOMPARE(takeReady(queues, 0), QStringList{"a4"});
    QCOMPARE(queues.size(), 0);
    QVERIFY(!queues.queuedFor(kA.address));
}

void TestModuleQueues::commandsBeforePolls()
{
    Queues queues;
    for (int i = 1; i <= 3; ++i)
        queues.add(kA, QStringLiteral("poll %1").arg(i), i);
    QCOMPARE(takeReady(queues, 0), QStringList{"poll 1"});
    queues.add(kA, "set 1", 4, Priority::First);
    queues.add(kA, "set 2", 5, Priority::First);
    for (const char *expected : {"set 1", "set 2", "poll 2", "poll 3"}) {
        queues.finished(kA, true, 0);
        QCOMPARE(takeReady(queues, 0), QStringList{QString::fromLatin1(expected)});
    }

    // Across modules as well: a command goes before a poll that came earlier.
    queues.finished(kA, true, 0);
    queues.add(kB, "poll", 6);
    queues.add(kC, "set", 7, Priority::First);
    QCOMPARE(takeReady(queues, 0), (QStringList{"set", "poll"}));
}

void TestModuleQueues::gapAfterWhatWasSent()
{
    Queues queues(50);
    queues.add(kA, "a5", 5);
    queues.add(kA, "a6", 6);
    queues.add(kA, "a3", 3);  // placed first while a5's turn is already listed
    queues.add(kB, "b4", 4);
    QCOMPARE(queues.takeReady(0).item, "a3");  // one only, as by a caller at its limit

    queues.finished(kA, true, 10);
    // a5 waits for the gap, however its turn was listed.
    QCOMPARE(takeReady(queues, 59), QStringList{"b4"});
    QCOMPARE(queues.nextReadyAt(), std::optional<qint64>(60));
    QCOMPARE(takeReady(queues, 60), QStringList{"a5"});
    QCOMPARE(queues.nextReadyAt(), std::nullopt);
    queues.finished(kA, false, 70);  // nothing went out: no gap
    QCOMPARE(takeReady(queues, 70), QStringList{"a6"});

    // Remembered while nothing waits: an item added later (the next round's) keeps it.
    queues.finished(kB, true, 100);
    queues.add(kB, "b7", 7);
    QCOMPARE(takeReady(queues, 120), QStringList());
    QCOMPARE(queues.nextReadyAt(), std::optional<qint64>(150));
    QCOMPARE(takeReady(queues, 150), QStringList{"b7"});
}

void TestModuleQueues::takeAllLeavesWhatIsInFlight()
{
    Queues queues;
    queues.add(kA, "a1", 1);
    queues.add(kA, "a2", 2);
    queues.add(kC, "c3", 3);
    QCOMPARE(takeReady(queues, 0), (QStringList{"a1", "c3"}));
    queues.add(kC, "c4", 4);

    QStringList rest;
    for (QString &item : queues.takeAll())
        rest << item;
    rest.sort();
    QCOMPARE(rest, (QStringList{"a2", "c4"}));
    QCOMPARE(queues.size(), 0);
    QVERIFY(!queues.queuedFor(kA.address));

    queues.add(kA, "a5", 5);  // a1 is still in flight
    QCOMPARE(takeReady(queues, 0), QStringList());
    queues.finished(kA, true, 0);
    QCOMPARE(takeReady(queues, 0), QStringList{"a5"});
}

QTEST_GUILESS_MAIN(TestModuleQueues)
#include "tst_modulequeues.moc"
