/*
 * Carries one exchange from the request's texts to a log line and a record. runExchange() has
 * sendCommand() set up the endpoint, log and send, then waits for the answer, has a rule judge it
 * if there is one, and logs the outcome. The caller's ExchangeOutcome is filled along the way, so
 * that after an exception exchangeRecord() can still tell how far the exchange came.
 */
#include "core/runexchange.h"

#include "core/clock.h"
#include "core/logline.h"

namespace core {

ExchangeRequest defaultRequest()
{
    return {defaultTargetHost(), defaultTargetPort(), defaultFields()};
}

QByteArray sendCommand(UdpEndpoint &client, const ExchangeRequest &request,
                       const LineSink &appendLine, bool *built)
{
    client.setActive(false);
    client.setHost(request.host);
    // A port text that cannot be used throws here, before the send line is logged and with *built
    // still untouched.
    client.setPort(portFromText(request.port));

    const QByteArray datagram = commandDatagram(request.fields);
    // Set before the send, so a caller can tell a failed send from a port or field that was
    // refused.
    if (built)
        *built = true;
    LogLine line;
    line.text = sendLine(datagram, client.host(), client.port());
    line.atNs = realtimeNs();  // the datagram goes right after the line
    appendLine(line);
    client.send(datagram);
    return datagram;
}

QString outcomeLine(const ExchangeOutcome &outcome, qint32 receiveTimeout)
{
    return outcome.answered ? answerLine(outcome.answer) : noAnswerLine(receiveTimeout);
}

void runExchange(UdpEndpoint &client, const ExchangeRequest &request, const LineSink &appendLine,
                 ExchangeOutcome &outcome, const AnswerRule *rule)
{
    // Clears what an earlier exchange left, its judgement included, since the caller may reuse the
    // object.
    outcome = {};
    try {
        outcome.datagram = sendCommand(client, request, appendLine, &outcome.built);
        outcome.timeoutMs = client.receiveTimeout();
        outcome.answer = client.receive(kUseReceiveTimeout);
    } catch (...) {
        // The stamps must be taken on this path too, as the exception skips the assignment below;
        // the bare throw passes it on unchanged.
        outcome.stamps = client.lastSend();
        throw;
    }
    outcome.stamps = client.lastSend();
    // An empty payload counts as no answer.
    outcome.answered = !outcome.answer.isEmpty();
    const qint32 waited = client.receiveTimeout();
    LogLine line;
    line.text = outcomeLine(outcome, waited);
    if (outcome.answered) {
        line.kind = LogLine::Kind::Answer;
        line.roundTripNs = outcome.stamps.roundTripNs;
        line.atNs = outcome.stamps.departureNs + outcome.stamps.roundTripNs;
        line.answer = outcome.answer;
        // Without a judging rule the judgement stays unset, and the record's outcome is then a
        // plain Answer.
        if (rule && rule->judges()) {
            outcome.judgement = judge(*rule, outcome.answer);
            applyJudgement(*outcome.judgement, line);
        }
    } else {
        line.kind = LogLine::Kind::NoAnswer;
        line.atNs = realtimeNs();
    }
    // Without a departure stamp the sum above would be just the round trip, not a clock time, so
    // the current time stands in.
    if (line.atNs <= 0 || outcome.stamps.departureNs == 0)
        line.atNs = realtimeNs();
    appendLine(line);
}

ExchangeOutcome runExchange(UdpEndpoint &client, const ExchangeRequest &request,
                            const LineSink &appendLine)
{
    ExchangeOutcome outcome;
    runExchange(client, request, appendLine, outcome);
    return outcome;
}

ExchangeRecord exchangeRecord(const ExchangeRequest &request, const ExchangeOutcome &outcome,
                              const Failure *failure)
{
    ExchangeRecord record;
    record.host = request.host;
    record.port = request.port;
    record.address = outcome.stamps.address;
    if (outcome.built)
        record.sent = outcome.datagram;
    record.departureNs = outcome.stamps.departureNs;
    record.timeoutMs = outcome.timeoutMs;
    record.attempts = outcome.stamps.attempts;
    // A failure takes precedence: even if an answer had come in, neither it nor its round trip
    // enters the record.
    if (failure) {
        record.outcome = ExchangeRecord::Outcome::Failure;
        record.failure = *failure;
    } else if (outcome.answered) {
        record.outcome = ExchangeRecord::Outcome::Answer;
        record.answer = outcome.answer;
        record.roundTripNs = outcome.stamps.roundTripNs;
        // Must follow the assignment of Answer above, because the judgement may replace it with
        // Unexpected.
        if (outcome.judgement)
            applyJudgement(*outcome.judgement, record);
    } else {
        record.outcome = ExchangeRecord::Outcome::NoAnswer;
    }
    return record;
}

void applyJudgement(const Judgement &judgement, ExchangeRecord &record)
{
    if (!judgement.expected)
        record.outcome = ExchangeRecord::Outcome::Unexpected;
    if (judgement.value)
        record.value = judgement.value->text;
    record.unit = judgement.unit;
}

void applyJudgement(const Judgement &judgement, LogLine &answerLine)
{
    // The unit goes into the line only together with a value.
    if (judgement.value) {
        answerLine.value = judgement.value->text;
        answerLine.unit = judgement.unit;
    }
}

} // namespace core
