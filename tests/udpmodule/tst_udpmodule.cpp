// udpmodule as a script's peer: the built program runs in a QProcess with a rules file, udpcmd
// (the built program too) talks to it over loopback, and the test checks what udpcmd got and
// what udpmodule printed. A plain socket of the test's own (testsocket.h) stands in where
// udpcmd cannot see a thing (a second answer, the port an answer came from).
//
// Every module listens on port 0 and the test reads the port from its "listening on" line on
// standard error, which comes only once the socket is bound: no port is guessed, no race.

#include "udpmodule/responder.h"
#include "udpmodule/rules.h"
#include "udpmodule/server.h"
#include "tests/support/flood.h"
#include "tests/support/moduleprocess.h"
#include "tests/support/testsocket.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>

namespace {

using testsupport::ProcessResult;
using testsupport::utf8Environment;
using Result = ProcessResult;

// Runs udpcmd to its end with the UTF-8 environment, so its output can be compared byte for byte
// with the UTF-8 literals below. input is for the runs with "--batch -", which take their
// exchanges from standard input.
Result udpcmd(const QStringList &arguments, const QByteArray &input = {})
{
    return testsupport::runProcess(QStringLiteral(UDPCMD_PATH), arguments, utf8Environment(),
                                   input);
}

// Fixes the program path and leaves start, port lookup and stop to ModuleProcess. modules is the
// number of listeners the run opens, 2 where the rules hold two listen lines; port(1) is then the
// second one's. setUp gets the QProcess for settings such as a child modifier, outFile names where
// standard output goes.
class Module : public testsupport::ModuleProcess
{
public:
    Module(const QStringList &arguments, const QByteArray &rules = {}, int modules = 1,
           const std::function<void(QProcess &)> &setUp = {}, const QString &outFile = {})
        : ModuleProcess(QStringLiteral(UDPMODULE_PATH), arguments, rules, modules, setUp, outFile)
    {
    }
};

// Runs udpmodule to its end (for the runs that must not start).
Result runToEnd(const QStringList &arguments, const QByteArray &rules = {})
{
    // Declared ahead of the process: the directory is the child's working directory and holds its
    // rules file, so it must outlive the run.
    QTemporaryDir dir;
    QStringList all = arguments;
    // Null and empty differ here: the default argument is null and adds no option, while an empty
    // but non-null array still writes a file and passes --rules.
    if (!rules.isNull()) {
        // The QFile ends with this block, which flushes and closes it before the process starts
        // and reads it.
        QFile file(dir.filePath(QStringLiteral("modules.rules")));
        if (file.open(QIODevice::WriteOnly))
            file.write(rules);
        all << QStringLiteral("--rules") << file.fileName();
    }
    QProcess process;
    process.setProcessEnvironment(utf8Environment());
    process.setWorkingDirectory(dir.path());
    process.start(QStringLiteral(UDPMODULE_PATH), all);
    Result r;
    // A module that starts although it should not would run on for good. After 10 s it is killed
    // and an unfilled Result goes back, as for a crash, so no output of such a run is taken for a
    // refusal.
    if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished();
        return r;
    }
    r.exitCode = process.exitCode();
    r.out = process.readAllStandardOutput();
    // Takes the random directory out of the messages, so a test can expect "modules.rules:2: ..."
    // literally.
    r.err = process.readAllStandardError().replace(dir.path().toUtf8() + '/', "");
    return r;
}

// Builds udpcmd's arguments for one exchange and sends nothing itself. fields is split at the
// blanks: "3 32 900 090" becomes four arguments, which udpcmd joins to the datagram 332900090. The
// options go first, ahead of the port and the address.
QStringList exchange(const Module &module, const QString &fields, const QStringList &options = {})
{
    return options + QStringList{"--port", module.portText(), "127.0.0.1"} + fields.split(u' ');
}

// What udpcmd prints before it waits for the answer. datagram is the joined text without blanks,
// so callers that hold separate fields must take the blanks out first.
QByteArray sendLine(const QString &datagram, quint16 port)
{
    return QStringLiteral("Sende   : \"%1\" zu 127.0.0.1 :: %2\n").arg(datagram).arg(port).toUtf8();
}

using Socket = testsupport::TestSocket;

// True inside ./test's loopback-only namespace, where nothing but loopback can be reached.
bool loopbackOnly()
{
    // connect() on a datagram socket sends nothing, it makes the kernel look up a route. Without
    // one it fails with ENETUNREACH, and that tells the namespace from a machine with a network.
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(8090);
    ::inet_pton(AF_INET, "192.168.178.26", &sa.sin_addr);
    // errno is read in the same expression, before close() can change it. Another error, such as
    // EBADF after a failed socket(), counts as not isolated, so the test that asks is skipped and
    // does not listen on the network.
    const bool refused = ::connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 && errno == ENETUNREACH;
    ::close(fd);
    return refused;
}

using testsupport::jsonLines;

// What a reader of a FIFO gets now, without waiting (quietMs: until nothing came for so long).
QByteArray readAvailable(int fd, int quietMs)
{
    QByteArray got;
    pollfd p{fd, POLLIN, 0};
    char buffer[65536];
    // quietMs starts anew for each poll, so it bounds the pause between two reads and not the
    // whole call; 0 takes just what is there. Once the writer is gone poll() reports the hang-up,
    // read() then returns 0 after the last byte, and the loop ends.
    while (::poll(&p, 1, quietMs) > 0) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        got.append(buffer, n);
    }
    return got;
}

} // namespace

