#pragma once

// Programs of the project run to their end by a test, with what they wrote and how long they
// took; a run that does not end within 30 s is killed and reads as exit code -1.
//
//     const testsupport::ProcessResult r = testsupport::runProcess(UDPCMD_PATH, {"--version"});

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>

#include <functional>

namespace testsupport {

struct ProcessResult
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    qint64 elapsedMs = 0;
};

inline QProcessEnvironment utf8Environment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    return env;
}

// setUp may change the process before it starts (its channels, say).
inline ProcessResult runProcess(const QString &program, const QStringList &arguments,
                                const QProcessEnvironment &env = utf8Environment(),
                                const QByteArray &input = {},
                                const std::function<void(QProcess &)> &setUp = {})
{
    QProcess process;
    process.setProcessEnvironment(env);
    if (setUp)
        setUp(process);
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    if (!input.isEmpty())
        process.write(input);
    process.closeWriteChannel();
    ProcessResult r;
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished();
        return r;
    }
    r.elapsedMs = clock.elapsed();
    r.exitCode = process.exitCode();
    r.out = process.readAllStandardOutput();
    r.err = process.readAllStandardError();
    return r;
}

// The JSON objects of a program's output, one a line (empty lines left out).
inline QList<QJsonObject> jsonLines(const QByteArray &out)
{
    QList<QJsonObject> objects;
    for (const QByteArray &line : out.split('\n')) {
        if (!line.isEmpty())
            objects << QJsonDocument::fromJson(line).object();
    }
    return objects;
}

} // namespace testsupport
