/*
 * Takes the program from its arguments to a running bridge: signals, options, password and targets
 * file are dealt with in that order, and a step that fails returns before a later one begins.
 * Faults of usage and of the targets file go to stderr as plain lines, those of the password file
 * to the log. What passes is gathered into settings for runBridge(), whose result is the exit
 * status.
 */
#include "udpbridge/program.h"

#include "udpbridge/bridge.h"
#include "udpbridge/load.h"
#include "udpbridge/log.h"
#include "udpbridge/options.h"

#include "core/text.h"

#include <QSysInfo>

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace udpbridge {

namespace {

constexpr int kUsage = 64;

// The line and its newline leave in one unbuffered write; a failure is ignored, as there is
// nowhere left to report it.
void errLine(const QString &line)
{
    const QByteArray bytes = line.toLocal8Bit() + '\n';
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, bytes.constData(), std::size_t(bytes.size()));
}

} // namespace

int runProgram(int argc, char *argv[])
{
    // A log that cannot be written (a closed pipe, a file past ulimit -f) loses lines, never
    // ends the bridge: by default SIGPIPE and SIGXFSZ would, without a word.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    Options options;
    try {
        options = parseOptions(arguments, [] { return QSysInfo::machineHostName(); });
    } catch (const UsageError &error) {
        errLine(QStringLiteral("udpbridge: %1; usage: %2 (udpbridge --help)")
                    .arg(core::escapeControls(error.what), usageLine()));
        return kUsage;
    }
    // Answered before the password and the targets file are touched, so the help can be had while
    // either is broken.
    if (options.help) {
        const QByteArray text = helpText().toLocal8Bit();
        std::fwrite(text.constData(), 1, std::size_t(text.size()), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("udpbridge %s\n", UDPBRIDGE_VERSION);
        return 0;
    }

    Log log(options.json);
    const char *environment = std::getenv("UDPBRIDGE_PASSWORD");
    // An unset variable gives no password, a set but empty one an empty password.
    const Password password = readPassword(options, environment ? std::optional<QByteArray>(environment) : std::nullopt);
    if (!password.error.isEmpty()) {
        log.write(LogLine{QStringLiteral("start"), {}, QStringLiteral("failure"), {}, false, password.error});
        return 1;
    }
    if (!password.warning.isEmpty())
        log.write(LogLine{QStringLiteral("start"), *options.passwordFile, QStringLiteral("warning"), {}, false, password.warning});

    LoadedEntities first = loadEntities(options.targets, net::systemLookup);
    if (!first.problems.isEmpty()) {
        for (const QString &problem : first.problems)
            errLine(problem);
        errLine(QStringLiteral("udpbridge: the targets file has faults; nothing started"));
        return kUsage;
    }

    BridgeSettings settings;
    settings.mqtt.host = options.brokerHost;
    settings.mqtt.port = options.brokerPort;
    // A broker drops the older of two connections with the same client id, so bridges sharing a
    // broker need different node ids.
    settings.mqtt.clientId = QStringLiteral("udpbridge-") + options.nodeId;
    settings.mqtt.user = options.user;
    settings.mqtt.password = password.password;
    settings.mqtt.cafile = options.cafile;
    settings.topics.prefix = options.prefix;
    settings.topics.discovery = options.discoveryPrefix;
    settings.topics.node = options.nodeId;
    settings.version = QStringLiteral(UDPBRIDGE_VERSION);
    settings.retries = options.retries;
    settings.timeoutMs = options.timeoutMs;
    const std::optional<QString> file = options.targets;
    // Holds its own copy of the path, so a later load goes by the same choice as the first.
    settings.load = [file] { return loadEntities(file, net::systemLookup); };
    return runBridge(settings, std::move(first), log);
}

} // namespace udpbridge
