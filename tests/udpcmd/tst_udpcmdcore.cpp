// udpcmd's core in-process, where a process would add nothing: the word splitting of batch
// lines, JSON of hostile text, the ordered output, and the driver with a lookup held back, a
// writer that blocks, or sockets that run short, against real peers on loopback.

#include "udpcmd/batch.h"
#include "udpcmd/driver.h"
#include "udpcmd/metrics.h"
#include "udpcmd/options.h"
#include "udpcmd/printer.h"

#include "core/errors.h"
#include "core/json.h"
#include "core/words.h"
#include "net/udpsocket.h"
#include "tests/support/loopbackpeer.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

using testsupport::LoopbackPeer;
using testsupport::PeerAnswer;
using udpcmd::Stream;

namespace {

// g_shell_parse_argv() of the GLib that Qt Core loads, looked up at run time: the table below
// is checked against it where both should agree, with no build dependency on GLib's headers.
using ShellParseArgv = int (*)(const char *, int *, char ***, void **);
using StrFreev = void (*)(char **);
using ErrorFree = void (*)(void *);

std::optional<QStringList> glibWords(const QString &line, bool *available)
{
    static const auto parse = reinterpret_cast<ShellParseArgv>(dlsym(RTLD_DEFAULT, "g_shell_parse_argv"));
    static const auto freev = reinterpret_cast<StrFreev>(dlsym(RTLD_DEFAULT, "g_strfreev"));
    static const auto errorFree = reinterpret_cast<ErrorFree>(dlsym(RTLD_DEFAULT, "g_error_free"));
    *available = parse && freev && errorFree;
    if (!*available)
        return std::nullopt;
    int argc = 0;
    char **argv = nullptr;
    void *error = nullptr;
    if (!parse(line.toUtf8().constData(), &argc, &argv, &error)) {
        errorFree(error);
        return std::nullopt;
    }
    QStringList words;
    for (int i = 0; i < argc; ++i)
        words << QString::fromUtf8(argv[i]);
    freev(argv);
    return words;
}

struct Piece
{
    Stream stream;
    QByteArray bytes;
};

// Records what reaches it; a test may hold its first write back (a reader that does not read).
class RecordingSink : public udpcmd::Sink
{
public:
    void write(Stream stream, const QByteArray &bytes) override
    {
        {
            std::unique_lock lock(m_mutex);
            m_writing = true;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return !m_held; });
        }
        std::lock_guard lock(m_mutex);
        m_pieces.push_back({stream, bytes});
    }
    void flush() override {}

    void hold()
    {
        std::lock_guard lock(m_mutex);
        m_held = true;
    }
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_held = false;
        m_changed.notify_all();
    }
    bool waitForWriting(int ms)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_writing; });
    }

    QList<Piece> pieces() const
    {
        std::lock_guard lock(m_mutex);
        return m_pieces;
    }
    QByteArray text(Stream stream) const
    {
        QByteArray all;
        for (const Piece &p : pieces())
            all += p.stream == stream ? p.bytes : QByteArray();
        return all;
    }
    QList<QJsonObject> json() const
    {
        QList<QJsonObject> objects;
        for (const QByteArray &line : text(Stream::Out).split('\n')) {
            if (!line.isEmpty())
                objects << QJsonDocument::fromJson(line).object();
        }
        return objects;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    QList<Piece> m_pieces;
    bool m_held = false;
    bool m_writing = false;
};

// Names a nameserver would answer slowly, without one: each lookup takes delayMs.
net::HostLookup slowNames(const QHash<QString, QString> &names, int delayMs)
{
    return [names, delayMs](const QString &name) {
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        if (!names.contains(name))
            return net::LookupResult{11001, {}};
        return net::LookupResult{0, {*net::parseTargetAddress(names.value(name))}};
    };
}

udpcmd::BatchFile batch(const QByteArray &text, const QStringList &commandLine)
{
    udpcmd::BatchReader reader(udpcmd::parseOptions(commandLine, udpcmd::Scope::CommandLine));
    reader.feed(text);
    reader.end();
    if (!reader.problems().isEmpty())
        qFatal("bad batch line %lld: %s", reader.problems().first().number,
               qPrintable(reader.problems().first().what));
    return reader.take();
}

QByteArray line(const LoopbackPeer &peer, const QString &host = QString())
{
    return QStringLiteral("--port %1 %2 3 32 900 090\n")
        .arg(peer.port())
        .arg(host.isEmpty() ? peer.address() : host)
        .toUtf8();
}

