// The window as a workbench, against real peers on loopback (udpmodule, LoopbackPeer): runs of a
// batch file and repeats of "Send Message" with their progress dialog and "Stopp", times and
// round trips in the log and the choice kept across starts, the log saved as JSON lines. Each
// test has configuration folders of its own (XDG_CONFIG_HOME, XDG_CONFIG_DIRS): the choice of
// times is written there.

#include "tests/window/windowfixture.h"

#include "window/repeatdialog.h"
#include "window/runcontroller.h"
#include "core/consolesettings.h"
#include "tests/support/moduleprocess.h"
#include "tests/support/files.h"

#include <QDateTime>
#include <QDoubleSpinBox>
#include <QMessageBox>
#include <QProgressDialog>
#include <QSpinBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <optional>

using namespace windowtest;
using testsupport::LoopbackPeer;
using testsupport::ModuleProcess;
using testsupport::PeerAnswer;

namespace {

QString sendLine(const QString &datagram, const QString &host, quint16 port)
{
    return QStringLiteral("Sende   : \"%1\" zu %2 :: %3").arg(datagram, host).arg(port);
}

// "HH:MM:SS.mmm " at the start of line as a time of today, or nothing.
std::optional<QTime> prefixTime(const QString &line)
{
    static const QRegularExpression prefix(QStringLiteral("^(\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d) "));
    const QRegularExpressionMatch m = prefix.match(line);
    if (!m.hasMatch())
        return std::nullopt;
    const QTime time = QTime::fromString(m.captured(1), QStringLiteral("HH:mm:ss.zzz"));
    return time.isValid() ? std::optional(time) : std::nullopt;
}

// The " (12,3 ms)" at the end of line in ms, or -1.
double roundTripMs(const QString &line)
{
    static const QRegularExpression suffix(QStringLiteral(" \\((\\d+),(\\d) ms\\)$"));
    const QRegularExpressionMatch m = suffix.match(line);
    return m.hasMatch() ? m.captured(1).toDouble() + m.captured(2).toDouble() / 10 : -1;
}

// The log's lines of one exchange each: a send line and the line after it.
QList<QStringList> exchanges(const QStringList &lines)
{
    QList<QStringList> pairs;
    for (qsizetype i = 0; i + 1 < lines.size(); i += 2)
        pairs.append({lines.at(i), lines.at(i + 1)});
    return pairs;
}

// The port a send line names.
quint16 portOf(const QString &sendLine)
{
    return quint16(sendLine.section(QStringLiteral(" :: "), 1).toUInt());
}

// udpmodule's count of datagrams: one line each on its standard output.
int seen(ModuleProcess &module)
{
    return int(module.stop().out.count('\n'));
}

// The JSON objects of a saved .jsonl file.
QList<QJsonObject> jsonLines(const QString &path)
{
    QList<QJsonObject> objects;
    for (const QByteArray &line : testsupport::readAll(path).split('\n')) {
        if (!line.isEmpty())
            objects.append(QJsonDocument::fromJson(line).object());
    }
    return objects;
}

} // namespace

class TestWindowWorkbench : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void menuEntriesAndTheirLetters();
    void timesOnAndOffAndKeptAcrossAStart();
    void logSavedAsJsonLines();
    void runOfAFileToThreeModules();
    void stopMidRunLeavesNoHalfExchange();
    void faultyFileSendsNothing();
    void repeatKeepsItsSchedule();
    void runGoesOnWhileABoxIsOpen();
    void sendDuringARunWaitsForItsEnd();
    void noRunWhileSendWaits();
    void closeDuringARunAsksFirst();
    void valuesOfTheEntrysRule();
    void questionsDefaultToNo();
    void repeatDialogReadsWhatItShows();

private:
    TestWindow &window() { return *m_window; }
    void startWindow();
    void press(QAbstractButton *button) { QTest::mouseClick(button, Qt::LeftButton); }
    QString writeBatch(const QByteArray &content);
    bool runToItsEnd(int ms = 10000);
    void pressStopp();

    RecordingMessages m_messages;
    std::unique_ptr<TestWindow> m_window;
    std::optional<QTemporaryDir> m_dir;
    QByteArray m_savedHome;
    QByteArray m_savedDirs;
};

