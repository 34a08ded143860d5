#pragma once

// udpmodule as a test's peer: a running udpmodule process with a rules file, and the ports of
// its modules, read from its "listening on" lines on standard error, which come only once the
// sockets are bound (no port is guessed, no race).
//
//     testsupport::ModuleProcess module(UDPMODULE_PATH, {"--listen", "127.0.0.1:0"}, "match * delay 100\n");
//     ... udpcmd --port module.portText() 127.0.0.1 ...
//     const testsupport::ProcessResult end = module.stop();   // its log on end.out

#include "tests/support/process.h"

#include <QFile>
#include <QList>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <csignal>
#include <functional>

namespace testsupport {

// A running udpmodule. Starts it with a rules file made of rules (none when null), waits for
// the "listening on" lines of its modules and knows their ports. Its standard output goes to a
// file of its own, or to outFile (a FIFO, say), which stop() then leaves to the test.
class ModuleProcess
{
public:
    // setUp may change the process before it starts (a limit for the child, say).
    ModuleProcess(const QString &program, const QStringList &arguments, const QByteArray &rules = {},
                  int modules = 1, const std::function<void(QProcess &)> &setUp = {},
                  const QString &outFile = {})
        : m_outFile(outFile.isEmpty() ? m_dir.filePath(QStringLiteral("out")) : outFile)
        , m_outIsOwn(outFile.isEmpty())
    {
        QStringList all = arguments;
        if (!rules.isNull()) {
            QFile file(m_dir.filePath(QStringLiteral("modules.rules")));
            if (file.open(QIODevice::WriteOnly))
                file.write(rules);
            all << QStringLiteral("--rules") << file.fileName();
        }
        // Into a file: from a pipe that nobody reads while the test waits for udpcmd, the module
        // would drop lines.
        m_process.setStandardOutputFile(m_outFile);
        m_process.setProcessEnvironment(utf8Environment());
        if (setUp)
            setUp(m_process);
        m_process.start(program, all);
        m_process.setReadChannel(QProcess::StandardError);
        QElapsedTimer clock;
        clock.start();
        while (m_ports.size() < modules && clock.elapsed() < 10000) {
            if (!m_process.canReadLine() && !m_process.waitForReadyRead(100)) {
                if (m_process.state() == QProcess::NotRunning)
                    break;
                continue;
            }
            while (m_process.canReadLine()) {
                const QByteArray line = m_process.readLine();
                m_err += line;
                static const QRegularExpression listening(QStringLiteral("^udpmodule: listening on 127\\.0\\.0\\.1:(\\d+)|^udpmodule: listening on [0-9.]+:(\\d+)"));
                const QRegularExpressionMatch m = listening.match(QString::fromUtf8(line));
                if (m.hasMatch())
                    m_ports << quint16((m.captured(1).isEmpty() ? m.captured(2) : m.captured(1)).toUInt());
            }
        }
    }
    ~ModuleProcess()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    bool started() const { return m_ports.size() > 0; }
    quint16 port(int module = 0) const { return m_ports.value(module); }
    QString portText(int module = 0) const { return QString::number(port(module)); }
    const QByteArray &startErr() const { return m_err; }
    qint64 pid() const { return m_process.processId(); }

    // Sends the signal and waits for the end: the exit code, all of standard output (of its own
    // file), and standard error from the start on.
    ProcessResult stop(int signal = SIGTERM)
    {
        ProcessResult r;
        if (m_process.state() != QProcess::NotRunning)
            ::kill(pid_t(m_process.processId()), signal);
        if (!m_process.waitForFinished(10000) || m_process.exitStatus() != QProcess::NormalExit)
            return r;
        r.exitCode = m_process.exitCode();
        QFile out(m_outFile);
        if (m_outIsOwn && out.open(QIODevice::ReadOnly))
            r.out = out.readAll();
        r.err = m_err + m_process.readAllStandardError();
        return r;
    }

private:
    QTemporaryDir m_dir;
    const QString m_outFile;
    const bool m_outIsOwn;
    QProcess m_process;
    QList<quint16> m_ports;
    QByteArray m_err;
};

} // namespace testsupport
