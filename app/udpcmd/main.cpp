// udpcmd: one command exchange from the command line, for scripts and timers.
//
// It runs the console's own exchange (console::runExchange() over net::UdpClient), so the
// datagram bytes, the target address rules, the sender check, the port range and the failure
// texts are the console's, and it prints the lines the console logs: the send line, then the
// answer line or the no-answer line. It returns as soon as the answer is there. Exit status:
// 0 an answer came, 2 none within the timeout, 1 a failure (the error box's text on standard
// error), 64 bad usage (a one-line hint on standard error).
//
// No QCoreApplication: without an event loop the client waits in poll() and looks names up on
// the calling thread, which is all a command line needs, and start-up stays at the cost of
// loading Qt's core library. Nothing here loads Qt's GUI.

#include "app/udpcmd/localetext.h"
#include "console/errors.h"
#include "console/exchange.h"
#include "console/presets.h"
#include "console/text.h"
#include "net/udpclient.h"

#include <QCommandLineParser>

#include <clocale>
#include <cstdio>
#include <exception>
#include <optional>

namespace {

constexpr int kExitAnswer = 0;
constexpr int kExitFailure = 1;
constexpr int kExitNoAnswer = 2;
constexpr int kExitUsage = 64;  // EX_USAGE

constexpr qint32 kDefaultTimeoutMs = console::kReceiveTimeoutMs;

const char kUsage[] =
    "udpcmd [--port N] [--timeout MS] [--preset NAME] HOST BEFEHL GRUPPE MODUL WERT";

const char kHelp[] =
    "Sends one command to a controller module and waits for its answer, as the console's\n"
    "\"Send Message\" does: BEFEHL GRUPPE MODUL WERT are joined without separator into one UDP\n"
    "datagram (Windows-1252) to HOST, port N; only an answer from HOST's address counts.\n"
    "Prints the send line, then the answer line or the no-answer line.\n"
    "\n"
    "  --port N       target port, read like the console's port field (default 8090)\n"
    "  --timeout MS   how long to wait for the answer, in milliseconds (default 10000)\n"
    "  --preset NAME  \"Modul.Station 01\" or \"Modul.Klima 02\": HOST and the fields come\n"
    "                 from the preset (others: BEFEHL 3, GRUPPE 32, MODUL 900, WERT 090);\n"
    "                 HOST BEFEHL GRUPPE MODUL WERT may then be cut off from the right,\n"
    "                 and those given replace the preset's texts, in this order\n"
    "  --help         this text\n"
    "  --version      the version\n"
    "\n"
    "Put -- before the fields when one of them begins with \"-\".\n"
    "\n"
    "Exit status: 0 an answer came, 2 no answer within the timeout, 1 a failure (its\n"
    "message on standard error), 64 bad usage.\n"
    "\n"
    "Examples:\n"
    "  udpcmd --timeout 2000 192.168.178.26 3 32 900 090\n"
    "  udpcmd --preset \"Modul.Klima 02\"                    # 332900090 to 192.168.178.22:8090\n"
    "  udpcmd --preset \"Modul.Klima 02\" 192.168.178.22 2   # 232900090: Set (2), not Get (3)\n";

void writeText(std::FILE *stream, const QString &text)
{
    const QByteArray bytes = udpcmd::toLocaleText(text);
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
    std::fflush(stream);
}

void writeLine(std::FILE *stream, const QString &line) { writeText(stream, line + u'\n'); }

struct Invocation
{
    console::ExchangeRequest request;
    qint32 timeoutMs = kDefaultTimeoutMs;
};

struct UsageError
{
    QString what;
};

QStringList presetNames()
{
    QStringList names;
    for (const QString &entry : console::targetEntries()) {
        if (!console::presetSettings(entry).isEmpty())
            names << entry;
    }
    return names;
}

void applyNamedPreset(console::ExchangeRequest &request, const QString &name)
{
    if (!console::applyPreset(request, name)) {
        throw UsageError{QStringLiteral("no preset \"%1\" (presets: \"%2\")")
                             .arg(name, presetNames().join(QStringLiteral("\", \"")))};
    }
}

qint32 timeoutFrom(const QString &text)
{
    qint32 ms = -1;
    try {
        ms = console::TextToInteger(text);
    } catch (const console::ConversionError &) {
    }
    if (ms < 0)
        throw UsageError{QStringLiteral("--timeout wants milliseconds from 0 up, not \"%1\"").arg(text)};
    return ms;
}

// Returns the exchange to run, or the exit code when there is none (--help, --version).
// Throws UsageError.
std::optional<Invocation> parseArguments(const QStringList &arguments, int &exitCode)
{
    QCommandLineParser parser;
    const QCommandLineOption port(QStringLiteral("port"), QString(), QStringLiteral("N"));
    const QCommandLineOption timeout(QStringLiteral("timeout"), QString(), QStringLiteral("MS"));
    const QCommandLineOption preset(QStringLiteral("preset"), QString(), QStringLiteral("NAME"));
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringLiteral("version"));
    parser.addOptions({port, timeout, preset, help, version});
    if (!parser.parse(arguments))
        throw UsageError{parser.errorText()};