void TestWindowWorkbench::init()
{
    m_dir.emplace();
    QVERIFY2(m_dir->isValid(), qPrintable(m_dir->errorString()));
    m_savedHome = qgetenv("XDG_CONFIG_HOME");
    m_savedDirs = qgetenv("XDG_CONFIG_DIRS");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir->filePath("home")));
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(m_dir->filePath("etc-xdg")));
    m_messages = RecordingMessages();
}

void TestWindowWorkbench::cleanup()
{
    m_window.reset();
    qputenv("XDG_CONFIG_HOME", m_savedHome);
    qputenv("XDG_CONFIG_DIRS", m_savedDirs);
    m_dir.reset();
}

QString TestWindowWorkbench::writeBatch(const QByteArray &content)
{
    const QString path = m_dir->filePath("rundgang.txt");
    testsupport::writeAll(path, content);
    return path;
}

bool TestWindowWorkbench::runToItsEnd(int ms)
{
    return QTest::qWaitFor([this] { return !window().workbenchRunning(); }, ms)
        && QTest::qWaitFor([this] { return !window().runController()->progress(); }, 1000);
}

// "Stopp" in the progress dialog, by mouse.
void TestWindowWorkbench::pressStopp()
{
    QProgressDialog *progress = window().runController()->progress();
    QVERIFY(progress && progress->isVisible());
    auto *stopp = progress->findChild<QPushButton *>();
    QVERIFY(stopp);
    QCOMPARE(stopp->text(), QStringLiteral("Stopp"));
    QTest::mouseClick(stopp, Qt::LeftButton);
}

void TestWindowWorkbench::startWindow()
{
    m_window.reset();
    m_window = std::make_unique<TestWindow>(m_messages);
    QVERIFY(showWindow(*m_window));
}

// The new entries sit below the log's own menu entries and have letters of their own: Z, and
// b for the run (A is "Ausschneiden" and "Alles auswählen" in Qt's German edit menu).
void TestWindowWorkbench::menuEntriesAndTheirLetters()
{
    startWindow();
    const QStringList logMenu = useMenu(window().UDPMemo->viewport(), 0);
    for (const QString &entry : {u"&Zeiten anzeigen"_qs, u"A&blauf ausführen …"_qs})
        QVERIFY2(logMenu.contains(entry), qPrintable(logMenu.join(u'|')));
    QVERIFY(logMenu.indexOf(u"&Zeiten anzeigen"_qs) > logMenu.indexOf(u"Protokoll &speichern …"_qs));
    QSet<QChar> letters;
    for (const QString &entry : logMenu) {
        const qsizetype amp = entry.indexOf(u'&');
        if (amp >= 0 && amp + 1 < entry.size()) {
            const QChar letter = entry.at(amp + 1).toLower();
            QVERIFY2(!letters.contains(letter), qPrintable(entry));
            letters.insert(letter);
        }
    }
    QCOMPARE(useMenu(window().SendButton, 0), QStringList{u"&Wiederholt senden …"_qs});
}