// QTest runs the private slots in the order of their declaration and calls a test once per row of
// its _data slot. The class has no fields: a test starts the processes it needs itself and depends
// on no earlier one.
class TestUdpmodule : public QObject
{
    Q_OBJECT

private slots:
    void defaultEchoAndSummary_data();
    void defaultEchoAndSummary();
    void answers_data();
    void answers();
    void delayKeepsNoOtherSenderWaiting();
    void skipThenAct();
    void dropFollowsTheSeed();
    void repeatAndFromPort();
    void storeAndReadBack();
    void jsonLines();
    void networkAddressOnlyByListen();
    void badRulesFile();
    void bindFailure();
    void badUsage_data();
    void badUsage();
    void delayedAnswersAreCapped();
    void largestDatagramAndFloodLoseNothingElse();
    void logPastAFileSizeLimit();
    void logOfAReaderThatDoesNotRead();
    void doublingStoreIsBounded();
    void delayedAnswersHoldAtMost64MiB();
};

// Both signals must end the module in the same orderly way; the summary names the one that came.
void TestUdpmodule::defaultEchoAndSummary_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

// Runs without --listen, so it needs the fixed port 8090 to be free on the machine, unlike the
// tests that ask for port 0.
void TestUdpmodule::defaultEchoAndSummary()
{
    QFETCH(int, signal);
    // No options at all: 127.0.0.1:8090, the console's own target port.
    Module module({});
    QVERIFY2(module.started(), module.startErr().constData());
    QCOMPARE(module.port(), quint16(8090));

    const Result r = udpcmd({"127.0.0.1", "3", "32", "900", "090"});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, sendLine("332900090", 8090) + "Antwort : 332900090\n");

    const Result m = module.stop(signal);
    QCOMPARE(m.exitCode, 0);
    // Anchored at both ends without multiline matching, so the log must be exactly this one line.
    // The sender's port is the system's choice and stays a \d+.
    static const QRegularExpression line(QStringLiteral(
        "^\\d\\d:\\d\\d:\\d\\d\\.\\d{3} 127\\.0\\.0\\.1:\\d+ -> 127\\.0\\.0\\.1:8090 \"332900090\" echo: answer \"332900090\"\n$"));
    QVERIFY2(line.match(QString::fromUtf8(m.out)).hasMatch(), m.out.constData());
    // Compared with the end of standard error, as the lines of the start may stand before it.
    const QByteArray summary = QByteArray("udpmodule: ") + (signal == SIGINT ? "SIGINT" : "SIGTERM")
        + ": 127.0.0.1:8090: 1 datagrams, 1 answers, 0 dropped\n";
    QVERIFY2(m.err.endsWith(summary), m.err.constData());
}

// The rows share the shape of answers(): one datagram, one expected result at udpcmd, one expected
// line at udpmodule. output is looked for on standard error where exitCode is 1 and on standard
// output otherwise; action needs to be just a part of the log line.
void TestUdpmodule::answers_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("rules");  // null: no rules file
    QTest::addColumn<QString>("fields");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("output");  // udpcmd's line after the send line, or its error
    QTest::addColumn<QByteArray>("action");  // the end of udpmodule's line

    const QByteArray none;
    QTest::newRow("--answer") << QStringList{"--answer", "OK {0}"} << none << "3 32 900 090" << 0
                              << QByteArray("Antwort : OK 332900090") << QByteArray("--answer: answer \"OK 332900090\"");
    QTest::newRow("glob") << QStringList() << QByteArray("match 2* answer nein\nmatch 3??900* answer ja\n")
                          << "3 32 900 090" << 0 << QByteArray("Antwort : ja") << QByteArray("line 2: answer \"ja\"");
    // The groups cut 332900090 after its leading 3 into 32, 900 and 090, which fill {1}, {2} and
    // {3}.
    QTest::newRow("regular expression with groups")
        << QStringList() << QByteArray("match 're:^3(..)(...)(...)$' answer 'G={1} M={2} W={3}'\n")
        << "3 32 900 090" << 0 << QByteArray("Antwort : G=32 M=900 W=090") << QByteArray("line 1: answer \"G=32 M=900 W=090\"");
    QTest::newRow("Windows-1252 both ways")
        << QStringList() << QByteArray("match '3*ä' answer '{0} = 20 €'\n") << "3 32 900 ä" << 0
        << QByteArray("Antwort : 332900ä = 20 €") << QByteArray("line 1: answer \"332900ä = 20 €\"");
    // The bytes 4f 4b 0d 0a are O, K, CR and LF. Both programs show the last two as the visible
    // text \r\n, hence the doubled backslashes here.
    QTest::newRow("hex") << QStringList() << QByteArray("match * hex '4f 4b 0d 0a'\n") << "3 32 900 090" << 0
                         << QByteArray("Antwort : OK\\r\\n") << QByteArray("line 1: answer \"OK\\r\\n\"");
    QTest::newRow("answer \"\": the console's zero-byte failure")
        << QStringList() << QByteArray("match * answer \"\"\n") << "3 32 900 090" << 1
        << QByteArray("UDP Empfangsfehler = 0.") << QByteArray("line 1: answer \"\" (0 bytes)");
    // size repeats the text and cuts it: 820 copies of ten digits are 8200 bytes, of which 8192
    // stay, so the answer ends in the middle of a copy, with "01". This is the largest answer that
    // udpcmd still takes whole.
    QTest::newRow("size 8192: whole") << QStringList() << QByteArray("match * answer 0123456789 size 8192\n")
                                      << "3 32 900 090" << 0
                                      << "Antwort : " + QByteArray("0123456789").repeated(820).left(8192)
                                      << QByteArray("(8192 bytes)");
    // One byte more than the row above, and udpcmd reports an error with exit code 1 in place of a
    // shortened answer.
    QTest::newRow("size 8193: the console's 10040") << QStringList() << QByteArray("match * size 8193\n")
                                                    << "3 32 900 090" << 1
                                                    << QByteArray("Socket-Fehler # 10040\nDie Botschaft ist zu lang.")
                                                    << QByteArray("(8193 bytes)");
    // Exit code 2 stands for no answer in time. The 1000 in the text is the --timeout that
    // answers() passes.
    QTest::newRow("silent") << QStringList() << QByteArray("match * silent\n") << "3 32 900 090" << 2
                            << QByteArray("Rechner antwortet nicht. 1000 millseconds.") << QByteArray("line 1: silent");
    QTest::newRow("no rule matching: no answer") << QStringList() << QByteArray("match 2* answer x\n")
                                                 << "3 32 900 090" << 2
                                                 << QByteArray("Rechner antwortet nicht. 1000 millseconds.")
                                                 << QByteArray("\"332900090\" no rule: no answer");
    // The port that from-port 0 gets is not known beforehand, so the expected action stops right
    // before the number.
    QTest::newRow("from-port: the console's sender check takes it, the address is the target's")
        << QStringList() << QByteArray("match * answer anderer from-port 0\n") << "3 32 900 090" << 0
        << QByteArray("Antwort : anderer") << QByteArray("line 1: answer \"anderer\" from port ");
}

