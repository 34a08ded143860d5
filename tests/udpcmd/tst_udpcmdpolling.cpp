// udpcmd on lossy links and in monitoring, as a script or a timer runs it: the built program
// against udpmodule (the built program too) on loopback, whose rules lose datagrams (skip),
// answer late (delay) and whose log says when each datagram came. Further tries, one exchange
// at a time per module, the gap, rounds on a schedule, and the metrics file as a Prometheus
// parser reads it while it is being replaced.

#include "tests/support/moduleprocess.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <csignal>
#include <memory>
#include <vector>

using testsupport::ProcessResult;
using testsupport::utf8Environment;

namespace {

// Modules on free ports of 127.0.0.1: those of the rules' listen lines, else one.
class Module : public testsupport::ModuleProcess
{
public:
    explicit Module(const QByteArray &rules, int modules = 1, bool json = true)
        : ModuleProcess(QStringLiteral(UDPMODULE_PATH), arguments(rules, json), rules, modules)
    {
    }

private:
    static QStringList arguments(const QByteArray &rules, bool json)
    {
        QStringList words = json ? QStringList{"--json"} : QStringList();
        if (!rules.startsWith("listen ") && !rules.contains("\nlisten "))
            words << "--listen" << "127.0.0.1:0";
        return words;
    }
};

ProcessResult udpcmd(const QStringList &arguments, const QByteArray &input = {})
{
    return testsupport::runProcess(QStringLiteral(UDPCMD_PATH), arguments, utf8Environment(),
                                   input);
}

using testsupport::jsonLines;

// A time of udpcmd's or udpmodule's JSON, in milliseconds since the epoch.
qint64 msOf(const QJsonObject &o)
{
    return QDateTime::fromString(o.value("time").toString(), Qt::ISODateWithMs).toMSecsSinceEpoch();
}

QByteArray sendLine(const QString &datagram, quint16 port)
{
    return QStringLiteral("Sende   : \"%1\" zu 127.0.0.1 :: %2\n").arg(datagram).arg(port).toUtf8();
}

// A batch line for the module's port, with WERT as given.
QByteArray lineTo(quint16 port, const QString &wert)
{
    return QStringLiteral("--port %1 127.0.0.1 3 32 900 %2\n").arg(port).arg(wert).toUtf8();
}

// What the module's log (--json) says came, per datagram: its arrival and the datagram.
struct Arrival
{
    qint64 ms;
    QString datagram;
};
QList<Arrival> arrivals(Module &module)
{
    QList<Arrival> got;
    for (const QJsonObject &o : jsonLines(module.stop().out))
        got.append({msOf(o), o.value("datagram").toString()});
    return got;
}

// The samples of Prometheus text files as the Python client's parser reads them: for each
// file, [name, labels, value] or the parser's complaint. Debian's Python, where Debian's
// python3-prometheus-client is.
QJsonArray parsedByPrometheus(const QStringList &files, QString *problem)
{
    static const char script[] =
        "import json, sys\n"
        "from prometheus_client.parser import text_string_to_metric_families\n"
        "out = []\n"
        "for path in sys.argv[1:]:\n"
        "    try:\n"
        "        text = open(path, encoding='utf-8').read()\n"
        "        out.append([[s.name, s.labels, s.value] for f in text_string_to_metric_families(text)"
        " for s in f.samples])\n"
        "    except Exception as e:\n"
        "        out.append(repr(e))\n"
        "print(json.dumps(out))\n";
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), QStringList{"-c", script} + files);
    if (!python.waitForFinished(30000) || python.exitCode() != 0) {
        *problem = QString::fromUtf8(python.readAllStandardError());
        return {};
    }
    return QJsonDocument::fromJson(python.readAllStandardOutput()).array();
}

bool prometheusParserThere()
{
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), {"-c", "import prometheus_client.parser"});
    return python.waitForFinished(30000) && python.exitStatus() == QProcess::NormalExit
        && python.exitCode() == 0;
}

} // namespace

class TestUdpcmdPolling : public QObject
{
    Q_OBJECT

private slots:
    void furtherTries_data();
    void furtherTries();
    void oneExchangeAtATimePerModule();
    void gapBetweenExchangesWithAModule();
    void roundsOnASchedule();
    void roundsStoppedBySignal();
    void metricsAsPrometheusReadsThem();
    void metricsReplacedWhole();
    void metricsOfTwoRunsNeverCollide();
    void answersJudged();
    void unexpectedAnswerIsNotTriedAgain();
};

