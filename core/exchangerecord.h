#pragma once

// One exchange as a record: what was asked, what went out, how it ended. udpcmd prints it as its
// --json line; the window keeps one per exchange of its log and saves them in the same form
// (a log saved as .jsonl), so that the same tools read both.
//
// The JSON object's keys, always in this order:
//   round (with repeats only), line (from a batch file only), host, port, address, name, sent,
//   time, outcome ("answer", "no-answer", "failure"), answer, answer_hex, error {number, text},
//   timeout_ms, attempts, rtt_ms
// A key whose value is not known (no address resolved, nothing sent, no answer) is null.

#include "core/errors.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace core {

struct ExchangeRecord
{
    enum class Outcome { Answer, NoAnswer, Failure };

    std::optional<qint64> round;  // the round of a repeat
    std::optional<qint64> line;   // the batch file's line
    QString host;                 // the texts as given
    QString port;
    quint32 address = 0;          // once resolved (host byte order); 0: not known
    QString name;                 // the target's name; null: none
    std::optional<QByteArray> sent;  // the datagram, once built
    qint64 departureNs = 0;       // the first try's, real-time clock; 0: none went out
    Outcome outcome = Outcome::NoAnswer;
    QByteArray answer;            // Answer: the payload
    Failure failure;              // Failure: what it was
    qint32 timeoutMs = 0;         // per try
    int attempts = 0;             // tries sent
    qint64 roundTripNs = 0;       // Answer: departure to arrival, as the system stamped them
};

// 2026-12-25T04:11:28.123Z: a moment on the real-time clock, UTC, to the millisecond.
QString isoUtc(qint64 realNs);
// 192.168.178.26
QString dottedQuad(quint32 address);

// The record as one JSON line (with its LF), the keys in the order above.
QByteArray exchangeJsonLine(const ExchangeRecord &record);

} // namespace core
