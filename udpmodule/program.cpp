#include "udpmodule/program.h"

#include "udpmodule/options.h"
#include "udpmodule/report.h"
#include "udpmodule/sendbudget.h"
#include "udpmodule/server.h"
#include "core/text.h"
#include "net/socketerror.h"
#include "runtime/sink.h"
#include "runtime/stopsignals.h"
#include "runtime/writer.h"

#include <QFile>

#include <csignal>
#include <cstring>
#include <random>

namespace udpmodule {

namespace {

constexpr int kExitDone = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 64;  // EX_USAGE
// At a stop, what waits in the log gets this long to be written: a reader that does not read
// does not hold the end up.
constexpr int kLastWritesMs = 250;

// The program's lines to its two streams, written at once.
class Lines
{
public:
    explicit Lines(const ProgramSeams &seams) : m_sink(seams.outFd, seams.errFd) {}

    bool out(const QByteArray &bytes)
    {
        m_sink.write(runtime::Stream::Out, bytes);
        return m_sink.error(runtime::Stream::Out) == 0;
    }
    void err(const QString &line) { m_sink.write(runtime::Stream::Err, (line + u'\n').toUtf8()); }
    int usage(const QString &what)
    {
        err(QStringLiteral("udpmodule: %1; usage: %2 (udpmodule --help)")
                .arg(core::escapeControls(what), usageLine()));
        return kExitUsage;
    }

private:
    runtime::FileSink m_sink;
};

std::optional<QByteArray> readRules(const QString &name, QString *error)
{
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return std::nullopt;
    }
    const QByteArray content = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        *error = file.errorString();
        return std::nullopt;
    }
    return content;
}

quint64 randomSeed()
{
    std::random_device device;
    return (quint64(device()) << 32) | device();
}

// What the command line asks for: the modules to start, or an exit status (help, version, a
// fault) when nothing is to listen.
struct Start
{
    Options options;
    Plan plan;
    std::optional<int> exitCode;
};

Start startOf(const QStringList &arguments, Lines &lines)
{
    Start start;
    try {
        start.options = parseOptions(arguments);
        const Options &options = start.options;
        if (options.help || options.version) {
            const QByteArray text = options.help ? helpText().toUtf8() : QByteArray("udpmodule " UDPMODULE_VERSION "\n");
            start.exitCode = lines.out(text) ? kExitDone : kExitFailure;
            return start;
        }
        std::optional<QByteArray> content;
        if (options.rules) {
            QString error;
            content = readRules(*options.rules, &error);
            if (!content) {
                lines.err(QStringLiteral("udpmodule: cannot read %1: %2").arg(core::escapeControls(*options.rules), error));
                start.exitCode = kExitUsage;
                return start;
            }
        }
        QList<Fault> faults;
        start.plan = makePlan(options, content, &faults);
        for (const Fault &fault : std::as_const(faults)) {
            lines.err(QStringLiteral("%1:%2: %3")
                          .arg(core::escapeControls(*options.rules))
                          .arg(fault.line)
                          .arg(core::escapeControls(fault.what)));
        }
        if (!faults.isEmpty())
            start.exitCode = kExitUsage;
    } catch (const UsageError &error) {
        start.exitCode = lines.usage(error.what);
    }
    return start;
}

// The lines on standard error before the modules serve. The listening lines come last: whoever
// waits for them has seen everything before them.
// "udpmodule: 0.0.0.0:8090 can be reached from the network: ..., up to 293571 bytes for each
// byte it sends (line 3), at most 65536 bytes a second to one address": the largest factor of
// its rules, and the budget that holds it.
QString reachableLine(const ModuleConfig &module, const ListenAddress &bound)
{
    QString line = QStringLiteral("udpmodule: %1 can be reached from the network: any machine that "
                                  "reaches this one can send to it and gets its answers")
                       .arg(addressText(bound));
    double most = 0;
    const Rule *worst = nullptr;
    for (const Rule &rule : module.rules) {
        if (const double factor = bytesOutPerByteIn(rule); factor > most) {
            most = factor;
            worst = &rule;
        }
    }
    if (worst) {
        line += QStringLiteral(", up to %1 bytes for each byte it sends (%2), at most %3 bytes a second to "
                               "one address")
                    .arg(QString::number(most, 'f', most < 10 ? 1 : 0),
                         worst->line > 0 ? QStringLiteral("line %1").arg(worst->line) : worst->source)
                    .arg(SendBudget::kBytesPerSecond);
    }
    return line;
}