void TestUdpcmdPolling::furtherTries_data()
{
    QTest::addColumn<QByteArray>("rules");
    QTest::addColumn<int>("retries");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("tries");  // datagrams sent, send lines shown, attempts
    QTest::addColumn<int>("rttMinMs");

    // --timeout 200 in every row.
    QTest::newRow("two lost, --retries 2: the third try answers")
        << QByteArray("match * skip 2\n") << 2 << 0 << 3 << 0;
    QTest::newRow("two lost, --retries 1: no answer")
        << QByteArray("match * skip 2\n") << 1 << 2 << 2 << 0;
    QTest::newRow("the first try's answer 300 ms late counts during the second, rtt from it")
        << QByteArray("match * delay 300\n") << 1 << 0 << 2 << 80;
}

void TestUdpcmdPolling::furtherTries()
{
    QFETCH(QByteArray, rules);
    QFETCH(int, retries);
    QFETCH(int, exitCode);
    QFETCH(int, tries);
    QFETCH(int, rttMinMs);

    // Lines: a send line per try, then the outcome.
    Module lines(rules);
    QVERIFY2(lines.started(), lines.startErr().constData());
    const QStringList options{"--timeout", "200", "--retries", QString::number(retries)};
    const ProcessResult text = udpcmd(options + QStringList{"--port", lines.portText(), "127.0.0.1", "3", "32", "900", "090"});
    QCOMPARE(text.exitCode, exitCode);
    QCOMPARE(text.err, QByteArray());
    QCOMPARE(text.out, sendLine("332900090", lines.port()).repeated(tries)
                           + (exitCode == 0 ? QByteArray("Antwort : 332900090\n")
                                            : QByteArray("Rechner antwortet nicht. 200 millseconds.\n")));
    QCOMPARE(arrivals(lines).size(), tries);

    // JSON: the tries sent, the round trip from the last send before the answer.
    Module json(rules);
    QVERIFY2(json.started(), json.startErr().constData());
    const ProcessResult r = udpcmd(options + QStringList{"--json", "--port", json.portText(), "127.0.0.1", "3", "32", "900", "090"});
    QCOMPARE(r.exitCode, exitCode);
    const QList<QJsonObject> objects = jsonLines(r.out);
    QCOMPARE(objects.size(), 1);
    const QJsonObject &o = objects[0];
    QCOMPARE(o.value("attempts").toInt(), tries);
    QCOMPARE(o.value("outcome").toString(), QString(exitCode == 0 ? "answer" : "no-answer"));
    if (exitCode == 0) {
        const double rtt = o.value("rtt_ms").toDouble();
        QVERIFY2(rtt >= rttMinMs && rtt < 200, qPrintable(QString::number(rtt)));
    } else {
        QVERIFY(o.value("rtt_ms").isNull());
    }
    // The time is that of the first send (the second went 200 ms later), as the module saw it.
    const QList<Arrival> seen = arrivals(json);
    QCOMPARE(seen.size(), tries);
    QVERIFY2(qAbs(msOf(o) - seen.first().ms) <= 50,
             qPrintable(QStringLiteral("%1 against the first arrival %2").arg(msOf(o)).arg(seen.first().ms)));
}

