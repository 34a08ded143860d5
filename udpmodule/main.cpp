// udpmodule: controller modules to practise and test against, on loopback unless told
// otherwise. It reads the command line and the rules file, stops at any fault before anything
// listens (exit 64), binds every module (exit 1 when one cannot be had), says on standard error
// where each module listens, and serves them all on one thread until SIGINT or SIGTERM, when
// it prints a summary and exits 0. Standard output carries one line for each datagram; standard
// error what concerns the run. Both are UTF-8, and so is the rules file.
//
// No QCoreApplication: nothing here needs Qt's event loop, and without it the locale stays the
// C locale and start-up costs no more than loading Qt's core library.

#include "udpmodule/options.h"
#include "udpmodule/report.h"
#include "udpmodule/server.h"
#include "core/text.h"
#include "net/socketerror.h"

#include <QFile>

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <random>

namespace {

using namespace udpmodule;

constexpr int kExitDone = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 64;  // EX_USAGE

void errLine(const QString &line)
{
    const QByteArray bytes = (line + u'\n').toUtf8();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

int usage(const QString &what)
{
    errLine(QStringLiteral("udpmodule: %1; usage: %2 (udpmodule --help)")
                .arg(core::escapeControls(what), usageLine()));
    return kExitUsage;
}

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

int run(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i) {
        const QByteArray bytes(argv[i]);
        if (!QByteArrayView(bytes).isValidUtf8())
            return usage(QStringLiteral("argument %1 is not UTF-8 text").arg(i));
        arguments << QString::fromUtf8(bytes);
    }

    Options options;
    Plan plan;
    try {
        options = parseOptions(arguments);
        if (options.help) {
            std::fputs(helpText().toUtf8().constData(), stdout);
            return std::fflush(stdout) == 0 ? kExitDone : kExitFailure;
        }
        if (options.version) {
            std::puts("udpmodule " UDPMODULE_VERSION);
            return std::fflush(stdout) == 0 ? kExitDone : kExitFailure;
        }
        std::optional<QByteArray> content;
        if (options.rules) {
            QString error;
            content = readRules(*options.rules, &error);
            if (!content) {
                errLine(QStringLiteral("udpmodule: cannot read %1: %2")
                            .arg(core::escapeControls(*options.rules), error));
                return kExitUsage;
            }
        }
        QList<Fault> faults;
        plan = makePlan(options, content, &faults);
        if (!faults.isEmpty()) {
            for (const Fault &fault : std::as_const(faults)) {
                errLine(QStringLiteral("%1:%2: %3")
                            .arg(core::escapeControls(*options.rules))
                            .arg(fault.line)
                            .arg(core::escapeControls(fault.what)));
            }
            return kExitUsage;
        }
    } catch (const UsageError &error) {
        return usage(error.what);
    }

    const bool random = std::any_of(plan.modules.cbegin(), plan.modules.cend(), [](const ModuleConfig &m) {
        return std::any_of(m.rules.cbegin(), m.rules.cend(), [](const Rule &r) { return r.usesRandom(); });
    });
    const quint64 seed = plan.seed ? *plan.seed : randomSeed();

    Writer out(STDOUT_FILENO);
    Report report(options.json, out);
    Server server(plan.modules, seed, report, out);
    try {
        server.bind();
    } catch (const BindError &error) {
        errLine(QStringLiteral("udpmodule: cannot listen on %1: %2")
                    .arg(error.address,
                         net::socketErrorMessage(error.number).replace(QStringLiteral("\r\n"), QStringLiteral("\n"))));
        return kExitFailure;
    }

    // The listening lines come last: whoever waits for them has seen everything before them.
    if (random && !plan.seed)
        errLine(QStringLiteral("udpmodule: --seed %1 repeats this run's drops and delays").arg(seed));
    for (int i = 0; i < server.moduleCount(); ++i) {
        const ModuleConfig &module = plan.modules[i];
        if (!isLoopback(module.listen.address)) {
            errLine(QStringLiteral("udpmodule: %1 can be reached from the network: any machine that "
                                   "reaches this one can send to it and gets its answers")
                        .arg(addressText(server.bound(i))));
        }
        QString line = QStringLiteral("udpmodule: listening on %1").arg(addressText(server.bound(i)));
        if (module.line > 0)
            line += QStringLiteral(" (line %1)").arg(module.line);
        for (const Rule &rule : module.rules) {
            if (rule.fromPort == 0) {
                line += QStringLiteral("; from-port 0 is %1").arg(server.fromPort(i, 0));
                break;
            }
        }
        errLine(line);
    }

    const QString signal = server.run();
    errLine(QStringLiteral("udpmodule: %1: %2").arg(signal, server.summary()));
    if (out.error() != 0) {
        errLine(QStringLiteral("udpmodule: cannot write to standard output: %1")
                    .arg(QString::fromLocal8Bit(std::strerror(out.error()))));
        return kExitFailure;
    }
    return kExitDone;
}

} // namespace

int main(int argc, char *argv[])
{
    std::signal(SIGPIPE, SIG_IGN);  // a closed pipe makes a write fail, not the module stop
    std::signal(SIGXFSZ, SIG_IGN);  // so does a file size limit (ulimit -f) on an output file
    return run(argc, argv);
}