void TestUdpmodule::answers()
{
    QFETCH(QStringList, options);
    QFETCH(QByteArray, rules);
    QFETCH(QString, fields);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, output);
    QFETCH(QByteArray, action);

    Module module(options + QStringList{"--listen", "127.0.0.1:0"}, rules);
    QVERIFY2(module.started(), module.startErr().constData());
    const Result r = udpcmd(exchange(module, fields, {"--timeout", "1000"}));
    QCOMPARE(r.exitCode, exitCode);
    // remove() changes fields itself, so this has to come after exchange(), which needs the blanks
    // to split at.
    const QByteArray sent = sendLine(fields.remove(u' '), module.port());
    // An error goes to standard error and leaves the send line alone on standard output. An answer
    // and a timeout both follow the send line on standard output.
    if (exitCode == 1) {
        QCOMPARE(r.out, sent);
        QCOMPARE(r.err, output + '\n');
    } else {
        QCOMPARE(r.out, sent + output + '\n');
    }

    const Result m = module.stop();
    QCOMPARE(m.exitCode, 0);
    // One datagram makes one log line, whatever became of it.
    QVERIFY2(m.out.count('\n') == 1, m.out.constData());
    QVERIFY2(m.out.contains(action), m.out.constData());
}

// 132900090 takes the first rule and waits 1.5 s, 332900090 falls through to the second. A module
// that slept through the delay would hold up the second answer for as long.
void TestUdpmodule::delayKeepsNoOtherSenderWaiting()
{
    Module module({"--listen", "127.0.0.1:0"}, "match 1* delay 1500 answer spaet\nmatch * answer gleich\n");
    QVERIFY2(module.started(), module.startErr().constData());
    // Both at once, each from its own endpoint: the delayed one first.
    const QByteArray batch = QStringLiteral("--port %1 127.0.0.1 1 32 900 090\n--port %1 127.0.0.1 3 32 900 090\n")
                                 .arg(module.port()).toUtf8();
    // --parallel 2 has both exchanges under way together; one after another they could not show
    // whether the delay blocks.
    const Result r = udpcmd({"--json", "--timeout", "5000", "--parallel", "2", "--batch", "-"}, batch);
    QCOMPARE(r.exitCode, 0);
    const QList<QJsonObject> o = ::jsonLines(r.out);
    QCOMPARE(o.size(), 2);
    // The results stand in the order of the batch lines and not of the answers: the late one comes
    // first here, though it arrived last.
    QCOMPARE(o[0].value("answer").toString(), QString("spaet"));
    QCOMPARE(o[1].value("answer").toString(), QString("gleich"));
    // The two bounds lie apart on purpose: the delay is a minimum, while the other answer has a
    // wide margin for a slow machine and would still miss 1000 ms if it had waited for the first.
    QVERIFY2(o[0].value("rtt_ms").toDouble() >= 1500, r.out.constData());
    QVERIFY2(o[1].value("rtt_ms").toDouble() < 1000, r.out.constData());
    const Result m = module.stop();
    QVERIFY2(m.out.contains("line 1: answer \"spaet\" in 1500 ms"), m.out.constData());
}

// The datagrams end in 091 to 094 and the answer repeats them, so the outcomes show which ones
// were skipped and not just how many.
void TestUdpmodule::skipThenAct()
{
    Module module({"--listen", "127.0.0.1:0"}, "match * skip 2 answer {0}\n");
    QVERIFY2(module.started(), module.startErr().constData());
    QByteArray batch;
    for (int i = 1; i <= 4; ++i)
        batch += QStringLiteral("--port %1 127.0.0.1 3 32 900 09%2\n").arg(module.port()).arg(i).toUtf8();
    // --parallel 1 sends a datagram after the one before is answered or timed out. The skip
    // counter depends on that order.
    const Result r = udpcmd({"--json", "--timeout", "1000", "--parallel", "1", "--batch", "-"}, batch);
    // A batch with unanswered exchanges ends with 2, even though two of the four were answered.
    QCOMPARE(r.exitCode, 2);
    QStringList outcomes;
    for (const QJsonObject &o : ::jsonLines(r.out))
        outcomes << o.value("outcome").toString() + u' ' + o.value("answer").toString();
    // The blank after "no-answer" is the separator with an empty answer behind it.
    QCOMPARE(outcomes, (QStringList{"no-answer ", "no-answer ", "answer 332900093", "answer 332900094"}));
    const Result m = module.stop();
    QVERIFY2(m.out.contains("line 1: skipped (1 of 2)") && m.out.contains("line 1: skipped (2 of 2)"), m.out.constData());
}

