#pragma once

// What udpcmd makes of the answer of a line that has a rule to judge it by (its preset's Lesen
// or Erwartet, --read, --expect; core/answerrules.h). An answer that is not the expected one
// has the outcome "unexpected": its answer line is printed as any other, --json keeps the
// answer and adds "value" and "unit" (core/exchangerecord.h), --prom gains udpcmd_value and udpcmd_expected (metrics.h),
// and the exit status is 3 (exitcodes.h). Such an answer came, so --retries does not try
// again for it. Results::finish() (results.h) judges each answer as it is written.

#include "core/answerrules.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

namespace udpcmd {

struct Verdict
{
    bool judged = false;    // the line has a pattern to judge its answer by
    bool expected = false;  // judged: an answer came and it is the one expected
    std::optional<core::AnswerValue> value;  // read by Lesen (--read), times Faktor
    QString unit;           // the rule's Einheit; empty without one
};

// answer: the answer that came; nullptr when none came (no answer, a failure).
Verdict verdictOf(const std::shared_ptr<const core::AnswerRule> &rule, const QByteArray *answer);

} // namespace udpcmd