// The run on a thread of its own, so that the test can look at the peers while it runs.
class Run
{
public:
    Run(udpcmd::BatchFile file, udpcmd::Seams seams, int parallel = 32)
        : m_file(std::move(file)), m_seams(std::move(seams))
    {
        m_clock.start();
        m_thread = std::thread([this, parallel] {
            udpcmd::RunSettings settings;
            settings.format = udpcmd::Format::Json;
            settings.parallel = parallel;
            settings.batch = true;
            m_result = udpcmd::runJobs(m_file, settings, m_seams);
            m_elapsedMs = m_clock.elapsed();
        });
    }
    ~Run() { wait(); }
    const udpcmd::RunResult &wait()
    {
        if (m_thread.joinable())
            m_thread.join();
        return m_result;
    }
    qint64 elapsedMs() const { return m_elapsedMs; }
    qint64 sinceStartMs() const { return m_clock.elapsed(); }

private:
    udpcmd::BatchFile m_file;
    udpcmd::Seams m_seams;
    QElapsedTimer m_clock;
    udpcmd::RunResult m_result;
    std::atomic<qint64> m_elapsedMs{0};
    std::thread m_thread;
};

// Sockets as the system gives them, but at most `limit` open at once: the next one is refused
// as the system refuses one when its descriptors have run out.
class ScarceSockets : public core::SocketFactory
{
public:
    explicit ScarceSockets(int limit) : m_limit(limit) {}

    std::unique_ptr<core::DatagramSocket> open() override
    {
        if (m_open >= m_limit) {
            ++m_refused;
            throw core::ConsoleError(QStringLiteral("Socket kann nicht zugewiesen werden."), true);
        }
        return std::make_unique<Counted>(m_system.open(), m_open);
    }
    int refused() const { return m_refused; }
    int openNow() const { return m_open; }

private:
    class Counted : public core::DatagramSocket
    {
    public:
        Counted(std::unique_ptr<core::DatagramSocket> socket, int &open)
            : m_socket(std::move(socket)), m_open(open)
        {
            ++m_open;
        }
        ~Counted() override { --m_open; }
        int descriptor() const override { return m_socket->descriptor(); }
        bool bound() const override { return m_socket->bound(); }
        qint64 sendTo(quint32 address, quint16 port, const QByteArray &payload) override
        {
            return m_socket->sendTo(address, port, payload);
        }
        core::Incoming read(qint32 bufferSize) override { return m_socket->read(bufferSize); }
        void keepOnlySource(quint32 address) override { m_socket->keepOnlySource(address); }

    private:
        std::unique_ptr<core::DatagramSocket> m_socket;
        int &m_open;
    };

    net::PosixSockets m_system;
    int m_limit;
    int m_open = 0;
    int m_refused = 0;
};

} // namespace

class TestUdpcmdCore : public QObject
{
    Q_OBJECT

private slots:
    void wordSplitting_data();
    void wordSplitting();
    void batchLines_data();
    void batchLines();
    void linesKeptPacked();
    void plainLinesAsTheShellSplitsThem_data();
    void plainLinesAsTheShellSplitsThem();
    void batchLineOptionsAsTheParserReads_data();
    void batchLineOptionsAsTheParserReads();
    void presetsOfLinesKeptPacked();
    void jsonOfHostileText();
    void orderedOutput();
    void lateAnswerBehindSlowLookups();
    void lookupsRunAtOnce_data();
    void lookupsRunAtOnce();
    void blockedWriterChangesNoOutcome();
    void shortOfSocketsWaits_data();
    void shortOfSocketsWaits();
    void aTargetsLinesInOrderBesideNames();
    void metricsText();
};