// Off at start. Switched on, new lines carry the local time and an answer line its round trip as
// the system stamped it (at least the peer's delay, at most what the test saw); the lines already
// there keep their form. The choice is in the settings file and holds at the next start; off
// again, new lines are as without it.
void TestWindowWorkbench::timesOnAndOffAndKeptAcrossAStart()
{
    LoopbackPeer peer(PeerAnswer::echo().late(40));
    startWindow();
    aimAt(window(), peer);
    press(window().SendButton);
    const QStringList plain{sendLine("332900090", "127.0.0.1", peer.port()),
                            QStringLiteral("Antwort : 332900090")};
    QCOMPARE(logLines(window()), plain);
    QVERIFY2(!QFileInfo::exists(core::settingsFile()), "nothing written before a choice");

    QCOMPARE(useMenu(window().UDPMemo->viewport(), 'z').filter(u"Zeiten"_qs),
             QStringList{u"&Zeiten anzeigen"_qs});
    QCOMPARE(core::settingsFile(), m_dir->filePath("home/udpconsole/udpconsole.conf"));
    QVERIFY(QFileInfo::exists(core::settingsFile()));
    QCOMPARE(logLines(window()), plain);

    const QTime before = QTime::currentTime();
    QElapsedTimer clock;
    clock.start();
    press(window().SendButton);
    const double seenMs = double(clock.nsecsElapsed()) / 1e6;
    const QTime after = QTime::currentTime();
    QStringList lines = logLines(window());
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines.mid(0, 2), plain);
    for (const QString &line : lines.mid(2)) {
        const std::optional<QTime> at = prefixTime(line);
        QVERIFY2(at && *at >= before.addMSecs(-1) && *at <= after.addMSecs(1), qPrintable(line));
    }
    QCOMPARE(lines.at(2).mid(13), plain.at(0));
    QVERIFY2(lines.at(3).mid(13).startsWith(plain.at(1) + QStringLiteral(" (")), qPrintable(lines.at(3)));
    const double rtt = roundTripMs(lines.at(3));
    QVERIFY2(rtt >= 40 && rtt <= seenMs + 0.1, qPrintable(lines.at(3)));

    // Another start: on, from the file.
    startWindow();
    QVERIFY(useMenu(window().UDPMemo->viewport(), 0).contains(u"&Zeiten anzeigen [x]"_qs));
    aimAt(window(), peer);
    press(window().SendButton);
    lines = logLines(window());
    QCOMPARE(lines.size(), 2);
    QVERIFY2(prefixTime(lines.at(0)) && roundTripMs(lines.at(1)) >= 40, qPrintable(lines.join(u'|')));

    // Off: the next lines as without it, at this start and the next.
    useMenu(window().UDPMemo->viewport(), 'z');
    QCOMPARE(QSettings(core::settingsFile(), QSettings::IniFormat).value("Protokoll/Zeiten"),
             QVariant(false));
    window().sbClearClick();
    press(window().SendButton);
    QCOMPARE(logLines(window()), plain);
    startWindow();
    QVERIFY(useMenu(window().UDPMemo->viewport(), 0).contains(u"&Zeiten anzeigen"_qs));
    QCOMPARE(m_messages.messages, QStringList());
}

// A name ending in .jsonl writes one JSON object per exchange of the log, udpcmd's keys: an
// answer, a failure before anything was sent, a wait without an answer. "leeren" empties it.
void TestWindowWorkbench::logSavedAsJsonLines()
{
    LoopbackPeer peer;
    startWindow();
    aimAt(window(), peer);
    const qint64 start = QDateTime::currentMSecsSinceEpoch();
    press(window().SendButton);
    window().eZiel_Port->setText(QStringLiteral("x"));  // the port change's message
    QCOMPARE(m_messages.messages, QStringList{"Keine Zahl zwischen 0 und 9999"});
    m_messages.messages.clear();
    press(window().SendButton);  // the error box: no number
    QCOMPARE(m_messages.errors.size(), 1);
    aimAt(window(), peer);
    peer.setAnswer(PeerAnswer::silence());
    window().UDPClient.setReceiveTimeout(200);
    press(window().SendButton);
    QCOMPARE(logLines(window()).size(), 4);

    const QString path = m_dir->filePath("Protokoll.JSONL");
    m_messages.fileChosen = path;
    useMenu(window().UDPMemo->viewport(), 's');
    QCOMPARE(m_messages.messages, QStringList());
    const QList<QByteArray> lines = testsupport::readAll(path).split('\n');
    QCOMPARE(lines.size(), 4);  // three, and nothing behind the last LF
    QVERIFY(lines.last().isEmpty());
    QList<QJsonObject> objects;
    for (const QByteArray &line : lines.mid(0, 3)) {
        QJsonParseError error{};
        objects.append(QJsonDocument::fromJson(line, &error).object());
        QVERIFY2(error.error == QJsonParseError::NoError, line.constData());
    }
    const QString port = QString::number(peer.port());
    const QJsonObject &answer = objects.at(0);
    QCOMPARE(answer.value("outcome").toString(), QStringLiteral("answer"));
    QCOMPARE(answer.value("host").toString(), QStringLiteral("127.0.0.1"));
    QCOMPARE(answer.value("port").toString(), port);
    QCOMPARE(answer.value("address").toString(), QStringLiteral("127.0.0.1"));
    QVERIFY(answer.value("name").isNull());
    QCOMPARE(answer.value("sent").toString(), QStringLiteral("332900090"));
    QCOMPARE(answer.value("answer").toString(), QStringLiteral("332900090"));
    QCOMPARE(answer.value("answer_hex").toString(), QStringLiteral("333332393030303930"));
    QVERIFY(answer.value("error").isNull());
    QCOMPARE(answer.value("timeout_ms").toInt(), 10000);
    QCOMPARE(answer.value("attempts").toInt(), 1);
    QVERIFY(answer.value("rtt_ms").toDouble() > 0);
    const QDateTime time = QDateTime::fromString(answer.value("time").toString(), Qt::ISODateWithMs);
    QVERIFY2(time.isValid() && time.toMSecsSinceEpoch() >= start - 1,
             qPrintable(answer.value("time").toString()));

    const QJsonObject &failure = objects.at(1);
    QCOMPARE(failure.value("outcome").toString(), QStringLiteral("failure"));
    QCOMPARE(failure.value("port").toString(), QStringLiteral("x"));
    QVERIFY(failure.value("sent").isNull() && failure.value("time").isNull());
    QVERIFY(failure.value("error").toObject().value("number").isNull());
    QCOMPARE(failure.value("error").toObject().value("text").toString(),
             m_messages.errors.first() + u'.');

    const QJsonObject &silent = objects.at(2);
    QCOMPARE(silent.value("outcome").toString(), QStringLiteral("no-answer"));
    QCOMPARE(silent.value("timeout_ms").toInt(), 200);
    QVERIFY(silent.value("answer").isNull() && silent.value("rtt_ms").isNull());

    window().sbClearClick();
    useMenu(window().UDPMemo->viewport(), 's');
    QCOMPARE(testsupport::readAll(path), QByteArray());
}

