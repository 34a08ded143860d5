// udpcmd as a script sees it: the built program runs in a QProcess against the loopback peer,
// and the test checks its exit code, standard output and error, and the bytes the peer got.

#include "core/command.h"
#include "core/errors.h"
#include "core/text.h"
#include "tests/support/files.h"
#include "tests/support/icmpforge.h"
#include "tests/support/loopbackpeer.h"
#include "tests/support/process.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <functional>
#include <memory>
#include <vector>

using testsupport::LoopbackPeer;
using testsupport::PeerAnswer;

namespace {

using Result = testsupport::ProcessResult;

// Folders for the targets file of a run, in place of the real ~/.config and /etc/xdg: home()
// is XDG_CONFIG_HOME, system() the one folder of XDG_CONFIG_DIRS. Empty unless a test writes
// a file there.
class ConfigFolders
{
public:
    // Both folders exist from the start, empty. The QTemporaryDir deletes everything when the
    // object goes, so it has to live until the run that uses its folders has ended.
    ConfigFolders()
    {
        QDir(m_dir.path()).mkpath(QStringLiteral("home"));
        QDir(m_dir.path()).mkpath(QStringLiteral("system"));
    }
    QString home() const { return m_dir.filePath(QStringLiteral("home")); }
    QString system() const { return m_dir.filePath(QStringLiteral("system")); }
    // A path directly in the temporary folder, beside home and system. A file there is not found
    // by the search for the file in use and has to be named on the command line.
    QString path(const QString &name) const { return m_dir.filePath(name); }

    // Both variables are set together. With one of them left out, the program would look in the
    // machine's own folders for it and find whatever targets file stands there.
    void set(QProcessEnvironment &env) const
    {
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home());
        env.insert(QStringLiteral("XDG_CONFIG_DIRS"), system());
    }
    // udpconsole/targets.conf under folder; its path.
    static QString writeTargets(const QString &folder, const QByteArray &text)
    {
        QDir(folder).mkpath(QStringLiteral("udpconsole"));
        const QString path = folder + QStringLiteral("/udpconsole/targets.conf");
        writeFile(path, text);
        return path;
    }
    static void writeFile(const QString &path, const QByteArray &text)
    {
        // A helper without a test object cannot fail a single test, so an error here ends the
        // whole program with qFatal(); going on would let later checks run against a missing or
        // short file.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
            qFatal("cannot write %s", qPrintable(path));
    }

private:
    QTemporaryDir m_dir;
};

// Every run sees empty folders for the targets file, so that presets are the built-in ones
// whatever the machine's ~/.config holds.
QProcessEnvironment utf8Environment()
{
    // Static, so the folders last until the program ends and are shared by the runs that take this
    // environment. A test that needs a targets file makes a ConfigFolders of its own and calls
    // set() on a copy of the environment.
    static const ConfigFolders empty;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // LC_ALL overrides the other locale variables. The expected texts in this file are UTF-8, so
    // the program has to read its arguments and write its output in that character set.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    empty.set(env);
    return env;
}

// Passes everything on to runProcess(). setUp gets the QProcess so that a test can redirect
// standard output or add a child process modifier, both of which take effect only when set before
// the start.
Result run(const QString &program, const QStringList &arguments,
           const QProcessEnvironment &env = utf8Environment(), const QByteArray &input = {},
           const std::function<void(QProcess &)> &setUp = {})
{
    return testsupport::runProcess(program, arguments, env, input, setUp);
}

// The usual way to run the program: UTF-8 environment, empty config folders, and input as its
// standard input, which the batch tests use for their lines.
Result udpcmd(const QStringList &arguments, const QByteArray &input = {})
{
    return run(QStringLiteral(UDPCMD_PATH), arguments, utf8Environment(), input);
}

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
    // Any other error, a failed socket() included, gives false. The caller then skips its test,
    // which is the careful choice, since a false true would send a datagram to a real address.
    const bool refused = ::connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0
        && errno == ENETUNREACH;
    ::close(fd);
    return refused;
}

// Sets the terminal's title, clears the screen, and forges a second answer line; a zero byte,
// DEL, a backslash and an undefined Windows-1252 byte (the C1 control U+009D) follow.
QByteArray hostileAnswerBytes()
{
    static const char bytes[] = "\x1B]0;title\x07\x1B[2J\rFAKE\nAntwort : forged\\ \0\x7F\x9D end";
    // The length is given explicitly because the bytes include a zero, at which a plain C string
    // would end. The -1 takes off the terminator that the compiler adds to the literal.
    return QByteArray(bytes, sizeof bytes - 1);
}

// The batch text of count lines to peer, one exchange each.
QByteArray linesTo(const LoopbackPeer &peer, int count)
{
    const QByteArray line =
        QStringLiteral("--port %1 %2 3 32 900 090\n").arg(peer.port()).arg(peer.address()).toUtf8();
    // The same line count times, all for one module. As a module has one exchange at a time, these
    // run one after the other.
    return line.repeated(count);
}

// The batch text of count lines, one exchange each, spread over peers in turn: a module has
// one exchange at a time, so only lines for several run at once.
QByteArray linesOver(const std::vector<std::unique_ptr<LoopbackPeer>> &peers, int count)
{
    QByteArray text;
    for (int i = 0; i < count; ++i) {
        const LoopbackPeer &peer = *peers[std::size_t(i) % peers.size()];
        // MODUL is the line's index as three digits, starting again after 999: index 7 and index
        // 1007 both give 007. It keeps the datagrams at a constant length however long the batch
        // is.
        text += QStringLiteral("--port %1 %2 3 32 %3 090\n")
                    .arg(peer.port()).arg(peer.address()).arg(i % 1000, 3, 10, QChar(u'0')).toUtf8();
    }
    return text;
}

// count peers on 127.prefix.1, 127.prefix.2, ...
std::vector<std::unique_ptr<LoopbackPeer>> peersOn(const QString &prefix, int count,
                                                    const PeerAnswer &answer = PeerAnswer::echo())
{
    std::vector<std::unique_ptr<LoopbackPeer>> peers;
    for (int i = 1; i <= count; ++i) {
        peers.push_back(std::make_unique<LoopbackPeer>(answer, QStringLiteral("127.%1.%2").arg(prefix).arg(i)));
        peers.back()->setRecording(false);
    }
    return peers;
}

// The number of datagrams that reached these peers together. The stop tests use it twice: to see
// that a batch has got going, and at the end to check the program's own count of lines not run.
int receivedBy(const std::vector<std::unique_ptr<LoopbackPeer>> &peers)
{
    int n = 0;
    for (const auto &peer : peers)
        n += peer->receivedCount();
    return n;
}

// The JSON objects of out, one a line; *problem says what is not whole or not JSON.
QList<QJsonObject> jsonLines(const QByteArray &out, QString *problem)
{
    // *problem is written only on a fault, so the caller passes an empty string and checks that it
    // is still empty. At the first bad line the objects read so far are returned.
    QList<QJsonObject> objects;
    if (!out.isEmpty() && !out.endsWith('\n'))
        *problem = QStringLiteral("the output ends inside a line");
    const QList<QByteArray> lines = out.split('\n');
    // split() leaves one more piece after the last newline: "a\nb\n" gives three, of which two are
    // lines. The loop stops before that piece; a fragment there has already been reported above.
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(lines[i], &error);
        if (error.error != QJsonParseError::NoError || !document.isObject()) {
            *problem = QStringLiteral("line %1 is no JSON object: %2")
                           .arg(i + 1).arg(QString::fromUtf8(lines[i]));
            return objects;
        }
        objects << document.object();
    }
    return objects;
}

// Counts the objects with this outcome; an object without the key counts as an empty outcome and
// so matches none of the names used here.
int countOf(const QList<QJsonObject> &objects, const char *outcome)
{
    int n = 0;
    for (const QJsonObject &o : objects)
        n += o.value("outcome").toString() == QLatin1String(outcome) ? 1 : 0;
    return n;
}

quint32 ipv4(const QString &dotted)
{
    in_addr a{};
    ::inet_pton(AF_INET, qPrintable(dotted), &a);
    return ntohl(a.s_addr);
}

} // namespace

// Each test starts the built program as a process of its own and looks at it from outside. The
// exit status carries the result: 0 for an answer, 2 for no answer, 1 for a failure or output that
// could not be written, 64 for bad usage; a stop signal ends the program by that signal. Tests
// that expect nothing to be sent wait a moment before they read the peer's count.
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
    void presetFromTargetsFile_data();
    void presetFromTargetsFile();
    void presetRefusedByTargetsFile_data();
    void presetRefusedByTargetsFile();
    void targetsFileWithFaults_data();
    void targetsFileWithFaults();
    void listTargets_data();
    void listTargets();
    void batchPresetsFromTargetsFile();
    void textInTheLocalesCharacterSet();
    void hostileAnswer_data();
    void hostileAnswer();
    void argumentNotInTheLocalesCharacterSet();
    void characterOutsideWindows1252_data();
    void characterOutsideWindows1252();
    void lostOutput_data();
    void lostOutput();
    void filesThatCannotBeWritten_data();
    void filesThatCannotBeWritten();
    void json_data();
    void json();
    void batchInInputOrder();
    void batchExitStatus_data();
    void batchExitStatus();
    void batchBadLinesSendNothing();
    void batchRunsAtOnceWithJson();
    void batchLineRefused_data();
    void batchLineRefused();
    void batchBehindSlowReader();
    void batchStoppedBySignal_data();
    void batchStoppedBySignal();
    void batchIntoAReaderThatGoes_data();
    void batchIntoAReaderThatGoes();
    void batchReportsAboutOthersChangeNothing();
    void portClosedCountsOnlyFromTheTarget_data();
    void portClosedCountsOnlyFromTheTarget();
    void batchWithFewDescriptors();
    void batchWithTenLocalPorts();
};

void TestUdpcmd::answer_data()
{
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<PeerAnswer>("peerAnswer");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QByteArray>("answerLine");

    // The datagram is the four fields joined without separators: 3, 32, 900 and 090 give
    // 332900090.
    const QStringList start{"3", "32", "900", "090"};
    QTest::newRow("echo of the fields at start")
        << start << PeerAnswer::echo() << QByteArray("332900090")
        << QByteArray("Antwort : 332900090");
    // The ä is the byte E4 and the euro sign the byte 80. The literal is split after \x80 because
    // a hex escape takes all the hex digits that follow and would swallow the 090.
    QTest::newRow("umlaut and euro sign are Windows-1252 bytes both ways")
        << QStringList{"3", "32", "ä€", "090"} << PeerAnswer::echo()
        << QByteArray("332\xE4\x80" "090") << QByteArray("Antwort : 332ä€090");
    // Works because answer() puts -- before the host. Without it, -90 is read as an option, which
    // badUsage_data() expects to be refused.
    QTest::newRow("value beginning with - after --")
        << QStringList{"3", "32", "900", "-90"} << PeerAnswer::echo() << QByteArray("332900-90")
        << QByteArray("Antwort : 332900-90");
    QTest::newRow("answer 300 ms late: returns at once, not after the timeout")
        << start << PeerAnswer::fixed("42").late(300) << QByteArray("332900090")
        << QByteArray("Antwort : 42");
    // An answer is matched by the address it comes from, not by the port. The counterpart is in
    // noAnswer_data(), where another address does not count.
    QTest::newRow("answer from another port of the target")
        << start << PeerAnswer::fixed("ok").fromOtherPort() << QByteArray("332900090")
        << QByteArray("Antwort : ok");
    // The longest answer that is accepted. One byte more is the socket error 10040 in
    // failure_data(), so the two rows fix the limit from both sides.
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
    // The -- stands in every row, so that fields beginning with a hyphen need no case of their
    // own.
    const Result r =
        udpcmd(QStringList{"--port", QString::number(peer.port()), "--", "127.0.0.1"} + fields);

    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.err, QByteArray());
    QCOMPARE(r.out, sendLine(fields.join(QString()), "127.0.0.1", peer.port()) + answerLine + '\n');
    // The limit is generous for a loaded machine. What it catches is a program that sits out a
    // long timeout although the answer came after 300 ms.
    QVERIFY2(r.elapsedMs < 5000, qPrintable(QStringLiteral("took %1 ms").arg(r.elapsedMs)));
    QCOMPARE(peer.receivedCount(), 1);
    // The bytes on the wire are compared apart from the printed line, since the line is UTF-8 and
    // the datagram Windows-1252. The count is checked first, so at(0) exists.
    QCOMPARE(peer.received().at(0).bytes, sent);
}