void TestUdpcmdPolling::oneExchangeAtATimePerModule()
{
    // Ten lines for one module that answers after 100 ms: its log shows one at a time, in the
    // file's order. Ten lines for ten such modules run at once.
    QByteArray rules;
    for (int i = 0; i < 11; ++i)
        rules += "listen 127.0.0.1:0\nmatch * delay 100\n";
    Module modules(rules, 11);
    QVERIFY2(modules.started(), modules.startErr().constData());
    QByteArray one, ten;
    for (int i = 0; i < 10; ++i) {
        one += lineTo(modules.port(0), QStringLiteral("00%1").arg(i));
        ten += lineTo(modules.port(1 + i), QStringLiteral("10%1").arg(i));
    }
    const ProcessResult r = udpcmd({"--json", "--timeout", "2000", "--parallel", "32", "--batch", "-"},
                                   one + ten);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.err, QByteArray());
    // The one module's ten are a chain of about a second; the ten modules' run beside it.
    QVERIFY2(r.elapsedMs >= 1000 && r.elapsedMs < 1900, qPrintable(QString::number(r.elapsedMs)));

    QList<Arrival> toOne, toTen;
    for (const Arrival &a : arrivals(modules))
        (a.datagram.startsWith(QStringLiteral("33290000")) ? toOne : toTen).append(a);
    QCOMPARE(toOne.size(), 10);
    QCOMPARE(toTen.size(), 10);
    for (int i = 0; i < 10; ++i) {
        QCOMPARE(toOne[i].datagram, QStringLiteral("33290000%1").arg(i));
        if (i > 0) {
            // The next datagram only after the answer to the one before, 100 ms after it came.
            QVERIFY2(toOne[i].ms - toOne[i - 1].ms >= 99,
                     qPrintable(QStringLiteral("datagrams %1 and %2 came %3 ms apart")
                                    .arg(i - 1).arg(i).arg(toOne[i].ms - toOne[i - 1].ms)));
        }
    }
    QVERIFY2(toTen.last().ms - toTen.first().ms < 80,
             qPrintable(QStringLiteral("the ten modules' datagrams came within %1 ms")
                            .arg(toTen.last().ms - toTen.first().ms)));
}

void TestUdpcmdPolling::gapBetweenExchangesWithAModule()
{
    // --gap 150: three lines for a module that answers at once come 150 ms apart; a line for
    // another module goes at the start all the same.
    Module modules("listen 127.0.0.1:0\nmatch *\nlisten 127.0.0.1:0\nmatch *\n", 2);
    QVERIFY2(modules.started(), modules.startErr().constData());
    const QByteArray file = lineTo(modules.port(0), "001") + lineTo(modules.port(0), "002")
        + lineTo(modules.port(0), "003") + lineTo(modules.port(1), "004");
    const ProcessResult r = udpcmd({"--json", "--gap", "150", "--batch", "-"}, file);
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.elapsedMs >= 300, qPrintable(QString::number(r.elapsedMs)));
    const QList<QJsonObject> objects = jsonLines(r.out);
    QCOMPARE(objects.size(), 4);
    for (int i = 1; i < 3; ++i) {
        // From the answer to the one before (its time and round trip) to the next send.
        const double end = double(msOf(objects[i - 1])) + objects[i - 1].value("rtt_ms").toDouble();
        QVERIFY2(double(msOf(objects[i])) - end >= 149,
                 qPrintable(QStringLiteral("line %1 sent %2 ms after the end of the one before")
                                .arg(i + 1).arg(double(msOf(objects[i])) - end)));
    }
    QVERIFY2(msOf(objects[3]) - msOf(objects[0]) < 100, "the other module waited for the gap");
}

void TestUdpcmdPolling::roundsOnASchedule()
{
    // Five rounds of two lines every 0.2 s. The first module loses the first datagram, so the
    // first round has a line without answer; the exit status is that of the last round.
    Module modules("listen 127.0.0.1:0\nmatch * skip 1\nlisten 127.0.0.1:0\nmatch *\n", 2);
    QVERIFY2(modules.started(), modules.startErr().constData());
    const QByteArray file = lineTo(modules.port(0), "001") + lineTo(modules.port(1), "002");
    const ProcessResult r = udpcmd({"--json", "--timeout", "100", "--interval", "0.2", "--count",
                                    "5", "--batch", "-"},
                                   file);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.err, QByteArray());
    const QList<QJsonObject> objects = jsonLines(r.out);
    QCOMPARE(objects.size(), 10);
    const qint64 first = msOf(objects[0]);
    for (int i = 0; i < 10; ++i) {
        const QJsonObject &o = objects[i];
        QCOMPARE(o.value("round").toInt(), i / 2 + 1);
        QCOMPARE(o.value("line").toInt(), i % 2 + 1);
        QCOMPARE(o.value("outcome").toString(), QString(i == 0 ? "no-answer" : "answer"));
        const qint64 late = msOf(o) - (first + (i / 2) * 200);
        QVERIFY2(late >= -2 && late <= 20,
                 qPrintable(QStringLiteral("round %1, line %2 sent %3 ms from its point")
                                .arg(i / 2 + 1).arg(i % 2 + 1).arg(late)));
    }
    QVERIFY2(r.elapsedMs >= 800 && r.elapsedMs < 2000, qPrintable(QString::number(r.elapsedMs)));

    // With one round the exit status is its own: the module's first datagram is lost again.
    Module again("match * skip 1\n");
    QVERIFY2(again.started(), again.startErr().constData());
    const ProcessResult single = udpcmd({"--timeout", "100", "--interval", "0.1", "--count", "1",
                                         "--port", again.portText(), "127.0.0.1", "3", "32", "900", "090"});
    QCOMPARE(single.exitCode, 2);
}