// ---- runs ----

// Seven lines to an answering, a silent and a slow module: the question counts the Set lines,
// the progress dialog says "N von 7", every exchange's two lines stand together, each module's
// in the order of the file, and the silent one holds up neither of the others.
void TestWindowWorkbench::runOfAFileToThreeModules()
{
    ModuleProcess echo(UDPMODULE_PATH, {"--listen", "127.0.0.1:0"}, "match * answer {0}\n");
    ModuleProcess silent(UDPMODULE_PATH, {"--listen", "127.0.0.1:0"}, "match * silent\n");
    ModuleProcess slow(UDPMODULE_PATH, {"--listen", "127.0.0.1:0"}, "match * delay 200 answer {0}\n");
    QVERIFY(echo.started() && silent.started() && slow.started());
    const QByteArray e = echo.portText().toLatin1(), s = silent.portText().toLatin1(),
                     l = slow.portText().toLatin1();
    const QString path = writeBatch("# Rundgang im Keller\n"
                                    "--port " + e + " 127.0.0.1 3 32 900 001\n"
                                    "--port " + s + " --timeout 300 127.0.0.1 2 32 900 002\n"
                                    "\n"
                                    "--port " + l + " 127.0.0.1 3 32 900 003\n"
                                    "--port " + e + " 127.0.0.1 2 32 900 004\n"
                                    "--port " + s + " --timeout 300 127.0.0.1 3 32 900 005\n"
                                    "--port " + l + " 127.0.0.1 3 32 900 006\n"
                                    "--port " + e + " 127.0.0.1 3 32 900 007\n");
    startWindow();
    m_messages.openChosen = path;
    m_messages.answerYes = true;
    QString progressSeen;
    m_messages.duringQuestion = [&] { QVERIFY(!window().workbenchRunning()); };
    useMenu(window().UDPMemo->viewport(), 'b');
    QCOMPARE(m_messages.openDialogs, QStringList{"Ablauf ausführen|" + QDir::homePath()});
    QCOMPARE(m_messages.questions,
             QStringList{u"Der Ablauf rundgang.txt sendet 7 Befehle, davon 2 Set-Befehle "
                         u"(Befehl 2), an 3 Module.\n\nAusführen?|Ausführen|Abbrechen"_qs});
    QVERIFY(window().workbenchRunning());
    QProgressDialog *progress = window().runController()->progress();
    QVERIFY(progress && progress->isVisible() && !progress->isModal());
    QTRY_VERIFY(progress->labelText().endsWith(u" von 7"));
    QVERIFY(runToItsEnd());
    QCOMPARE(m_messages.messages, QStringList());

    const QList<QStringList> pairs = exchanges(logLines(window()));
    QCOMPARE(pairs.size(), 7);
    std::map<quint16, QStringList> values;
    for (const QStringList &pair : pairs) {
        QVERIFY2(pair.at(0).startsWith(u"Sende   : \"3329000") || pair.at(0).startsWith(u"Sende   : \"2329000"),
                 qPrintable(pair.join(u'|')));
        const QString datagram = pair.at(0).section(u'"', 1, 1);
        const quint16 port = portOf(pair.at(0));
        QCOMPARE(pair.at(0), sendLine(datagram, "127.0.0.1", port));
        QCOMPARE(pair.at(1), port == silent.port()
                                 ? QStringLiteral("Rechner antwortet nicht. 300 millseconds.")
                                 : "Antwort : " + datagram);
        values[port].append(datagram.right(3));
    }
    QCOMPARE(values[echo.port()], (QStringList{"001", "004", "007"}));
    QCOMPARE(values[silent.port()], (QStringList{"002", "005"}));
    QCOMPARE(values[slow.port()], (QStringList{"003", "006"}));
    // The echo module's three did not wait behind the silent one's 300 ms.
    QVERIFY2(pairs.indexOf(QStringList{sendLine("332900007", "127.0.0.1", echo.port()),
                                       "Antwort : 332900007"}) < 4,
             qPrintable(logLines(window()).join(u'\n')));
    QCOMPARE(seen(echo), 3);
    QCOMPARE(seen(silent), 2);
    QCOMPARE(seen(slow), 2);
}