void TestUdpcmd::noAnswer_data()
{
    QTest::addColumn<PeerAnswer>("peerAnswer");
    QTest::newRow("silence") << PeerAnswer::silence();
    QTest::newRow("answer from another address is no answer")
        << PeerAnswer::echo().fromOtherAddress();
    // 800 ms against a timeout of 300 ms: the program has given up before the answer sets off.
    QTest::newRow("answer after the timeout") << PeerAnswer::echo().late(800);
}

void TestUdpcmd::noAnswer()
{
    QFETCH(PeerAnswer, peerAnswer);
    LoopbackPeer peer(peerAnswer);
    const Result r = udpcmd({"--timeout", "300", "--port", QString::number(peer.port()),
                             "127.0.0.1", "3", "32", "900", "090"});

    QCOMPARE(r.exitCode, 2);
    QCOMPARE(r.err, QByteArray());
    QCOMPARE(r.out, sendLine("332900090", "127.0.0.1", peer.port())
                        + "Rechner antwortet nicht. 300 millseconds.\n");
    // A lower bound: an answer from the wrong address comes at once and must not end the wait
    // early either.
    QVERIFY2(r.elapsedMs >= 300, qPrintable(QStringLiteral("took %1 ms").arg(r.elapsedMs)));
    // Without --retries the datagram goes out once, even when no answer comes.
    QCOMPARE(peer.receivedCount(), 1);
}

void TestUdpcmd::failure_data()
{
    QTest::addColumn<QString>("portText");
    QTest::addColumn<PeerAnswer>("peerAnswer");
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<bool>("sent");

    // A null port text stands for the peer's own port, which is known only when the test runs.
    QTest::newRow("zero-byte answer")
        << QString() << PeerAnswer::zeroBytes() << QByteArray("UDP Empfangsfehler = 0.") << true;
    // 10040 is the Winsock number for a message that is too long; the program prints these numbers
    // on Linux too.
    QTest::newRow("answer of 8193 bytes")
        << QString() << PeerAnswer::filled(8193)
        << QByteArray("Socket-Fehler # 10040\nDie Botschaft ist zu lang.") << true;
    QTest::newRow("port text not an integer: full stop added, nothing sent")
        << "80 90" << PeerAnswer::echo() << QByteArray("'80 90' ist kein gültiger Integerwert.")
        << false;

    QString outOfRange;
    try {
        // The expected text is taken from the core functions, so the row checks that the program
        // prints the same message as they give and holds no copy of it. Cut to 16 bits, 70000
        // would be 70000 - 65536 = 4464, the port named in the row.
        core::portFromText(QStringLiteral("70000"));
    } catch (const core::ConsoleError &e) {
        outOfRange = core::errorBoxText(e.message());
    }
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
    // isNull() and not isEmpty(), because null is the marker for the peer's port and an empty text
    // would be a port text of its own.
    const QString port = portText.isNull() ? QString::number(peer.port()) : portText;
    const Result r = udpcmd({"--timeout", "3000", "--port", port, "127.0.0.1", "3", "32", "900", "090"});

    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.err, message + '\n');
    // The line is printed when the datagram goes out. A port text that is refused stops the run
    // before that, so standard output stays empty.
    QCOMPARE(r.out, sent ? sendLine("332900090", "127.0.0.1", peer.port()) : QByteArray());
    if (!sent)
        QTest::qWait(100);
    // The short wait above gives a datagram sent by mistake the time to arrive; read at once, a
    // count of 0 would prove little.
    QCOMPARE(peer.receivedCount(), sent ? 1 : 0);
}

void TestUdpcmd::badUsage_data()
{
    QTest::addColumn<QStringList>("arguments");
    // The host and the four fields, complete and valid. Most rows add one fault to it, so that
    // nothing else can be the reason for the refusal.
    const QStringList fields{"127.0.0.1", "3", "32", "900", "090"};
    QTest::newRow("nothing") << QStringList();
    QTest::newRow("four of the five") << fields.mid(0, 4);
    QTest::newRow("six") << fields + QStringList{"1"};
    QTest::newRow("unknown option") << QStringList{"--bogus"} + fields;
    QTest::newRow("field beginning with - without --") << fields.mid(0, 4) + QStringList{"-90"};
    QTest::newRow("timeout not a number") << QStringList{"--timeout", "10s"} + fields;
    QTest::newRow("negative timeout") << QStringList{"--timeout", "-5"} + fields;
    // PC-01 is in the built-in list as a label without settings. It becomes a preset only when a
    // targets file has an entry of that name, as presetFromTargetsFile_data() shows.
    QTest::newRow("label entry is no preset") << QStringList{"--preset", "PC-01"};
    QTest::newRow("preset name in lower case") << QStringList{"--preset", "modul.klima 02"};
    QTest::newRow("preset and six") << QStringList{"--preset", "Modul.Klima 02"} + fields
            + QStringList{"1"};
    QTest::newRow("port without its value") << fields + QStringList{"--port"};
    QTest::newRow("--json and --raw") << QStringList{"--json", "--raw"} + fields;
    QTest::newRow("HOST beside --batch") << QStringList{"--batch", "-", "127.0.0.1"};
    QTest::newRow("parallel 0") << QStringList{"--parallel", "0", "--batch", "-"};
    QTest::newRow("batch file that is not there")
        << QStringList{"--batch", "/nonexistent/modules.txt"};
    QTest::newRow("--list-targets with HOST") << QStringList{"--list-targets", "127.0.0.1"};
    QTest::newRow("--list-targets with --batch") << QStringList{"--list-targets", "--batch", "-"};
    QTest::newRow("--targets without a file name") << QStringList{"--targets", ""} + fields;
    QTest::newRow("negative retries") << QStringList{"--retries", "-1"} + fields;
    QTest::newRow("gap not a number") << QStringList{"--gap", "1s"} + fields;
    QTest::newRow("interval 0") << QStringList{"--interval", "0"} + fields;
    // Ten decimals of a second are a tenth of a nanosecond. The value is positive, so a check for
    // zero or less would not catch it.
    QTest::newRow("interval with ten decimals") << QStringList{"--interval", "0.0000000001"} + fields;
    QTest::newRow("interval with a comma") << QStringList{"--interval", "0,5"} + fields;
    // A count says how often an interval repeats, and on its own it is refused instead of being
    // ignored.
    QTest::newRow("count without interval") << QStringList{"--count", "3"} + fields;
    QTest::newRow("count 0") << QStringList{"--interval", "1", "--count", "0"} + fields;
    QTest::newRow("prom without its file") << fields + QStringList{"--prom"};
    QTest::newRow("--read that does not compile") << QStringList{"--read", "^OK ("} + fields;
    // The pattern compiles; what it lacks is the bracketed group that delivers the value.
    QTest::newRow("--read without a group for the value") << QStringList{"--read", "^OK"} + fields;
    QTest::newRow("--expect that does not compile") << QStringList{"--expect", "[0-9"} + fields;
    QTest::newRow("--read without its pattern") << fields + QStringList{"--read"};
    QTest::newRow("prom-label without --prom") << QStringList{"--prom-label", "batch=x"} + fields;
    // The label is the only fault the row is after. The path does not exist either, so nothing is
    // left behind whichever check comes first.
    QTest::newRow("prom-label of another name")
        << QStringList{"--prom", "/nonexistent/x.prom", "--prom-label", "site=x"} + fields;
    QTest::newRow("prom-label with an empty batch")
        << QStringList{"--prom", "/nonexistent/x.prom", "--prom-label", "batch="} + fields;
}

void TestUdpcmd::badUsage()
{
    QFETCH(QStringList, arguments);
    LoopbackPeer peer;
    // The port comes before the row's arguments, so a datagram sent in spite of the fault would go
    // to this peer and be counted.
    const Result r = udpcmd(QStringList{"--port", QString::number(peer.port())} + arguments);

    QCOMPARE(r.exitCode, 64);
    QCOMPARE(r.out, QByteArray());
    // Message and usage share one line, so a script that logs standard error gets one entry for
    // each refused call.
    QVERIFY2(r.err.startsWith("udpcmd: ") && r.err.count('\n') == 1 && r.err.endsWith('\n'),
             r.err.constData());
    QVERIFY2(r.err.contains("usage: udpcmd [--port N] [--timeout MS] [--retries N] [--preset NAME] "
                            "[--read PATTERN] [--expect PATTERN] [--json|--raw] [--prom FILE "
                            "[--prom-label batch=NAME]] [--interval SECONDS [--count N]] HOST BEFEHL "
                            "GRUPPE MODUL WERT"),
             r.err.constData());
    QTest::qWait(100);
    QCOMPARE(peer.receivedCount(), 0);
}

void TestUdpcmd::helpAndVersion()
{
    const Result help = udpcmd({"--help"});
    QCOMPARE(help.exitCode, 0);
    QCOMPARE(help.err, QByteArray());
    // Help that was asked for goes to standard output with status 0. The text after bad usage goes
    // to standard error, in lower case and on a single line.
    QVERIFY2(help.out.startsWith("Usage: udpcmd [--port N] [--timeout MS] [--retries N] [--preset NAME] "
                                 "[--read PATTERN]\n              [--expect PATTERN] [--json|--raw] "
                                 "[--prom FILE [--prom-label batch=NAME]]\n"
                                 "              [--interval SECONDS [--count N]] HOST BEFEHL GRUPPE MODUL WERT\n"),
             help.out.constData());
    QVERIFY2(help.out.contains("udpcmd --timeout 2000 192.168.178.26 3 32 900 090"),
             help.out.constData());

    const Result version = udpcmd({"--version"});
    QCOMPARE(version.exitCode, 0);
    // The version macro is a string literal and is joined to its neighbours by the compiler, so
    // the test and the program have to be built with the same value.
    QCOMPARE(version.out, QByteArray("udpcmd " UDPCMD_VERSION "\n"));
}

