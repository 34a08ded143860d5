#pragma once

// udpcmd's options and what one exchange is made of. The same parser (QCommandLineParser) reads
// the command line and every line of a batch file; the command line's options are the defaults
// of every line.
//
//   --port N, --timeout MS, --retries N, --preset NAME   for one exchange (command line or
//   --read PATTERN, --expect PATTERN                     batch line)
//   --json, --raw, --batch FILE, --parallel N, -h/--help, --version   command line only
//   --targets FILE, --list-targets   command line only (targetoptions.h)
//   --gap MS, --interval SECONDS, --count N, --prom FILE, --prom-label batch=NAME
//                                                                      command line only
//
// "--name VALUE" and "--name=VALUE" both work; "--" ends the options; a word "-" is a
// positional (the standard input for --batch).

#include "core/answerrules.h"
#include "core/runexchange.h"
#include "core/udpendpoint.h"
#include "runtime/usageerror.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace udpcmd {

class TargetSource;

using runtime::UsageError;

struct Options
{
    std::optional<QString> port;
    std::optional<QString> timeout;
    std::optional<QString> preset;
    std::optional<QString> batch;
    std::optional<QString> parallel;
    // Further tries, the pace of a target, rounds, metrics.
    std::optional<QString> retries;
    std::optional<QString> gap;
    std::optional<QString> interval;
    std::optional<QString> count;
    std::optional<QString> prom;
    std::optional<QString> promLabel;
    // How the answer is judged (core/answerrules.h), compiled when the options are read.
    std::optional<core::AnswerPattern> read;
    std::optional<core::AnswerPattern> expect;
    bool json = false;
    bool raw = false;
    bool help = false;
    bool version = false;
    QStringList positionals;
    // The operator's targets (targetoptions.h): --targets FILE, --list-targets, and the list
    // --preset looks names up in, read when first needed (the command line's; a batch line
    // has none and takes the command line's).
    std::optional<QString> targets;
    bool listTargets = false;
    std::shared_ptr<const TargetSource> targetSource;
};

enum class Scope { CommandLine, BatchLine };

// Throws UsageError. Not thread-safe (one parser, kept for the next call: a batch of a million
// lines is read twice).
Options parseOptions(const QStringList &arguments, Scope scope);

struct ExchangeSettings
{
    core::ExchangeRequest request;
    qint32 timeoutMs = core::kReceiveTimeoutMs;  // per try
    int retries = 0;                                // further tries after the first
    QString name;                                   // the --preset name; null without one
    // The preset's Lesen, Erwartet, Faktor and Einheit, with --read and --expect in place of
    // its patterns (shared: a batch's lines share one compiled pattern); null: none of them.
    std::shared_ptr<const core::AnswerRule> answer;
};

// The exchange that given asks for, with defaults' options where given has none (a batch line
// over the command line; the command line over nothing). Throws UsageError, also for a field
// with a character that Windows-1252 cannot hold (the window would send "?" for it). --read
// and --expect replace the preset's Lesen and Erwartet as --port replaces its Port; its Faktor
// and Einheit stay.
ExchangeSettings exchangeSettings(const Options &defaults, const Options &given);

// The command line's options for the pace of targets, the rounds and the metrics.
struct Polling
{
    qint32 gapMs = 0;      // --gap: from the end of an exchange with a target to its next datagram
    qint64 intervalNs = 0; // --interval; 0: one round
    qint64 count = 0;      // --count: rounds at most; 0: until a signal
    QString prom;          // --prom FILE; empty: none
    // The batch label of every series in it: --prom-label batch=NAME, else the --batch file's
    // name without folder and extension, else (one exchange, or the standard input) the --prom
    // file's. Never empty while prom is not.
    QString promBatch;
};
// Throws UsageError.
Polling pollingFrom(const Options &options);

constexpr int kDefaultParallel = 32;
// --parallel's value, kDefaultParallel without it. Throws UsageError.
int parallelFrom(const Options &options);

QString usageLine();
QString helpText();

} // namespace udpcmd