void TestUdpcmdPolling::roundsStoppedBySignal()
{
    // Rounds without --count end by a signal, every result whole; a single exchange as well.
    Module module("match *\n");
    QVERIFY2(module.started(), module.startErr().constData());
    QProcess process;
    process.setProcessEnvironment(utf8Environment());
    process.start(QStringLiteral(UDPCMD_PATH), {"--json", "--interval", "0.1", "--port",
                                                module.portText(), "127.0.0.1", "3", "32", "900", "090"});
    QVERIFY(process.waitForStarted());
    QByteArray out;
    QElapsedTimer clock;
    clock.start();
    while (!out.contains('\n') && clock.elapsed() < 10000 && process.waitForReadyRead(100))
        out += process.readAllStandardOutput();
    QVERIFY2(out.contains('\n'), "no first round");
    QTest::qWait(250);  // two more rounds, give or take one
    ::kill(pid_t(process.processId()), SIGTERM);
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitStatus(), QProcess::CrashExit);
    QCOMPARE(process.exitCode(), SIGTERM);
    out += process.readAllStandardOutput();
    QVERIFY2(out.endsWith('\n'), out.constData());
    const QList<QJsonObject> objects = jsonLines(out);
    QVERIFY2(objects.size() >= 2 && objects.size() <= 5, out.constData());
    for (int i = 0; i < objects.size(); ++i) {
        QCOMPARE(objects[i].value("round").toInt(), i + 1);
        QCOMPARE(objects[i].value("outcome").toString(), QString("answer"));
    }
    const QByteArray err = process.readAllStandardError();
    QVERIFY2(err.startsWith("udpcmd: stopped by SIGTERM ") && err.count('\n') == 1, err.constData());
}

