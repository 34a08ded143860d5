#include "udpmodule/responder.h"

#include "core/text.h"

#include <algorithm>
#include <optional>

namespace udpmodule {

namespace {

// A number in [0, 1) from 53 random bits: the same on every platform for the same seed, which
// the standard's distributions do not promise.
double unitInterval(std::mt19937_64 &random)
{
    return double(random() >> 11) * 0x1.0p-53;
}

} // namespace

QByteArray filledTo(const QByteArray &base, int size)
{
    const QByteArray unit = base.isEmpty() ? QByteArray("x") : base;
    return unit.repeated(size / unit.size() + 1).left(size);
}

Responder::Responder(QList<Rule> rules, quint64 seed, int module)
    : m_rules(std::move(rules)), m_states(std::size_t(m_rules.size()))
{
    for (qsizetype i = 0; i < m_rules.size(); ++i) {
        std::seed_seq sequence{quint32(seed), quint32(seed >> 32), quint32(module),
                               quint32(m_rules[i].line), quint32(i)};
        m_states[std::size_t(i)].random.seed(sequence);
    }
}

void Responder::store(const Rule &rule, const QString &datagram, const QRegularExpressionMatch *groups,
                      Decision &decision)
{
    for (const auto &[key, value] : rule.stores) {
        QString text = value.render(datagram, groups, m_store);
        if (text.size() > kMaxStoredValue)
            decision.notStored.append({key, text.size()});
        else if (m_store.size() >= kMaxStoredKeys && !m_store.contains(key))
            decision.notStored.append({key, 0});
        else
            m_store.insert(key, std::move(text));
    }
}

Decision Responder::respond(const QByteArray &datagram)
{
    // The text is made once, and only when a pattern or a template looks at it.
    std::optional<QString> text;
    const auto datagramText = [&]() -> const QString & {
        if (!text)
            text = core::fromWindows1252(datagram);
        return *text;
    };

    Decision decision;
    for (qsizetype i = 0; i < m_rules.size(); ++i) {
        const Rule &rule = m_rules[i];
        QRegularExpressionMatch match;
        if (!rule.matchesAll) {
            match = rule.regex.match(datagramText());
            if (!match.hasMatch())
                continue;
        }
        RuleState &state = m_states[std::size_t(i)];
        decision.rule = &rule;
        ++state.matched;
        if (state.matched <= rule.skip) {
            decision.kind = Decision::Kind::Skipped;
            decision.skipped = state.matched;
            return decision;
        }
        if (rule.dropPercent && unitInterval(state.random) * 100 < *rule.dropPercent) {
            decision.kind = Decision::Kind::Dropped;
            return decision;
        }
        const QRegularExpressionMatch *groups = rule.isRegex ? &match : nullptr;
        if (!rule.stores.isEmpty()) {
            const bool usesDatagram = std::any_of(rule.stores.cbegin(), rule.stores.cend(),
                                                  [](const auto &s) { return s.second.usesDatagram(); });
            store(rule, usesDatagram ? datagramText() : QString(), groups, decision);
        }
        if (rule.silent) {
            decision.kind = Decision::Kind::Silent;
            return decision;
        }
        decision.kind = Decision::Kind::Answer;
        if (rule.hex) {
            decision.answer = *rule.hex;
        } else if (rule.answer) {
            const Template &answer = *rule.answer;
            decision.answer = core::toWindows1252(
                answer.render(answer.usesDatagram() ? datagramText() : QString(), groups, m_store));
        } else {
            decision.answer = datagram;
        }
        if (rule.size)
            decision.answer = filledTo(decision.answer, *rule.size);
        decision.delayMs = rule.delayMinMs;
        if (rule.delayMaxMs > rule.delayMinMs)
            decision.delayMs += int(state.random() % quint64(rule.delayMaxMs - rule.delayMinMs + 1));
        return decision;
    }
    return decision;
}

} // namespace udpmodule
