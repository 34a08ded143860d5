// udpcmd as a script sees it: the built program runs in a QProcess against the loopback peer,
// and the test checks its exit code, standard output and error, and the bytes the peer got.

#include "console/command.h"
#include "console/errors.h"
#include "console/text.h"
#include "tests/support/loopbackpeer.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

using testsupport::LoopbackPeer;
using testsupport::PeerAnswer;

namespace {

// What one run of a program left behind. The exit code stays -1 when the program crashed or had to
// be killed, which none of the tests expects.
struct Result
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    qint64 elapsedMs = 0;
};

QProcessEnvironment utf8Environment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // LC_ALL outranks LANG and the other LC_ variables, so the program's character set is UTF-8
    // whatever the machine is set to, and its umlauts compare equal to the literals here.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    return env;
}

// Starts a program and waits for its end; what it prints meanwhile is kept by the QProcess and
// read afterwards, the two streams apart.
Result run(const QString &program, const QStringList &arguments,
           const QProcessEnvironment &env = utf8Environment())
{
    QProcess process;
    process.setProcessEnvironment(env);
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    Result r;
    // A program that runs longer than 30 s or crashes gives the default Result, so the test fails
    // at its exit code instead of hanging.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        // Waits for the kill to take effect, so that the QProcess is not destroyed while its
        // process still runs.
        process.waitForFinished();
        return r;
    }
    // The time includes the start of the process, so it is somewhat more than the program itself
    // took.
    r.elapsedMs = clock.elapsed();
    r.exitCode = process.exitCode();
    r.out = process.readAllStandardOutput();
    r.err = process.readAllStandardError();
    return r;
}

Result udpcmd(const QStringList &arguments) { return run(QStringLiteral(UDPCMD_PATH), arguments); }

QByteArray sendLine(const QString &datagram, const QString &host, quint16 port)
{
    return QStringLiteral("Sende   : \"%1\" zu %2 :: %3\n").arg(datagram, host).arg(port).toUtf8();
}

// True when a datagram to address would fail with "network unreachable" here, as it does inside
// ./test's loopback-only namespace. Connecting a UDP socket only asks the routing table.
bool unreachable(const char *address)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(8090);
    ::inet_pton(AF_INET, address, &sa.sin_addr);
    // Another errno gives false as well, so in doubt the caller skips its test and nothing goes to
    // a real address.
    const bool refused = ::connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0
        && errno == ENETUNREACH;
    ::close(fd);
    return refused;
}

} // namespace

// Each test starts its own process, and those that need a peer make one and pass its port, so no
// row depends on another. The exit codes told apart are 0 for success, 1 for a reported error, 2
// for no answer in time and 64 for a faulty call.
class TestUdpcmd : public QObject
{
    Q_OBJECT

private slots:
    void answer_data();
    void answer();
    void noAnswer_data();
    void noAnswer();
    void failure_data();
    void failure();
    void badUsage_data();
    void badUsage();
    void helpAndVersion();
    void presetWithHostReplaced_data();
    void presetWithHostReplaced();
    void presetFillsTheHost_data();
    void presetFillsTheHost();
    void textInTheLocalesCharacterSet();
};

// The fields go out joined without a separator: 3, 32, 900 and 090 become 332900090. The column
// sent holds the raw bytes at the peer, answerLine the text as printed in UTF-8.
void TestUdpcmd::answer_data()
{
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<PeerAnswer>("peerAnswer");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QByteArray>("answerLine");

    const QStringList start{"3", "32", "900", "090"};
    QTest::newRow("echo of the fields at start")
        << start << PeerAnswer::echo() << QByteArray("332900090")
        << QByteArray("Antwort : 332900090");
    // In Windows-1252 ä is E4 and € is 80. The literal is split after \x80 because a hex escape
    // takes in every hex digit that follows, here the 090.
    QTest::newRow("umlaut and euro sign are Windows-1252 bytes both ways")
        << QStringList{"3", "32", "ä€", "090"} << PeerAnswer::echo()
        << QByteArray("332\xE4\x80" "090") << QByteArray("Antwort : 332ä€090");
    QTest::newRow("value beginning with - after --")
        << QStringList{"3", "32", "900", "-90"} << PeerAnswer::echo() << QByteArray("332900-90")
        << QByteArray("Antwort : 332900-90");
    QTest::newRow("answer 300 ms late: returns at once, not after the timeout")
        << start << PeerAnswer::fixed("42").late(300) << QByteArray("332900090")
        << QByteArray("Antwort : 42");
    // The sender's port may differ from the one written to; its address may not, as
    // noAnswer_data() shows.
    QTest::newRow("answer from another port of the target")
        << start << PeerAnswer::fixed("ok").fromOtherPort() << QByteArray("332900090")
        << QByteArray("Antwort : ok");
    // The largest answer that is taken: one byte more is an error in failure_data().
    QTest::newRow("answer of exactly 8192 bytes, whole")
        << start << PeerAnswer::filled(8192, 'x') << QByteArray("332900090")
        << "Antwort : " + QByteArray(8192, 'x');
}