void TestUdpcmdPolling::metricsAsPrometheusReadsThem()
{
    if (!prometheusParserThere())
        QSKIP("python3-prometheus-client is not installed (scripts/setup.sh installs it)");
    Module modules("listen 127.0.0.1:0\nmatch *\nlisten 127.0.0.1:0\nmatch * silent\n", 2);
    QVERIFY2(modules.started(), modules.startErr().constData());
    QTemporaryDir dir;
    const QString prom = dir.filePath(QStringLiteral("udpcmd-pumps.prom"));
    const QString answering = QString::number(modules.port(0));
    // An answer with a preset's name and --retries, quotes and a backslash in a label, a silent
    // module, a failure, and a line that asks again for the first one's exchange.
    const QByteArray file = QStringLiteral(
        "--retries 1 --port %1 --preset \"Modul.Klima 02\" 127.0.0.1\n"
        "--port %1 127.0.0.1 3 32 '9\"\\' 090\n"
        "--port %2 127.0.0.1 3 32 900 091\n"
        "--port 70000 127.0.0.1 3 32 900 092\n"
        "--port %1 127.0.0.1 3 32 900 090\n"
        "--retries 1 --port %1 --preset \"Modul.Klima 02\" 127.0.0.1\n")
                                .arg(answering).arg(modules.port(1)).toUtf8();
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const ProcessResult r = udpcmd({"--timeout", "200", "--prom", prom, "--batch", "-"}, file);
    QCOMPARE(r.exitCode, 1);

    QString problem;
    const QJsonArray files = parsedByPrometheus({prom}, &problem);
    QVERIFY2(files.size() == 1 && files[0].isArray(),
             qPrintable(problem + QJsonDocument(files).toJson()));
    QHash<QString, double> values;  // "name host port sent name" -> value
    double lastRun = 0;
    for (const QJsonValue &v : files[0].toArray()) {
        const QJsonArray sample = v.toArray();
        const QJsonObject labels = sample[1].toObject();
        // Read from the standard input: the batch is named after the metrics file.
        QCOMPARE(labels.value("batch").toString(), QString("udpcmd-pumps"));
        if (sample[0].toString() == u"udpcmd_last_run_timestamp_seconds") {
            QCOMPARE(labels.keys(), QStringList{"batch"});
            lastRun = sample[2].toDouble();
            continue;
        }
        QCOMPARE(labels.keys(), (QStringList{"batch", "host", "name", "port", "sent"}));
        const QString key = QStringList{sample[0].toString(), labels.value("port").toString(),
                                        labels.value("sent").toString(), labels.value("name").toString()}
                                .join(u'|');
        QVERIFY2(!values.contains(key), qPrintable(QStringLiteral("%1 twice").arg(key)));
        QCOMPARE(labels.value("host").toString(), QString("127.0.0.1"));
        values.insert(key, sample[2].toDouble());
    }
    const QString klima = answering + "|332900090|Modul.Klima 02";
    const QString quoted = answering + "|3329\"\\090|";
    const QString silent = QString::number(modules.port(1)) + "|332900091|";
    const QString failed = "70000||";  // the port is refused before a datagram is built
    const QString plain = answering + "|332900090|";
    QCOMPARE(values.value("udpcmd_up|" + klima, -1), 1.0);
    QCOMPARE(values.value("udpcmd_attempts|" + klima, -1), 1.0);
    QVERIFY(values.value("udpcmd_rtt_seconds|" + klima, -1) > 0);
    QCOMPARE(values.value("udpcmd_up|" + quoted, -1), 1.0);
    QCOMPARE(values.value("udpcmd_up|" + plain, -1), 1.0);
    QCOMPARE(values.value("udpcmd_up|" + silent, -1), 0.0);
    QCOMPARE(values.value("udpcmd_attempts|" + silent, -1), 1.0);
    QVERIFY2(!values.contains("udpcmd_rtt_seconds|" + silent), "a round trip without an answer");
    QCOMPARE(values.value("udpcmd_up|" + failed, -1), 0.0);
    QCOMPARE(values.value("udpcmd_attempts|" + failed, -1), 0.0);
    QCOMPARE(values.size(), 3 + 3 + 2 + 2 + 3);  // the sixth line is the first one's series
    QVERIFY2(lastRun * 1000 >= before - 1000 && lastRun * 1000 <= QDateTime::currentMSecsSinceEpoch() + 1000,
             qPrintable(QString::number(lastRun, 'f', 3)));
    // The node exporter reads it as another user.
    QVERIFY2(QFileInfo(prom).permissions() & QFileDevice::ReadOther, "not readable by others");
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"udpcmd-pumps.prom"});

    // A file that cannot be written is a failure of the run, with the reason.
    const ProcessResult lost = udpcmd({"--prom", dir.filePath("missing/udpcmd.prom"), "--port",
                                       answering, "127.0.0.1", "3", "32", "900", "090"});
    QCOMPARE(lost.exitCode, 1);
    QVERIFY2(lost.err.startsWith("udpcmd: cannot write ") && lost.err.count('\n') == 1, lost.err.constData());
}

