#pragma once

// What the log adds to its lines when the operator asks for times: the local time at the start
// of each new line, and the round trip at the end of an answer line, as udpcmd measures it
// (from the datagram's departure to its arrival, both as the system stamped them).
//
//     12:04:31.207 Sende   : "332900090" zu 127.0.0.1 :: 8090
//     12:04:31.208 Antwort : 332900091 (0,4 ms)
//     12:04:31.209 Antwort : OK 21.5 = 21,5 °C (0,3 ms)

#include <QByteArray>
#include <QString>

namespace core {

// A line of an exchange for the log, with what a log that shows times adds to it. It converts
// to its text, for a log that shows the lines as they are.
struct LogLine
{
    enum class Kind { Send, Answer, NoAnswer, Failure };  // Failure: a run's, in place of the box
    Kind kind = Kind::Send;
    QString text;
    qint64 atNs = 0;         // when what it tells of happened (real-time clock): the send, the
                             // answer's arrival, the end of the wait
    qint64 roundTripNs = 0;  // Answer: departure to arrival
    QByteArray answer;       // Answer: the payload
    QString value;           // Answer: the value the entry's rule read ("21.5"); empty: none
    QString unit;            // with it, the rule's Einheit

    operator const QString &() const { return text; }  // NOLINT: a line is its text
};

// "HH:MM:SS.mmm " of the local time at realNs (the real-time clock, ns since 1970).
QString timePrefix(qint64 realNs);

// " (12,3 ms)": to a tenth of a millisecond, with a decimal comma and no grouping.
QString roundTripSuffix(qint64 roundTripNs);

// " = 21,5 °C": a value as Decimal::text() writes it ("-21.5"), with a decimal comma, and its
// unit when there is one.
QString valueSuffix(const QString &value, const QString &unit);

// The line as the log shows it: its text, or with times the time prefix before it and, for an
// answer, the value its entry's rule read (" = 21,5 °C", a decimal comma) and the round trip
// after it.
QString shownLine(const LogLine &line, bool times);

} // namespace core