void TestUdpcmd::presetWithHostReplaced_data()
{
    QTest::addColumn<QString>("preset");
    QTest::addColumn<QStringList>("given");
    QTest::addColumn<QByteArray>("sent");

    // The preset gives group 32, module 900 and value 090, and the command is the default 3, which
    // makes 332900090.
    QTest::newRow("Modul.Klima 02, host only")
        << "Modul.Klima 02" << QStringList{"127.0.0.1"} << QByteArray("332900090");
    // Values on the command line replace the preset's from the left: 2 and 5 take the place of
    // BEFEHL and GRUPPE, and 900 and 090 stay, which gives 25900090.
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
    // The peer echoes by default, so the answer line repeats the datagram. fromLatin1() is enough
    // because the rows hold digits only.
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

    // Neither host nor port is given: the host is the preset's and the port the default 8090.
    const Result r = udpcmd({"--preset", preset});
    QCOMPARE(r.exitCode, 1);
    // The line of the attempt is printed even though the send then fails, and the reason follows
    // on standard error. 10051 is the Winsock number for an unreachable network.
    QCOMPARE(r.out, sendLine("332900090", host, 8090));
    QCOMPARE(r.err, QByteArray("Socket-Fehler # 10051\nNetzwerk ist nicht erreichbar.\n"));
}

void TestUdpcmd::presetFromTargetsFile_data()
{
    // The file's text, with %1 for the peer's port; where it stands ("home", "system", or
    // "other" for a file named by --targets while home holds one that points elsewhere).
    QTest::addColumn<QString>("where");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("arguments");  // %1: the peer's port
    QTest::addColumn<QByteArray>("sent");

    // The keys are written in three different ways on purpose, as their case does not matter. The
    // values differ from the defaults throughout, so 2, 7, 123 and 456 give 27123456 only if each
    // key was read.
    const QString pumpe = QStringLiteral("# Module im Keller\n"
                                         "[Wärmepumpe Keller]\n"
                                         "ziel = 127.0.0.1\n"
                                         "PORT=%1\n"
                                         "Befehl=2\n"
                                         "Gruppe=7\n"
                                         "Modul=123\n"
                                         "Wert=456\n");
    QTest::newRow("every key from XDG_CONFIG_HOME, in any case")
        << "home" << pumpe << QStringList{"--preset", "Wärmepumpe Keller"} << QByteArray("27123456");
    QTest::newRow("from XDG_CONFIG_DIRS when XDG_CONFIG_HOME has none")
        << "system" << pumpe << QStringList{"--preset", "Wärmepumpe Keller"} << QByteArray("27123456");
    QTest::newRow("--targets FILE in place of the file in use")
        << "other" << pumpe << QStringList{"--preset", "Wärmepumpe Keller"} << QByteArray("27123456");
    // Only the module is set here. 3, 32 and 090 come from the defaults, which gives 332901090.
    QTest::newRow("keys left out keep the defaults")
        << "home" << QStringLiteral("[Klima]\nZiel=127.0.0.1\nPort=%1\nModul=901\n")
        << QStringList{"--preset", "Klima"} << QByteArray("332901090");
    QTest::newRow("an entry without keys, HOST given")
        << "home" << QStringLiteral("[Leer]\n") << QStringList{"--port", "%1", "--preset", "Leer", "127.0.0.1"}
        << QByteArray("332900090");
    // The entry's address and port lead elsewhere, so the peer gets a datagram only if both are
    // replaced. BEFEHL becomes 2, the value 777 stays from the entry and 32 and 900 are defaults:
    // 232900777.
    QTest::newRow("--port, HOST and BEFEHL given replace the entry's")
        << "home" << QStringLiteral("[Modul]\nZiel=127.0.0.3\nPort=9\nBefehl=3\nWert=777\n")
        << QStringList{"--preset", "Modul", "--port", "%1", "127.0.0.1", "2"} << QByteArray("232900777");
    QTest::newRow("a label of the built-in list is an entry like any in a file")
        << "home" << QStringLiteral("[PC-01]\nZiel=127.0.0.1\nPort=%1\n")
        << QStringList{"--preset", "PC-01"} << QByteArray("332900090");
}

void TestUdpcmd::presetFromTargetsFile()
{
    QFETCH(QString, where);
    QFETCH(QString, text);
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, sent);

    LoopbackPeer peer;
    const QString port = QString::number(peer.port());
    // Its own folders for each row, so a file written for one row cannot be found in the next.
    ConfigFolders folders;
    QStringList args;
    if (where == "other") {
        // The file in use names the same entry with a closed port: it must not be read.
        ConfigFolders::writeTargets(folders.home(), QString(text).replace("%1", "9").toUtf8());
        ConfigFolders::writeFile(folders.path("other.conf"), QString(text).replace("%1", port).toUtf8());
        args << "--targets" << folders.path("other.conf");
    } else {
        ConfigFolders::writeTargets(where == "home" ? folders.home() : folders.system(),
                                    QString(text).replace("%1", port).toUtf8());
    }
    // A %1 that is a whole argument stands for the peer's port, which the data slot cannot know
    // yet.
    for (const QString &a : arguments)
        args << (a == "%1" ? port : a);
    QProcessEnvironment env = utf8Environment();
    folders.set(env);
    const Result r = run(UDPCMD_PATH, args, env);

    // Standard error is compared before the exit code, so that a failing row shows the program's
    // message and not just a number.
    QCOMPARE(r.err, QByteArray());
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, sendLine(QString::fromLatin1(sent), "127.0.0.1", peer.port()) + "Antwort : "
                        + sent + '\n');
    QCOMPARE(peer.receivedCount(), 1);
    QCOMPARE(peer.received().at(0).bytes, sent);
}

void TestUdpcmd::presetRefusedByTargetsFile_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("problem");  // %1: the file's path

    QTest::newRow("entry without Ziel, no HOST")
        << QStringList{"--preset", "Leer"} << "preset \"Leer\" sets no Ziel: HOST wanted after it";
    // A targets file replaces the built-in list as a whole; the two are not merged. Names are
    // compared with their case, as the next row shows.
    QTest::newRow("a built-in preset that the file does not have")
        << QStringList{"--preset", "Modul.Klima 02"}
        << "no preset \"Modul.Klima 02\" in %1 (--list-targets lists them)";
    QTest::newRow("the name in another case")
        << QStringList{"--preset", "klima", "127.0.0.1"}
        << "no preset \"klima\" in %1 (--list-targets lists them)";
}

void TestUdpcmd::presetRefusedByTargetsFile()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, problem);

    LoopbackPeer peer;
    ConfigFolders folders;
    // The path is kept because the message names the file that was searched, and %1 in the rows is
    // replaced by it.
    const QString path = ConfigFolders::writeTargets(
        folders.home(), QStringLiteral("[Leer]\n[Klima]\nZiel=127.0.0.1\n").toUtf8());
    QProcessEnvironment env = utf8Environment();
    folders.set(env);
    const Result r = run(UDPCMD_PATH, QStringList{"--port", QString::number(peer.port())} + arguments, env);

    QCOMPARE(r.exitCode, 64);
    QCOMPARE(r.out, QByteArray());
    // The usage text follows on the same line after a semicolon. The check stops there, as
    // badUsage() compares the usage text itself.
    QVERIFY2(r.err.startsWith("udpcmd: " + QString(problem).replace("%1", path).toUtf8() + "; usage: "), r.err.constData());
    QTest::qWait(100);
    QCOMPARE(peer.receivedCount(), 0);
}

void TestUdpcmd::targetsFileWithFaults_data()
{
    QTest::addColumn<QString>("where");  // "home", or "other" for --targets FILE
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("input");  // a batch on standard input
    QTest::addColumn<bool>("needed");       // false: the file is not read, the exchange runs
    QTest::addColumn<QString>("after");     // after the faults; %1: the file's path

    const QString notUsed = QStringLiteral("udpcmd: the targets file %1 cannot be used (see above)\n");
    const QStringList fields{"127.0.0.1", "3", "32", "900", "090"};
    QTest::newRow("--preset") << "home" << QStringList{"--preset", "Klima", "127.0.0.1"}
                              << QByteArray() << true << notUsed;
    QTest::newRow("--list-targets") << "home" << QStringList{"--list-targets"} << QByteArray()
                                    << true << notUsed;
    QTest::newRow("--targets FILE, even without a preset")
        << "other" << fields << QByteArray() << true << notUsed;
    QTest::newRow("a batch line's --preset: all lines checked, nothing sent")
        << "home" << QStringList{"--batch", "-"}
        << QByteArray("127.0.0.1 3 32 900 090\n--preset Klima 127.0.0.1\n127.0.0.1 3 32\n")
        << true
        << QStringLiteral("udpcmd: line 2: the targets file %1 cannot be used (see above)\n"
                          "udpcmd: line 3: HOST BEFEHL GRUPPE MODUL WERT wanted, 3 given\n"
                          "udpcmd: nothing sent;");
    // With needed false the same faulty file is in place, but no argument asks for an entry, so it
    // must cause neither a message nor a different exit code.
    QTest::newRow("no preset: the file is not needed")
        << "home" << fields << QByteArray() << false << QString();
    QTest::newRow("a batch without presets: the file is not needed")
        << "home" << QStringList{"--batch", "-"} << QByteArray("127.0.0.1 3 32 900 090\n") << false
        << QString();
}

void TestUdpcmd::targetsFileWithFaults()
{
    // A fault late in the file, after entries that are fine, and a key that would set the
    // terminal's title: none of the file is used, and its faults come as one line each,
    // escaped, in the form editors jump to.
    QFETCH(QString, where);
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, input);
    QFETCH(bool, needed);
    QFETCH(QString, after);

    LoopbackPeer peer;
    ConfigFolders folders;
    const QByteArray text = "[Klima]\nZiel=127.0.0.1\nPort=" + QByteArray::number(peer.port())
        + "\n\n[Pumpe]\nZeil=127.0.0.2\n\x1B]0;x\x07=1\n[Klima]\n";
    QString path = ConfigFolders::writeTargets(folders.home(), text);
    QStringList args{"--port", QString::number(peer.port())};
    if (where == "other") {
        path = folders.path("other.conf");
        ConfigFolders::writeFile(path, text);
        // The file in use is a good one with the same entry. The run has to fail all the same,
        // since falling back to it would hide that the named file cannot be used.
        ConfigFolders::writeTargets(folders.home(), "[Klima]\nZiel=127.0.0.1\n");
        args << "--targets" << path;
    }
    // Taken before the run and compared at the end together with the content, to show that the
    // program only reads the file.
    const QDateTime modified = QFileInfo(path).lastModified();
    QProcessEnvironment env = utf8Environment();
    folders.set(env);
    const Result r = run(UDPCMD_PATH, args + arguments, env, input);

    if (!needed) {
        QCOMPARE(r.err, QByteArray());
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(peer.receivedCount(), 1);
        return;
    }
    const QByteArray p = path.toUtf8();
    // The list of known keys is part of the message, in the program's order. A key added to the
    // file format has to be added here as well.
    const QByteArray known = " (bekannt: Ziel, Port, Befehl, Gruppe, Modul, Wert, Lesen, Erwartet, "
                             "Faktor, Einheit, Klasse, Intervall, Stellen, Taste)\n";
    const QByteArray faults = p + ":6: unbekannter Schlüssel \"Zeil\"" + known
        + p + ":7: unbekannter Schlüssel \"\\x1B]0;x\\x07\"" + known
        + p + ":8: Name \"Klima\" steht schon in Zeile 1\n";
    QCOMPARE(r.exitCode, 64);
    QCOMPARE(r.out, QByteArray());
    // Only the beginning is compared: the faults, then the closing line. In the batch row a hint
    // follows after "nothing sent;".
    QVERIFY2(r.err.startsWith(faults + after.replace("%1", path).toUtf8()), r.err.constData());
    QTest::qWait(100);
    QCOMPARE(peer.receivedCount(), 0);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), text);
    QCOMPARE(QFileInfo(path).lastModified(), modified);
}