void TestUdpmodule::dropFollowsTheSeed()
{
    // The module draws as the module's responder does in-process with the same seed: which of
    // ten datagrams one after another are lost is known before they are sent.
    const QByteArray rules = "match * drop 50 answer ok\n";
    QStringList expected;
    {
        udpmodule::RulesFile file = udpmodule::parseRulesFile(rules);
        // Uses the seed that the process gets below. The two sequences agree as long as both draw
        // in the same way per datagram, so respond() is called once for each of the ten, and its
        // text does not matter under "match *".
        udpmodule::Responder responder(file.rules, 42, 0);
        for (int i = 0; i < 10; ++i) {
            expected << (responder.respond("x").kind == udpmodule::Decision::Kind::Dropped
                             ? QStringLiteral("no-answer") : QStringLiteral("answer"));
        }
    }
    // Guards the test itself: if the seed gave ten equal outcomes, a module that ignored --seed
    // could pass.
    QVERIFY2(expected.contains("no-answer") && expected.contains("answer"), qPrintable(expected.join(u' ')));

    Module module({"--listen", "127.0.0.1:0", "--seed", "42"}, rules);
    QVERIFY2(module.started(), module.startErr().constData());
    // A seed that was given is not announced; the hint belongs to the run at the end, where the
    // module draws its own.
    QVERIFY2(!module.startErr().contains("--seed"), module.startErr().constData());
    QByteArray batch;
    for (int i = 0; i < 10; ++i)
        batch += QStringLiteral("--port %1 127.0.0.1 3 32 900 090\n").arg(module.port()).toUtf8();
    // One at a time again, so that the n-th draw belongs to the n-th line. The short timeout keeps
    // the lost ones from adding up.
    const Result r = udpcmd({"--json", "--timeout", "400", "--parallel", "1", "--batch", "-"}, batch);
    QStringList outcomes;
    for (const QJsonObject &o : ::jsonLines(r.out))
        outcomes << o.value("outcome").toString();
    QCOMPARE(outcomes, expected);

    const Result m = module.stop();
    // The counts follow from the same prediction: with 4 losses the summary would have to read 10
    // datagrams, 6 answers, 4 dropped.
    const int drops = int(expected.count("no-answer"));
    QVERIFY2(m.err.contains(QStringLiteral(": 10 datagrams, %1 answers, %2 dropped\n").arg(10 - drops).arg(drops).toUtf8()),
             m.err.constData());
    QCOMPARE(m.out.count("dropped (drop 50%)"), drops);

    // Without --seed the module names the one it drew, so the run can be repeated.
    Module unseeded({"--listen", "127.0.0.1:0"}, rules);
    QVERIFY2(unseeded.started(), unseeded.startErr().constData());
    const Result u = unseeded.stop();
    QVERIFY2(QRegularExpression("udpmodule: --seed \\d+ repeats this run's drops and delays\n").match(QString::fromUtf8(u.err)).hasMatch(),
             u.err.constData());
}

void TestUdpmodule::repeatAndFromPort()
{
    Module module({"--listen", "127.0.0.1:0"}, "match 1* repeat 3 answer dreimal\nmatch 2* from-port 0 answer woanders\n");
    QVERIFY2(module.started(), module.startErr().constData());
    static const QRegularExpression fromPortLine(QStringLiteral("from-port 0 is (\\d+)"));
    // The port is picked at the start and named there. Without a match captured(1) is empty and
    // toUInt() gives 0, so the check below covers a missing line too.
    const quint16 fromPort = quint16(fromPortLine.match(QString::fromUtf8(module.startErr())).captured(1).toUInt());
    QVERIFY2(fromPort != 0 && fromPort != module.port(), module.startErr().constData());

    Socket socket;
    QVERIFY(socket.sendTo(module.port(), "1"));
    // Collects what comes instead of asking for three, so that a fourth copy would show.
    const QList<Socket::Datagram> three = socket.receiveAll(300);
    QCOMPARE(three.size(), 3);
    for (const Socket::Datagram &d : three) {
        QCOMPARE(d.bytes, QByteArray("dreimal"));
        QCOMPARE(d.fromPort, module.port());
    }
    QVERIFY(socket.sendTo(module.port(), "2"));
    const QList<Socket::Datagram> other = socket.receiveAll(300);
    QCOMPARE(other.size(), 1);
    QCOMPARE(other[0].bytes, QByteArray("woanders"));
    QCOMPARE(other[0].fromPort, fromPort);

    // udpcmd takes the first of three and returns.
    const Result r = udpcmd(exchange(module, "1 32 900 090"));
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.out.endsWith("Antwort : dreimal\n"), r.out.constData());

    const Result m = module.stop();
    QVERIFY2(m.out.contains("line 1: answer \"dreimal\" 3 times"), m.out.constData());
    QVERIFY2(m.out.contains(QStringLiteral("line 2: answer \"woanders\" from port %1").arg(fromPort).toUtf8()), m.out.constData());
    // 3 datagrams are the "1", the "2" and udpcmd's. The copies count as answers: 3 + 1 + 3 = 7,
    // though udpcmd took just one of its three.
    QVERIFY2(m.err.contains(": 3 datagrams, 7 answers, 0 dropped"), m.err.constData());
}