void TestUdpcmdPolling::metricsReplacedWhole()
{
    // Rounds every 50 ms of 200 lines write a file of about 60 KB each time, while the test
    // reads it in a loop: every read is a whole file, and the parser takes each one.
    if (!prometheusParserThere())
        QSKIP("python3-prometheus-client is not installed (scripts/setup.sh installs it)");
    Module module("match *\n", 1, false);
    QVERIFY2(module.started(), module.startErr().constData());
    QByteArray file;
    for (int i = 0; i < 200; ++i)
        file += QStringLiteral("--port %1 127.0.0.1 3 32 %2 090\n").arg(module.port()).arg(i, 3, 10, QChar(u'0')).toUtf8();
    QTemporaryDir dir;
    QFile batch(dir.filePath("modules.txt"));
    QVERIFY(batch.open(QIODevice::WriteOnly));
    batch.write(file);
    batch.close();
    const QString prom = dir.filePath("udpcmd.prom");
    QProcess process;
    process.setProcessEnvironment(utf8Environment());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(QStringLiteral(UDPCMD_PATH), {"--interval", "0.05", "--count", "40", "--prom", prom,
                                                "--batch", batch.fileName()});
    QVERIFY(process.waitForStarted());

    QSet<QByteArray> seen;
    int reads = 0;
    while (process.state() != QProcess::NotRunning) {
        QFile f(prom);
        if (f.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = f.readAll();
            ++reads;
            QVERIFY2(bytes.startsWith("# HELP udpcmd_up ") && bytes.count("\nudpcmd_up{") == 200
                         && bytes.contains("\nudpcmd_last_run_timestamp_seconds{batch=\"modules\"} ") && bytes.endsWith('\n'),
                     bytes.right(200).constData());
            seen.insert(bytes);
        }
        process.waitForFinished(1);
    }
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    QVERIFY2(seen.size() >= 5, qPrintable(QStringLiteral("%1 versions in %2 reads").arg(seen.size()).arg(reads)));

    QStringList copies;
    for (const QByteArray &bytes : seen) {
        QFile copy(dir.filePath(QStringLiteral("seen-%1.prom").arg(copies.size())));
        QVERIFY(copy.open(QIODevice::WriteOnly));
        copy.write(bytes);
        copies << copy.fileName();
    }
    QString problem;
    const QJsonArray parsed = parsedByPrometheus(copies, &problem);
    QCOMPARE(parsed.size(), copies.size());
    for (const QJsonValue &v : parsed)
        QVERIFY2(v.isArray() && v.toArray().size() == 3 * 200 + 1, qPrintable(problem + v.toString()));
}

void TestUdpcmdPolling::metricsOfTwoRunsNeverCollide()
{
    // The collector reads every file of its folder together: two instances of the poll unit,
    // whose batch files ask the same module the same, and a single exchange, give three files
    // that, concatenated, hold no series twice.
    if (!prometheusParserThere())
        QSKIP("python3-prometheus-client is not installed (scripts/setup.sh installs it)");
    Module module("match *\n", 1, false);
    QVERIFY2(module.started(), module.startErr().constData());
    QTemporaryDir dir;
    const QByteArray line = QStringLiteral("--port %1 127.0.0.1 3 32 900 090\n").arg(module.port()).toUtf8();
    for (const char *name : {"keller", "garten.eg"}) {
        QFile batch(dir.filePath(QStringLiteral("%1.batch").arg(QLatin1String(name))));
        QVERIFY(batch.open(QIODevice::WriteOnly));
        batch.write(line);
    }
    QCOMPARE(udpcmd({"--prom", dir.filePath("udpcmd-keller.prom"), "--batch",
                     dir.filePath("keller.batch")}).exitCode, 0);
    QCOMPARE(udpcmd({"--prom", dir.filePath("udpcmd-garten.prom"), "--batch",
                     dir.filePath("garten.eg.batch")}).exitCode, 0);
    QCOMPARE(udpcmd({"--prom", dir.filePath("udpcmd-einzeln.prom"), "--prom-label", "batch=einzeln",
                     "--port", module.portText(), "127.0.0.1", "3", "32", "900", "090"}).exitCode, 0);
    QByteArray all;
    for (const char *name : {"udpcmd-keller.prom", "udpcmd-garten.prom", "udpcmd-einzeln.prom"}) {
        QFile f(dir.filePath(QLatin1String(name)));
        QVERIFY(f.open(QIODevice::ReadOnly));
        all += f.readAll();
    }
    QFile together(dir.filePath("together.prom"));
    QVERIFY(together.open(QIODevice::WriteOnly));
    together.write(all);
    together.close();

    QString problem;
    const QJsonArray files = parsedByPrometheus({together.fileName()}, &problem);
    QVERIFY2(files.size() == 1 && files[0].isArray(),
             qPrintable(problem + QJsonDocument(files).toJson()));
    QSet<QString> series;
    QMultiHash<QString, QString> batchesOf;  // metric name -> batch labels
    for (const QJsonValue &v : files[0].toArray()) {
        const QJsonArray sample = v.toArray();
        const QString key = sample[0].toString() + QJsonDocument(sample[1].toObject()).toJson(QJsonDocument::Compact);
        QVERIFY2(!series.contains(key), qPrintable(key + " twice"));
        series.insert(key);
        batchesOf.insert(sample[0].toString(), sample[1].toObject().value("batch").toString());
    }
    const QStringList batches{"einzeln", "garten.eg", "keller"};
    for (const char *name : {"udpcmd_up", "udpcmd_rtt_seconds", "udpcmd_attempts",
                             "udpcmd_last_run_timestamp_seconds"}) {
        QStringList got = batchesOf.values(QLatin1String(name));
        got.sort();
        QCOMPARE(got, batches);
    }
}

