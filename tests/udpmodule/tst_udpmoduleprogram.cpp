// udpmodule's program in-process: udpmodule::runProgram() on a thread of the test, its standard
// output into a file, its standard error on a pipe the test reads; a stop is SIGINT or SIGTERM
// to that thread alone (blocked there, read from its signalfd, nothing else of the test sees
// it). Loopback only: where a module beyond loopback is wanted, the test has the program take
// loopback for the network.

#include "udpmodule/program.h"
#include "tests/support/testsocket.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <thread>
#include <vector>

namespace {

using testsupport::TestSocket;

class InProcessModule
{
public:
    struct End
    {
        int exitCode = -1;
        QByteArray out;
        QByteArray err;
    };

    // Runs udpmodule with arguments (and a rules file made of rules, unless null) until it has
    // said where its modules listen, or has ended.
    InProcessModule(QStringList arguments, const QByteArray &rules = {}, int modules = 1,
                    bool (*isLoopback)(quint32) = udpmodule::isLoopback)
    {
        m_seams.isLoopback = isLoopback;
        if (!rules.isNull()) {
            QFile file(m_dir.filePath(QStringLiteral("modules.rules")));
            if (file.open(QIODevice::WriteOnly))
                file.write(rules);
            arguments << QStringLiteral("--rules") << file.fileName();
        }
        m_arguments.push_back("udpmodule");
        for (const QString &a : std::as_const(arguments))
            m_arguments.push_back(a.toUtf8());
        int ends[2];
        QVERIFY(::pipe2(ends, O_CLOEXEC) == 0);
        m_errRead = ends[0];
        m_seams.errFd = ends[1];
        m_seams.outFd = ::open(m_dir.filePath(QStringLiteral("out")).toLocal8Bit().constData(),
                               O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        m_thread = std::thread([this] {
            std::vector<char *> argv;
            for (QByteArray &a : m_arguments)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            m_exitCode = udpmodule::runProgram(int(argv.size() - 1), argv.data(), m_seams);
            ::close(m_seams.errFd);  // the end of standard error for the test
        });
        static const QRegularExpression listening(QStringLiteral("^udpmodule: listening on [0-9.]+:(\\d+)"));
        while (m_ports.size() < modules && readErr()) {
            for (const QByteArray &line : m_err.split('\n')) {
                const QRegularExpressionMatch m = listening.match(QString::fromUtf8(line));
                if (m.hasMatch() && !m_seen.contains(line)) {
                    m_seen << line;
                    m_ports << quint16(m.captured(1).toUInt());
                }
            }
        }
    }
    ~InProcessModule()
    {
        stop();
        ::close(m_errRead);
        ::close(m_seams.outFd);
    }

    quint16 port(int module = 0) const { return m_ports.value(module); }
    const QByteArray &err() const { return m_err; }

    // Sends the signal (unless the program has ended already) and waits for the end.
    End stop(int signal = SIGTERM)
    {
        if (m_thread.joinable()) {
            if (!m_ports.isEmpty())
                pthread_kill(m_thread.native_handle(), signal);
            while (readErr()) {
            }
            m_thread.join();
        }
        QFile out(m_dir.filePath(QStringLiteral("out")));
        End end{m_exitCode, {}, m_err};
        if (out.open(QIODevice::ReadOnly))
            end.out = out.readAll();
        return end;
    }

private:
    // Reads what standard error has; false at its end or after 10 s without a byte.
    bool readErr()
    {
        pollfd p{m_errRead, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0)
            return false;
        char buffer[4096];
        const ssize_t n = ::read(m_errRead, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        m_err.append(buffer, n);
        return true;
    }

    QTemporaryDir m_dir;
    std::vector<QByteArray> m_arguments;
    udpmodule::ProgramSeams m_seams;
    int m_errRead = -1;
    std::thread m_thread;
    int m_exitCode = -1;
    QByteArray m_err;
    QList<QByteArray> m_seen;
    QList<quint16> m_ports;
};

} // namespace

class TestUdpmoduleProgram : public QObject
{
    Q_OBJECT

private slots:
    void endsBeforeServing_data();
    void endsBeforeServing();
    void servesUntilStopped_data();
    void servesUntilStopped();
    void answersToOneAddressBeyondLoopback_data();
    void answersToOneAddressBeyondLoopback();
};

void TestUdpmoduleProgram::endsBeforeServing_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("rules");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("out");  // its start
    QTest::addColumn<QByteArray>("err");  // its start