void TestUdpcmd::answer()
{
    QFETCH(QStringList, fields);
    QFETCH(PeerAnswer, peerAnswer);
    QFETCH(QByteArray, sent);
    QFETCH(QByteArray, answerLine);

    LoopbackPeer peer(peerAnswer);
    // The -- stands before the host in every row, so a field such as -90 is read as a value while
    // --port before it is still an option.
    const Result r =
        udpcmd(QStringList{"--port", QString::number(peer.port()), "--", "127.0.0.1"} + fields);

    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.err, QByteArray());
    QCOMPARE(r.out, sendLine(fields.join(QString()), "127.0.0.1", peer.port()) + answerLine + '\n');
    // The row with the late answer needs 300 of these 5000 ms; the rest leaves room for a slow
    // start of the process.
    QVERIFY2(r.elapsedMs < 5000, qPrintable(QStringLiteral("took %1 ms").arg(r.elapsedMs)));
    QCOMPARE(peer.receivedCount(), 1);
    QCOMPARE(peer.received().at(0).bytes, sent);
}

void TestUdpcmd::noAnswer_data()
{
    QTest::addColumn<PeerAnswer>("peerAnswer");
    QTest::newRow("silence") << PeerAnswer::silence();
    QTest::newRow("answer from another address is no answer")
        << PeerAnswer::echo().fromOtherAddress();
    // With the timeout of 300 ms used below, this answer comes about 500 ms after the wait has
    // ended.
    QTest::newRow("answer after the timeout") << PeerAnswer::echo().late(800);
}

void TestUdpcmd::noAnswer()
{
    QFETCH(PeerAnswer, peerAnswer);
    LoopbackPeer peer(peerAnswer);
    const Result r = udpcmd({"--timeout", "300", "--port", QString::number(peer.port()),
                             "127.0.0.1", "3", "32", "900", "090"});

    // A missing answer is a result and not an error: it has a code of its own, and its message
    // goes to standard output.
    QCOMPARE(r.exitCode, 2);
    QCOMPARE(r.err, QByteArray());
    QCOMPARE(r.out, sendLine("332900090", "127.0.0.1", peer.port())
                        + "Rechner antwortet nicht. 300 millseconds.\n");
    // The lower bound matters for the answer from another address: it must not cut the wait short.
    QVERIFY2(r.elapsedMs >= 300, qPrintable(QStringLiteral("took %1 ms").arg(r.elapsedMs)));
    QCOMPARE(peer.receivedCount(), 1);
}

// A null portText stands for the peer's own port; other text is passed to --port as it is. The
// column message is standard error without its last line break, and sent says whether the send
// line and a datagram are expected.
void TestUdpcmd::failure_data()
{
    QTest::addColumn<QString>("portText");
    QTest::addColumn<PeerAnswer>("peerAnswer");
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<bool>("sent");

    QTest::newRow("zero-byte answer")
        << QString() << PeerAnswer::zeroBytes() << QByteArray("UDP Empfangsfehler = 0.") << true;
    QTest::newRow("answer of 8193 bytes")
        << QString() << PeerAnswer::filled(8193)
        << QByteArray("Socket-Fehler # 10040\nDie Botschaft ist zu lang.") << true;
    QTest::newRow("port text not an integer: full stop added, nothing sent")
        << "80 90" << PeerAnswer::echo() << QByteArray("'80 90' ist kein gültiger Integerwert.")
        << false;

    // The expected text is made by the console functions, so the row checks that udpcmd prints
    // their message and does not fix its wording. Without an exception it would stay empty.
    QString outOfRange;
    try {
        console::portFromText(QStringLiteral("70000"));
    } catch (const console::ConsoleError &e) {
        outOfRange = console::errorBoxText(e.message());
    }
    // 4464 is what 16 bits keep of 70000: 70000 - 65536.
    QTest::newRow("port 70000 is refused, not sent to 4464")
        << "70000" << PeerAnswer::echo() << outOfRange.toUtf8() << false;
}

