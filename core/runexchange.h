#pragma once

#include "core/answerrules.h"
#include "core/command.h"
#include "core/exchangerecord.h"
#include "core/logline.h"
#include "core/udpendpoint.h"

#include <functional>

namespace core {

struct ExchangeRequest
{
    QString host;  // text of the target address field, as typed
    QString port;  // text of the target port field
    CommandFields fields;
};

// The request the fields make at start: target 192.168.178.026:8090, fields 3 32 900 090.
ExchangeRequest defaultRequest();

// How an exchange ended that did not fail (a failure leaves as ConsoleError instead), and how
// far one came that failed.
struct ExchangeOutcome
{
    bool answered = false;   // false: no answer within the timeout
    bool built = false;      // the port was read and the datagram built
    QByteArray datagram;     // what was sent
    QByteArray answer;       // the answer's payload when answered
    qint32 timeoutMs = 0;    // waited for the answer
    UdpEndpoint::SendStamps stamps;  // of the send, as the endpoint stamped it
    std::optional<Judgement> judgement;  // the answer judged by the entry's rule, if it has one
};

using LineSink = std::function<void(const LogLine &line)>;

// The exchange up to its datagram: closes the endpoint, sets host and port (the port text
// converted and range-checked), builds the datagram, logs the send line and sends. Returns the
// datagram. Throws ConsoleError at the first failure; lines logged before it stay logged.
QByteArray sendCommand(UdpEndpoint &client, const ExchangeRequest &request,
                       const LineSink &appendLine, bool *built = nullptr);

// The outcome line: the answer line, or the no-answer line with the timeout waited.
QString outcomeLine(const ExchangeOutcome &outcome, qint32 receiveTimeout);

// One whole exchange: sendCommand(), the wait for the answer (window events are handled while
// it waits), the outcome line. Throws ConsoleError at the first failure; `outcome` then tells
// how far it came (built, stamps). With a rule that judges, an answer is judged by it: the
// answer line carries the value read, the outcome the judgement.
void runExchange(UdpEndpoint &client, const ExchangeRequest &request, const LineSink &appendLine,
                 ExchangeOutcome &outcome, const AnswerRule *rule = nullptr);
ExchangeOutcome runExchange(UdpEndpoint &client, const ExchangeRequest &request,
                            const LineSink &appendLine);

// The exchange as a record (for the log's JSON lines): from the request and how far it came;
// failure is what ended it, or nullptr when it did not fail. An answer judged not to be the
// expected one is the outcome Unexpected.
ExchangeRecord exchangeRecord(const ExchangeRequest &request, const ExchangeOutcome &outcome,
                              const Failure *failure);

// The judgement of an answer into its record and its answer line: Unexpected when it is not the
// one expected, the value read and the rule's unit.
void applyJudgement(const Judgement &judgement, ExchangeRecord &record);
void applyJudgement(const Judgement &judgement, LogLine &answerLine);

} // namespace core