void announce(const Plan &plan, const Server &server, quint64 seed, Lines &lines)
{
    const bool random = std::any_of(plan.modules.cbegin(), plan.modules.cend(), [](const ModuleConfig &m) {
        return std::any_of(m.rules.cbegin(), m.rules.cend(), [](const Rule &r) { return r.usesRandom(); });
    });
    if (random && !plan.seed)
        lines.err(QStringLiteral("udpmodule: --seed %1 repeats this run's drops and delays").arg(seed));
    for (int i = 0; i < server.moduleCount(); ++i) {
        const ModuleConfig &module = plan.modules[i];
        if (module.limited)
            lines.err(reachableLine(module, server.bound(i)));
        QString line = QStringLiteral("udpmodule: listening on %1").arg(addressText(server.bound(i)));
        if (module.line > 0)
            line += QStringLiteral(" (line %1)").arg(module.line);
        for (const Rule &rule : module.rules) {
            if (rule.fromPort == 0) {
                line += QStringLiteral("; from-port 0 is %1").arg(server.fromPort(i, 0));
                break;
            }
        }
        lines.err(line);
    }
}

// Binds the modules and serves them until a stop signal.
int serve(Start start, const ProgramSeams &seams, Lines &lines)
{
    Plan &plan = start.plan;
    for (ModuleConfig &module : plan.modules)
        module.limited = !seams.isLoopback(module.listen.address);
    const quint64 seed = plan.seed ? *plan.seed : randomSeed();
    // Before the writer's thread, which so has the signals blocked as well.
    runtime::StopSignals stop({SIGINT, SIGTERM});
    runtime::FileSink sink(seams.outFd, seams.errFd);
    runtime::WriterThread out(sink, {kLogBufferBytes, kLogBufferBytes / 2});
    Report report(start.options.json, out);
    Server server(plan.modules, seed, report, out);
    try {
        server.bind();
    } catch (const BindError &error) {
        lines.err(QStringLiteral("udpmodule: cannot listen on %1: %2")
                      .arg(error.address,
                           net::socketErrorMessage(error.number).replace(QStringLiteral("\r\n"), QStringLiteral("\n"))));
        return kExitFailure;
    }
    announce(plan, server, seed, lines);

    const QString signal = server.run(stop);
    if (!out.waitWritten(kLastWritesMs))
        sink.giveUp();
    out.finish();
    QString summary = server.summary();
    if (const qint64 lost = report.linesNotWritten() + sink.linesGivenUp(); lost > 0)
        summary += QStringLiteral("; %1 lines of the log not written: standard output was not read").arg(lost);
    lines.err(QStringLiteral("udpmodule: %1: %2").arg(signal, summary));
    if (const int error = sink.error(runtime::Stream::Out)) {
        lines.err(QStringLiteral("udpmodule: cannot write to standard output: %1")
                      .arg(QString::fromLocal8Bit(std::strerror(error))));
        return kExitFailure;
    }
    return kExitDone;
}

} // namespace

int runProgram(int argc, char *argv[], const ProgramSeams &seams)
{
    Lines lines(seams);
    QStringList arguments;
    for (int i = 1; i < argc; ++i) {
        const QByteArray bytes(argv[i]);
        if (!QByteArrayView(bytes).isValidUtf8())
            return lines.usage(QStringLiteral("argument %1 is not UTF-8 text").arg(i));
        arguments << QString::fromUtf8(bytes);
    }
    Start start = startOf(arguments, lines);
    if (start.exitCode)
        return *start.exitCode;
    return serve(std::move(start), seams, lines);
}

} // namespace udpmodule
