/*
 * Turns one exchange record into its JSON line, adding the keys in a fixed order to a JsonObject.
 * Optional fields become null when unknown, so a reader finds the same keys in each line, except
 * round and line, which are left out.
 */
#include "core/exchangerecord.h"

#include "core/isotime.h"
#include "core/json.h"
#include "core/text.h"

namespace core {

// The highest byte comes first: 0xC0A8B21A gives 192.168.178.26.
QString dottedQuad(quint32 address)
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg(address >> 24)
        .arg((address >> 16) & 0xFF)
        .arg((address >> 8) & 0xFF)
        .arg(address & 0xFF);
}

QByteArray exchangeJsonLine(const ExchangeRecord &record)
{
    using Outcome = ExchangeRecord::Outcome;
    JsonObject o;
    if (record.round)
        o.add("round", *record.round);
    if (record.line)
        o.add("line", *record.line);
    o.add("host", record.host).add("port", record.port);
    if (record.address != 0)
        o.add("address", dottedQuad(record.address));
    else
        o.addNull("address");
    // Null and empty differ here: an empty name is written as "", while an empty unit below
    // becomes null.
    if (!record.name.isNull())
        o.add("name", record.name);
    else
        o.addNull("name");
    if (record.sent)
        o.add("sent", fromWindows1252(*record.sent));
    else
        o.addNull("sent");
    if (record.departureNs != 0)
        o.add("time", QString::fromLatin1(isoTimeUtc(record.departureNs)));
    else
        o.addNull("time");
    o.add("outcome", record.outcome == Outcome::Answer       ? QStringLiteral("answer")
                     : record.outcome == Outcome::Unexpected ? QStringLiteral("unexpected")
                     : record.outcome == Outcome::NoAnswer   ? QStringLiteral("no-answer")
                                                             : QStringLiteral("failure"));
    // The hex form holds the payload's exact bytes, whatever the conversion to text makes of them.
    if (record.answered()) {
        o.add("answer", fromWindows1252(record.answer))
            .add("answer_hex", QString::fromLatin1(record.answer.toHex()));
    } else {
        o.addNull("answer").addNull("answer_hex");
    }
    // Goes out unquoted, so the text must already be a JSON number.
    if (record.value)
        o.addNumber("value", *record.value);
    else
        o.addNull("value");
    if (!record.unit.isEmpty())
        o.add("unit", record.unit);
    else
        o.addNull("unit");
    if (record.outcome == Outcome::Failure) {
        JsonObject error;
        if (record.failure.number)
            error.add("number", *record.failure.number);
        else
            error.addNull("number");
        // The same wording as the error box shows, full stop included.
        error.add("text", errorBoxText(record.failure.message));
        o.add("error", error);
    } else {
        o.addNull("error");
    }
    o.add("timeout_ms", record.timeoutMs);
    o.add("attempts", record.attempts);
    // Nanoseconds to milliseconds with three decimals: 1234567 becomes 1.235.
    if (record.answered())
        o.addFixed("rtt_ms", double(record.roundTripNs) / 1e6, 3);
    else
        o.addNull("rtt_ms");
    return o.line();
}

} // namespace core