void TestUdpcmd::failure()
{
    QFETCH(QString, portText);
    QFETCH(PeerAnswer, peerAnswer);
    QFETCH(QByteArray, message);
    QFETCH(bool, sent);

    LoopbackPeer peer(peerAnswer);
    const QString port = portText.isNull() ? QString::number(peer.port()) : portText;
    const Result r = udpcmd({"--timeout", "3000", "--port", port, "127.0.0.1", "3", "32", "900", "090"});

    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.err, message + '\n');
    // The send line comes before the wait, so it is there even when the answer is at fault; a
    // refused port ends the program before that line.
    QCOMPARE(r.out, sent ? sendLine("332900090", "127.0.0.1", peer.port()) : QByteArray());
    // The peer records on a thread of its own, so a datagram could still turn up after the program
    // has ended.
    if (!sent)
        QTest::qWait(100);
    QCOMPARE(peer.receivedCount(), sent ? 1 : 0);
}

// The fields alone would be a valid call, the host and four values; each row spoils it in one way,
// except the first, which gives nothing at all.
void TestUdpcmd::badUsage_data()
{
    QTest::addColumn<QStringList>("arguments");
    const QStringList fields{"127.0.0.1", "3", "32", "900", "090"};
    QTest::newRow("nothing") << QStringList();
    QTest::newRow("four of the five") << fields.mid(0, 4);
    QTest::newRow("six") << fields + QStringList{"1"};
    QTest::newRow("unknown option") << QStringList{"--bogus"} + fields;
    // The count is right, five arguments, so the leading dash alone is the fault.
    QTest::newRow("field beginning with - without --") << fields.mid(0, 4) + QStringList{"-90"};
    QTest::newRow("timeout not a number") << QStringList{"--timeout", "10s"} + fields;
    QTest::newRow("negative timeout") << QStringList{"--timeout", "-5"} + fields;
    QTest::newRow("label entry is no preset") << QStringList{"--preset", "PC-01"};
    QTest::newRow("preset name in lower case") << QStringList{"--preset", "modul.klima 02"};
    // A preset lets arguments be left out, but still allows no more than five.
    QTest::newRow("preset and six") << QStringList{"--preset", "Modul.Klima 02"} + fields
            + QStringList{"1"};
    QTest::newRow("port without its value") << fields + QStringList{"--port"};
}

void TestUdpcmd::badUsage()
{
    QFETCH(QStringList, arguments);
    LoopbackPeer peer;
    // The valid port of a listening peer comes first, so that a faulty call which sent something
    // all the same would show in the count below.
    const Result r = udpcmd(QStringList{"--port", QString::number(peer.port())} + arguments);

    QCOMPARE(r.exitCode, 64);
    QCOMPARE(r.out, QByteArray());
    // A single line break, at the end, means that the fault and the usage share one line.
    QVERIFY2(r.err.startsWith("udpcmd: ") && r.err.count('\n') == 1 && r.err.endsWith('\n'),
             r.err.constData());
    QVERIFY2(r.err.contains("usage: udpcmd [--port N] [--timeout MS] [--preset NAME] [--json|--raw] HOST "
                            "BEFEHL GRUPPE MODUL WERT"),
             r.err.constData());
    QTest::qWait(100);
    QCOMPARE(peer.receivedCount(), 0);
}

// Help that was asked for goes to standard output with code 0, unlike the usage text in
// badUsage(), which goes to standard error with 64.
void TestUdpcmd::helpAndVersion()
{
    const Result help = udpcmd({"--help"});
    QCOMPARE(help.exitCode, 0);
    QCOMPARE(help.err, QByteArray());
    QVERIFY2(help.out.startsWith("Usage: udpcmd [--port N] [--timeout MS] [--preset NAME] [--json|--raw] HOST "
                                 "BEFEHL GRUPPE MODUL WERT\n"),
             help.out.constData());
    QVERIFY2(help.out.contains("udpcmd --timeout 2000 192.168.178.26 3 32 900 090"),
             help.out.constData());

    const Result version = udpcmd({"--version"});
    QCOMPARE(version.exitCode, 0);
    QCOMPARE(version.out, QByteArray("udpcmd " UDPCMD_VERSION "\n"));
}

// The arguments given replace the preset's from the left, and the rest stay: Modul.Station 01 with
// a host, 2 and 5 keeps 900 and 090 and sends 25900090.
void TestUdpcmd::presetWithHostReplaced_data()
{
    QTest::addColumn<QString>("preset");
    QTest::addColumn<QStringList>("given");
    QTest::addColumn<QByteArray>("sent");

    QTest::newRow("Modul.Klima 02, host only")
        << "Modul.Klima 02" << QStringList{"127.0.0.1"} << QByteArray("332900090");
    QTest::newRow("Modul.Station 01, host, BEFEHL and GRUPPE")
        << "Modul.Station 01" << QStringList{"127.0.0.1", "2", "5"} << QByteArray("25900090");
    QTest::newRow("Modul.Klima 02, all five")
        << "Modul.Klima 02" << QStringList{"127.0.0.1", "2", "7", "123", "456"}
        << QByteArray("27123456");
}

