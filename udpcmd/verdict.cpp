/*
 * Judges one answer by its line's rule; without a rule, a pattern or an answer, expected stays
 * false.
 */
#include "udpcmd/verdict.h"

namespace udpcmd {

Verdict verdictOf(const std::shared_ptr<const core::AnswerRule> &rule, const QByteArray *answer)
{
    Verdict verdict;
    if (!rule)
        return verdict;
    // Set before the early return, so lines without an answer keep them.
    verdict.unit = rule->unit;
    verdict.judged = rule->judges();
    if (!verdict.judged || !answer)
        return verdict;
    core::Judgement judgement = core::judge(*rule, *answer);
    verdict.expected = judgement.expected;
    verdict.value = std::move(judgement.value);
    return verdict;
}


} // namespace udpcmd