void TestUdpcmd::listTargets_data()
{
    QTest::addColumn<QByteArray>("file");  // null: none
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QList<QJsonObject>>("json");

    // A null array means that no file is written, which brings out the built-in list. An entry
    // shows the keys it sets, even one like Gruppe=32 whose value is also the default.
    QTest::newRow("no file: the two presets, not the six labels")
        << QByteArray()
        << QByteArray("\"Modul.Station 01\": Ziel=192.168.178.26 Gruppe=32\n"
                      "\"Modul.Klima 02\": Ziel=192.168.178.22 Gruppe=32 Modul=900 Wert=090\n")
        << QList<QJsonObject>{
               {{"name", "Modul.Station 01"}, {"Ziel", "192.168.178.26"}, {"Gruppe", "32"}},
               {{"name", "Modul.Klima 02"}, {"Ziel", "192.168.178.22"}, {"Gruppe", "32"},
                {"Modul", "900"}, {"Wert", "090"}}};
    // Keys in the file's own order and case come out in field order and spelling.
    QTest::newRow("a file: every entry in its order, the keys in field order")
        << QByteArray("[Wärmepumpe Keller]\nWERT=090\nziel=192.168.1.40\n[Leer]\n"
                      "[Drainage]\nPort=8091\nZiel=192.168.1.41\n")
        << QByteArray("\"Wärmepumpe Keller\": Ziel=192.168.1.40 Wert=090\n"
                      "\"Leer\":\n"
                      "\"Drainage\": Ziel=192.168.1.41 Port=8091\n")
        << QList<QJsonObject>{
               {{"name", "Wärmepumpe Keller"}, {"Ziel", "192.168.1.40"}, {"Wert", "090"}},
               {{"name", "Leer"}},
               {{"name", "Drainage"}, {"Ziel", "192.168.1.41"}, {"Port", "8091"}}};
    // A value with a blank, a quote or a control character, or an empty one, is put in quotes and
    // escaped; plain values stay bare. Wert= is listed as Wert="" and so differs from a key that
    // is absent. The literal is split after \x1B because the c that follows is a hex digit too.
    QTest::newRow("hostile names and texts stay one line each")
        << QByteArray("[\x1B" "c\"Fake\": Ziel=1\\]\nZiel=a b\nWert=\nModul=\"\x07\n")
        << QByteArray(R"("\x1Bc\"Fake\": Ziel=1\\": Ziel="a b" Modul="\"\x07" Wert="")" "\n")
        << QList<QJsonObject>{{{"name", "\x1B" "c\"Fake\": Ziel=1\\"}, {"Ziel", "a b"},
                               {"Modul", "\"\x07"}, {"Wert", ""}}};
}

void TestUdpcmd::listTargets()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, text);
    QFETCH(QList<QJsonObject>, json);

    ConfigFolders folders;
    // Written to the system folder while home stays empty, so the listing also takes the file from
    // XDG_CONFIG_DIRS.
    if (!file.isNull())
        ConfigFolders::writeTargets(folders.system(), file);
    QProcessEnvironment env = utf8Environment();
    folders.set(env);

    const Result lines = run(UDPCMD_PATH, {"--list-targets"}, env);
    QCOMPARE(lines.err, QByteArray());
    QCOMPARE(lines.exitCode, 0);
    QCOMPARE(lines.out, text);

    const Result objects = run(UDPCMD_PATH, {"--list-targets", "--json"}, env);
    QCOMPARE(objects.err, QByteArray());
    QCOMPARE(objects.exitCode, 0);
    QString problem;
    const QList<QJsonObject> parsed = jsonLines(objects.out, &problem);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QCOMPARE(parsed, json);
    // Comparing QJsonObjects ignores the order of the keys, so the place of "name" at the front is
    // checked on the text itself.
    for (const QByteArray &line : objects.out.split('\n')) {
        QVERIFY2(line.isEmpty() || line.startsWith("{\"name\":"), line.constData());
    }
}

void TestUdpcmd::batchPresetsFromTargetsFile()
{
    // The command line's --preset is every line's, a line's own replaces it, and a line with
    // HOST and fields of its own needs none; the file in use is read once for all of them.
    LoopbackPeer pumpe(PeerAnswer::fixed("pumpe"), "127.0.4.1");
    LoopbackPeer klima(PeerAnswer::fixed("klima"), "127.0.4.2");
    ConfigFolders folders;
    ConfigFolders::writeTargets(
        folders.home(), QStringLiteral("[Pumpe]\nZiel=127.0.4.1\nPort=%1\nModul=901\n\n"
                                       "[Klima 02]\nZiel=127.0.4.2\nPort=%2\nWert=123\n")
                            .arg(pumpe.port()).arg(klima.port()).toUtf8());
    QProcessEnvironment env = utf8Environment();
    folders.set(env);
    // By line: 1 is empty and gives no exchange; 2 has its own preset and gives 332900123; 3 takes
    // Pumpe from the command line, with 2 in place of BEFEHL, and gives 232901090; 4 names host,
    // port and all fields.
    const QByteArray batch = QStringLiteral("\n"
                                            "--preset \"Klima 02\"\n"
                                            "127.0.4.1 2\n"
                                            "--port %1 127.0.4.2 3 32 900 000\n")
                                 .arg(klima.port()).toUtf8();
    const Result r = run(UDPCMD_PATH, {"--preset", "Pumpe", "--batch", "-"}, env, batch);

    QCOMPARE(r.err, QByteArray());
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, sendLine("332900123", "127.0.4.2", klima.port()) + "Antwort : klima\n"
                        + sendLine("232901090", "127.0.4.1", pumpe.port()) + "Antwort : pumpe\n"
                        + sendLine("332900000", "127.0.4.2", klima.port()) + "Antwort : klima\n");
    QCOMPARE(pumpe.receivedCount(), 1);
    QCOMPARE(klima.receivedCount(), 2);
}

void TestUdpcmd::textInTheLocalesCharacterSet()
{
    // In ISO-8859-15 the byte A4 is the euro sign; in Windows-1252 it is 0x80.
    QTemporaryDir locales;
    // The locale is built into a temporary folder and found through LOCPATH, so the test does not
    // depend on what the machine has installed. Without localedef or the sources it needs, the
    // test is skipped.
    QProcess localedef;
    localedef.start("localedef", {"-i", "de_DE", "-f", "ISO-8859-15",
                                  locales.filePath("de_DE.ISO-8859-15")});
    if (!localedef.waitForFinished(20000) || localedef.exitCode() != 0)
        QSKIP("localedef cannot build de_DE.ISO-8859-15 here");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LOCPATH", locales.path());
    env.insert("LC_ALL", "de_DE.ISO-8859-15");

    // printf makes the argument's raw bytes; QProcess itself would pass UTF-8.
    LoopbackPeer peer;
    // exec puts the program in the shell's place, so the exit code is the program's own. printf
    // turns the octal 344 and 244 into the bytes E4 and A4, which are ä and the euro sign in
    // ISO-8859-15.
    const QString script =
        QStringLiteral("exec \"$0\" --port %1 \"$@\" 127.0.0.1 3 32 \"$(printf '\\344\\244')\" 090")
            .arg(peer.port());
    const Result r = run("/bin/sh", {"-c", script, UDPCMD_PATH}, env);
    QCOMPARE(r.exitCode, 0);
    // The euro sign came in as A4 and goes out as 80, so the text was decoded with the locale and
    // encoded anew. The printed lines below have A4 again.
    QCOMPARE(peer.received().at(0).bytes, QByteArray("332\xE4\x80" "090"));
    QCOMPARE(r.out, "Sende   : \"332\xE4\xA4" "090\" zu 127.0.0.1 :: "
                        + QByteArray::number(peer.port()) + "\nAntwort : 332\xE4\xA4" "090\n");

    const Result bad = run(UDPCMD_PATH, {"--port", "x", "127.0.0.1", "3", "32", "900", "090"}, env);
    QCOMPARE(bad.exitCode, 1);
    // Messages follow the locale too: the ü is the single byte FC here and not the two bytes of
    // UTF-8.
    QCOMPARE(bad.err, QByteArray("'x' ist kein g\xFCltiger Integerwert.\n"));
}

void TestUdpcmd::hostileAnswer_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("answerLine");

    // The expected text is a raw string, so its backslashes are characters of the output. Line
    // break and carriage return have short forms, other control bytes are written as \x and two
    // digits, and a backslash is doubled so that an escape cannot be imitated.
    QTest::newRow("escaped: one line, no control reaches the terminal")
        << QStringList() << QByteArray(R"(Antwort : \x1B]0;title\x07\x1B[2J\rFAKE\nAntwort : forged\\ \x00\x7F\x9D end)");
    QTest::newRow("--raw: the bytes as they came")
        << QStringList{"--raw"} << "Antwort : " + hostileAnswerBytes();
}

void TestUdpcmd::hostileAnswer()
{
    QFETCH(QStringList, options);
    QFETCH(QByteArray, answerLine);

    // The hostile bytes come from the network and end in the answer line. Exit code 0 and an empty
    // standard error show that such an answer is still an answer.
    LoopbackPeer peer(PeerAnswer::fixed(hostileAnswerBytes()));
    const Result r = udpcmd(options + QStringList{"--port", QString::number(peer.port()),
                                                  "127.0.0.1", "3", "32", "900", "090"});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.err, QByteArray());
    QCOMPARE(r.out, sendLine("332900090", "127.0.0.1", peer.port()) + answerLine + '\n');
}

void TestUdpcmd::argumentNotInTheLocalesCharacterSet()
{
    // \xFF\xFE is no UTF-8: bad usage naming the argument, nothing sent (it used to go out as "??").
    LoopbackPeer peer;
    const QString script =
        QStringLiteral("exec \"$0\" --port %1 127.0.0.1 3 32 \"$(printf '\\377\\376')\" 090").arg(peer.port());
    const Result r = run("/bin/sh", {"-c", script, UDPCMD_PATH});
    QCOMPARE(r.exitCode, 64);
    QCOMPARE(r.out, QByteArray());
    // Counted from 1 after the program's name: --port, its number, the host, 3 and 32 come first,
    // so the bad bytes are argument 6.
    QVERIFY2(r.err.startsWith("udpcmd: argument 6 \"\\xFF\\xFE\" is not text in the locale's "
                              "character set (UTF-8)"),
             r.err.constData());
    QTest::qWait(100);
    QCOMPARE(peer.receivedCount(), 0);
}