void TestUdpcmdPolling::answersJudged()
{
    if (!prometheusParserThere())
        QSKIP("python3-prometheus-client is not installed (scripts/setup.sh installs it)");
    // A module that answers a temperature in tenths, one with a comma and a line end, an error,
    // no number; and a silent one.
    Module modules("listen 127.0.0.1:0\n"
                   "match 332900090 hex '4f 4b 20 32 31 2c 35 0d 0a'\n"
                   "match 332900091 answer 'ERR 17'\n"
                   "match 332900092 answer 'OK abc'\n"
                   "match * answer 'OK 215'\n"
                   "listen 127.0.0.1:0\nmatch * silent\n", 2);
    QVERIFY2(modules.started(), modules.startErr().constData());
    QTemporaryDir dir;
    const QString answering = modules.portText(0);
    const QString targets = dir.filePath(QStringLiteral("targets.conf"));
    QFile file(targets);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("[Fühler]\nZiel=127.0.0.1\nPort=%1\nLesen=^OK (-?[0-9]+([.,][0-9]+)?)$\n"
                              "Faktor=0.1\nEinheit=°C\n\n[Schalter]\nZiel=127.0.0.1\nPort=%1\n"
                              "Erwartet=^OK$\n")
                   .arg(answering)
                   .toUtf8());
    file.close();
    const QString read = QStringLiteral("'^OK (-?[0-9]+([.,][0-9]+)?)$'");
    const QByteArray batch = QStringLiteral(
        "--preset Fühler 127.0.0.1 3 32 900 093\n"
        "--port %1 --read %2 127.0.0.1 3 32 900 090\n"
        "--port %1 --read %2 127.0.0.1 3 32 900 091\n"
        "--preset Fühler 127.0.0.1 3 32 900 092\n"
        "--preset Schalter 127.0.0.1 2 32 900 093\n"
        "--port %1 --expect ^OK 127.0.0.1 3 32 900 093\n"
        "--port %3 --read %2 127.0.0.1 3 32 900 090\n"
        "--port %1 127.0.0.1 3 32 900 094\n")
                                 .arg(answering, read, modules.portText(1))
                                 .toUtf8();
    const QString prom = dir.filePath(QStringLiteral("udpcmd.prom"));
    const ProcessResult r = udpcmd({"--json", "--timeout", "300", "--targets", targets, "--prom", prom,
                                    "--batch", "-"},
                                   batch);
    // An unexpected answer is worse than none: 3 over 2.
    QCOMPARE(r.exitCode, 3);
    const QList<QJsonObject> objects = jsonLines(r.out);
    QCOMPARE(objects.size(), 8);
    struct Want
    {
        const char *outcome;
        QJsonValue answer;
        QJsonValue value;
        QJsonValue unit;
        std::optional<bool> expected;  // udpcmd_expected
    };
    const QJsonValue null(QJsonValue::Null);
    const QString degrees = u"°C"_qs;
    const Want want[] = {
        {"answer", "OK 215", 21.5, degrees, true},            // times Faktor
        {"answer", "OK 21,5\r\n", 21.5, null, true},          // --read: no Faktor, no unit
        {"unexpected", "ERR 17", null, null, false},
        {"unexpected", "OK abc", null, degrees, false},       // the group is no number
        {"unexpected", "OK 215", null, null, false},          // Erwartet=^OK$
        {"answer", "OK 215", null, null, true},               // --expect: no value
        {"no-answer", null, null, null, false},
        {"answer", "OK 215", null, null, std::nullopt},       // judged by nothing
    };
    for (int i = 0; i < 8; ++i) {
        const QJsonObject &o = objects[i];
        const QByteArray what = QJsonDocument(o).toJson(QJsonDocument::Compact);
        QVERIFY2(o.value("line") == i + 1, what.constData());
        QVERIFY2(o.value("outcome") == QJsonValue(want[i].outcome), what.constData());
        QVERIFY2(o.value("answer") == want[i].answer, what.constData());
        QVERIFY2(o.contains("value") && o.value("value") == want[i].value, what.constData());
        QVERIFY2(o.contains("unit") && o.value("unit") == want[i].unit, what.constData());
    }
    // The value's exact text: never 21.500000000000004.
    QVERIFY2(r.out.split('\n').first().contains(",\"value\":21.5,\"unit\":\"\xC2\xB0" "C\","),
             r.out.constData());

    QString problem;
    const QJsonArray files = parsedByPrometheus({prom}, &problem);
    QVERIFY2(files.size() == 1 && files[0].isArray(), qPrintable(problem + QJsonDocument(files).toJson()));
    QHash<QString, double> values;  // "metric|port|sent|name" -> value
    for (const QJsonValue &v : files[0].toArray()) {
        const QJsonArray sample = v.toArray();
        const QJsonObject labels = sample[1].toObject();
        values.insert(QStringList{sample[0].toString(), labels.value("port").toString(),
                                  labels.value("sent").toString(), labels.value("name").toString()}
                          .join(u'|'),
                      sample[2].toDouble());
    }
    // Each line's series: the port, the datagram, the preset's name.
    const QString silent = modules.portText(1);
    const QString series[] = {
        answering + u"|332900093|Fühler"_qs, answering + "|332900090|", answering + "|332900091|",
        answering + u"|332900092|Fühler"_qs, answering + "|232900093|Schalter",
        answering + "|332900093|", silent + "|332900090|", answering + "|332900094|"};
    QStringList valued, judged;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        if (it.key().startsWith(u"udpcmd_value|"))
            valued << it.key().mid(13);
        if (it.key().startsWith(u"udpcmd_expected|"))
            judged << it.key().mid(16);
    }
    valued.sort();
    QCOMPARE(valued, (QStringList{series[1], series[0]}));
    QCOMPARE(values.value("udpcmd_value|" + series[0], -1), 21.5);
    QCOMPARE(values.value("udpcmd_value|" + series[1], -1), 21.5);
    QCOMPARE(judged.size(), 7);
    for (int i = 0; i < 7; ++i) {
        QCOMPARE(values.value("udpcmd_expected|" + series[i], -1),
                 *want[i].expected ? 1.0 : 0.0);
    }
    QVERIFY2(!values.contains("udpcmd_expected|" + series[7]), "a line no rule judges");
    QCOMPARE(values.value("udpcmd_up|" + series[2], -1), 1.0);  // unexpected, but an answer

    // A failure is worse than an unexpected answer.
    const ProcessResult failed = udpcmd(
        {"--timeout", "300", "--batch", "-"},
        QStringLiteral("--port %1 --expect ^OK$ 127.0.0.1 3 32 900 091\n--port 70000 127.0.0.1 3 32 900 090\n")
            .arg(answering)
            .toUtf8());
    QCOMPARE(failed.exitCode, 1);
}

