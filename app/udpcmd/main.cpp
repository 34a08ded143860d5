// udpcmd: command exchanges from the command line, for scripts, timers and home-automation
// hooks: one exchange, or a batch file of them run at once.
//
// It runs the console's own exchange steps (console::sendCommand over net::UdpClient), so the
// datagram bytes, the target address rules, the sender check, the port range and the failure
// texts are the console's, and it prints the lines the console logs: the send line, then the
// answer line or the no-answer line, with an answer's control characters escaped (--raw: its
// bytes as they came), or one JSON object per exchange (--json). It returns as soon as the
// answers are there. Exit status: 0 an answer came (to every exchange), 2 none within the
// timeout (to at least one, and nothing failed), 1 a failure (the error box's text on standard
// error) or lost output, 64 bad usage (a hint on standard error; nothing is sent).
//
// No QCoreApplication: without an event loop the client waits in poll() and looks names up on
// the calling thread, which is all a command line needs, and start-up stays at the cost of
// loading Qt's core library. Nothing here loads Qt's GUI.

#include "app/udpcmd/batch.h"
#include "app/udpcmd/driver.h"
#include "app/udpcmd/localetext.h"
#include "app/udpcmd/options.h"
#include "app/udpcmd/output.h"
#include "console/text.h"

#include <QList>
#include <QStringList>

#include <algorithm>
#include <optional>

namespace {

using namespace udpcmd;

constexpr int kExitAnswer = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 64;  // EX_USAGE

// The argument's bytes with every byte that is not printable ASCII as \xHH.
QString shownBytes(const QByteArray &bytes)
{
    QString shown;
    for (const char b : bytes) {
        const auto u = static_cast<unsigned char>(b);
        if (u >= 0x20 && u < 0x7F && u != '\\')
            shown += QLatin1Char(b);
        else
            shown += QStringLiteral("\\x") + QString::number(u, 16).toUpper().rightJustified(2, u'0');
    }
    return shown;
}

// what quotes the user's words; escaped says whether it has been made safe to show already.
int usage(Output &output, QString what, bool escaped = false)
{
    if (what.endsWith(u'.'))
        what.chop(1);
    output.errLine(QStringLiteral("udpcmd: %1; usage: %2 (udpcmd --help)")
                       .arg(escaped ? what : console::escapeControls(what), usageLine()));
    return kExitUsage;
}

// Every line of the batch file as a job; bad lines are reported one by one, and then no job
// runs at all.
std::optional<QList<Job>> batchJobs(const Options &commandLine, Output &output)
{
    QString error;
    const std::optional<QByteArray> content = readBatchFile(*commandLine.batch, &error);
    if (!content) {
        usage(output, error);
        return std::nullopt;
    }
    QList<BatchProblem> problems;
    QList<Job> jobs;
    for (const BatchLine &line : batchLines(*content, &problems)) {
        try {
            jobs.append({line.number, exchangeSettings(commandLine, parseOptions(line.words, Scope::BatchLine))});
        } catch (const UsageError &e) {
            problems.append({line.number, e.what});
        }
    }
    if (problems.isEmpty())
        return jobs;
    std::sort(problems.begin(), problems.end(),
              [](const BatchProblem &a, const BatchProblem &b) { return a.number < b.number; });
    for (const BatchProblem &p : problems)
        output.errLine(QStringLiteral("udpcmd: line %1: %2").arg(p.number).arg(console::escapeControls(p.what)));
    output.errLine(QStringLiteral("udpcmd: nothing sent; a line holds what the command line "
                                  "would: [--port N] [--timeout MS] [--preset NAME] HOST BEFEHL "
                                  "GRUPPE MODUL WERT (udpcmd --help)"));
    return std::nullopt;
}

int run(int argc, char *argv[], Output &output)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i) {
        const QByteArray bytes(argv[i]);
        const std::optional<QString> text = fromLocaleTextStrict(bytes);
        if (!text) {
            return usage(output, QStringLiteral("argument %1 \"%2\" is not text in the locale's "
                                                "character set (%3)")
                                     .arg(i)
                                     .arg(shownBytes(bytes), QString::fromLatin1(localeCharset())),
                         true);
        }
        arguments << *text;
    }

    try {
        const Options options = parseOptions(arguments, Scope::CommandLine);
        if (options.help) {
            output.out(toLocaleText(helpText()));
            return kExitAnswer;
        }
        if (options.version) {
            output.outLine(QStringLiteral("udpcmd " UDPCMD_VERSION));
            return kExitAnswer;
        }
        if (options.json && options.raw)
            throw UsageError{QStringLiteral("--json and --raw exclude each other")};

        RunSettings settings;
        settings.format = options.json ? Format::Json : options.raw ? Format::Raw : Format::Lines;
        settings.parallel = parallelFrom(options);

        QList<Job> jobs;
        if (options.batch) {
            if (!options.positionals.isEmpty())
                throw UsageError{QStringLiteral("HOST and the fields go into the batch file, not beside --batch")};
            // The command line's own options are checked once, not on every line.
            Options defaults = options;
            defaults.positionals = QStringList(5, QString());
            exchangeSettings(Options(), defaults);
            const std::optional<QList<Job>> lines = batchJobs(options, output);
            if (!lines)
                return kExitUsage;
            jobs = *lines;
            settings.batch = true;
        } else {
            jobs.append({0, exchangeSettings(Options(), options)});
        }
        return runJobs(jobs, settings, output);
    } catch (const UsageError &error) {
        return usage(output, error.what);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    initLocale();
    Output output;  // ignores SIGPIPE: a closed pipe must not end us between the lines
    const int code = run(argc, argv, output);
    return output.finish() ? code : kExitFailure;
}
