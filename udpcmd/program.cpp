#include "udpcmd/program.h"

#include "udpcmd/batch.h"
#include "udpcmd/driver.h"
#include "udpcmd/exitcodes.h"
#include "udpcmd/localetext.h"
#include "udpcmd/options.h"
#include "udpcmd/targetoptions.h"

#include "core/text.h"
#include "runtime/stopsignals.h"

#include <unistd.h>

#include <csignal>
#include <cstring>
#include <optional>

namespace udpcmd {

namespace {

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
                       .arg(escaped ? what : core::escapeControls(what), usageLine()));
    return exitcode::kUsage;
}

// Every line of the batch file, checked; bad lines are reported one by one, and then no line
// runs at all.
std::optional<BatchFile> batchFile(const Options &commandLine, Output &output)
{
    QString error;
    QList<BatchProblem> problems;
    std::optional<BatchFile> file = readBatchFile(*commandLine.batch, commandLine, &problems, &error);
    if (!file) {
        usage(output, error);
        return std::nullopt;
    }
    if (problems.isEmpty())
        return file;
    reportTargetsFaults(commandLine, output);
    for (const BatchProblem &p : problems)
        output.errLine(QStringLiteral("udpcmd: line %1: %2").arg(p.number).arg(core::escapeControls(p.what)));
    output.errLine(QStringLiteral("udpcmd: nothing sent; a line holds what the command line "
                                  "would: [--port N] [--timeout MS] [--retries N] [--preset NAME] "
                                  "[--read PATTERN] [--expect PATTERN] HOST BEFEHL GRUPPE MODUL WERT "
                                  "(udpcmd --help)"));
    return std::nullopt;
}

// A batch, or rounds of --interval: SIGINT, SIGTERM and SIGHUP stop it with every result
// written, and the output has a thread of its own.
ProgramEnd runStoppable(const JobSource &jobs, const RunSettings &settings, Output &output)
{
    output.flush();
    // Before any thread: every thread has the signals blocked, the driver reads them.
    runtime::StopSignals stopSignals;
    Seams seams;
    seams.sink = &output;
    seams.writerThread = true;
    seams.stopSignals = &stopSignals;
    seams.outputDescriptor = STDOUT_FILENO;
    const RunResult result = runJobs(jobs, settings, seams);
    if (result.stoppedBy == 0 && !result.outputLost)
        return {result.exitCode};
    // Stopped: by a signal, or because what it writes cannot be written any more (the reader of
    // a pipe has gone): then nothing it did could be shown.
    QString line;
    if (result.outputLost) {
        // A write says why; else the reader of standard output had gone before one came.
        const bool written = !output.lostStream().isEmpty();
        line = QStringLiteral("udpcmd: stopped, cannot write to %1 (%2)")
                   .arg(written ? output.lostStream() : QStringLiteral("standard output"),
                        written ? output.lossReason()
                                : QString::fromLocal8Bit(std::strerror(result.outputErrno)));
    } else {
        line = QStringLiteral("udpcmd: stopped by %1").arg(QLatin1String(runtime::signalName(result.stoppedBy)));
    }
    if (result.betweenRounds) {
        line += QStringLiteral(" after round %1").arg(result.round);
    } else {
        if (settings.intervalNs > 0)
            line += QStringLiteral(" in round %1").arg(result.round);
        line += QStringLiteral(": %1 of %2 lines not run").arg(result.notRun).arg(result.lines);
        if (result.sentWithoutResult > 0)
            line += QStringLiteral(" (%1 sent without a result)").arg(result.sentWithoutResult);
    }
    output.errLine(line);
    if (result.outputLost) {
        output.lossTold();
        return {exitcode::kFailure};
    }
    return {exitcode::bySignal(result.stoppedBy), result.stoppedBy};
}

ProgramEnd runBatch(const Options &options, const RunSettings &settings, Output &output)
{
    std::optional<BatchFile> file = batchFile(options, output);
    if (!file)
        return {exitcode::kUsage};
    return runStoppable(*file, settings, output);
}

} // namespace

ProgramEnd runProgram(int argc, char *argv[], Output &output)
{
    // A write past a file size limit (ulimit -f) fails with EFBIG and is reported (exit 1), the
    // --prom file as it was; by default SIGXFSZ would end the program without a word.
    std::signal(SIGXFSZ, SIG_IGN);
    QStringList arguments;
    for (int i = 1; i < argc; ++i) {
        const QByteArray bytes(argv[i]);
        const std::optional<QString> text = fromLocaleTextStrict(bytes);
        if (!text) {
            return {usage(output, QStringLiteral("argument %1 \"%2\" is not text in the locale's "
                                                 "character set (%3)")
                                      .arg(i)
                                      .arg(shownBytes(bytes), QString::fromLatin1(localeCharset())),
                          true)};
        }
        arguments << *text;
    }

    try {
        const Options options = parseOptions(arguments, Scope::CommandLine);
        if (options.help) {
            output.out(toLocaleText(helpText()));
            return {exitcode::kAnswer};
        }
        if (options.version) {
            output.outLine(QStringLiteral("udpcmd " UDPCMD_VERSION));
            return {exitcode::kAnswer};
        }
        if (options.listTargets)
            return {listTargets(options, output)};
        checkTargetsOption(options);
        if (options.json && options.raw)
            throw UsageError{QStringLiteral("--json and --raw exclude each other")};

        RunSettings settings;
        settings.format = options.json ? Format::Json : options.raw ? Format::Raw : Format::Lines;
        settings.parallel = parallelFrom(options);
        const Polling polling = pollingFrom(options);
        settings.gapMs = polling.gapMs;
        settings.intervalNs = polling.intervalNs;
        settings.rounds = polling.count;
        settings.prom = polling.prom;
        settings.promBatch = polling.promBatch;

        if (options.batch) {
            if (!options.positionals.isEmpty())
                throw UsageError{QStringLiteral("HOST and the fields go into the batch file, not beside --batch")};
            // The command line's own options are checked once, not on every line.
            Options defaults = options;
            defaults.positionals = QStringList(5, QString());
            exchangeSettings(Options(), defaults);
            settings.batch = true;
            return runBatch(options, settings, output);
        }
        const JobList one({{0, exchangeSettings(Options(), options)}});
        if (settings.intervalNs > 0)
            return runStoppable(one, settings, output);
        // One exchange: its few lines are written as they come, with nothing to wait behind.
        Seams seams;
        seams.sink = &output;
        return {runJobs(one, settings, seams).exitCode};
    } catch (const TargetsFault &fault) {
        return {reportTargetsFault(fault, output)};
    } catch (const UsageError &error) {
        return {usage(output, error.what)};
    }
}

} // namespace udpcmd
