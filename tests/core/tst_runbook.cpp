// The bookkeeping of the window's runs and repeats: the schedule of a repeat's rounds, what a
// run counts before it asks, and the texts of progress and stop.

#include "core/roundschedule.h"
#include "core/runcounts.h"

#include <QTest>

class TestRunBook : public QObject
{
    Q_OBJECT

private slots:
    void scheduleKeepsToItsPoints();
    void lateRoundsCauseNoBurst();
    void countsOfARun();
    void texts_data();
    void texts();
};

// Rounds that end early wait for their point; the points do not move with the rounds' lengths.
void TestRunBook::scheduleKeepsToItsPoints()
{
    core::RoundSchedule schedule(1000, 200);
    QCOMPARE(schedule.next(1010), 1200);
    QCOMPARE(schedule.next(1390), 1400);  // a round of 190 ns: still the next point
    QCOMPARE(schedule.next(1400), 1600);  // ended exactly at the next point: that one
    QCOMPARE(schedule.next(1601), 1800);
}

// A round that takes longer than the interval: the next starts at once, the points it missed
// are not made up for, and the schedule goes on from its own points.
void TestRunBook::lateRoundsCauseNoBurst()
{
    core::RoundSchedule schedule(0, 100);
    QCOMPARE(schedule.next(10), 100);
    QCOMPARE(schedule.next(450), 450);   // points 200, 300, 400 missed: one round now
    QCOMPARE(schedule.next(460), 500);   // then the schedule's next point
    QCOMPARE(schedule.next(505), 600);
}

void TestRunBook::countsOfARun()
{
    core::RunCounter counter;
    const auto add = [&](const char *host, const char *port, const char *command) {
        counter.add({QString::fromLatin1(host), QString::fromLatin1(port),
                     {QString::fromLatin1(command), "32", "900", "090"}});
    };
    add("127.0.0.1", "8090", "3");
    add("127.0.0.1", "8090", "2");
    add("127.0.0.1", "08090", "2");    // the same port, written otherwise
    add("LOCALHOST", "8090", "3");
    add("localhost", "8090", "02");    // not a Set command as the module reads it
    add("127.0.0.2", "8090", " 2");
    add("127.0.0.1", "8091", "3");
    QCOMPARE(counter.counts().exchanges, 7);
    QCOMPARE(counter.counts().modules, 4);
    QCOMPARE(counter.counts().setCommands, 2);
}

void TestRunBook::texts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("question, plural")
        << core::runQuestion("rundgang.txt", {20, 7, 3})
        << "Der Ablauf rundgang.txt sendet 20 Befehle, davon 3 Set-Befehle (Befehl 2), an 7 "
           "Module.\n\nAusführen?";
    QTest::newRow("question, singular and none")
        << core::runQuestion("a", {1, 1, 0})
        << "Der Ablauf a sendet 1 Befehl, davon 0 Set-Befehle (Befehl 2), an 1 Modul.\n\n"
           "Ausführen?";
    QTest::newRow("progress") << core::progressLabel(3, 20) << "3 von 20";
    QTest::newRow("progress of a repeat until stopped") << core::progressLabel(3, 0)
                                                        << "3 von unbegrenzt";
    QTest::newRow("run stopped") << core::runStoppedLine(12, 20)
                                 << "Ablauf gestoppt: 12 von 20 Befehlen nicht gesendet.";
    QTest::newRow("repeat stopped") << core::repeatStoppedLine(2, 5)
                                    << "Wiederholung gestoppt: 3 von 5 Runden nicht gesendet.";
    QTest::newRow("repeat until stopped, stopped") << core::repeatStoppedLine(1, 0)
                                                   << "Wiederholung gestoppt nach 1 Runde.";
    QTest::newRow("failure on one line, with the box's full stop")
        << core::failureLine({10054, "Socket-Fehler # 10054\r\nDie Verbindung wurde von Peer "
                                     "zurückgesetzt."})
        << "Fehler  : Socket-Fehler # 10054 Die Verbindung wurde von Peer zurückgesetzt.";
}

void TestRunBook::texts()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(text, expected);
}

QTEST_GUILESS_MAIN(TestRunBook)
#include "tst_runbook.moc"