// "Stopp" while the slow module's second exchange waits: it still ends with its lines, nothing
// more is sent, and one line says how many were not.
void TestWindowWorkbench::stopMidRunLeavesNoHalfExchange()
{
    ModuleProcess slow(UDPMODULE_PATH, {"--listen", "127.0.0.1:0"}, "match * delay 250 answer {0}\n");
    QVERIFY(slow.started());
    QByteArray batch;
    for (int i = 1; i <= 6; ++i)
        batch += "--port " + slow.portText().toLatin1() + " 127.0.0.1 3 32 900 00"
            + QByteArray::number(i) + '\n';
    startWindow();
    m_messages.openChosen = writeBatch(batch);
    m_messages.answerYes = true;
    useMenu(window().UDPMemo->viewport(), 'b');
    QTRY_COMPARE_WITH_TIMEOUT(window().runController()->done(), 1, 3000);
    QTest::qWait(100);
    pressStopp();
    QVERIFY(window().workbenchRunning());  // the one in flight goes on
    QVERIFY(runToItsEnd());
    const QStringList lines = logLines(window());
    QCOMPARE(lines, (QStringList{sendLine("332900001", "127.0.0.1", slow.port()),
                                 "Antwort : 332900001",
                                 sendLine("332900002", "127.0.0.1", slow.port()),
                                 "Antwort : 332900002",
                                 "Ablauf gestoppt: 4 von 6 Befehlen nicht gesendet."}));
    QTest::qWait(300);
    QCOMPARE(seen(slow), 2);
}

// A file with faults: every one of them as "FILE:LINE: what" in a plain message, no question,
// nothing sent.
void TestWindowWorkbench::faultyFileSendsNothing()
{
    ModuleProcess echo(UDPMODULE_PATH, {"--listen", "127.0.0.1:0"}, "match * answer {0}\n");
    QVERIFY(echo.started());
    const QByteArray port = echo.portText().toLatin1();
    const QString path = writeBatch("--port " + port + " 127.0.0.1 3 32 900 001\n"
                                    "--port " + port + " --frobnicate 127.0.0.1 3 32 900 002\n"
                                    "127.0.0.1 3 32\n"
                                    "--port " + port + " 127.0.0.1 3 32 900 'offen\n");
    startWindow();
    m_messages.openChosen = path;
    m_messages.answerYes = true;
    useMenu(window().UDPMemo->viewport(), 'b');
    QCOMPARE(m_messages.messages.size(), 1);
    const QStringList text = m_messages.messages.first().split(u'\n');
    QCOMPARE(text.size(), 5);
    QCOMPARE(text.at(0), path + ":2: unknown option --frobnicate");
    QCOMPARE(text.at(1), path + ":3: HOST BEFEHL GRUPPE MODUL WERT wanted, 3 given");
    QVERIFY2(text.at(2).startsWith(path + ":4: "), qPrintable(text.at(2)));
    QCOMPARE(text.at(4), QStringLiteral("Der Ablauf wurde nicht ausgeführt, nichts gesendet."));
    QCOMPARE(m_messages.questions, QStringList());
    QVERIFY(!window().workbenchRunning());
    QCOMPARE(logLines(window()), QStringList());
    QTest::qWait(100);
    QCOMPARE(seen(echo), 0);
}

