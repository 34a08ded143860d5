#pragma once

// The results of a run as udpcmd writes them: each line's in the order of the jobs
// (OrderedPrinter), with the texts of a single run (a send line each try, then the answer, the
// no-answer line or the error box's text) or as one JSON object; a round's exit status and its
// metrics file (metrics.h). What is written waits in its buffer while answers come quickly, and
// is pushed out once it has waited runtime::kFlushAfterNs: so what is printed shows during a long wait,
// and a quick batch costs no write per line.

#include "udpcmd/driver.h"
#include "udpcmd/line.h"
#include "udpcmd/metrics.h"
#include "udpcmd/printer.h"
#include "udpcmd/verdict.h"

#include "core/errors.h"
#include "runtime/writer.h"

#include <exception>
#include <optional>
#include <vector>

namespace udpcmd {

// An answer comes to finish() as Answer; one that its line's rule does not expect is written
// as Unexpected (verdict.h).
enum class Outcome { Answer, Unexpected, NoAnswer, Failure };

class Results
{
public:
    Results(const RunSettings &settings, Sink &out);

    void beginRound(qint64 round);
    // The round's results pushed out, its metrics file written: the round's exit status.
    int endRound();

    // A try's send line (none in JSON).
    void sent(const Line &line);
    void finish(const Line &line, Outcome outcome, const QByteArray &answer = {},
                qint64 rttNs = 0, const core::Failure &failure = {});
    // A failure before the exchange (a bad port, a lookup, no socket), with the send line first
    // when the line had come that far.
    void fail(const Line &line, std::exception_ptr error, bool withSendLine);
    // No outcome comes (the run was stopped): the line shows what it has.
    void giveUp(const Line &line);

    qint64 done() const { return m_done; }  // lines of the round with a result
    qint64 printed() const { return m_printer.printed(); }

    // When what is written must be pushed out, after pushing out at once what has waited long
    // enough by nowNs; std::nullopt when nothing waits.
    std::optional<qint64> flushAt(qint64 nowNs);
    void flush();

private:
    QByteArray sendLineOf(const Line &line) const;
    void printLines(const Line &line, Outcome outcome, const QByteArray &answer,
                    const core::Failure &failure);
    void printJson(const Line &line, Outcome outcome, const QByteArray &answer, qint64 rttNs,
                   const core::Failure &failure, const Verdict &verdict);
    void addSample(const Line &line, Outcome outcome, qint64 rttNs, const Verdict &verdict);

    const RunSettings &m_settings;
    Sink &m_out;
    OrderedPrinter m_printer;
    const QByteArray m_answerPrefix;
    runtime::FlushDeadline m_flushDeadline;

    qint64 m_round = 0;
    qint64 m_done = 0;
    bool m_anyFailure = false;
    bool m_anyNoAnswer = false;
    bool m_anyUnexpected = false;
    std::vector<MetricSample> m_samples;
};

} // namespace udpcmd