void TestUdpcmdCore::wordSplitting_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("words");  // empty and words.isNull(): no words, a problem
    QTest::addColumn<bool>("glibAlike");     // g_shell_parse_argv splits it the same way

    const QStringList problem = {};
    QTest::newRow("plain words") << "127.0.0.1 3 32 900 090"
                                 << QStringList{"127.0.0.1", "3", "32", "900", "090"} << true;
    QTest::newRow("runs of blanks and tabs") << "  a\t b   c \t"
                                             << QStringList{"a", "b", "c"} << true;
    QTest::newRow("single quotes keep everything") << R"('a b' 'x"y\z')"
                                                   << QStringList{"a b", R"(x"y\z)"} << true;
    QTest::newRow("double quotes: a backslash only before $ ` \" \\")
        << R"("9 \"0" "a\\b" "\$x" "\q" "\`")"
        << QStringList{R"(9 "0)", R"(a\b)", "$x", R"(\q)", "`"} << true;
    QTest::newRow("a backslash outside quotes keeps the next character")
        << R"(a\ b \'c \\ \")" << QStringList{"a b", "'c", R"(\)", "\""} << true;
    QTest::newRow("empty quotes are empty fields") << R"(3 '' "" x)"
                                                   << QStringList{"3", "", "", "x"} << true;
    QTest::newRow("quoted parts join the word they touch") << R"(a'b'"c"d)"
                                                           << QStringList{"abcd"} << true;
    QTest::newRow("one quote inside the other") << R"("it's" 'say "hi"')"
                                                << QStringList{"it's", R"(say "hi")"} << true;
    QTest::newRow("# at the start of a word begins a comment")
        << "a b # c 'd" << QStringList{"a", "b"} << true;
    QTest::newRow("# inside a word is a character") << "a#b 'c'#d"
                                                    << QStringList{"a#b", "c#d"} << true;
    QTest::newRow("no expansions: $ * ? ~ are characters")
        << "$HOME * ? ~ ${x}" << QStringList{"$HOME", "*", "?", "~", "${x}"} << true;
    QTest::newRow("umlauts and the euro sign") << "Wärme 'ä €'"
                                               << QStringList{"Wärme", "ä €"} << true;
    QTest::newRow("' without its closing '") << "a 'b c" << problem << true;
    QTest::newRow("\" without its closing \"") << R"(a "b c)" << problem << true;
    QTest::newRow("a backslash at the end of the line") << R"(a b\)" << problem << true;
    // GLib refuses a line without words; a batch file skips it.
    QTest::newRow("empty line: no words") << "" << QStringList() << false;
    QTest::newRow("comment line: no words") << "   # the heat pump" << QStringList() << false;
}

void TestUdpcmdCore::wordSplitting()
{
    QFETCH(QString, line);
    QFETCH(QStringList, words);
    QFETCH(bool, glibAlike);
    const bool wantProblem = words.isEmpty() && glibAlike;

    QString error;
    const std::optional<QStringList> got = core::splitWords(line, &error);
    if (wantProblem) {
        QVERIFY2(!got, qPrintable(got ? got->join(u'|') : QString()));
        QVERIFY(!error.isEmpty());
    } else {
        QVERIFY2(got, qPrintable(error));
        QCOMPARE(*got, words);
    }
    if (!glibAlike)
        return;
    bool available = false;
    const std::optional<QStringList> glib = glibWords(line, &available);
    if (!available)
        QSKIP("GLib is not loaded here");
    QCOMPARE(bool(glib), !wantProblem);
    if (glib)
        QCOMPARE(*glib, words);
}

void TestUdpcmdCore::batchLines_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("problem");  // null: the line runs (or is skipped)

    QTest::newRow("a line of 64 KiB runs")
        << "127.0.0.1 3 32 900 " + QByteArray(udpcmd::kMaxLineBytes - 19, '0') << QString();
    QTest::newRow("a line of 64 KiB and its CR runs")
        << "127.0.0.1 3 32 900 " + QByteArray(udpcmd::kMaxLineBytes - 19, '0') + '\r' << QString();
    QTest::newRow("a line of 64 KiB + 1 is refused")
        << "127.0.0.1 3 32 900 " + QByteArray(udpcmd::kMaxLineBytes - 18, '0')
        << QStringLiteral("longer than 65536 bytes");
    QTest::newRow("-h is refused like --help")
        << QByteArray("-h 127.0.0.1 3 32 900 090")
        << QStringLiteral("-h belongs on the command line, not on a batch line");
    QTest::newRow("--help") << QByteArray("127.0.0.1 3 32 900 090 --help")
                            << QStringLiteral("--help belongs on the command line, not on a batch line");
    QTest::newRow("--parallel=4")
        << QByteArray("--parallel=4 127.0.0.1 3 32 900 090")
        << QStringLiteral("--parallel belongs on the command line, not on a batch line");
    QTest::newRow("a short option that does not exist")
        << QByteArray("-x 127.0.0.1 3 32 900 090")
        << QStringLiteral("unknown option -x (put -- before a field that begins with \"-\")");
    QTest::newRow("a field beginning with - after --")
        << QByteArray("--port 9 -- 127.0.0.1 3 32 900 -90") << QString();
}

void TestUdpcmdCore::batchLines()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, problem);

    // In pieces, as a pipe gives them: a line's end may come in a later piece.
    udpcmd::BatchReader reader(udpcmd::Options{});
    const QByteArray file = "127.0.0.1 3 32 900 090\n" + bytes + "\n127.0.0.1 3 32 900 091\n";
    for (qsizetype at = 0; at < file.size(); at += 4093)
        reader.feed(QByteArrayView(file).sliced(at, std::min<qsizetype>(4093, file.size() - at)));
    reader.end();
    if (problem.isNull()) {
        QVERIFY2(reader.problems().isEmpty(), qPrintable(reader.problems().value(0).what));
        const udpcmd::BatchFile lines = reader.take();
        QCOMPARE(lines.count(), 3);
        QCOMPARE(lines.job(1).line, 2);
        QCOMPARE(lines.job(2).settings.request.fields.value, QStringLiteral("091"));
    } else {
        QCOMPARE(reader.problems().size(), 1);
        QCOMPARE(reader.problems().at(0).number, 2);
        QCOMPARE(reader.problems().at(0).what, problem);
    }
}

void TestUdpcmdCore::linesKeptPacked()
{
    // Beyond the first lines a line's exchange is kept packed and unpacked when its turn
    // comes: it must come out as it went in, with its own line number.
    udpcmd::BatchReader reader(
        udpcmd::parseOptions({"--timeout", "700", "--expect", "^OK"}, udpcmd::Scope::CommandLine));
    QByteArray file;
    for (qsizetype i = 0; i < 2 * udpcmd::kParsedLines + 5; ++i) {
        file += i % 2 ? QByteArray("# a comment between\n")
                      : QStringLiteral("--port %1 --retries %3 %4 127.0.0.1 3 '' \"9 ä€ %2\" '090'\r\n")
                            .arg(i % 65536).arg(i).arg(i % 200)
                            .arg(i % 4 ? QString() : QStringLiteral("--read 'T=(-?[0-9]+)'"))
                            .toUtf8();
    }
    reader.feed(file);
    reader.end();
    QVERIFY(reader.problems().isEmpty());
    const udpcmd::BatchFile lines = reader.take();
    QCOMPARE(lines.count(), udpcmd::kParsedLines + 3);
    for (const qint64 index : {qint64(0), qint64(udpcmd::kParsedLines - 1), qint64(udpcmd::kParsedLines),
                               lines.count() - 1}) {
        const udpcmd::Job job = lines.job(index);
        QCOMPARE(job.line, 2 * index + 1);
        QCOMPARE(job.settings.request.host, QStringLiteral("127.0.0.1"));
        QCOMPARE(job.settings.request.port, QString::number((2 * index) % 65536));
        QCOMPARE(job.settings.request.fields.command, QStringLiteral("3"));
        QCOMPARE(job.settings.request.fields.group, QString(""));
        QCOMPARE(job.settings.request.fields.module, QStringLiteral("9 ä€ %1").arg(2 * index));
        QCOMPARE(job.settings.request.fields.value, QStringLiteral("090"));
        QCOMPARE(job.settings.timeoutMs, 700);
        QCOMPARE(job.settings.retries, int((2 * index) % 200));
        QVERIFY(job.settings.name.isNull());
        // The command line's pattern, and a line's own where it has one.
        QVERIFY(job.settings.answer && job.settings.answer->expect);
        QCOMPARE(job.settings.answer->expect->text, QStringLiteral("^OK"));
        QCOMPARE(bool(job.settings.answer->read), (2 * index) % 4 == 0);
        if (job.settings.answer->read)
            QCOMPARE(job.settings.answer->read->text, QStringLiteral("T=(-?[0-9]+)"));
    }
}

// A line of plain words is split without the shell's rules; with a comment after it, the same
// line goes the whole way (decoded, then core::splitWords()): both must ask for the same.
void TestUdpcmdCore::plainLinesAsTheShellSplitsThem_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("five fields") << QByteArray("127.0.0.1 3 32 900 090");
    QTest::newRow("blanks and tabs around and between")
        << QByteArray(" \t127.0.0.1\t\t3  32 900\t090 \t");
    QTest::newRow("options before and between") << QByteArray("--port 9 h 3 --timeout=5 32 900 090");
    QTest::newRow("a preset") << QByteArray("--preset Modul.Klima_02 --retries 2");
    QTest::newRow("-- before a field beginning with -") << QByteArray("--port 9 -- h 3 32 900 -90");
    QTest::newRow("a bad option") << QByteArray("--parallel 9 h 3 32 900 090");
    QTest::newRow("four fields") << QByteArray("h 3 32 900");
    QTest::newRow("blanks only") << QByteArray("  \t ");
}

void TestUdpcmdCore::plainLinesAsTheShellSplitsThem()
{
    QFETCH(QByteArray, line);
    const udpcmd::Options commandLine = udpcmd::parseOptions({"--timeout", "700"}, udpcmd::Scope::CommandLine);
    const udpcmd::LineCheck plain = udpcmd::checkLine(line, commandLine);
    const udpcmd::LineCheck shell = udpcmd::checkLine(line + " # a comment", commandLine);
    QCOMPARE(int(plain.kind), int(shell.kind));
    QCOMPARE(plain.problem, shell.problem);
    const udpcmd::ExchangeSettings &a = plain.settings, &b = shell.settings;
    QCOMPARE(a.request.host, b.request.host);
    QCOMPARE(a.request.port, b.request.port);
    QCOMPARE(a.request.fields.command, b.request.fields.command);
    QCOMPARE(a.request.fields.group, b.request.fields.group);
    QCOMPARE(a.request.fields.module, b.request.fields.module);
    QCOMPARE(a.request.fields.value, b.request.fields.value);
    QCOMPARE(a.timeoutMs, b.timeoutMs);
    QCOMPARE(a.retries, b.retries);
    QCOMPARE(a.name, b.name);
}

// A batch line's options as the parser of the command line reads the same words: the plain
// forms a batch line takes without the parser, and those it leaves to it.
void TestUdpcmdCore::batchLineOptionsAsTheParserReads_data()
{
    QTest::addColumn<QStringList>("words");
    QTest::newRow("--port N") << QStringList{"--port", "9", "h", "3", "32", "900", "090"};
    QTest::newRow("--port=N, --timeout=") << QStringList{"--port=9", "--timeout=", "h", "3"};
    QTest::newRow("twice: the last counts")
        << QStringList{"--port", "9", "--retries=1", "--port", "10", "--retries", "2", "h"};
    QTest::newRow("between the fields") << QStringList{"h", "3", "--timeout", "5", "32", "900"};
    QTest::newRow("--preset with blanks") << QStringList{"--preset", "Modul.Klima 02", "h"};
    QTest::newRow("--preset=A=B") << QStringList{"--preset=A=B"};
    QTest::newRow("after --: fields") << QStringList{"--port", "9", "--", "--port", "-90", "-"};
    QTest::newRow("a value that begins with -") << QStringList{"--timeout", "-5", "h"};
    QTest::newRow("a value that is --") << QStringList{"--port", "--", "h"};
    QTest::newRow("- alone is a field") << QStringList{"-", "3", "32"};
}

void TestUdpcmdCore::batchLineOptionsAsTheParserReads()
{
    QFETCH(QStringList, words);
    const udpcmd::Options line = udpcmd::parseOptions(words, udpcmd::Scope::BatchLine);
    const udpcmd::Options parsed = udpcmd::parseOptions(words, udpcmd::Scope::CommandLine);
    QCOMPARE(line.port, parsed.port);
    QCOMPARE(line.timeout, parsed.timeout);
    QCOMPARE(line.retries, parsed.retries);
    QCOMPARE(line.preset, parsed.preset);
    QCOMPARE(line.positionals, parsed.positionals);
}

void TestUdpcmdCore::presetsOfLinesKeptPacked()
{
    // A line kept packed holds what its check found: its --preset is the list as it was read
    // for the first lines, not the file as it is when the line's turn comes.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("targets.conf"));
    const auto writeTargets = [&](const QByteArray &text) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(text), text.size());
    };
    writeTargets("[Pumpe]\nZiel=127.0.0.7\nPort=8091\nWert=123\n");
    udpcmd::BatchReader reader(
        udpcmd::parseOptions({"--targets", path}, udpcmd::Scope::CommandLine));
    reader.feed(QByteArray("--preset Pumpe\n").repeated(udpcmd::kParsedLines + 2));
    reader.end();
    QVERIFY2(reader.problems().isEmpty(), qPrintable(reader.problems().value(0).what));
    writeTargets("[Pumpe]\nZiel=127.0.0.8\n");

    const udpcmd::BatchFile lines = reader.take();
    QCOMPARE(lines.count(), udpcmd::kParsedLines + 2);
    for (const qint64 index : {qint64(0), lines.count() - 1}) {
        const udpcmd::ExchangeSettings settings = lines.job(index).settings;
        QCOMPARE(settings.request.host, QStringLiteral("127.0.0.7"));
        QCOMPARE(settings.request.port, QStringLiteral("8091"));
        QCOMPARE(settings.request.fields.value, QStringLiteral("123"));
        QCOMPARE(settings.name, QStringLiteral("Pumpe"));
    }
}

void TestUdpcmdCore::jsonOfHostileText()
{
    // A terminal's escapes, a forged second line, quotes, backslashes, every C0 and C1 control,
    // DEL, the line and paragraph separators, a lone surrogate.
    QString hostile = QStringLiteral("\x1B]0;title\x07\r\nAntwort : forged\" \\ \u2028\u2029 ") + QChar(0xD800)
        + QStringLiteral(" end");
    for (char16_t c = 0; c < 0x20; ++c)
        hostile += QChar(c);
    for (char16_t c = 0x7F; c < 0xA0; ++c)
        hostile += QChar(c);

    core::JsonObject o;
    o.add("zeta", hostile).add("alpha", qint64(-5)).addFixed("rtt_ms", 1.0, 3).addNull("none");
    const QByteArray line = o.line();

    QVERIFY(line.endsWith('\n'));
    QCOMPARE(line.count('\n'), 1);
    QVERIFY(QByteArrayView(line).isValidUtf8());
    for (const char c : line.chopped(1))
        QVERIFY2(uchar(c) >= 0x20 && uchar(c) != 0x7F, line.constData());
    const QString text = QString::fromUtf8(line);
    for (const QChar c : text)
        QVERIFY2(c.unicode() < 0x80 || c.unicode() >= 0xA0, "a C1 control left as it is");
    // The keys as written, not sorted; milliseconds with three decimals.
    QVERIFY2(line.startsWith("{\"zeta\":") && line.contains(",\"alpha\":-5,\"rtt_ms\":1.000,\"none\":null}"),
             line.constData());

    QJsonParseError error{};
    const QJsonObject parsed = QJsonDocument::fromJson(line, &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    QString expected = hostile;
    expected.replace(QChar(0xD800), u'?');  // UTF-8 has no lone surrogate
    QCOMPARE(parsed.value("zeta").toString(), expected);
}

void TestUdpcmdCore::orderedOutput()
{
    RecordingSink sink;
    udpcmd::OrderedPrinter printer(sink);
    const auto out = [&](qint64 index, const char *text) { printer.add(index, Stream::Out, text); };

    out(0, "send 0\n");  // the first one's turn: written before its wait
    QCOMPARE(sink.text(Stream::Out), QByteArray("send 0\n"));
    out(2, "send 2\n");
    printer.add(2, Stream::Err, "line 3: failure\n");
    printer.complete(2);
    out(1, "send 1\n");
    out(3, "send 3\n");
    printer.complete(3);  // given up: a send line, no outcome
    QCOMPARE(sink.text(Stream::Out), QByteArray("send 0\n"));
    QCOMPARE(printer.held(), 4);

    out(0, "answer 0\n");
    printer.complete(0);  // now 1 is the first: its send line goes out, 2 and 3 still wait
    QCOMPARE(sink.text(Stream::Out), QByteArray("send 0\nanswer 0\nsend 1\n"));
    out(1, "answer 1\n");
    printer.complete(1);
    printer.complete(4);  // an exchange that never sent anything

    QList<Piece> pieces = sink.pieces();
    QStringList order;
    for (const Piece &p : pieces)
        order << QString::fromLatin1((p.stream == Stream::Err ? "err " : "") + p.bytes.trimmed());
    QCOMPARE(order, (QStringList{"send 0", "answer 0", "send 1", "answer 1", "send 2",
                                 "err line 3: failure", "send 3"}));
    QCOMPARE(printer.printed(), 5);
    QCOMPARE(printer.held(), 0);
    out(2, "late\n");  // nothing comes after an exchange is written
    QCOMPARE(sink.pieces().size(), pieces.size());
}

void TestUdpcmdCore::lateAnswerBehindSlowLookups()
{
    // Two names whose lookups take 1.5 s, then a target that answers after 2 s with a timeout
    // of 1 s: it stays without answer, and the lookups hold neither its send nor its wait.
    LoopbackPeer first(PeerAnswer::echo(), "127.0.4.1");
    LoopbackPeer second(PeerAnswer::echo(), "127.0.4.2");
    LoopbackPeer late(PeerAnswer::echo().late(2000), "127.0.4.3");
    RecordingSink sink;
    udpcmd::Seams seams;
    seams.sink = &sink;
    seams.writerThread = true;
    seams.lookup = slowNames({{"heatpump.plant", "127.0.4.1"}, {"drainage.plant", "127.0.4.2"}}, 1500);

    Run run(batch(line(first, "heatpump.plant") + line(second, "drainage.plant") + line(late),
                  {"--timeout", "1000"}),
            seams);
    QVERIFY2(late.waitForReceived(1, 700),
             qPrintable(QStringLiteral("sent after %1 ms").arg(run.sinceStartMs())));
    const udpcmd::RunResult &result = run.wait();

    const QList<QJsonObject> objects = sink.json();
    QCOMPARE(objects.size(), 3);
    QCOMPARE(objects[0].value("outcome").toString(), QString("answer"));
    QCOMPARE(objects[0].value("address").toString(), QString("127.0.4.1"));
    QCOMPARE(objects[1].value("outcome").toString(), QString("answer"));
    QCOMPARE(objects[2].value("outcome").toString(), QString("no-answer"));
    QVERIFY(objects[2].value("rtt_ms").isNull());
    QCOMPARE(result.exitCode, 2);
    QVERIFY2(late.waitForAnswersSent(1, 2000), "the late peer never answered");
}

void TestUdpcmdCore::lookupsRunAtOnce_data()
{
    QTest::addColumn<int>("parallel");
    QTest::newRow("--parallel 32") << 32;
    QTest::newRow("--parallel 1: the lookups still run ahead") << 1;
}

void TestUdpcmdCore::lookupsRunAtOnce()
{
    // Three names whose lookups take 1 s each, silent targets, a timeout of 300 ms: one after
    // another they would take 3.9 s; at once, one lookup and the waits.
    QFETCH(int, parallel);
    constexpr int kLookupMs = 1000, kTimeoutMs = 300;
    std::vector<std::unique_ptr<LoopbackPeer>> peers;
    QHash<QString, QString> names;
    QByteArray text;
    for (int i = 1; i <= 3; ++i) {
        peers.push_back(std::make_unique<LoopbackPeer>(PeerAnswer::silence(),
                                                       QStringLiteral("127.0.5.%1").arg(i)));
        const QString name = QStringLiteral("module%1.plant").arg(i);
        names.insert(name, peers.back()->address());
        text += line(*peers.back(), name);
    }
    RecordingSink sink;
    udpcmd::Seams seams;
    seams.sink = &sink;
    seams.writerThread = true;
    seams.lookup = slowNames(names, kLookupMs);
    Run run(batch(text, {"--timeout", QString::number(kTimeoutMs)}), seams, parallel);
    const udpcmd::RunResult &result = run.wait();

    QCOMPARE(result.exitCode, 2);
    for (const QJsonObject &o : sink.json())
        QCOMPARE(o.value("outcome").toString(), QString("no-answer"));
    const qint64 last = kLookupMs + (parallel == 1 ? 3 : 1) * kTimeoutMs;
    QVERIFY2(run.elapsedMs() >= last && run.elapsedMs() < last + 600,
             qPrintable(QStringLiteral("%1 ms, not within a timeout of the last lookup (%2 ms)")
                            .arg(run.elapsedMs()).arg(last)));
}

void TestUdpcmdCore::blockedWriterChangesNoOutcome()
{
    // The reader takes nothing for 2.5 s. Meanwhile every line is sent and judged: an answer
    // after 2 s with a timeout of 1 s stays late, one after 200 ms is an answer with its own
    // round trip, not the time the writer was stuck.
    LoopbackPeer quick(PeerAnswer::echo(), "127.0.6.1");
    LoopbackPeer late(PeerAnswer::echo().late(2000), "127.0.6.2");
    LoopbackPeer inTime(PeerAnswer::echo().late(200), "127.0.6.3");
    RecordingSink sink;
    sink.hold();
    udpcmd::Seams seams;
    seams.sink = &sink;
    seams.writerThread = true;

    QByteArray text;
    for (int i = 0; i < 200; ++i)
        text += line(quick);
    Run run(batch(text + line(late) + line(inTime), {"--timeout", "1000"}), seams);
    QVERIFY(sink.waitForWriting(2000));
    QVERIFY2(late.waitForReceived(1, 1000) && inTime.waitForReceived(1, 1000),
             "the blocked writer held the sends back");
    std::this_thread::sleep_for(std::chrono::milliseconds(2500) - std::chrono::milliseconds(run.sinceStartMs()));
    sink.release();
    const udpcmd::RunResult &result = run.wait();

    const QList<QJsonObject> objects = sink.json();
    QCOMPARE(objects.size(), 202);
    for (int i = 0; i < 200; ++i)
        QCOMPARE(objects[i].value("outcome").toString(), QString("answer"));
    QCOMPARE(objects[200].value("outcome").toString(), QString("no-answer"));
    QCOMPARE(objects[201].value("outcome").toString(), QString("answer"));
    const double rtt = objects[201].value("rtt_ms").toDouble();
    QVERIFY2(rtt >= 200 && rtt < 1000, qPrintable(QString::number(rtt)));
    QCOMPARE(result.exitCode, 2);
}

void TestUdpcmdCore::shortOfSocketsWaits_data()
{
    QTest::addColumn<int>("sockets");  // at most open at once
    QTest::addColumn<int>("failures");
    QTest::newRow("two sockets for --parallel 8: every line runs") << 2 << 0;
    QTest::newRow("none at all: each line fails, with none in flight") << 0 << 40;
}

void TestUdpcmdCore::shortOfSocketsWaits()
{
    // With two sockets, one exchange can be in flight while the other is kept for its port:
    // the lines beyond first close the kept one, then wait for the one in flight. Eight modules,
    // so that eight exchanges would run at once.
    QFETCH(int, sockets);
    QFETCH(int, failures);
    std::vector<std::unique_ptr<LoopbackPeer>> peers;
    for (int i = 1; i <= 8; ++i)
        peers.push_back(std::make_unique<LoopbackPeer>(PeerAnswer::echo().late(20), QStringLiteral("127.0.7.%1").arg(i)));
    QByteArray text;
    for (int i = 0; i < 40; ++i)
        text += line(*peers[std::size_t(i % 8)]);
    ScarceSockets scarce(sockets);
    RecordingSink sink;
    udpcmd::Seams seams;
    seams.sink = &sink;
    seams.sockets = &scarce;
    Run run(batch(text, {"--timeout", "2000"}), seams, 8);
    const udpcmd::RunResult &result = run.wait();

    const QList<QJsonObject> objects = sink.json();
    QCOMPARE(objects.size(), 40);
    int failed = 0;
    for (const QJsonObject &o : objects) {
        if (o.value("outcome").toString() == u"failure") {
            ++failed;
            QCOMPARE(o.value("error").toObject().value("text").toString(),
                     QString("Socket kann nicht zugewiesen werden."));
        } else {
            QCOMPARE(o.value("outcome").toString(), QString("answer"));
        }
    }
    QCOMPARE(failed, failures);
    int received = 0;
    for (const auto &peer : peers)
        received += peer->receivedCount();
    QCOMPARE(received, 40 - failures);
    QVERIFY(scarce.refused() > 0);
    QCOMPARE(result.exitCode, failures ? 1 : 0);
    QCOMPARE(scarce.openNow(), 0);
}

void TestUdpcmdCore::aTargetsLinesInOrderBesideNames()
{
    // Five lines for one module (the peer answers 50 ms late, so each waits for the one before):
    // a name whose lookup takes 300 ms, the address itself, the name again, the address, and the
    // name in upper case, whose lookup takes 600 ms. The lines given as the address go first;
    // the name's lines keep their order, with one lookup for both; never two at once.
    LoopbackPeer peer(PeerAnswer::echo().late(50), "127.0.8.1");
    std::atomic<int> lookups{0};
    const net::HostLookup quick = slowNames({{"pump.plant", "127.0.8.1"}}, 300);
    const net::HostLookup slow = slowNames({{"PUMP.PLANT", "127.0.8.1"}}, 600);
    RecordingSink sink;
    udpcmd::Seams seams;
    seams.sink = &sink;
    seams.writerThread = true;
    seams.lookup = [&](const QString &name) {
        ++lookups;
        return name == u"PUMP.PLANT" ? slow(name) : quick(name);
    };
    QByteArray text;
    const QStringList hosts{"pump.plant", "127.0.8.1", "pump.plant", "127.0.8.1", "PUMP.PLANT"};
    for (qsizetype i = 0; i < hosts.size(); ++i)
        text += QStringLiteral("--port %1 %2 3 32 900 09%3\n").arg(peer.port()).arg(hosts[i]).arg(i).toUtf8();
    Run run(batch(text, {"--timeout", "2000"}), seams);
    QCOMPARE(run.wait().exitCode, 0);

    QStringList order;
    for (const testsupport::ReceivedDatagram &d : peer.received())
        order << QString::fromLatin1(d.bytes.right(1));
    QCOMPARE(order, (QStringList{"1", "3", "0", "2", "4"}));
    QCOMPARE(lookups.load(), 2);  // one for pump.plant, one for PUMP.PLANT
    // In the order of the lines all the same, each one after the answer to the one before.
    const QList<QJsonObject> objects = sink.json();
    QCOMPARE(objects.size(), 5);
    QList<std::pair<double, double>> spans;  // send and answer, ms
    for (const QJsonObject &o : objects) {
        const double sent = double(QDateTime::fromString(o.value("time").toString(), Qt::ISODateWithMs).toMSecsSinceEpoch());
        spans.append({sent, sent + o.value("rtt_ms").toDouble()});
    }
    std::sort(spans.begin(), spans.end());
    for (qsizetype i = 1; i < spans.size(); ++i)
        QVERIFY2(spans[i].first >= spans[i - 1].second - 1, "two exchanges with the module at once");
}

void TestUdpcmdCore::metricsText()
{
    // The label values escaped, one sample a series (the last line's), no round trip without an
    // answer, the time of the run with milliseconds, and the run's batch on every series.
    std::vector<udpcmd::MetricSample> samples(3);
    samples[0] = {"pumpe.local", "8090", "3329\"\\\n0", "Modul.Klima 02", false, std::nullopt, 3};
    samples[1] = {"127.0.0.1", "8090", "332900090", "", true, 1042000, 1};
    samples[2] = {"pumpe.local", "8090", "3329\"\\\n0", "Modul.Klima 02", true, 2500, 2};
    const QByteArray text = udpcmd::promText(samples, 1798178183295000000LL, "keller \"eg\"");
    const QByteArray labels =
        R"({batch="keller \"eg\"",host="pumpe.local",port="8090",sent="3329\"\\\n0",name="Modul.Klima 02"})";
    QVERIFY2(text.contains("\nudpcmd_up" + labels + " 1\n"), text.constData());
    QVERIFY2(text.contains("\nudpcmd_rtt_seconds" + labels + " 0.000003\n"), text.constData());
    QVERIFY2(text.contains("\nudpcmd_attempts" + labels + " 2\n"), text.constData());
    QVERIFY2(text.contains("\nudpcmd_rtt_seconds{batch=\"keller \\\"eg\\\"\",host=\"127.0.0.1\",port=\"8090\","
                           "sent=\"332900090\",name=\"\"} 0.001042\n"),
             text.constData());
    QCOMPARE(text.count("\nudpcmd_up{"), 2);
    QVERIFY2(text.startsWith("# HELP udpcmd_up ") && text.contains("\n# TYPE udpcmd_up gauge\n"), text.constData());
    QVERIFY2(text.endsWith("\nudpcmd_last_run_timestamp_seconds{batch=\"keller \\\"eg\\\"\"} 1798178183.295\n"),
             text.constData());
    // Lines that no pattern judges: the file as it always was, without the families of values.
    QVERIFY2(!text.contains("udpcmd_value") && !text.contains("udpcmd_expected"), text.constData());
    samples[2].value = QStringLiteral("-0.25");
    samples[2].expected = true;
    samples[1].expected = false;
    const QByteArray judged = udpcmd::promText(samples, 1798178183295000000LL, "keller \"eg\"");
    QVERIFY2(judged.contains("\n# TYPE udpcmd_value gauge\nudpcmd_value" + labels + " -0.25\n"),
             judged.constData());
    QCOMPARE(judged.count("\nudpcmd_value{"), 1);
    QVERIFY2(judged.contains("\nudpcmd_expected" + labels + " 1\n")
                 && judged.contains("\nudpcmd_expected{batch=\"keller \\\"eg\\\"\",host=\"127.0.0.1\",port=\"8090\","
                                   "sent=\"332900090\",name=\"\"} 0\n"),
             judged.constData());
}

QTEST_GUILESS_MAIN(TestUdpcmdCore)
#include "tst_udpcmdcore.moc"
