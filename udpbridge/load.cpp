/*
 * Makes the bridge's entities out of the targets file, all or none. Each entry's rules come from
 * RulesCache, componentOf decides whether and as what it is published, and loadEntities fills in
 * the request, the resolved module and the functions that judge answers. Faults are collected
 * along the way, and a single one empties the list at the end.
 */
#include "udpbridge/load.h"

#include "core/answerrules.h"
#include "core/command.h"
#include "core/errors.h"
#include "core/targets.h"

#include <QHash>

namespace udpbridge {

namespace {

// What the entry is to the bridge; none: it is not published.
std::optional<Component> componentOf(const core::TargetRules &rules)
{
    // The order decides: a range wins over a read rule, and a read rule over a button, so an entry
    // with both of the latter becomes a sensor.
    if (rules.range)
        return Component::Number;
    if (rules.answer.read)
        return Component::Sensor;
    if (rules.button)
        return Component::Button;
    return std::nullopt;
}

// The rules of an entry, read once for every entry with the same keys: most entries of a file
// share their patterns, and compiling one costs some 170,000 instructions (1,000 entries of
// one pattern: 170 ms).
class RulesCache
{
public:
    const core::TargetRules &of(const core::Target &target)
    {
        // The key holds everything that tells two entries' rules apart here. The null characters
        // keep its parts separate: without them key 1 with text "2x" and key 12 with text "x"
        // would both read "12x".
        QString key = target.text(core::TargetField::Value).value_or(QString());
        for (const core::TargetKeyText &k : target.keys)
            key += QChar(0) + QString::number(int(k.key)) + QChar(0) + k.text;
        auto it = m_rules.find(key);
        if (it == m_rules.end())
            it = m_rules.insert(key, core::rulesOf(target));
        // The reference points into the hash and holds only until the next call, whose insert may
        // move the entries.
        return *it;
    }

private:
    QHash<QString, core::TargetRules> m_rules;
};

} // namespace

LoadedEntities loadEntities(const std::optional<QString> &file, const net::HostLookup &lookup)
{
    const core::Targets targets = file ? core::loadTargets(*file) : core::loadTargets();
    LoadedEntities loaded;
    loaded.path = targets.path;
    loaded.problems = targets.problems;
    // Without a file there is nothing to publish, which is no fault: the list is empty and so are
    // the problems.
    if (!loaded.problems.isEmpty() || !targets.fromFile)
        return loaded;
    RulesCache cache;
    for (qsizetype i = 0; i < targets.entries.size(); ++i) {
        const core::Target &target = targets.entries[i];
        const core::TargetRules &rules = cache.of(target);
        const std::optional<Component> component = componentOf(rules);
        if (!component)
            continue;
        Entity entity;
        entity.name = target.name;
        entity.slug = slugOf(target.name);
        entity.component = *component;
        // value() gives 0, the mark for an unknown line, when the list is too short.
        entity.line = targets.lines.value(i);
        // The defaults come first, so that the entry overrides only what it sets.
        entity.request = core::defaultRequest();
        core::applyTarget(target, entity.request);
        entity.unit = rules.answer.unit;
        entity.deviceClass = rules.deviceClass;
        entity.intervalNs = rules.intervalNs;
        if (rules.range) {
            entity.min = rules.range->min;
            entity.max = rules.range->max;
        }
        // Either step may throw. The entry is then skipped but the loop goes on, so one load names
        // the faults of several entries.
        try {
            entity.port = quint16(core::portFromText(entity.request.port));
            entity.address = net::resolveTarget(entity.request.host, lookup);
        } catch (const core::ConsoleError &error) {
            loaded.problems << core::problemLine(loaded.path, {entity.line, QStringLiteral("\"%1\": %2").arg(target.name, error.message())});
            continue;
        }
        // The functions capture copies, since the cache and its rules end with this call while the
        // entities live on.
        const core::AnswerRule answer = rules.answer;
        entity.read = [answer](const QByteArray &bytes) {
            const core::Judgement j = core::judge(answer, bytes);
            Reading reading;
            reading.expected = j.expected;
            if (j.value)
                reading.value = j.value->text;
            return reading;
        };
        // Only the expect rule is carried over, so the answer to a set or press is not judged by
        // the pattern that reads a value.
        if (rules.answer.expect) {
            core::AnswerRule expectOnly;
            expectOnly.expect = rules.answer.expect;
            entity.expect = [expectOnly](const QByteArray &bytes) { return core::judge(expectOnly, bytes).expected; };
        }
        loaded.entities << entity;
    }
    loaded.problems << slugClashes(loaded.entities, loaded.path);
    if (!loaded.problems.isEmpty())
        loaded.entities.clear();
    return loaded;
}

} // namespace udpbridge