// The first exchange stores 232900123 as wert, the second reads it from the same module. In the
// second module store and answer stand in one rule, and the answer "leer" shows that the store
// comes before the answer is filled in.
void TestUdpmodule::storeAndReadBack()
{
    // Two modules: the value set on the first is read back from it; the second has its own.
    Module module({}, "listen 127.0.0.1:0\n"
                      "match 2329* store wert={0} answer OK\n"
                      "match 3329* answer '{wert}'\n"
                      "listen 127.0.0.1:0\n"
                      "match 3329* store wert=leer answer '{wert}'\n", 2);
    QVERIFY2(module.started(), module.startErr().constData());
    // Both listeners asked for port 0, so the ports must differ, or the reads below would not
    // reach two separate modules.
    QVERIFY2(module.port(1) != 0 && module.port(0) != module.port(1), module.startErr().constData());

    const Result set = udpcmd(exchange(module, "2 32 900 123"));
    QCOMPARE(set.exitCode, 0);
    QVERIFY2(set.out.endsWith("Antwort : OK\n"), set.out.constData());
    const Result get = udpcmd(exchange(module, "3 32 900 000"));
    QCOMPARE(get.exitCode, 0);
    QVERIFY2(get.out.endsWith("Antwort : 232900123\n"), get.out.constData());
    // exchange() uses the first module's port, so the arguments for the second are written out.
    const Result other = udpcmd({"--port", module.portText(1), "127.0.0.1", "3", "32", "900", "000"});
    QVERIFY2(other.out.endsWith("Antwort : leer\n"), other.out.constData());
    QCOMPARE(module.stop().exitCode, 0);
}

void TestUdpmodule::jsonLines()
{
    // The euro sign is written as its three UTF-8 bytes, since a rules file is passed as bytes.
    Module module({"--json", "--listen", "127.0.0.1:0"},
                  "match 3* answer 'Antwort \xE2\x82\xAC' delay 10 repeat 2\nmatch 4* silent\n");
    QVERIFY2(module.started(), module.startErr().constData());
    QCOMPARE(udpcmd(exchange(module, "3 32 900 090")).exitCode, 0);
    Socket socket;
    // Control characters reach the output escaped, as udpcmd shows an answer.
    QVERIFY(socket.sendTo(module.port(), "4\x1B[2J\r\n"));
    // A silent rule gives nothing to wait for; the pause lets the module read the datagram before
    // the stop comes.
    QTest::qWait(100);
    const Result m = module.stop();
    QCOMPARE(m.exitCode, 0);
    // The repeated answer still makes one line: one for udpcmd's datagram and one for the silent
    // one.
    QVERIFY2(m.out.count('\n') == 2, m.out.constData());
    // The raw escape byte would act on a terminal that shows the log. Parsed from JSON it must be
    // there again, as the datagram check further down shows.
    QVERIFY2(!m.out.contains('\x1B'), m.out.constData());
    // Needs its namespace: inside the class the plain name means this test slot. The other tests
    // write ::jsonLines for the same reason.
    const QList<QJsonObject> o = testsupport::jsonLines(m.out);
    QCOMPARE(o.size(), 2);
    QVERIFY2(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$")
                 .match(o[0].value("time").toString()).hasMatch(),
             m.out.constData());
    QVERIFY(o[0].value("sender").toString().startsWith("127.0.0.1:"));
    QCOMPARE(o[0].value("module").toString(), QStringLiteral("127.0.0.1:%1").arg(module.port()));
    QCOMPARE(o[0].value("datagram").toString(), QString("332900090"));
    QCOMPARE(o[0].value("line"), QJsonValue(1));
    QCOMPARE(o[0].value("action").toString(), QString("answer"));
    QCOMPARE(o[0].value("answer").toString(), QString("Antwort €"));
    QCOMPARE(o[0].value("delay_ms"), QJsonValue(10));
    QCOMPARE(o[0].value("repeat"), QJsonValue(2));
    // A missing key would give an undefined value, for which isNull() is false. So this also
    // checks that the key is written, with null as its value.
    QVERIFY(o[0].value("from_port").isNull());
    QCOMPARE(o[1].value("datagram").toString(), QString("4\x1B[2J\r\n"));
    QCOMPARE(o[1].value("action").toString(), QString("silent"));
    QVERIFY(o[1].value("answer").isNull());
}

void TestUdpmodule::networkAddressOnlyByListen()
{
    // Listening on every address is only safe where no network but loopback is there.
    if (!loopbackOnly())
        QSKIP("listens on 0.0.0.0; runs inside ./test's loopback-only namespace");
    Module module({"--listen", "0.0.0.0:0"});
    QVERIFY2(module.started(), module.startErr().constData());
    QVERIFY2(module.startErr().contains(QStringLiteral("udpmodule: 0.0.0.0:%1 can be reached from the network")
                                            .arg(module.port()).toUtf8()),
             module.startErr().constData());
    // An answer from 0.0.0.0 leaves from the address the datagram came to: udpcmd's sender
    // check takes it for 127.0.0.5 as well.
    const Result r = udpcmd({"--port", module.portText(), "127.0.0.5", "3", "32", "900", "090"});
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.out.endsWith("Antwort : 332900090\n"), r.out.constData());
    QCOMPARE(module.stop().exitCode, 0);

    // The same address in a rules file alone starts nothing.
    const Result file = runToEnd({}, "listen 0.0.0.0:0\nmatch *\n");
    // The command line has to name such an address itself. 64 is the exit code for wrong usage and
    // wrong rules, against 1 for a bind that failed.
    QCOMPARE(file.exitCode, 64);
    QVERIFY2(file.err.startsWith("modules.rules:1: 0.0.0.0:0 could be reached from the network"), file.err.constData());
}

