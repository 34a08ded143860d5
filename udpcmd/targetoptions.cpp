/*
 * Serves the presets of the targets list to the options, and prints that list or its faults.
 * TargetSource loads on the first call that needs the list and keeps it; presets() is the gate
 * that throws when the list has problems, and preset(), answerRule() and applyPresetOption() all
 * pass through it. The members filled late are mutable, so one const source can be shared: a once
 * flag guards the load, a mutex the rules. listTargets() takes the same gate before it prints.
 */
#include "udpcmd/targetoptions.h"

#include "udpcmd/exitcodes.h"
#include "udpcmd/localetext.h"

#include "core/json.h"
#include "core/text.h"

namespace udpcmd {

namespace {

bool needsQuotes(const QString &text)
{
    // An empty text would leave nothing to see after the "=".
    if (text.isEmpty())
        return true;
    for (const QChar c : text) {
        if (c == u' ' || c == u'\t' || c == u'"' || c == u'\\' || c.category() == QChar::Separator_Space)
            return true;
    }
    // Escaping changes a text only if it holds something to escape, so this catches the control
    // characters without a second list of them.
    return core::escapeControls(text) != text;
}

// In double quotes, with \" and \\, and every control character escaped.
QString quotedText(const QString &text)
{
    QString shown = core::escapeControls(text);  // doubles the backslashes, too
    // Must follow the escaping, which would double the backslash put in here. The three characters
    // a"b become "a\"b" with the outer quotes.
    shown.replace(u'"', QStringLiteral("\\\""));
    return u'"' + shown + u'"';
}

QString shownText(const QString &text)
{
    return needsQuotes(text) ? quotedText(text) : text;
}

// The separator carries the inner quotes and the ends are added last: A and B give "A", "B".
QString shownNames(const QList<core::Target> &targets)
{
    QStringList names;
    for (const core::Target &target : targets)
        names << target.name;
    return u'"' + names.join(QStringLiteral("\", \"")) + u'"';
}

} // namespace

TargetSource::TargetSource(std::optional<QString> file) : m_file(std::move(file)) {}

const core::Targets &TargetSource::targets() const
{
    // Threads that call during the load wait for it to end. Should the load throw, the flag stays
    // unset and the next call tries again.
    std::call_once(m_once, [this] {
        m_targets = m_file ? core::loadTargets(*m_file) : core::loadTargets();
        if (m_targets.fromFile) {
            m_presets = m_targets.entries;
        } else {
            // The built-in list: its label entries set nothing and were never presets.
            for (const core::Target &target : m_targets.entries) {
                if (!target.settings().isEmpty())
                    m_presets << target;
            }
        }
        // Set last, so that a thread which sees it true in faulty() also sees the finished list.
        m_read = true;
    });
    return m_targets;
}

bool TargetSource::faulty() const
{
    // m_read is asked first: until it is true another thread may still be filling m_targets.
    return m_read && !m_targets.problems.isEmpty();
}

TargetsFault TargetSource::fault() const
{
    TargetsFault fault;
    fault.what = QStringLiteral("the targets file %1 cannot be used (see above)").arg(m_targets.path);
    fault.problems = m_targets.problems;
    // This one line then stands in place of the list of problems.
    if (m_targets.notRegularFile)
        fault.problems = {m_targets.path + QStringLiteral(": not a regular file")};
    return fault;
}

const QList<core::Target> &TargetSource::presets() const
{
    // One problem anywhere in the file refuses every preset, also those whose own entries are
    // sound. The call to targets() also makes sure that m_presets has been filled before it is
    // returned.
    if (!targets().problems.isEmpty())
        throw fault();
    return m_presets;
}

// The reference points into the source's own list and is valid only as long as the source lives.
const core::Target &TargetSource::preset(const QString &name) const
{
    const QList<core::Target> &list = presets();
    if (const core::Target *target = core::findTarget(list, name))
        return *target;
    if (targets().fromFile) {
        throw UsageError{QStringLiteral("no preset \"%1\" in %2 (--list-targets lists them)")
                             .arg(name, targets().path)};
    }
    throw UsageError{QStringLiteral("no preset \"%1\" (presets: %2)").arg(name, shownNames(list))};
}

std::shared_ptr<const core::AnswerRule> TargetSource::answerRule(const QString &name) const
{
    // Looked up before the lock is taken: a fault or an unknown name throws without adding an
    // entry to m_rules.
    const core::Target &target = preset(name);
    // Held while the rule is made, too, so two threads asking for one name cannot both make it.
    // The caller's shared pointer stays good whatever the hash does later.
    const std::lock_guard<std::mutex> lock(m_rulesLock);
    auto at = m_rules.find(name);
    if (at == m_rules.end())
        at = m_rules.insert(name, std::make_shared<const core::AnswerRule>(core::rulesOf(target).answer));
    return *at;
}

// Only remembers the file name; nothing is read until targets() is called.
std::shared_ptr<const TargetSource> targetSourceFor(const Options &commandLine)
{
    return std::make_shared<const TargetSource>(commandLine.targets);
}

std::shared_ptr<const core::AnswerRule> applyPresetOption(core::ExchangeRequest &request,
                                                          const Options &defaults,
                                                          const Options &given,
                                                          const QString &name, bool hostGiven)
{
    // The local pointer keeps the source alive while target refers into it, which matters for the
    // one made just below, as nothing else holds it.
    std::shared_ptr<const TargetSource> source =
        given.targetSource ? given.targetSource : defaults.targetSource;
    if (!source)  // options made without parseOptions(): the file in use
        source = std::make_shared<const TargetSource>();
    const core::Target &target = source->preset(name);
    // Checked before applyTarget(), so a refused preset leaves the request as it was.
    if (!hostGiven && !target.text(core::TargetField::Address)) {
        throw UsageError{QStringLiteral("preset \"%1\" sets no Ziel: HOST wanted after it").arg(name)};
    }
    core::applyTarget(target, request);
    return source->answerRule(name);
}

void checkTargetsOption(const Options &commandLine)
{
    if (!commandLine.targets)
        return;
    if (commandLine.targets->isEmpty())
        throw UsageError{QStringLiteral("--targets wants a file")};
    // Called for its reading and its throw; the list it returns is not needed here.
    if (commandLine.targetSource)
        commandLine.targetSource->presets();  // throws on a fault
}

QString targetListText(const QList<core::Target> &targets)
{
    QString text;
    for (const core::Target &target : targets) {
        text += quotedText(target.name) + u':';
        // Only the keys an entry sets are shown: a text 5s stands bare after its "=", while 5 s
        // gets quotes. An entry that sets nothing is its name and a colon.
        for (const core::TargetSetting &setting : target.settings())
            text += u' ' + core::targetKey(setting.field) + u'=' + shownText(setting.text);
        text += u'\n';
    }
    return text;
}

QByteArray targetListJson(const QList<core::Target> &targets)
{
    QByteArray lines;
    for (const core::Target &target : targets) {
        core::JsonObject o;
        o.add("name", target.name);
        // The Latin-1 copy of the key is a temporary that lives until add() returns, so the
        // pointer into it must not be kept longer.
        for (const core::TargetSetting &setting : target.settings())
            o.add(core::targetKey(setting.field).toLatin1().constData(), setting.text);
        lines += o.line();
    }
    return lines;
}

int listTargets(const Options &commandLine, Output &output)
{
    // Throws each time, so the checks below need no return after it.
    const auto refuse = [](const char *what) {
        throw UsageError{QStringLiteral("--list-targets sends nothing: %1 does not go with it")
                             .arg(QLatin1String(what))};
    };
    if (!commandLine.positionals.isEmpty())
        refuse("HOST or a field");
    if (commandLine.preset)
        refuse("--preset");
    if (commandLine.batch)
        refuse("--batch");
    // Options for exchanges (--port, --timeout, ...) are let through: a wrapper or an alias
    // that always gives them must still be able to list.
    checkTargetsOption(commandLine);
    // Costs no file access when it is not used, since making a source reads nothing.
    const TargetSource fallback;
    const TargetSource &source = commandLine.targetSource ? *commandLine.targetSource : fallback;
    const QList<core::Target> &presets = source.presets();
    if (commandLine.json)
        output.out(targetListJson(presets));
    else
        output.out(toLocaleText(targetListText(presets)));
    return exitcode::kAnswer;
}

int reportTargetsFault(const TargetsFault &fault, Output &output)
{
    // The problems come before the summary, whose text says "see above".
    for (const QString &problem : fault.problems)
        output.errLine(core::escapeControls(problem));
    output.errLine(QStringLiteral("udpcmd: ") + core::escapeControls(fault.what));
    return exitcode::kUsage;
}

void reportTargetsFaults(const Options &commandLine, Output &output)
{
    // faulty() reads nothing, so a batch that never needed the list does not load it here just to
    // report on it.
    if (!commandLine.targetSource || !commandLine.targetSource->faulty())
        return;
    for (const QString &problem : commandLine.targetSource->fault().problems)
        output.errLine(core::escapeControls(problem));
}

} // namespace udpcmd