// ---- repeats ----

// 5 rounds every 0.2 s: each sent at its point of the schedule (to 20 ms), not 0.2 s after the
// answer of the round before (50 ms late), with what the fields held at the start although they
// change meanwhile; each round logged as "Send Message" logs it, and saved with its round.
void TestWindowWorkbench::repeatKeepsItsSchedule()
{
    LoopbackPeer peer(PeerAnswer::echo().late(50));
    startWindow();
    aimAt(window(), peer);
    m_messages.repeatChosen = core::RepeatSettings{200000000, 5};
    useMenu(window().SendButton, 'w');
    QCOMPARE(m_messages.repeatDialogs, 1);
    QVERIFY(window().workbenchRunning());
    QTRY_VERIFY_WITH_TIMEOUT(peer.receivedCount() >= 1, 2000);
    window().eWert->setText(QStringLiteral("555"));
    QVERIFY(runToItsEnd(5000));
    QCOMPARE(peer.receivedCount(), 5);
    for (const auto &datagram : peer.received())
        QCOMPARE(datagram.bytes, QByteArray("332900090"));
    QStringList expected;
    for (int i = 0; i < 5; ++i)
        expected << sendLine("332900090", "127.0.0.1", peer.port()) << "Antwort : 332900090";
    QCOMPARE(logLines(window()), expected);

    const QString path = m_dir->filePath("runden.jsonl");
    m_messages.fileChosen = path;
    useMenu(window().UDPMemo->viewport(), 's');
    const QList<QJsonObject> rounds = jsonLines(path);
    QCOMPARE(rounds.size(), 5);
    const QDateTime first =
        QDateTime::fromString(rounds.first().value("time").toString(), Qt::ISODateWithMs);
    for (int k = 0; k < 5; ++k) {
        QCOMPARE(rounds.at(k).value("round").toInt(), k + 1);
        const qint64 at = first.msecsTo(
            QDateTime::fromString(rounds.at(k).value("time").toString(), Qt::ISODateWithMs));
        QVERIFY2(qAbs(at - 200 * k) <= 20, qPrintable(QStringLiteral("round %1 at %2 ms").arg(k + 1).arg(at)));
    }
}

// A box opened during a repeat holds up neither its exchanges nor their lines.
void TestWindowWorkbench::runGoesOnWhileABoxIsOpen()
{
    LoopbackPeer peer;
    startWindow();
    aimAt(window(), peer);
    m_messages.repeatChosen = core::RepeatSettings{100000000, 0};
    useMenu(window().SendButton, 'w');
    QVERIFY(window().workbenchRunning());
    qsizetype atOpen = -1, atClose = -1;
    QTimer::singleShot(50, this, [&] {
        QMessageBox box(QMessageBox::NoIcon, QStringLiteral("x"), QStringLiteral("offen"),
                        QMessageBox::Ok, &window());
        QTimer::singleShot(0, &box, [&] { atOpen = logLines(window()).size(); });
        QTimer::singleShot(600, &box, [&] {
            atClose = logLines(window()).size();
            box.accept();
        });
        box.exec();
    });
    QTRY_VERIFY_WITH_TIMEOUT(atClose >= 0, 3000);
    QVERIFY2(atClose - atOpen >= 6, qPrintable(QStringLiteral("%1 -> %2").arg(atOpen).arg(atClose)));
    pressStopp();
    QVERIFY(runToItsEnd());
    QVERIFY2(logLines(window()).constLast().startsWith(u"Wiederholung gestoppt nach "),
             qPrintable(logLines(window()).constLast()));
}