void TestUdpmodule::badRulesFile()
{
    const Result r = runToEnd({"--listen", "127.0.0.1:0"},
                              "match 2329* store wert={0} answer OK\n"
                              "match 3329* answer {wret}\n"
                              "match * delay soon\n");
    QCOMPARE(r.exitCode, 64);
    QCOMPARE(r.out, QByteArray());
    QCOMPARE(r.err, QByteArray("modules.rules:2: {wret}: no rule of this module stores wret\n"
                               "modules.rules:3: delay wants MS or MIN-MAX, milliseconds from 0 to 3600000 "
                               "(MIN not above MAX), not \"soon\"\n"));

    // rules stays null here, so runToEnd() adds no second --rules.
    const Result missing = runToEnd({"--rules", "/nonexistent/modules.rules"});
    QCOMPARE(missing.exitCode, 64);
    QVERIFY2(missing.err.startsWith("udpmodule: cannot read /nonexistent/modules.rules: "), missing.err.constData());
}

void TestUdpmodule::bindFailure()
{
    // A port that is taken; the first module of the run is given up again.
    Socket taken;
    // The socket holds its port as long as it lives, which is to the end of the test. The first
    // --listen takes port 0 and succeeds, so the failure comes when one module is bound already.
    const Result r = runToEnd({"--listen", "127.0.0.1:0", "--listen", QStringLiteral("127.0.0.1:%1").arg(taken.port())});
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.out, QByteArray());
    // Compared whole: the first module must leave no line of its own behind when the run fails.
    QCOMPARE(r.err, QStringLiteral("udpmodule: cannot listen on 127.0.0.1:%1: Socket-Fehler # 10048\n"
                                   "Adresse wird bereits verwendet.\n").arg(taken.port()).toUtf8());

    // An address that is not this machine's.
    const Result foreign = runToEnd({"--listen", "192.0.2.1:9"});
    QCOMPARE(foreign.exitCode, 1);
    QVERIFY2(foreign.err.endsWith("udpmodule: cannot listen on 192.0.2.1:9: Socket-Fehler # 10049\n"
                                  "Angeforderte Adresse kann nicht zugewiesen werden.\n"),
             foreign.err.constData());
}

void TestUdpmodule::badUsage_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("what");
    // --port is an option of udpcmd, which makes it an easy slip here.
    QTest::newRow("unknown option") << QStringList{"--port", "8090"} << QByteArray("unknown option --port");
    QTest::newRow("--answer and --rules") << QStringList{"--answer", "x", "--rules", "f"}
                                          << QByteArray("--answer and --rules exclude each other");
    QTest::newRow("--listen on a name") << QStringList{"--listen", "modul:8090"}
                                        << QByteArray("--listen: \"modul\" is not an IPv4 address");
    QTest::newRow("--seed not a number") << QStringList{"--seed", "x"} << QByteArray("--seed wants a number");
}

void TestUdpmodule::badUsage()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, what);
    const Result r = runToEnd(arguments);
    QCOMPARE(r.exitCode, 64);
    // The error and the usage share one line, hence the count of one newline.
    QVERIFY2(r.err.startsWith("udpmodule: " + what) && r.err.count('\n') == 1
                 && r.err.contains("; usage: udpmodule [--listen ADDR:PORT]... "),
             r.err.constData());
}

void TestUdpmodule::delayedAnswersAreCapped()
{
    // More datagrams than a module holds delayed answers, sent in portions that the module
    // reads as they come; it stops while they all still wait.
    Module module({"--listen", "127.0.0.1:0"}, "match * delay 60000 answer spaet\n");
    QVERIFY2(module.started(), module.startErr().constData());
    Socket socket;
    // The 200 on top make sure that the cap is passed even if the system loses a few datagrams on
    // the way.
    const int total = udpmodule::kMaxWaiting + 200;
    for (int i = 0; i < total; ++i) {
        QVERIFY(socket.sendTo(module.port(), "x"));
        // A short rest after every hundred lets the module empty its receive buffer, since UDP
        // drops silently what does not fit.
        if (i % 100 == 99)
            QTest::qWait(2);
    }
    QTest::qWait(200);
    const Result m = module.stop();
    QCOMPARE(m.exitCode, 0);
    // The number received is read from the summary and not assumed to be total. The waiting
    // answers have to be exactly 10000, as none comes due within the minute of delay.
    static const QRegularExpression counts(QStringLiteral(": (\\d+) datagrams, 0 answers, 0 dropped, (\\d+) over the cap of 10000 waiting answers, 10000 still waiting \\(not sent\\)\n$"));
    const QRegularExpressionMatch c = counts.match(QString::fromUtf8(m.err));
    QVERIFY2(c.hasMatch(), m.err.constData());
    const int datagrams = c.captured(1).toInt();
    QVERIFY2(datagrams > udpmodule::kMaxWaiting, m.err.constData());
    // If all 10200 arrive, 200 are over the cap; if 10150 arrive, 150 are. The log must give the
    // same number of refusals, and one line per datagram in all.
    QCOMPARE(c.captured(2).toInt(), datagrams - udpmodule::kMaxWaiting);
    QCOMPARE(int(m.out.count("as many answers wait already as a module holds")), datagrams - udpmodule::kMaxWaiting);
    QCOMPARE(int(m.out.count('\n')), datagrams);
}