void TestUdpcmd::characterOutsideWindows1252_data()
{
    QTest::addColumn<QStringList>("arguments");  // null: the batch below on standard input
    QTest::addColumn<QByteArray>("batch");
    QTest::addColumn<QByteArray>("problem");

    QTest::newRow("Greek omega in MODUL")
        << QStringList{"127.0.0.1", "3", "32", "9Ω0", "090"} << QByteArray()
        << QByteArray("udpcmd: MODUL \"9Ω0\" holds Ω (U+03A9), which Windows-1252");
    // The byte 80 is the euro sign in Windows-1252, so the character U+0080 has no byte of its
    // own. It is escaped in the message because it is a control character.
    QTest::newRow("the C1 control U+0080 in BEFEHL, escaped")
        << QStringList{"127.0.0.1", "\u0080", "32", "900", "090"} << QByteArray()
        << QByteArray("udpcmd: BEFEHL \"\\x80\" holds \\x80 (U+0080), which Windows-1252");
    // In a QString this character takes two UTF-16 units. The message has to name it as one,
    // U+1F600, and not as two halves.
    QTest::newRow("a character outside the BMP in WERT")
        << QStringList{"127.0.0.1", "3", "32", "900", "0\U0001F600"} << QByteArray()
        << QByteArray("udpcmd: WERT \"0\xF0\x9F\x98\x80\" holds \xF0\x9F\x98\x80 (U+1F600)");
    QTest::newRow("omega on a batch line: that line's problem")
        << QStringList() << QByteArray("127.0.0.1 3 32 900 090\n127.0.0.1 3 32 900 Ω90\n")
        << QByteArray("udpcmd: line 2: WERT \"Ω90\" holds Ω (U+03A9)");
}

void TestUdpcmd::characterOutsideWindows1252()
{
    // Where the window sends "?" for it, udpcmd sends nothing: bad usage naming the field.
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, batch);
    QFETCH(QByteArray, problem);
    LoopbackPeer peer;
    const QStringList port{"--port", QString::number(peer.port())};
    // Empty arguments mark the batch row. The other rows pass -- first, so that no field is taken
    // for an option.
    const Result r = arguments.isEmpty() ? udpcmd(port + QStringList{"--batch", "-"}, batch)
                                         : udpcmd(port + QStringList{"--"} + arguments);
    QCOMPARE(r.exitCode, 64);
    QCOMPARE(r.out, QByteArray());
    QVERIFY2(r.err.startsWith(problem), r.err.constData());
    QTest::qWait(100);
    QCOMPARE(peer.receivedCount(), 0);
}

void TestUdpcmd::lostOutput_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<bool>("exchange");
    // Writing to /dev/full fails with "no space left" although opening it succeeds, which is what
    // a disk that fills up during the run looks like.
    QTest::newRow("full disk, exchange") << "/dev/full" << true;
    QTest::newRow("full disk, --help") << "/dev/full" << false;
    QTest::newRow("closed pipe: no SIGPIPE, the exchange still runs") << "pipe" << true;
}

void TestUdpcmd::lostOutput()
{
    QFETCH(QString, where);
    QFETCH(bool, exchange);

    LoopbackPeer peer;
    int pipeEnds[2] = {-1, -1};
    QVERIFY(::pipe(pipeEnds) == 0);
    ::close(pipeEnds[0]);  // nobody reads: a write fails with EPIPE (or SIGPIPE kills)
    const int writeEnd = pipeEnds[1];
    // The modifier runs in the child between fork and exec, after QProcess has set up the standard
    // channels, so dup2() replaces the pipe that QProcess made. Only async-signal-safe calls are
    // allowed there, and dup2() is one.
    const auto setUp = [&](QProcess &p) {
        if (where == "pipe")
            p.setChildProcessModifier([writeEnd] { ::dup2(writeEnd, STDOUT_FILENO); });
        else
            p.setStandardOutputFile(where);
    };
    const QStringList arguments = exchange
        ? QStringList{"--port", QString::number(peer.port()), "127.0.0.1", "3", "32", "900", "090"}
        : QStringList{"--help"};
    // The parent's copy of the write end stays open until the run is over, because the child
    // duplicates it and needs it to exist at that moment.
    const Result r = run(UDPCMD_PATH, arguments, utf8Environment(), {}, setUp);
    ::close(writeEnd);

    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.startsWith("udpcmd: cannot write to standard output: "), r.err.constData());
    // Losing the output does not take back the exchange: the datagram went out once, and exit code
    // 1 reports the loss.
    QCOMPARE(peer.receivedCount(), exchange ? 1 : 0);
}

void TestUdpcmd::filesThatCannotBeWritten_data()
{
    QTest::addColumn<QString>("file");  // "--prom", "--targets", or "in use": the one --preset reads
    QTest::addColumn<QString>("node");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("err");   // the start of standard error; %1: the path
    QTest::addColumn<bool>("sent");

    const QString promRefused = QStringLiteral("udpcmd: --prom %1: not a regular file; usage: ");
    const QString targetsRefused = QStringLiteral(
        "%1: not a regular file\nudpcmd: the targets file %1 cannot be used (see above)\n");
    QTest::newRow("--prom a FIFO: refused, nothing sent") << "--prom" << "fifo" << 64 << promRefused << false;
    QTest::newRow("--prom a link to a device: refused, nothing sent")
        << "--prom" << "link to a device" << 64 << promRefused << false;
    QTest::newRow("--prom a folder: refused, nothing sent") << "--prom" << "folder" << 64 << promRefused << false;
    // The reason is taken from strerror() rather than written out, so the row holds whatever
    // wording the C library has. Here sent is true: the write is tried after the exchange.
    QTest::newRow("--prom past a file size limit (ulimit -f): exit 1 with the reason, the old file whole")
        << "--prom" << "size limit" << 1
        << "udpcmd: cannot write %1: " + QString::fromLocal8Bit(std::strerror(EFBIG)) + "\n" << true;
    QTest::newRow("--prom on a read-only bind mount: the system's reason")
        << "--prom" << "read-only" << 1
        << "udpcmd: cannot write %1: " + QString::fromLocal8Bit(std::strerror(EROFS)) + "\n" << true;
    QTest::newRow("--targets a FIFO") << "--targets" << "fifo" << 64 << targetsRefused << false;
    QTest::newRow("--targets a folder") << "--targets" << "folder" << 64 << targetsRefused << false;
    // A FIFO at the place of the file in use is an error. If it were passed over like a missing
    // file, the preset would be looked up in another list.
    QTest::newRow("the targets file in use a FIFO, for --preset: not passed over")
        << "in use" << "fifo" << 64 << targetsRefused << false;
}

void TestUdpcmd::filesThatCannotBeWritten()
{
    // What is not a regular file is refused before anything is sent and left as it is; a write
    // that fails (a file size limit, which would kill by SIGXFSZ, a read-only file system) is
    // exit 1 with the system's reason, after the exchange, and the old file stays whole.
    QFETCH(QString, file);
    QFETCH(QString, node);
    QFETCH(int, exitCode);
    QFETCH(QString, err);
    QFETCH(bool, sent);

    LoopbackPeer peer;
    ConfigFolders folders;
    const QString path = file == u"in use" ? folders.home() + "/udpconsole/targets.conf"
                                           : folders.path("udpcmd.file");
    // Eight bytes, which is below the size limit set further down, and a valid targets file of one
    // entry.
    const QByteArray old = "[Klima]\n";
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    const QByteArray name = QFile::encodeName(path);
    if (node == u"fifo") {
        // Opening a FIFO for reading normally waits for a writer, so a program that opened it
        // without looking first would hang here instead of giving exit code 64.
        QVERIFY(::mkfifo(name.constData(), 0644) == 0);
    } else if (node == u"link to a device") {
        // A null device of the test's own: a writer that renamed over /dev/null would replace it.
        if (!testsupport::makeNullDevice(folders.path("null")))
            QSKIP("mknod is not allowed here (a user namespace)");
        QVERIFY(QFile::link(folders.path("null"), path));
    } else if (node == u"folder") {
        QVERIFY(QDir().mkpath(path));
    } else {
        ConfigFolders::writeFile(path, old);
    }
    struct stat before {};
    // stat() follows links: for the link to a device, inode and mode are the device's. That the
    // path itself is still a link is checked separately at the end.
    QVERIFY(::stat(name.constData(), &before) == 0);

    QString program = QStringLiteral(UDPCMD_PATH);
    QStringList args{"--port", QString::number(peer.port())};
    if (file == u"in use")
        args << "--preset" << "Klima";
    else
        args << file << path;
    args << "127.0.0.1" << "3" << "32" << "900" << "090";
    if (node == u"read-only") {
        // In a mount namespace of its own: the folder bound onto itself, read-only.
        const QString folder = QFileInfo(path).path();
        // A bind mount becomes read-only by a second mount call, the remount. After that, shift
        // drops the folder and exec starts the remaining arguments as the program.
        const QString script = QStringLiteral(
            "mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\" && shift && exec \"$@\"");
        // The same script is tried with the command true. Where mounting is not permitted, the
        // test is skipped instead of blaming the program for it.
        const Result probe = run("unshare", {"-m", "sh", "-c", script, "sh", folder, "true"});
        if (probe.exitCode != 0)
            QSKIP(qPrintable("no read-only bind mount here: " + QString::fromLocal8Bit(probe.err)));
        args = QStringList{"-m", "sh", "-c", script, "sh", folder, program} + args;
        program = QStringLiteral("unshare");
    }
    QProcessEnvironment env = utf8Environment();
    folders.set(env);
    const Result r = run(program, args, env, {}, [&node](QProcess &process) {
        if (node != u"size limit")
            return;
        // The limit is set in the child alone; in the parent it would hit the test's own files. It
        // applies to regular files, so the program's output through pipes is not affected.
        process.setChildProcessModifier([] {
            struct rlimit small = {64, 64};  // the old file fits, the new one does not
            ::setrlimit(RLIMIT_FSIZE, &small);
        });
    });

    QCOMPARE(r.exitCode, exitCode);  // -1: killed (by SIGXFSZ)
    const QByteArray expected = QString(err).replace("%1", path).toUtf8();
    QVERIFY2(r.err.startsWith(expected), r.err.constData());
    QCOMPARE(peer.receivedCount(), sent ? 1 : 0);
    struct stat after {};
    QVERIFY(::stat(name.constData(), &after) == 0);
    // An unchanged inode shows that the path still names the old file. Writing a new file and
    // renaming it over the old one would give another inode even with equal content.
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_mode, before.st_mode);
    if (S_ISREG(after.st_mode))
        QCOMPARE(testsupport::readAll(path), old);
    if (node == u"link to a device")
        QVERIFY(QFileInfo(path).isSymLink());
    // Looks for leftovers whose name is the file's own plus a dot and something more. System is
    // among the filters so that FIFOs and devices are listed too.
    const QStringList left = QDir(QFileInfo(path).path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    QVERIFY2(left.filter(QFileInfo(path).fileName() + u'.').isEmpty(), qPrintable(left.join(u' ')));
}

