#pragma once

// One exchange as a record: what was asked, what went out, how it ended. udpcmd prints it as its
// --json line; the window keeps one per exchange of its log and saves them in the same form
// (a log saved as .jsonl), so that the same tools read both.
//
// The JSON object's keys, always in this order:
//   round (with repeats only), line (from a batch file only), host, port, address, name, sent,
//   time, outcome ("answer", "unexpected", "no-answer", "failure"), answer, answer_hex, value,
//   unit, error {number, text}, timeout_ms, attempts, rtt_ms
// A key whose value is not known (no address resolved, nothing sent, no answer) is null.

#include "core/errors.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace core {

struct ExchangeRecord
{
    // Unexpected: an answer came, but not the one the entry's rule expects (answerrules.h).
    enum class Outcome { Answer, NoAnswer, Failure, Unexpected };

    std::optional<qint64> round;  // the round of a repeat
    std::optional<qint64> line;   // the batch file's line
    QString host;                 // the texts as given
    QString port;
    quint32 address = 0;          // once resolved (host byte order); 0: not known
    QString name;                 // the target's name; null: none
    std::optional<QByteArray> sent;  // the datagram, once built
    qint64 departureNs = 0;       // the first try's, real-time clock; 0: none went out
    Outcome outcome = Outcome::NoAnswer;
    QByteArray answer;            // Answer, Unexpected: the payload
    std::optional<QString> value; // the value read from it (AnswerValue::text), a JSON number
    QString unit;                 // the rule's Einheit; empty: none
    Failure failure;              // Failure: what it was
    qint32 timeoutMs = 0;         // per try
    int attempts = 0;             // tries sent
    qint64 roundTripNs = 0;       // Answer, Unexpected: departure to arrival, as the system
                                  // stamped them

    bool answered() const { return outcome == Outcome::Answer || outcome == Outcome::Unexpected; }
};

// 192.168.178.26
QString dottedQuad(quint32 address);

// The record as one JSON line (with its LF), the keys in the order above.
QByteArray exchangeJsonLine(const ExchangeRecord &record);

} // namespace core