    QTest::newRow("--help") << QStringList{"--help"} << QByteArray() << 0
                            << QByteArray("Usage: udpmodule [--listen ADDR:PORT]...") << QByteArray();
    QTest::newRow("--version") << QStringList{"--version"} << QByteArray() << 0 << QByteArray("udpmodule ")
                               << QByteArray();
    QTest::newRow("bad usage") << QStringList{"--port", "8090"} << QByteArray() << 64 << QByteArray()
                               << QByteArray("udpmodule: unknown option --port; usage: udpmodule [--listen");
    QTest::newRow("a fault in the rules file")
        << QStringList{"--listen", "127.0.0.1:0"} << QByteArray("match * delay soon\n") << 64 << QByteArray()
        << QByteArray("modules.rules:1: delay wants MS or MIN-MAX");
}

void TestUdpmoduleProgram::endsBeforeServing()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, rules);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    InProcessModule module(arguments, rules);
    const InProcessModule::End end = module.stop();
    QCOMPARE(end.exitCode, exitCode);
    QVERIFY2(out.isEmpty() ? end.out.isEmpty() : end.out.startsWith(out), end.out.constData());
    QVERIFY2(err.isEmpty() ? end.err.isEmpty() : end.err.contains(err), end.err.constData());
}

void TestUdpmoduleProgram::servesUntilStopped_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void TestUdpmoduleProgram::servesUntilStopped()
{
    QFETCH(int, signal);
    InProcessModule module({"--listen", "127.0.0.1:0"});
    QVERIFY2(module.port() != 0, module.err().constData());
    TestSocket socket;
    QVERIFY(socket.sendTo(module.port(), "332900090"));
    const QList<TestSocket::Datagram> got = socket.receiveAll(300);
    QCOMPARE(got.size(), 1);
    QCOMPARE(got[0].bytes, QByteArray("332900090"));

    const InProcessModule::End end = module.stop(signal);
    QCOMPARE(end.exitCode, 0);
    QVERIFY2(end.out.endsWith(QStringLiteral("127.0.0.1:%1 -> 127.0.0.1:%2 \"332900090\" echo: answer \"332900090\"\n")
                                  .arg(socket.port()).arg(module.port()).toUtf8()),
             end.out.constData());
    const QByteArray summary = QStringLiteral("udpmodule: %1: 127.0.0.1:%2: 1 datagrams, 1 answers, 0 dropped\n")
                                   .arg(signal == SIGINT ? "SIGINT" : "SIGTERM").arg(module.port()).toUtf8();
    QVERIFY2(end.err.endsWith(summary), end.err.constData());
}

void TestUdpmoduleProgram::answersToOneAddressBeyondLoopback_data()
{
    QTest::addColumn<bool>("network");
    QTest::newRow("on loopback: every answer") << false;
    QTest::newRow("reachable from the network: 64 KiB a second to one address") << true;
}

void TestUdpmoduleProgram::answersToOneAddressBeyondLoopback()
{
    QFETCH(bool, network);
    // 100 answers of 1000 bytes to each datagram: 102,800 bytes on the wire, of which an address
    // gets 63 (64,764 bytes) at once.
    InProcessModule module({"--listen", "127.0.0.1:0"}, "match * size 1000 repeat 100\n", 1,
                           network ? [](quint32) { return false; } : udpmodule::isLoopback);
    QVERIFY2(module.port() != 0, module.err().constData());
    const QByteArray warning = QStringLiteral("udpmodule: 127.0.0.1:%1 can be reached from the network: any machine "
                                              "that reaches this one can send to it and gets its answers, up to 3671 "
                                              "bytes for each byte it sends (line 1), at most 65536 bytes a second to "
                                              "one address\n").arg(module.port()).toUtf8();
    QCOMPARE(module.err().contains(warning), network);

    const int each = network ? 63 : 100;
    TestSocket first;
    TestSocket second(0x7F000002);
    for (const TestSocket *socket : {&first, &second}) {
        QVERIFY(socket->sendTo(module.port(), "x"));
        QCOMPARE(socket->receiveAll(300).size(), each);
    }
    const InProcessModule::End end = module.stop();
    QCOMPARE(end.exitCode, 0);
    const QString counts = QStringLiteral(": 2 datagrams, %1 answers, 0 dropped").arg(2 * each);
    QVERIFY2(end.err.endsWith((counts + (network ? ", 74 answers over 65536 bytes a second to one address (not sent)\n"
                                                 : "\n")).toUtf8()),
             end.err.constData());
    const QByteArray line = QStringLiteral("127.0.0.2:%1 <- 127.0.0.1:%2 37 answers not sent: over 65536 bytes a second "
                                           "to one address\n").arg(second.port()).arg(module.port()).toUtf8();
    QCOMPARE(end.out.contains(line), network);
}

QTEST_GUILESS_MAIN(TestUdpmoduleProgram)
#include "tst_udpmoduleprogram.moc"