void TestUdpmodule::largestDatagramAndFloodLoseNothingElse()
{
    // One process, two modules: the first gets the flood, and an answer that waits on it.
    Module module({}, "listen 127.0.0.1:0\n"
                      "match FLUT silent\n"
                      "match 1 delay 500 answer spaet\n"
                      "match * answer {0} size 4\n"
                      "listen 127.0.0.1:0\n"
                      "match * answer ok\n", 2);
    QVERIFY2(module.started() && module.port(1) != 0, module.startErr().constData());
    Socket socket;
    // The largest payload must be read whole and matched; size 4 cuts the echo to "gggg", so that
    // the answer is short.
    QVERIFY(socket.sendTo(module.port(), QByteArray(udpmodule::kMaxDatagram, 'g')));
    const QList<Socket::Datagram> got = socket.receiveAll(1000);
    QCOMPARE(got.size(), 1);
    QCOMPARE(got[0].bytes, QByteArray("gggg"));

    // Two senders on other addresses as fast as they can at the first module. The other module
    // still answers at once, and the waiting answer still comes.
    QVERIFY(socket.sendTo(module.port(), "1"));
    QElapsedTimer clock;
    clock.start();
    testsupport::Flood flood(module.port(), 2);
    // Gives the flood time to build up before the other module is asked.
    QTest::qWait(100);
    const Result r = udpcmd({"--timeout", "5000", "--port", module.portText(1), "127.0.0.1", "3", "32", "900", "090"});
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.out.endsWith("Antwort : ok\n"), r.out.constData());
    // Received while the flood still runs, which is why flood.stop() comes after it: the timer of
    // the waiting answer must not starve under the load.
    const QList<Socket::Datagram> late = socket.receiveAll(1500);
    flood.stop();
    QCOMPARE(late.size(), 1);
    QCOMPARE(late[0].bytes, QByteArray("spaet"));
    QVERIFY2(clock.elapsed() >= 500, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(module.stop().exitCode, 0);
}

void TestUdpmodule::logPastAFileSizeLimit()
{
    // The log into a file past a size limit (ulimit -f): the module answers on, and its stop
    // reports that the log could not be written (exit 1); SIGXFSZ ends nothing.
    Module module({"--listen", "127.0.0.1:0"}, {}, 1, [](QProcess &process) {
        // The modifier runs in the child between fork and exec, so the limit holds for the module
        // and not for the test.
        process.setChildProcessModifier([] {
            // Bytes, soft and hard limit alike. With five-digit ports a line of this echo has 85
            // bytes: two make 170, and the third would pass 200.
            struct rlimit small = {200, 200};  // two lines or so
            ::setrlimit(RLIMIT_FSIZE, &small);
        });
    });
    QVERIFY2(module.started(), module.startErr().constData());
    // Five exchanges go well past the limit, so the later ones are answered while the log can no
    // longer be written.
    for (int i = 0; i < 5; ++i) {
        const Result r = udpcmd(exchange(module, "3 32 900 090"));
        QCOMPARE(r.exitCode, 0);
    }
    const Result end = module.stop();
    QCOMPARE(end.exitCode, 1);  // -1: killed (by SIGXFSZ)
    QVERIFY2(end.err.contains("udpmodule: cannot write to standard output: "
                              + QByteArray(std::strerror(EFBIG)) + '\n'),
             end.err.constData());
}

void TestUdpmodule::logOfAReaderThatDoesNotRead()
{
    // Standard output is a FIFO that the test reads only when it says so. Lines of 8 kB: the
    // pipe and the log's buffer (512 KiB) are full after some 75 of them.
    QTemporaryDir dir;
    const QByteArray fifo = dir.filePath(QStringLiteral("out")).toLocal8Bit();
    QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
    // The reader must be there before the module starts, since opening a FIFO for writing waits
    // for one. O_NONBLOCK lets this open return without a writer, and O_CLOEXEC keeps the module
    // from inheriting the reading end.
    const int reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(reader >= 0);
    // Stands before the module, so it runs after the module's destructor: a reader closed earlier
    // would turn a pipe that is full into one that is broken.
    const auto closeReader = qScopeGuard([&] { ::close(reader); });
    Module module({"--listen", "127.0.0.1:0"}, "match * answer ok\n", 1, {}, QString::fromLocal8Bit(fifo));
    QVERIFY2(module.started(), module.startErr().constData());
    Socket socket;
    const QByteArray big(8000, 'x');
    // Sends 800 datagrams in 80 portions and goes on once the ten answers of a portion are in.
    // That makes 6.4 MB of log against a buffer of 512 KiB, so a module that waited for its reader
    // would miss the second given to a portion.
    const auto flood = [&] {
        for (int i = 0; i < 800; i += 10) {  // portions that the module's receive buffer holds
            for (int k = 0; k < 10; ++k)
                socket.sendTo(module.port(), big);
            if (socket.receive(10, 1000).size() != 10)
                return false;
        }
        return true;
    };

    // Every datagram is answered while the log is stuck.
    QVERIFY2(flood(), "an answer waited for the reader");
    // Once the reader reads, the log goes on with a line of what it dropped.
    QByteArray log = readAvailable(reader, 300);
    QVERIFY(socket.sendTo(module.port(), "weiter"));
    QCOMPARE(socket.receive(1, 1000).size(), 1);
    log += readAvailable(reader, 300);
    // The notice must stand directly before the line of "weiter" and at the end of the log: the
    // gap is marked where it is, and logging goes on after it.
    static const QRegularExpression notice(QStringLiteral("\n\\d\\d:\\d\\d:\\d\\d\\.\\d{3} (\\d+) lines not written: "
                                                          "standard output was not read\n[^\n]* \"weiter\" line 1: answer \"ok\"\n$"));
    const QRegularExpressionMatch n = notice.match(QString::fromLatin1(log));
    QVERIFY2(n.hasMatch(), log.right(300).constData());
    const int dropped = n.captured(1).toInt();
    QVERIFY(dropped > 0);

    // Stuck again: answers still come, and a stop ends it at once with what was lost counted.
    QVERIFY2(flood(), "an answer waited for the reader");
    QElapsedTimer clock;
    clock.start();
    const Result m = module.stop();
    // The stop must not wait for a reader that is not there.
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(m.exitCode, 0);
    // 1601 is two floods of 800 and the one "weiter" between them.
    static const QRegularExpression summary(QStringLiteral(": 1601 datagrams, 1601 answers, 0 dropped; (\\d+) lines of the "
                                                           "log not written: standard output was not read\n$"));
    const QRegularExpressionMatch s = summary.match(QString::fromUtf8(m.err));
    QVERIFY2(s.hasMatch(), m.err.constData());
    const int lost = s.captured(1).toInt();
    // The summary counts over the whole run, so it contains the lines of the notice and those of
    // the second flood.
    QVERIFY(lost > dropped);
    // Every datagram's line was written whole, or counted as not written.
    log += readAvailable(reader, 0);
    const qsizetype whole = log.count('\n') - 1;  // less the notice
    // With 150 whole lines in the log, for example, 1451 must be reported as lost. A line that is
    // cut off or missing without being counted would break the sum.
    QCOMPARE(whole + lost, qsizetype(1601));
}