void TestUdpcmd::presetWithHostReplaced()
{
    QFETCH(QString, preset);
    QFETCH(QStringList, given);
    QFETCH(QByteArray, sent);

    LoopbackPeer peer;
    const Result r = udpcmd(QStringList{"--port", QString::number(peer.port()), "--preset", preset}
                            + given);
    QCOMPARE(r.exitCode, 0);
    // The peer is made without an answer of its own and is expected to echo, so sent appears in
    // both lines.
    QCOMPARE(r.out, sendLine(QString::fromLatin1(sent), "127.0.0.1", peer.port()) + "Antwort : "
                        + sent + '\n');
    QCOMPARE(peer.receivedCount(), 1);
    QCOMPARE(peer.received().at(0).bytes, sent);
}

void TestUdpcmd::presetFillsTheHost_data()
{
    QTest::addColumn<QString>("preset");
    QTest::addColumn<QString>("host");
    QTest::newRow("Modul.Station 01") << "Modul.Station 01" << "192.168.178.26";
    QTest::newRow("Modul.Klima 02") << "Modul.Klima 02" << "192.168.178.22";
}

void TestUdpcmd::presetFillsTheHost()
{
    QFETCH(QString, preset);
    QFETCH(QString, host);
    // The preset's own host is a real module's address: only where it cannot be reached.
    if (!unreachable(qPrintable(host)))
        QSKIP("the preset's address is reachable from here; runs inside ./test's loopback-only namespace");

    const Result r = udpcmd({"--preset", preset});
    QCOMPARE(r.exitCode, 1);
    // The send line is expected although the send fails. No port is given, so 8090 is the one used
    // by default.
    QCOMPARE(r.out, sendLine("332900090", host, 8090));
    // The number is the Winsock code for an unreachable network, 10051, and not Linux's own errno
    // value.
    QCOMPARE(r.err, QByteArray("Socket-Fehler # 10051\nNetzwerk ist nicht erreichbar.\n"));
}

// The same two characters pass through two character sets: the argument bytes E4 A4 must reach the
// peer as E4 80, and the echo must be printed as E4 A4 again.
void TestUdpcmd::textInTheLocalesCharacterSet()
{
    // In ISO-8859-15 the byte A4 is the euro sign; in Windows-1252 it is 0x80.
    QTemporaryDir locales;
    QProcess localedef;
    localedef.start("localedef", {"-i", "de_DE", "-f", "ISO-8859-15",
                                  locales.filePath("de_DE.ISO-8859-15")});
    if (!localedef.waitForFinished(20000) || localedef.exitCode() != 0)
        QSKIP("localedef cannot build de_DE.ISO-8859-15 here");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // glibc looks for locales in LOCPATH, so the one just built is found without being installed
    // on the system.
    env.insert("LOCPATH", locales.path());
    env.insert("LC_ALL", "de_DE.ISO-8859-15");

    // printf makes the argument's raw bytes; QProcess itself would pass UTF-8.
    LoopbackPeer peer;
    // With sh -c the argument after the script is $0, here the program's path, and "$@" is empty
    // because none follows. The exec puts udpcmd in the shell's place, so the exit code is its
    // own. Octal 344 and 244 are E4 and A4.
    const QString script =
        QStringLiteral("exec \"$0\" --port %1 \"$@\" 127.0.0.1 3 32 \"$(printf '\\344\\244')\" 090")
            .arg(peer.port());
    const Result r = run("/bin/sh", {"-c", script, UDPCMD_PATH}, env);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(peer.received().at(0).bytes, QByteArray("332\xE4\x80" "090"));
    QCOMPARE(r.out, "Sende   : \"332\xE4\xA4" "090\" zu 127.0.0.1 :: "
                        + QByteArray::number(peer.port()) + "\nAntwort : 332\xE4\xA4" "090\n");

    // Error messages are converted to the locale as well: ü is the single byte FC here, where
    // UTF-8 would have two.
    const Result bad = run(UDPCMD_PATH, {"--port", "x", "127.0.0.1", "3", "32", "900", "090"}, env);
    QCOMPARE(bad.exitCode, 1);
    QCOMPARE(bad.err, QByteArray("'x' ist kein g\xFCltiger Integerwert.\n"));
}

// A QCoreApplication is enough for processes and sockets, so the test runs without a display.
QTEST_GUILESS_MAIN(TestUdpcmd)
#include "tst_udpcmd.moc"
