#pragma once

// udpcmd's side of the operator's targets file (console/targets.h), the list the console's
// selector offers:
//
//   --preset NAME    the texts of an entry (host, port, fields), on the command line or a line
//   --targets FILE   another file in place of the one in use
//   --list-targets   the entries --preset takes and what each sets (--json: one object each)
//
// The list is read when the run first needs it: at the first --preset, for --list-targets, and
// at start when --targets names a file. A run that names no preset reads no file and does not
// mind a file's faults. A file with a fault is never used, not even in part: its faults go to
// standard error as "PATH:LINE: what is wrong" (the form compilers use, so an editor jumps to
// them) and the run is bad usage (64), with nothing sent.
//
// Without a file the list is the built-in one, and --preset takes its two presets as it always
// has; the six label entries set nothing and stay refused. From a file every entry counts, also
// one without keys, as long as HOST is given beside it.

#include "udpcmd/options.h"
#include "udpcmd/output.h"

#include "core/runexchange.h"
#include "core/targets.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

namespace udpcmd {

// Where the targets file is needed and has faults. A UsageError to whoever only wants the
// message (a batch line); runProgram() prints the faults themselves.
struct TargetsFault : UsageError
{
    QStringList problems;  // "PATH:LINE: what is wrong", in line order
};

class TargetSource
{
public:
    // file: --targets FILE; none: the file in use, else the built-in list.
    explicit TargetSource(std::optional<QString> file = std::nullopt);

    // Read on the first call, from any thread; the same list after it.
    const core::Targets &targets() const;
    // Read already, and with faults. Asking reads nothing.
    bool faulty() const;

    // The entries --preset takes, in their order: every entry of the file, or the built-in
    // presets. Throws TargetsFault.
    const QList<core::Target> &presets() const;
    // The entry --preset name takes. Throws TargetsFault, or UsageError for no such entry.
    const core::Target &preset(const QString &name) const;
    // How that entry judges its answer (core::rulesOf()), made once a preset: the lines of a
    // batch share one compiled pattern. Throws as preset().
    std::shared_ptr<const core::AnswerRule> answerRule(const QString &name) const;
    // The fault to throw; only when faulty().
    TargetsFault fault() const;

private:
    std::optional<QString> m_file;
    mutable std::once_flag m_once;
    mutable core::Targets m_targets;
    mutable QList<core::Target> m_presets;
    mutable std::atomic<bool> m_read = false;
    mutable std::mutex m_rulesLock;
    mutable QHash<QString, std::shared_ptr<const core::AnswerRule>> m_rules;  // by preset name
};

// The source that parseOptions() gives the command line's options (for its --targets).
std::shared_ptr<const TargetSource> targetSourceFor(const Options &commandLine);

// --preset name made on request, from the source of given or else of defaults (a batch line
// over the command line). hostGiven: HOST stands among the words, so an entry without Ziel
// will do. Returns how the entry judges its answer (its Lesen, Erwartet, Faktor, Einheit).
// Throws TargetsFault, or UsageError.
std::shared_ptr<const core::AnswerRule> applyPresetOption(core::ExchangeRequest &request,
                                                          const Options &defaults,
                                                          const Options &given,
                                                          const QString &name, bool hostGiven);

// --targets FILE is read at start, whatever the run asks for: a name mistyped there would
// otherwise go unnoticed until a --preset needs it. Throws TargetsFault, or UsageError.
void checkTargetsOption(const Options &commandLine);

// --list-targets: the output, one line per entry ("NAME": Key=text ...), or with json one
// object per entry ({"name":..., then the keys it sets}). Names and texts are shown as one
// inert line whatever they hold: the name in double quotes, a text in them when it is empty or
// holds a blank, a quote or a backslash; control characters escaped.
QString targetListText(const QList<core::Target> &targets);
QByteArray targetListJson(const QList<core::Target> &targets);
// Runs it. Throws TargetsFault, or UsageError for what cannot go with it.
int listTargets(const Options &commandLine, Output &output);

// The faults on standard error, one line each, then what it means for the run. Returns 64.
int reportTargetsFault(const TargetsFault &fault, Output &output);
// For a batch whose lines failed: the faults of the file, when one of them needed it and it
// has faults, so that the lines' "has faults" refers to something above.
void reportTargetsFaults(const Options &commandLine, Output &output);

} // namespace udpcmd