void TestUdpcmd::json_data()
{
    QTest::addColumn<PeerAnswer>("peerAnswer");
    QTest::addColumn<QString>("portText");  // null: the peer's port
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QVariant>("answer");     // null when there is none
    QTest::addColumn<QVariant>("errorNumber");
    QTest::addColumn<QString>("errorText");
    QTest::addColumn<bool>("sent");

    const QVariant none;
    // The JSON form carries the answer unescaped by the program's own rules: the parsed text has
    // the ä and the real line break.
    QTest::newRow("answer with a line break and an umlaut")
        << PeerAnswer::fixed("ok\xE4\r\n") << QString() << 0 << "answer" << QVariant("ok\u00E4\r\n")
        << none << QString() << true;
    QTest::newRow("no answer") << PeerAnswer::silence() << QString() << 2 << "no-answer" << none
                               << none << QString() << true;
    // This failure comes from the console and not from the socket, so number is null and only the
    // text is set.
    QTest::newRow("zero-byte answer: the console's own text, no number")
        << PeerAnswer::zeroBytes() << QString() << 1 << "failure" << none << none
        << "UDP Empfangsfehler = 0." << true;
    // The text has the line break as CR LF here, while the plain output in failure_data() has it
    // as a single newline.
    QTest::newRow("answer of 8193 bytes: socket error 10040")
        << PeerAnswer::filled(8193) << QString() << 1 << "failure" << none << QVariant(10040)
        << "Socket-Fehler # 10040\r\nDie Botschaft ist zu lang." << true;
    // Nothing is expected to listen on port 9 of the peer's address, so the kernel reports the
    // closed port by ICMP and the exchange ends before the timeout.
    QTest::newRow("closed port: the ICMP report as socket error 10054")
        << PeerAnswer::echo() << "9" << 1 << "failure" << none << QVariant(10054)
        << "Socket-Fehler # 10054\r\nDie Verbindung wurde von Peer zurückgesetzt." << true;
    QTest::newRow("port text not an integer: nothing sent or resolved")
        << PeerAnswer::echo() << "80 90" << 1 << "failure" << none << none
        << "'80 90' ist kein gültiger Integerwert." << false;
}

void TestUdpcmd::json()
{
    QFETCH(PeerAnswer, peerAnswer);
    QFETCH(QString, portText);
    QFETCH(int, exitCode);
    QFETCH(QString, outcome);
    QFETCH(QVariant, answer);
    QFETCH(QVariant, errorNumber);
    QFETCH(QString, errorText);
    QFETCH(bool, sent);

    // The host as typed with leading zeros; the address as resolved.
    LoopbackPeer peer(peerAnswer, "127.0.0.5");
    const QString port = portText.isNull() ? QString::number(peer.port()) : portText;
    const Result r = udpcmd({"--json", "--timeout", "300", "--port", port, "127.000.000.005",
                             "3", "32", "900", "090"});
    QCOMPARE(r.exitCode, exitCode);
    // Empty in failing rows as well: with --json the error is part of the object, so a reader
    // needs standard output alone.
    QCOMPARE(r.err, QByteArray());
    QVERIFY2(r.out.endsWith('\n') && r.out.count('\n') == 1, r.out.constData());
    QJsonParseError error{};
    const QJsonObject o = QJsonDocument::fromJson(r.out, &error).object();
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));

    QCOMPARE(o.value("host").toString(), QString("127.000.000.005"));
    // The port is text and repeats what was typed, so even "80 90" appears as it was. Address and
    // sent are null when the exchange was refused before resolving.
    QCOMPARE(o.value("port").toString(), port);
    QCOMPARE(o.value("address"), sent ? QJsonValue("127.0.0.5") : QJsonValue(QJsonValue::Null));
    QCOMPARE(o.value("sent"), sent ? QJsonValue("332900090") : QJsonValue(QJsonValue::Null));
    QCOMPARE(o.value("outcome").toString(), outcome);
    QCOMPARE(o.value("timeout_ms"), QJsonValue(300));
    // The line number belongs to a batch. A single exchange has no such key, not even with null.
    QVERIFY(!o.contains("line"));
    // Answer, its hex form and the round trip are null together or set together, for no answer and
    // for a failure alike.
    if (answer.isNull()) {
        QVERIFY(o.value("answer").isNull() && o.value("answer_hex").isNull()
                && o.value("rtt_ms").isNull());
    } else {
        QCOMPARE(o.value("answer").toString(), answer.toString());
        // The hex form is the answer's original bytes: "ok", ä, CR and LF give 6f6be40d0a. It is
        // computed with the core's own conversion.
        QCOMPARE(o.value("answer_hex").toString(),
                 QString::fromLatin1(core::toWindows1252(answer.toString()).toHex()));
        QVERIFY2(o.value("rtt_ms").isDouble() && o.value("rtt_ms").toDouble() > 0
                     && o.value("rtt_ms").toDouble() < 300,
                 r.out.constData());
    }
    if (errorText.isNull()) {
        QVERIFY(o.value("error").isNull());
    } else {
        const QJsonObject e = o.value("error").toObject();
        QCOMPARE(e.value("number"), errorNumber.isNull() ? QJsonValue(QJsonValue::Null)
                                                         : QJsonValue(errorNumber.toInt()));
        QCOMPARE(e.value("text").toString(), errorText);
    }
}

void TestUdpcmd::batchInInputOrder()
{
    // One peer on its own address for each line, so each answer comes from its target. The
    // first answers 300 ms late: the second is complete first and is still printed after it.
    LoopbackPeer late(PeerAnswer::fixed("eins").late(300), "127.0.1.1");
    LoopbackPeer quick(PeerAnswer::fixed("zwei"), "127.0.1.2");
    LoopbackPeer silent(PeerAnswer::silence(), "127.0.1.3");
    LoopbackPeer zero(PeerAnswer::zeroBytes(), "127.0.1.4");
    LoopbackPeer echo(PeerAnswer::echo(), "127.0.1.5");
    const QByteArray file = QStringLiteral(
        "# modules of the first floor\n"
        "\n"
        "--port %1 127.0.1.1 3 32 900 090\n"
        "--port=%2 127.0.1.2 3 32 900 091\r\n"
        "   # an indented comment\n"
        "--port %3 127.0.1.3 3 32 900 092\n"
        "--port %4 --timeout 2000 127.0.1.4 3 32 900 093\n"
        "--port %5 127.0.1.5 3 '' \"9 \\\"0\" a\\ b   # quotes and backslashes\n"
        "--port 70000 127.0.1.5 3 32 900 090\n"
        "--port 9 127.0.1.6 3 32 900 094\n")
                                .arg(late.port()).arg(quick.port()).arg(silent.port())
                                .arg(zero.port()).arg(echo.port()).toUtf8();
    const Result r = udpcmd({"--timeout", "600", "--parallel", "8", "--batch", "-"}, file);

    // The batch has answers, a silence and failures; a failure outweighs the silence.
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.out, sendLine("332900090", "127.0.1.1", late.port()) + "Antwort : eins\n"
                        + sendLine("332900091", "127.0.1.2", quick.port()) + "Antwort : zwei\n"
                        + sendLine("332900092", "127.0.1.3", silent.port())
                        + "Rechner antwortet nicht. 600 millseconds.\n"
                        + sendLine("332900093", "127.0.1.4", zero.port())
                        + sendLine("39 \"0a b", "127.0.1.5", echo.port()) + "Antwort : 39 \"0a b\n"
                        + sendLine("332900094", "127.0.1.6", 9));
    QCOMPARE(r.err, QByteArray("line 7: UDP Empfangsfehler = 0.\n"
                               "line 9: Port 70000 liegt nicht zwischen 0 und 65535.\n"
                               "line 10: Socket-Fehler # 10054\n"
                               "line 10: Die Verbindung wurde von Peer zurückgesetzt.\n"));
    for (const LoopbackPeer *peer : {&late, &quick, &silent, &zero, &echo})
        QCOMPARE(peer->receivedCount(), 1);
    QCOMPARE(echo.received().at(0).bytes, QByteArray("39 \"0a b"));
}

void TestUdpcmd::batchExitStatus_data()
{
    QTest::addColumn<PeerAnswer>("first");
    QTest::addColumn<PeerAnswer>("second");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("every exchange answered") << PeerAnswer::echo() << PeerAnswer::echo() << 0;
    QTest::newRow("one without answer") << PeerAnswer::echo() << PeerAnswer::silence() << 2;
    // Both kinds of bad result at once: the failure decides and gives 1, not 2.
    QTest::newRow("one failed, one without answer")
        << PeerAnswer::zeroBytes() << PeerAnswer::silence() << 1;
}

void TestUdpcmd::batchExitStatus()
{
    QFETCH(PeerAnswer, first);
    QFETCH(PeerAnswer, second);
    QFETCH(int, exitCode);
    LoopbackPeer a(first, "127.0.2.1");
    LoopbackPeer b(second, "127.0.2.2");
    const QByteArray file = QStringLiteral("--port %1 127.0.2.1 3 32 900 090\n"
                                           "--port %2 127.0.2.2 3 32 900 090\n")
                                .arg(a.port()).arg(b.port()).toUtf8();
    // Just the exit status is checked here; batchInInputOrder() covers the output.
    const Result r = udpcmd({"--timeout", "300", "--batch", "-"}, file);
    QCOMPARE(r.exitCode, exitCode);
}

void TestUdpcmd::batchBadLinesSendNothing()
{
    LoopbackPeer peer;
    QTemporaryDir dir;
    QFile file(dir.filePath("modules.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("127.0.0.1 3 32 900 090\n"
                              "127.0.0.1 3 32\n"
                              "127.0.0.1 3 32 900 '090\n"
                              "--json 127.0.0.1 3 32 900 090\n"
                              "127.0.0.1 3 32 900 \xFF\n"
                              "--preset PC-01\n"
                              "127.0.0.1 3 32 900 090\n")
                   .toUtf8()
                   .replace("\xC3\xBF", "\xFF"));  // a byte that is no UTF-8
    file.close();
    const Result r = udpcmd({"--port", QString::number(peer.port()), "--batch", file.fileName()});

    QCOMPARE(r.exitCode, 64);
    QCOMPARE(r.out, QByteArray());
    const QList<QByteArray> lines = r.err.split('\n');
    // Checked before the indexes below are used. One message for each bad line also shows that
    // checking does not stop at the first.
    QCOMPARE(lines.size(), 7);  // five bad lines, the closing hint, the empty rest
    QVERIFY2(lines[0].startsWith("udpcmd: line 2: HOST BEFEHL GRUPPE MODUL WERT wanted, 3 given"), r.err.constData());
    QVERIFY2(lines[1].startsWith("udpcmd: line 3: ' without its closing '"), r.err.constData());
    QVERIFY2(lines[2].startsWith("udpcmd: line 4: --json belongs on the command line"), r.err.constData());
    QVERIFY2(lines[3].startsWith("udpcmd: line 5: not text in the locale's character set (UTF-8)"), r.err.constData());
    QVERIFY2(lines[4].startsWith("udpcmd: line 6: no preset \"PC-01\""), r.err.constData());
    QVERIFY2(lines[5].startsWith("udpcmd: nothing sent"), r.err.constData());
    QTest::qWait(100);
    QCOMPARE(peer.receivedCount(), 0);
}