void TestUdpcmdPolling::unexpectedAnswerIsNotTriedAgain()
{
    Module module("match * answer 'ERR 17'\n");
    QVERIFY2(module.started(), module.startErr().constData());
    const QStringList exchange{"--retries", "2", "--timeout", "200", "--port", module.portText(),
                               "--read", "^OK ([0-9]+)$", "127.0.0.1", "3", "32", "900", "090"};
    // The text output is the one without a rule: the send line and the answer line.
    const ProcessResult lines = udpcmd(exchange);
    QCOMPARE(lines.exitCode, 3);
    QCOMPARE(lines.out, sendLine("332900090", module.port()) + "Antwort : ERR 17\n");
    QCOMPARE(lines.err, QByteArray());
    const ProcessResult json = udpcmd(QStringList{"--json"} + exchange);
    QCOMPARE(json.exitCode, 3);
    const QList<QJsonObject> objects = jsonLines(json.out);
    QCOMPARE(objects.size(), 1);
    QCOMPARE(objects[0].value("outcome").toString(), "unexpected");
    QCOMPARE(objects[0].value("attempts").toInt(), 1);
    QVERIFY(objects[0].value("rtt_ms").toDouble() > 0);
    QCOMPARE(arrivals(module).size(), 2);  // one datagram each run
}

QTEST_GUILESS_MAIN(TestUdpcmdPolling)
#include "tst_udpcmdpolling.moc"