// "Send Message" during a run: nothing of it until the run has ended, then one exchange with the
// fields of that moment.
void TestWindowWorkbench::sendDuringARunWaitsForItsEnd()
{
    ModuleProcess slow(UDPMODULE_PATH, {"--listen", "127.0.0.1:0"}, "match * delay 200 answer {0}\n");
    QVERIFY(slow.started());
    LoopbackPeer peer;
    QByteArray batch;
    for (int i = 1; i <= 3; ++i)
        batch += "--port " + slow.portText().toLatin1() + " 127.0.0.1 3 32 900 00"
            + QByteArray::number(i) + '\n';
    startWindow();
    aimAt(window(), peer);
    m_messages.openChosen = writeBatch(batch);
    m_messages.answerYes = true;
    useMenu(window().UDPMemo->viewport(), 'b');
    QVERIFY(window().workbenchRunning());
    press(window().SendButton);
    press(window().SendButton);
    QTest::qWait(100);
    QCOMPARE(peer.receivedCount(), 0);
    QVERIFY(runToItsEnd());
    QTRY_COMPARE(logLines(window()).size(), 8);
    QCOMPARE(peer.receivedCount(), 1);
    QCOMPARE(logLines(window()).mid(6),
             (QStringList{sendLine("332900090", "127.0.0.1", peer.port()), "Antwort : 332900090"}));
}

// While "Send Message" waits for its answer neither a run nor a repeat can start; after it, both
// can.
void TestWindowWorkbench::noRunWhileSendWaits()
{
    LoopbackPeer peer(PeerAnswer::echo().late(400));
    startWindow();
    aimAt(window(), peer);
    QStringList logMenu, sendMenu;
    QTimer::singleShot(100, this, [&] {
        logMenu = useMenu(window().UDPMemo->viewport(), 0);
        sendMenu = useMenu(window().SendButton, 0);
    });
    press(window().SendButton);  // back once the answer is in
    QVERIFY2(logMenu.contains(u"A&blauf ausführen … (aus)"_qs), qPrintable(logMenu.join(u'|')));
    QCOMPARE(sendMenu, QStringList{u"&Wiederholt senden … (aus)"_qs});
    QVERIFY(useMenu(window().UDPMemo->viewport(), 0).contains(u"A&blauf ausführen …"_qs));
    QCOMPARE(useMenu(window().SendButton, 0), QStringList{u"&Wiederholt senden …"_qs});
}

// A close during a run asks first; "Abbrechen" leaves the window and the run as they were,
// "Schließen" closes the window and sends nothing more.
void TestWindowWorkbench::closeDuringARunAsksFirst()
{
    ModuleProcess slow(UDPMODULE_PATH, {"--listen", "127.0.0.1:0"}, "match * delay 200 answer {0}\n");
    QVERIFY(slow.started());
    QByteArray batch;
    for (int i = 1; i <= 5; ++i)
        batch += "--port " + slow.portText().toLatin1() + " 127.0.0.1 3 32 900 00"
            + QByteArray::number(i) + '\n';
    startWindow();
    m_messages.openChosen = writeBatch(batch);
    m_messages.answerYes = true;
    useMenu(window().UDPMemo->viewport(), 'b');
    m_messages.questions.clear();
    m_messages.answerYes = false;
    window().close();
    QCOMPARE(m_messages.questions.size(), 1);
    QVERIFY2(m_messages.questions.first().endsWith(u"Fenster trotzdem schließen?|Schließen|Abbrechen"),
             qPrintable(m_messages.questions.first()));
    QVERIFY(window().isVisible());
    QVERIFY(window().workbenchRunning());
    QTRY_COMPARE_WITH_TIMEOUT(window().runController()->done(), 1, 2000);

    m_messages.answerYes = true;
    window().close();
    QVERIFY(!window().isVisible());
    QTest::qWait(500);
    QVERIFY2(seen(slow) <= 2, "nothing new after the close");
}