void TestUdpcmd::batchRunsAtOnceWithJson()
{
    // Six silent targets, a second each: at once they take about one second, not six.
    std::vector<std::unique_ptr<LoopbackPeer>> peers;
    QByteArray file;
    for (int i = 1; i <= 6; ++i) {
        const QString address = QStringLiteral("127.0.3.%1").arg(i);
        peers.push_back(std::make_unique<LoopbackPeer>(PeerAnswer::silence(), address));
        // The last digit of WERT is the line's number, so each datagram is different and the loop
        // below can tell which object belongs to which line.
        file += QStringLiteral("--port %1 %2 3 32 900 09%3\n")
                    .arg(peers.back()->port()).arg(address).arg(i).toUtf8();
    }
    const Result r = udpcmd({"--json", "--timeout", "1000", "--parallel", "6", "--batch", "-"}, file);

    QCOMPARE(r.exitCode, 2);
    QCOMPARE(r.err, QByteArray());
    // One after the other, the six timeouts would take at least 6 s; 4 s leaves room for a slow
    // machine and still tells the two apart.
    QVERIFY2(r.elapsedMs < 4000, qPrintable(QStringLiteral("took %1 ms").arg(r.elapsedMs)));
    const QList<QByteArray> lines = r.out.split('\n');
    QCOMPARE(lines.size(), 7);
    for (int i = 0; i < 6; ++i) {
        const QJsonObject o = QJsonDocument::fromJson(lines[i]).object();
        // No line is empty or a comment here, so the line number is the index plus one.
        QCOMPARE(o.value("line"), QJsonValue(i + 1));
        QCOMPARE(o.value("address").toString(), QStringLiteral("127.0.3.%1").arg(i + 1));
        QCOMPARE(o.value("sent").toString(), QStringLiteral("33290009%1").arg(i + 1));
        QCOMPARE(o.value("outcome").toString(), QString("no-answer"));
        QCOMPARE(peers[std::size_t(i)]->receivedCount(), 1);
    }
}

void TestUdpcmd::batchLineRefused_data()
{
    QTest::addColumn<QString>("file");  // null: the text on standard input
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("problem");

    QTest::newRow("-h on a batch line, like --help")
        << QString() << QByteArray("127.0.0.1 3 32 900 090\n-h 127.0.0.1 3 32 900 090\n")
        << QByteArray("udpcmd: line 2: -h belongs on the command line, not on a batch line\n");
    // The text before the zeros is 19 bytes long, so 19 + 65536 - 18 makes 65537, one more than
    // the limit.
    QTest::newRow("a line of 64 KiB + 1 bytes")
        << QString() << "127.0.0.1 3 32 900 090\n127.0.0.1 3 32 900 " + QByteArray(65536 - 18, '0') + '\n'
        << QByteArray("udpcmd: line 2: longer than 65536 bytes\n");
    // The device delivers zero bytes without end and no newline. The program has to stop at the
    // limit, since reading on to the end of the line would never finish.
    QTest::newRow("/dev/zero: a line that never ends")
        << "/dev/zero" << QByteArray() << QByteArray("udpcmd: line 1: longer than 65536 bytes\n");
}

void TestUdpcmd::batchLineRefused()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, problem);

    LoopbackPeer peer;
    const Result r = udpcmd({"--port", QString::number(peer.port()), "--batch",
                             file.isNull() ? QStringLiteral("-") : file},
                            text);
    QCOMPARE(r.exitCode, 64);
    QCOMPARE(r.out, QByteArray());
    QVERIFY2(r.err.startsWith(problem) && r.err.contains("\nudpcmd: nothing sent;"), r.err.constData());
    QTest::qWait(100);
    QCOMPARE(peer.receivedCount(), 0);
}

void TestUdpcmd::batchBehindSlowReader()
{
    // Standard output is a pipe that nobody reads for 3 s; 3,000 results fill it long before
    // the last two lines. Their exchanges still run on time: an answer after 2 s with a timeout
    // of 1 s stays late, one after 200 ms is an answer with its own round trip.
    LoopbackPeer quick(PeerAnswer::echo(), "127.0.9.1");
    LoopbackPeer late(PeerAnswer::echo().late(2000), "127.0.9.2");
    LoopbackPeer inTime(PeerAnswer::echo().late(200), "127.0.9.3");
    quick.setRecording(false);
    QTemporaryDir dir;
    QFile file(dir.filePath("modules.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The order matters: the two lines that are timed stand behind the 3,000 whose results block
    // the pipe.
    file.write(linesTo(quick, 3000) + linesTo(late, 1) + linesTo(inTime, 1));
    file.close();

    int ends[2] = {-1, -1};
    // With O_CLOEXEC the child does not inherit these two descriptors. The copy that dup2() makes
    // as its standard output does not carry the flag and stays open over exec.
    QVERIFY(::pipe2(ends, O_CLOEXEC) == 0);
    QProcess process;
    process.setProcessEnvironment(utf8Environment());
    process.setChildProcessModifier([writeEnd = ends[1]] { ::dup2(writeEnd, STDOUT_FILENO); });
    QElapsedTimer clock;
    clock.start();
    process.start(UDPCMD_PATH, {"--json", "--timeout", "1000", "--batch", file.fileName()});
    // The parent closes its write end only after the start, as the child duplicates it. It has to
    // close it, though: the read loop below ends when no write end is left open.
    QVERIFY(process.waitForStarted());
    ::close(ends[1]);
    // Both datagrams must arrive while nobody reads, which shows that sending does not wait for
    // the output to be taken.
    QVERIFY2(late.waitForReceived(1, 2500) && inTime.waitForReceived(1, 2500),
             "the last lines were not sent while the reader did not read");
    QVERIFY2(clock.elapsed() < 2500, qPrintable(QString::number(clock.elapsed())));
    // The check above guarantees that less than 2,500 ms have passed, so the rest to 3 s is
    // positive. By then the late answer has had time to come, after its exchange timed out.
    QTest::qSleep(int(3000 - clock.elapsed()));

    QByteArray out;
    char buffer[65536];
    for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, got);
    ::close(ends[0]);
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    // One line without an answer among 3,002 is enough for exit code 2.
    QCOMPARE(process.exitCode(), 2);

    QString problem;
    const QList<QJsonObject> objects = jsonLines(out, &problem);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QCOMPARE(objects.size(), 3002);
    QCOMPARE(countOf(objects.mid(0, 3000), "answer"), 3000);
    QCOMPARE(objects[3000].value("outcome").toString(), QString("no-answer"));
    QCOMPARE(objects[3001].value("outcome").toString(), QString("answer"));
    const double rtt = objects[3001].value("rtt_ms").toDouble();
    // The round trip is measured when the answer arrives. Taken when the result is written, it
    // would include the seconds the reader slept and exceed 1,000 ms.
    QVERIFY2(rtt >= 200 && rtt < 1000, qPrintable(QString::number(rtt)));
}

void TestUdpcmd::batchStoppedBySignal_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("name");
    QTest::newRow("SIGINT (130 for a shell)") << SIGINT << "SIGINT";
    QTest::newRow("SIGTERM (143)") << SIGTERM << "SIGTERM";
    QTest::newRow("SIGHUP (129)") << SIGHUP << "SIGHUP";
}