    if (parser.isSet(help)) {
        writeText(stdout, QStringLiteral("Usage: %1\n\n%2").arg(QLatin1String(kUsage), QLatin1String(kHelp)));
        exitCode = kExitAnswer;
        return std::nullopt;
    }
    if (parser.isSet(version)) {
        writeLine(stdout, QStringLiteral("udpcmd " UDPCMD_VERSION));
        exitCode = kExitAnswer;
        return std::nullopt;
    }

    Invocation invocation;
    console::ExchangeRequest &request = invocation.request;
    request = console::defaultRequest();
    if (parser.isSet(port))
        request.port = parser.value(port);
    if (parser.isSet(timeout))
        invocation.timeoutMs = timeoutFrom(parser.value(timeout));

    const QStringList given = parser.positionalArguments();
    if (parser.isSet(preset)) {
        applyNamedPreset(request, parser.value(preset));
        if (given.size() > 5)
            throw UsageError{QStringLiteral("at most HOST BEFEHL GRUPPE MODUL WERT after a preset")};
    } else if (given.size() != 5) {
        throw UsageError{QStringLiteral("HOST BEFEHL GRUPPE MODUL WERT wanted, %1 given")
                             .arg(given.size())};
    }
    QString *const targets[] = {&request.host, &request.fields.befehl, &request.fields.gruppe,
                              &request.fields.modul, &request.fields.wert};
    for (qsizetype i = 0; i < given.size(); ++i)
        *targets[i] = given[i];
    return invocation;
}

int runExchange(const Invocation &invocation)
{
    try {
        net::UdpClient client;  // starts the network stack
        client.setReceiveTimeout(invocation.timeoutMs);
        const console::ExchangeOutcome outcome = console::runExchange(
            client, invocation.request, [](const QString &line) { writeLine(stdout, line); });
        return outcome.answered ? kExitAnswer : kExitNoAnswer;
    } catch (const console::ConsoleError &error) {
        // The error box's text; its line breaks (CR LF) as the terminal writes them.
        QString text = console::errorBoxText(error.message());
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        writeLine(stderr, text);
    } catch (const std::exception &error) {
        writeLine(stderr, QString::fromLocal8Bit(error.what()));
    }
    return kExitFailure;
}

} // namespace

int main(int argc, char *argv[])
{
    std::setlocale(LC_ALL, "");
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << udpcmd::fromLocaleText(QByteArray(argv[i]));

    std::optional<Invocation> invocation;
    int exitCode = kExitUsage;
    try {
        invocation = parseArguments(arguments, exitCode);
    } catch (const UsageError &error) {
        QString what = error.what;
        if (what.endsWith(u'.'))
            what.chop(1);
        writeLine(stderr, QStringLiteral("udpcmd: %1; usage: %2 (udpcmd --help)")
                              .arg(what, QLatin1String(kUsage)));
        return kExitUsage;
    }
    if (!invocation)
        return exitCode;
    return runExchange(*invocation);
}