// An entry of the targets file that reads a value: with times on, its answer line shows the
// value (" = 21,5 °C") before the round trip, in "Send Message" and in a run whose line names
// the entry; the saved log has value, unit and an unexpected answer as udpcmd writes them.
void TestWindowWorkbench::valuesOfTheEntrysRule()
{
    LoopbackPeer reading(PeerAnswer::fixed("OK 21.5"));
    LoopbackPeer failing(PeerAnswer::fixed("ERR 17"));
    QVERIFY(testsupport::writeAll(
        m_dir->filePath("home/udpconsole/targets.conf"),
        "[Vorlauf (lokal)]\nZiel=127.0.0.1\nPort=" + QByteArray::number(reading.port())
            + "\nLesen=^OK (-?[0-9]+[.,]?[0-9]*)$\nEinheit=\xC2\xB0" "C\n"));
    startWindow();
    QCOMPARE(window().ComboBox1->currentText(), QStringLiteral("Vorlauf (lokal)"));
    window().ShowTimesClick(true);
    press(window().SendButton);
    QStringList lines = logLines(window());
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines.at(1).mid(13).startsWith(u"Antwort : OK 21.5 = 21,5 °C ("_qs),
             qPrintable(lines.at(1)));
    QVERIFY(roundTripMs(lines.at(1)) >= 0);

    window().sbClearClick();
    m_messages.openChosen = writeBatch(
        "--preset 'Vorlauf (lokal)'\n"
        "--preset 'Vorlauf (lokal)' --port " + QByteArray::number(failing.port()) + " 127.0.0.1\n");
    m_messages.answerYes = true;
    useMenu(window().UDPMemo->viewport(), 'b');
    QCOMPARE(m_messages.messages, QStringList());
    QVERIFY(runToItsEnd());
    lines = logLines(window());
    QCOMPARE(lines.size(), 4);
    QVERIFY2(lines.filter(u"Antwort : OK 21.5 = 21,5 °C ("_qs).size() == 1, qPrintable(lines.join(u'\n')));
    QVERIFY2(lines.filter(u"Antwort : ERR 17 ("_qs).size() == 1, qPrintable(lines.join(u'\n')));

    const QString path = m_dir->filePath("werte.jsonl");
    m_messages.fileChosen = path;
    useMenu(window().UDPMemo->viewport(), 's');
    QList<QJsonObject> objects = jsonLines(path);
    QCOMPARE(objects.size(), 2);
    std::sort(objects.begin(), objects.end(), [](const QJsonObject &a, const QJsonObject &b) {
        return a.value("line").toInt() < b.value("line").toInt();
    });
    QCOMPARE(objects.at(0).value("outcome").toString(), QStringLiteral("answer"));
    QCOMPARE(objects.at(0).value("value").toDouble(), 21.5);
    QCOMPARE(objects.at(0).value("unit").toString(), u"°C"_qs);
    QCOMPARE(objects.at(0).value("name").toString(), QStringLiteral("Vorlauf (lokal)"));
    QCOMPARE(objects.at(1).value("outcome").toString(), QStringLiteral("unexpected"));
    QVERIFY(objects.at(1).value("value").isNull());
    QCOMPARE(objects.at(1).value("answer").toString(), QStringLiteral("ERR 17"));
}

// The real question: "Abbrechen" is the default button, and Esc answers no.
void TestWindowWorkbench::questionsDefaultToNo()
{
    QtMessageService service(QStringLiteral("Tst"));
    QString defaultButton;
    QTimer::singleShot(0, this, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        QVERIFY(box);
        defaultButton = box->defaultButton() ? box->defaultButton()->text() : QString();
        QTest::keyClick(box, Qt::Key_Escape);
    });
    QVERIFY(!service.ask(QStringLiteral("Ausführen?"), QStringLiteral("Ausführen"),
                         QStringLiteral("Abbrechen")));
    QCOMPARE(defaultButton, QStringLiteral("Abbrechen"));
}

// The dialog's interval with a decimal comma, to the millisecond, and its count.
void TestWindowWorkbench::repeatDialogReadsWhatItShows()
{
    RepeatDialog dialog(QStringLiteral("Tst"), {1000000000, 0});
    auto *interval = dialog.findChild<QDoubleSpinBox *>("interval");
    auto *count = dialog.findChild<QSpinBox *>("count");
    QVERIFY(interval && count);
    QCOMPARE(interval->text(), QStringLiteral("1,000 s"));
    interval->selectAll();
    QTest::keyClicks(interval, "0,25");
    interval->interpretText();
    count->setValue(7);
    QCOMPARE(dialog.settings().intervalNs, qint64(250000000));
    QCOMPARE(dialog.settings().count, qint64(7));
    interval->setValue(0.01);  // below the least: 0.1 s
    QCOMPARE(dialog.settings().intervalNs, core::kRepeatIntervalMinNs);
}

QTEST_MAIN(TestWindowWorkbench)
#include "tst_windowworkbench.moc"
