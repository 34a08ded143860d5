#pragma once

// What one module does with each datagram: its rules in order, the first whose pattern matches
// acts. Of that rule, skip comes first (the first N matching datagrams get nothing), then drop
// (a datagram lost as on a bad link), then the stores, then the answer, made after the stores
// so that it sees their values. A skipped or dropped datagram changes nothing else.
//
// What a module keeps is bounded: a value of at most kMaxStoredValue bytes, at most
// kMaxStoredKeys keys (rules.h). A store that would pass a bound is not done (the key keeps what it had),
// and the decision names it.
//
// Every rule that draws at random (drop, delay MIN-MAX) has its own generator, seeded from the
// run's seed, the module and the rule's line: with the same seed, the same datagrams to a rule
// give the same drops and delays, whatever other rules and modules get.

#include "udpmodule/rules.h"

#include <QByteArray>
#include <QList>

#include <random>
#include <vector>

namespace udpmodule {

// A store action that was not done: its value would have been size bytes, more than a value
// holds; or (size 0) its key would have been one more than a module keeps.
struct NotStored
{
    QString key;
    qsizetype size = 0;
};

struct Decision
{
    enum class Kind { NoRule, Answer, Silent, Skipped, Dropped };
    Kind kind = Kind::NoRule;
    const Rule *rule = nullptr;  // the rule that matched
    QByteArray answer;           // Windows-1252 bytes, for Answer
    int delayMs = 0;
    qint64 skipped = 0;          // for Skipped: this was the n-th of rule->skip
    QList<NotStored> notStored;  // of the rule's stores, those over a bound
};

class Responder
{
public:
    // module: the module's index in the run, part of each rule's seed.
    Responder(QList<Rule> rules, quint64 seed, int module);

    Decision respond(const QByteArray &datagram);

    const QList<Rule> &rules() const { return m_rules; }
    const Store &store() const { return m_store; }

private:
    void store(const Rule &rule, const QString &datagram, const QRegularExpressionMatch *groups,
               Decision &decision);

    struct RuleState
    {
        qint64 matched = 0;
        std::mt19937_64 random;
    };

    QList<Rule> m_rules;
    std::vector<RuleState> m_states;
    Store m_store;
};

// An answer made exactly size bytes long: base over and over, cut at size ("x" when base is
// empty).
QByteArray filledTo(const QByteArray &base, int size);

} // namespace udpmodule