void TestUdpmodule::doublingStoreIsBounded()
{
    // Each datagram doubles the value: 2^n - 1 bytes after the n-th. From the 17th on it would
    // pass 64 KiB and stays as it is. (Its 65535 bytes are more than a datagram takes: those
    // answers are the system's to refuse.)
    Module module({"--json", "--listen", "127.0.0.1:0"}, "match * store k=x{k}{k} answer {k}\n");
    QVERIFY2(module.started(), module.startErr().constData());
    Socket socket;
    for (int i = 1; i <= 27; ++i) {
        QVERIFY(socket.sendTo(module.port(), "d"));
        // The 15th answer has 32767 bytes and fits a datagram, the 16th with 65535 does not. From
        // there on nothing should come, and a short wait is enough.
        QCOMPARE(socket.receive(1, i <= 15 ? 1000 : 20).size(), i <= 15 ? 1 : 0);
    }
    const Result m = module.stop();
    QCOMPARE(m.exitCode, 0);
    // The sums for 27 datagrams: answers 1 to 15 arrive, 16 to 27 are the 12 refused, and the
    // stores of 17 to 27 are the 11 not done.
    QVERIFY2(m.err.endsWith(": 27 datagrams, 15 answers, 0 dropped, 11 stores not done (a value holds at "
                            "most 65536 bytes, a module 1000 keys), 12 refused by the system\n"),
             m.err.constData());
    QList<QJsonObject> o = testsupport::jsonLines(m.out);
    // Leaves the lines that report an answer, so that entry i - 1 belongs to the i-th datagram
    // whatever else was logged.
    o.removeIf([](const QJsonObject &line) { return line.value("action") != "answer"; });
    QCOMPARE(o.size(), 27);
    for (int i = 1; i <= 27; ++i) {
        const QJsonObject &line = o[i - 1];
        // The exponent stops at 16: the third answer has 7 bytes, the 16th and the 27th both
        // 65535. An answer the system refused is still logged in full.
        QCOMPARE(line.value("answer").toString().size(), (qsizetype(1) << std::min(i, 16)) - 1);
        // The 16th store still succeeds although its answer cannot be sent, so this border lies
        // one later than that of the answers.
        if (i <= 16)
            QVERIFY(line.value("not_stored").isNull());
        else
            QCOMPARE(line.value("not_stored").toArray(), QJsonArray{"k"});
    }
}

void TestUdpmodule::delayedAnswersHoldAtMost64MiB()
{
    // Answers of the largest size wait for a minute: about 1,000 of them fill 64 MiB, the others
    // are dropped as over the cap.
    Module module({"--listen", "127.0.0.1:0"}, "match * delay 60000 size 65507\n");
    QVERIFY2(module.started(), module.startErr().constData());
    Socket socket;
    // 64 MiB are 67108864 bytes, which hold 1024 answers of 65507 bytes; a 1025th would pass it.
    // 1200 therefore go over this limit but stay far below the 10000 of the other cap.
    const int total = 1200;
    for (int i = 0; i < total; ++i) {
        QVERIFY(socket.sendTo(module.port(), "x"));
        if (i % 100 == 99)
            QTest::qWait(20);
    }
    QTest::qWait(200);
    const Result m = module.stop();
    QCOMPARE(m.exitCode, 0);
    // Here the number received is fixed at 1200, so nothing may be lost on the way; the rests in
    // the sending loop are longer than in the test of the other cap for that.
    static const QRegularExpression counts(QStringLiteral(": 1200 datagrams, 0 answers, 0 dropped, (\\d+) over the 64 MiB that "
                                                          "waiting answers hold, (\\d+) still waiting \\(not sent\\)\n$"));
    const QRegularExpressionMatch c = counts.match(QString::fromUtf8(m.err));
    QVERIFY2(c.hasMatch(), m.err.constData());
    const qint64 waiting = c.captured(2).toLongLong();
    QCOMPARE(c.captured(1).toLongLong() + waiting, qint64(total));
    // The bound is checked on the payload alone. More than 1000 must wait, so a little room for
    // bookkeeping per answer is allowed, but not a limit that bites far too early.
    QVERIFY2(waiting * 65507 <= udpmodule::kMaxWaitingBytes && waiting > 1000, m.err.constData());
    // The refusals in the log and in the summary must agree, so no answer is dropped without a
    // line.
    QCOMPARE(m.out.count("dropped, the answers that wait hold 64 MiB already"), total - waiting);
}

// The guiless main makes a QCoreApplication, so the test needs no display. The .moc file below is
// included because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestUdpmodule)
#include "tst_udpmodule.moc"