void TestUdpcmd::batchStoppedBySignal()
{
    // Stopped in the middle of 50,000 lines: every result that is there is written, in whole
    // lines and in order, the last line of standard error counts the rest, and the program ends
    // by the signal.
    QFETCH(int, signal);
    QFETCH(QString, name);
    constexpr int kLines = 50000;
    // As many modules as --parallel allows, so up to 64 exchanges can be open when the signal
    // comes.
    const auto peers = peersOn("0.10", 64);
    QTemporaryDir dir;
    QFile file(dir.filePath("modules.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(linesOver(peers, kLines));
    file.close();

    QProcess process;
    process.setProcessEnvironment(utf8Environment());
    process.start(UDPCMD_PATH, {"--json", "--parallel", "64", "--batch", file.fileName()});
    QVERIFY(process.waitForStarted());
    QElapsedTimer clock;
    clock.start();
    // 3,000 datagrams show that the batch is well under way with most of its lines still ahead.
    // waitForReadyRead() also empties the pipe; otherwise the program's output would back up.
    while (receivedBy(peers) < 3000 && clock.elapsed() < 10000)
        process.waitForReadyRead(5);  // reads what is there, as a pipe's reader would
    QVERIFY2(receivedBy(peers) >= 3000, "the batch did not get going");
    ::kill(pid_t(process.processId()), signal);
    QVERIFY(process.waitForFinished(20000));
    // Ending by the signal itself and not by exit(130) lets a shell see the interruption; the 130
    // is the shell's own 128 + 2. QProcess reports such an end as CrashExit with the signal as the
    // code.
    QCOMPARE(process.exitStatus(), QProcess::CrashExit);
    QCOMPARE(process.exitCode(), signal);

    const QByteArray out = process.readAllStandardOutput();
    const QByteArray err = process.readAllStandardError();
    QString problem;
    const QList<QJsonObject> objects = jsonLines(out, &problem);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    qint64 previous = 0;
    for (const QJsonObject &o : objects) {
        const qint64 line = o.value("line").toInteger();
        // Greater and not just different: gaps are allowed for lines without a result, but nothing
        // may come twice or out of order.
        QVERIFY2(line > previous, "not in the order of the lines");
        previous = line;
        QCOMPARE(o.value("outcome").toString(), QString("answer"));
    }
    // The part about lines sent without a result is optional. When it is missing, captured(2) is
    // empty and toInt() gives 0, so the sum below still holds.
    const QRegularExpression last(
        QStringLiteral("^udpcmd: stopped by %1: (\\d+) of %2 lines not run(?: \\((\\d+) sent "
                       "without a result\\))?\\n$").arg(name).arg(kLines));
    const QRegularExpressionMatch match = last.match(QString::fromUtf8(err));
    QVERIFY2(match.hasMatch(), err.constData());
    const int notRun = match.captured(1).toInt();
    const int withoutResult = match.captured(2).toInt();
    QVERIFY2(notRun > 0, "the batch was not stopped in its middle");
    // Each of the 50,000 lines falls into exactly one group: not run, sent without a result, or
    // written as an object.
    QCOMPARE(qsizetype(notRun) + withoutResult + objects.size(), qsizetype(kLines));
    QTest::qWait(200);
    // What the program says it did not run must agree with what arrived: the peers together got
    // one datagram for each other line.
    QCOMPARE(receivedBy(peers), kLines - notRun);
}

void TestUdpcmd::batchIntoAReaderThatGoes_data()
{
    QTest::addColumn<bool>("pipe");  // else a full disk (/dev/full)
    QTest::addColumn<QString>("reason");
    QTest::newRow("udpcmd --batch F | head -c 1") << true << "Broken pipe";
    QTest::newRow("a full disk") << false << "No space left on device";
}

void TestUdpcmd::batchIntoAReaderThatGoes()
{
    // Once the output cannot be written (its reader has gone, or the disk is full), nothing new
    // is sent, the exchanges in flight are given up (half the modules never answer, so some
    // are), and the last line of standard error says why and counts what was not run, as on a
    // stop signal; the exit status is 1.
    QFETCH(bool, pipe);
    QFETCH(QString, reason);
    constexpr int kLines = 20000;
    auto peers = peersOn("0.16", 32);
    // The silent modules hold their exchanges open until the timeout. That makes sure some are in
    // flight when the output breaks, which the check on the second number needs.
    auto silent = peersOn("0.17", 32, PeerAnswer::silence());
    for (auto &peer : silent)
        peers.push_back(std::move(peer));
    QTemporaryDir dir;
    QFile file(dir.filePath("modules.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(linesOver(peers, kLines));
    file.close();

    int ends[2] = {-1, -1};
    // The pipe is made in both rows and used in one; with /dev/full its two ends are simply closed
    // again.
    QVERIFY(::pipe2(ends, O_CLOEXEC) == 0);
    QProcess process;
    process.setProcessEnvironment(utf8Environment());
    if (pipe)
        process.setChildProcessModifier([writeEnd = ends[1]] { ::dup2(writeEnd, STDOUT_FILENO); });
    else
        process.setStandardOutputFile(QStringLiteral("/dev/full"));
    process.start(UDPCMD_PATH, {"--parallel", "64", "--batch", file.fileName()});
    QVERIFY(process.waitForStarted());
    ::close(ends[1]);
    if (pipe) {
        char first = 0;
        // Reading one byte proves that output has begun. Closing the read end afterwards makes the
        // program's next write fail, as head -c 1 would.
        QCOMPARE(::read(ends[0], &first, 1), ssize_t(1));
    }
    ::close(ends[0]);
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 1);

    const QByteArray err = process.readAllStandardError();
    const QRegularExpression line(
        QStringLiteral("^udpcmd: stopped, cannot write to standard output \\(%1\\): (\\d+) of "
                       "%2 lines not run(?: \\((\\d+) sent without a result\\))?\\n$")
            .arg(reason).arg(kLines));
    const QRegularExpressionMatch match = line.match(QString::fromUtf8(err));
    QVERIFY2(match.hasMatch(), err.constData());
    const int notRun = match.captured(1).toInt();
    // More than 10,000 of the 20,000 lines have to be left, so the program stopped soon and did
    // not work through the batch without an output.
    QVERIFY2(notRun > kLines / 2, "the batch ran on after its output was lost");
    QVERIFY2(match.captured(2).toInt() > 0, "no exchange in flight was given up");
    QTest::qWait(200);
    // Exchanges that were given up had been sent and count as received; only the lines reported as
    // not run are missing at the peers.
    QCOMPARE(receivedBy(peers), kLines - notRun);
}

void TestUdpcmd::batchReportsAboutOthersChangeNothing()
{
    // While three exchanges of a batch wait, each socket gets 1,000 forged reports that
    // datagrams to other ports of its target were not delivered: the answers still count and the
    // silent target is still no answer, not a failure.
    testsupport::IcmpForger forger;
    if (!forger.ok())
        QSKIP("no raw socket here (the tests' network namespace gives one)");
    // Answers after 600 ms leave time for the forged reports to arrive first, and the timeout of
    // 1,500 ms leaves time for the answers after them.
    LoopbackPeer first(PeerAnswer::echo().late(600), "127.0.11.1");
    LoopbackPeer second(PeerAnswer::echo().late(600), "127.0.11.3");
    LoopbackPeer silent(PeerAnswer::silence(), "127.0.11.5");
    QTemporaryDir dir;
    QFile file(dir.filePath("modules.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(linesTo(first, 1) + linesTo(second, 1) + linesTo(silent, 1));
    file.close();

    QProcess process;
    process.setProcessEnvironment(utf8Environment());
    process.start(UDPCMD_PATH, {"--json", "--timeout", "1500", "--batch", file.fileName()});
    int forged = 0;
    for (const LoopbackPeer *peer : {&first, &second, &silent}) {
        // The source port of the received datagram is the port of the program's socket, and the
        // reports have to be addressed to it. So nothing can be forged before the datagram is
        // here.
        QVERIFY(peer->waitForReceived(1, 2000));
        // Picks 1,000 ports that leave out the peer's own: above 2000 it is 1 to 1000, otherwise
        // 3000 to 3999. A report about the real port would be a genuine reason to fail.
        const quint16 firstPort = peer->port() > 2000 ? 1 : 3000;
        forged += forger.burst(peer->received().at(0).sourcePort, ipv4(peer->address()), firstPort, 1000);
    }
    // All three bursts must have gone out in full; with fewer reports the test would pass without
    // having tried much.
    QCOMPARE(forged, 3000);
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.readAllStandardError(), QByteArray());
    QString problem;
    const QList<QJsonObject> objects = jsonLines(process.readAllStandardOutput(), &problem);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QCOMPARE(objects.size(), 3);
    QCOMPARE(objects[0].value("outcome").toString(), QString("answer"));
    QCOMPARE(objects[1].value("outcome").toString(), QString("answer"));
    QCOMPARE(objects[2].value("outcome").toString(), QString("no-answer"));
    QCOMPARE(process.exitCode(), 2);
}

void TestUdpcmd::portClosedCountsOnlyFromTheTarget_data()
{
    QTest::addColumn<QString>("sender");  // of the forged report
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<int>("exitCode");
    // The two rows differ in the sender alone; the report names the same datagram both times. From
    // another address it is ignored and the answer after 600 ms counts.
    QTest::newRow("a third address: the answer counts") << "127.0.0.5" << "answer" << 0;
    QTest::newRow("the target: 10054") << "127.0.15.1" << "failure" << 1;
}

void TestUdpcmd::portClosedCountsOnlyFromTheTarget()
{
    // While the answer is 600 ms away, a report that our datagram's port is closed: it ends
    // the exchange only when the target's address sent it.
    QFETCH(QString, sender);
    QFETCH(QString, outcome);
    QFETCH(int, exitCode);
    LoopbackPeer peer(PeerAnswer::echo().late(600), "127.0.15.1");
    // The forger sends under this address, which needs a raw socket. Without the right to open one
    // the test is skipped.
    testsupport::IcmpForger forger(ipv4(sender));
    if (!forger.ok())
        QSKIP("no raw socket here (the tests' network namespace gives one)");
    QProcess process;
    process.setProcessEnvironment(utf8Environment());
    process.start(UDPCMD_PATH, {"--json", "--timeout", "3000", "--port",
                                QString::number(peer.port()), peer.address(), "3", "32", "900",
                                "090"});
    QVERIFY(peer.waitForReceived(1, 2000));
    // The report quotes the program's source port and the peer's address and port, so it fits the
    // open exchange exactly. It is sent as soon as the datagram is here, well before the answer.
    QVERIFY(forger.portUnreachable(peer.received().at(0).sourcePort, ipv4(peer.address()),
                                   peer.port()));
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QString problem;
    const QList<QJsonObject> objects = jsonLines(process.readAllStandardOutput(), &problem);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QCOMPARE(objects.size(), 1);
    QCOMPARE(objects[0].value("outcome").toString(), outcome);
    // 10054 is the Winsock number for a connection reset by the peer, the form in which the
    // program reports a closed port.
    if (outcome == u"failure")
        QCOMPARE(objects[0].value("error").toObject().value("number").toInt(), 10054);
    QCOMPARE(process.exitCode(), exitCode);
}

void TestUdpcmd::batchWithFewDescriptors()
{
    // 64 descriptors, 40 of them inherited besides the standard three: every one of 1,000
    // lines runs, however many --parallel asks for.
    const auto peers = peersOn("0.12", 20);
    QTemporaryDir dir;
    QFile file(dir.filePath("modules.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(linesOver(peers, 1000));
    file.close();
    // 3 to 42 are 40 descriptors; with the standard three, 43 of 64 are taken and 21 are left, far
    // fewer than the 100 exchanges asked for. They are opened before the limit is set and stay
    // open over exec. Status 77 is the script's own sign that the limit was refused.
    const QString script = QStringLiteral(
        "for fd in $(seq 3 42); do eval \"exec $fd</dev/null\"; done; ulimit -n 64 || exit 77; "
        "exec \"$0\" --json --parallel 100 --batch \"$1\"");
    const Result r = run("/bin/bash", {"-c", script, UDPCMD_PATH, file.fileName()});
    if (r.exitCode == 77)
        QSKIP("ulimit -n 64 is refused here");
    QCOMPARE(r.err, QByteArray());
    QCOMPARE(r.exitCode, 0);
    QString problem;
    const QList<QJsonObject> objects = jsonLines(r.out, &problem);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QCOMPARE(objects.size(), 1000);
    // A line that found no free descriptor has to wait for one. Turned into a failure, it would be
    // missing from this count.
    QCOMPARE(countOf(objects, "answer"), 1000);
}

void TestUdpcmd::batchWithTenLocalPorts()
{
    // Ten local ports for 100 lines at --parallel 32: a line waits for a port instead of failing
    // with 10048. Runs in a network namespace of its own (see CMakeLists.txt).
    if (qEnvironmentVariable("UDPCONSOLE_OWN_NETNS") != QLatin1String("1"))
        QSKIP("needs a network namespace of its own to narrow the local port range");
    // Before the range is narrowed: 20 modules, and three on one address that answer 30 ms
    // after a timeout of 60 ms.
    auto peers = peersOn("0.13", 20);
    // peersOn() switches recording off; here the datagrams are needed for their source ports.
    for (const auto &peer : peers)
        peer->setRecording(true);
    std::vector<std::unique_ptr<LoopbackPeer>> late;
    for (int i = 0; i < 3; ++i) {
        // Three peers on one address differ only in their port. As answers are matched by address,
        // an answer that comes late from one could be taken for another's if a local port were
        // used again too soon.
        late.push_back(std::make_unique<LoopbackPeer>(PeerAnswer::echo().late(90), "127.0.14.1"));
        late.back()->setRecording(false);
    }
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    QVERIFY2(range.open(QIODevice::WriteOnly), qPrintable(range.errorString()));
    QVERIFY(range.write("40000 40009\n") > 0);
    // QFile buffers the text, and close() hands it to the kernel. Before that the old range is
    // still in force, so no run may start earlier.
    range.close();
    QTemporaryDir dir;
    QFile file(dir.filePath("modules.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(linesOver(peers, 100));
    file.close();

    // 32 exchanges are allowed but ten ports exist, so at most ten sockets with a port of their
    // own can be open at a time. All 100 lines still have to be answered.
    const Result r = udpcmd({"--json", "--parallel", "32", "--batch", file.fileName()});
    QCOMPARE(r.err, QByteArray());
    QCOMPARE(r.exitCode, 0);
    QString problem;
    const QList<QJsonObject> objects = jsonLines(r.out, &problem);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QCOMPARE(countOf(objects, "answer"), 100);
    QCOMPARE(receivedBy(peers), 100);
    // Without this check the test could pass on the normal port range and show nothing.
    for (const auto &peer : peers) {
        for (const testsupport::ReceivedDatagram &d : peer->received())
            QVERIFY2(d.sourcePort >= 40000 && d.sourcePort <= 40009, "the narrowed range was not in force");
    }

    // A late answer never counts for a later exchange with the same address, though ten ports
    // go round among three exchanges at once.
    QFile lateFile(dir.filePath("late.txt"));
    QVERIFY(lateFile.open(QIODevice::WriteOnly));
    lateFile.write(linesOver(late, 60));
    lateFile.close();
    // Timeout 60 ms, answers after 90 ms: each answer arrives about 30 ms after its exchange has
    // ended, when its local port may already be wanted again.
    const Result l = udpcmd({"--json", "--timeout", "60", "--parallel", "3", "--batch", lateFile.fileName()});
    QCOMPARE(l.err, QByteArray());
    const QList<QJsonObject> lateObjects = jsonLines(l.out, &problem);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QCOMPARE(lateObjects.size(), 60);
    for (const QJsonObject &o : lateObjects) {
        // The message includes the line and the answer, so a failure shows which exchange took an
        // answer that was not its own.
        QVERIFY2(o.value("outcome").toString() == u"no-answer",
                 qPrintable(QStringLiteral("line %1: %2 %3").arg(o.value("line").toInt())
                                .arg(o.value("outcome").toString(), o.value("answer").toString())));
    }
    QCOMPARE(l.exitCode, 2);
    // All 60 were sent, so "no-answer" stands for an exchange that ran and not for a line that was
    // left out.
    QCOMPARE(receivedBy(late), 60);
}

QTEST_GUILESS_MAIN(TestUdpcmd)
#include "tst_udpcmd.moc"
