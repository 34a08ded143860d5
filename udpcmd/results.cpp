/*
 * Turns the events of a round (a try sent, an outcome, a give-up) into printed lines or JSON
 * objects, an exit status and, when asked for, a metrics file. A round runs from beginRound() to
 * endRound(). Between them finish() judges the answer, raises the round's flags, adds the text to
 * the ordered printer under the line's index and then completes that index; fail() ends in
 * finish() too. The flags and samples gathered on the way are what endRound() makes the status and
 * the metrics file from.
 */
#include "udpcmd/results.h"

#include "udpcmd/localetext.h"

#include "core/clock.h"
#include "core/command.h"
#include "core/exchangerecord.h"
#include "core/savefile.h"
#include "core/text.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace udpcmd {

namespace {

// Printable ASCII but the backslash: shown as it is.
bool isPlainAscii(const QByteArray &bytes)
{
    // Bytes from 0x80 up fail whether char is signed (they are negative, so below 0x20) or
    // unsigned (above 0x7E). Empty bytes count as plain.
    return std::all_of(bytes.cbegin(), bytes.cend(),
                       [](char b) { return b >= 0x20 && b < 0x7F && b != '\\'; });
}

bool isPlainAscii(const QString &text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) {
        return c.unicode() >= 0x20 && c.unicode() < 0x7F && c != u'\\';
    });
}

} // namespace

// The settings are kept by reference, so they must outlive this object. The answer line of an
// empty answer is converted once here and serves as the prefix that printLines() copies before
// each answer.
Results::Results(const RunSettings &settings, Sink &out)
    : m_settings(settings)
    , m_out(out)
    , m_printer(out)
    , m_answerPrefix(toLocaleText(core::answerLine(QByteArray())))
{
}

void Results::beginRound(qint64 round)
{
    // Only what belongs to one round is reset. The printer goes on over the rounds, and with it
    // the count that printed() returns.
    m_round = round;
    m_done = 0;
    m_anyFailure = false;
    m_anyNoAnswer = false;
    m_anyUnexpected = false;
    m_samples.clear();
}

int Results::endRound()
{
    // The round's results show at once, not when the next round has some more.
    flush();
    bool metricsLost = false;
    if (!m_settings.prom.isEmpty()) {
        if (const auto failed =
                core::writeFileAtomically(m_settings.prom,
                                          promText(m_samples, core::realtimeNs(), m_settings.promBatch))) {
            // A metrics file that could not be written makes the whole round a failure, even when
            // every line was answered.
            metricsLost = true;
            const QString problem =
                failed->notRegularFile ? QStringLiteral("not a regular file") : failed->reason;
            m_out.write(Stream::Err, toLocaleText(QStringLiteral("udpcmd: cannot write %1: %2\n")
                                                      .arg(core::escapeControls(m_settings.prom),
                                                           problem)));
            // The message went straight to the sink, not through the printer, so flush() with its
            // deadline knows nothing of it. It follows the round's results, which were flushed
            // above.
            m_out.flush();
        }
    }
    // The gravest result wins: a round with an answer, a missing answer and an unexpected one
    // gives kUnexpected, and a single failure beside them gives kFailure. A round in which no line
    // failed, missed or surprised, an empty one too, gives kAnswer.
    return m_anyFailure || metricsLost ? exitcode::kFailure
        : m_anyUnexpected              ? exitcode::kUnexpected
        : m_anyNoAnswer                ? exitcode::kNoAnswer
                                       : exitcode::kAnswer;
}

void Results::sent(const Line &line)
{
    // In JSON the tries show only as the number of attempts in the line's one record.
    if (m_settings.format != Format::Json)
        m_printer.add(line.index, Stream::Out, sendLineOf(line));
}

void Results::fail(const Line &line, std::exception_ptr error, bool withSendLine)
{
    if (withSendLine)
        sent(line);
    finish(line, Outcome::Failure, {}, 0, core::failureOf(error));
}

void Results::finish(const Line &line, Outcome outcome, const QByteArray &answer, qint64 rttNs,
                     const core::Failure &failure)
{
    // A line without a job has no rule, and without an answer the verdict gets a null pointer, so
    // it can carry a unit but no value.
    const Verdict verdict = verdictOf(line.haveJob ? line.job.settings.answer : nullptr,
                                      outcome == Outcome::Answer ? &answer : nullptr);
    // Changed before the flags are set, so that the exit status, the JSON record and the sample
    // agree on one outcome.
    if (outcome == Outcome::Answer && verdict.judged && !verdict.expected)
        outcome = Outcome::Unexpected;
    if (outcome == Outcome::Failure)
        m_anyFailure = true;
    else if (outcome == Outcome::NoAnswer)
        m_anyNoAnswer = true;
    else if (outcome == Outcome::Unexpected)
        m_anyUnexpected = true;
    if (m_settings.format == Format::Json)
        printJson(line, outcome, answer, rttNs, failure, verdict);
    else
        printLines(line, outcome, answer, failure);
    // Comes after the line's texts have been added: completing tells the printer that nothing more
    // follows for this index.
    m_printer.complete(line.index);
    ++m_done;
    // A line that never became a job counts in the exit status but has no target to label a sample
    // with.
    if (!m_settings.prom.isEmpty() && line.haveJob)
        addSample(line, outcome, rttNs, verdict);
}

void Results::giveUp(const Line &line)
{
    // Completed without a result: neither m_done nor the round's flags change, and no sample is
    // made.
    m_printer.complete(line.index);
}

std::optional<qint64> Results::flushAt(qint64 nowNs)
{
    // A negative time means that nothing waits. A time still ahead goes back to the caller as its
    // next deadline; one that has come is dealt with here, after which there is none.
    const qint64 at = m_flushDeadline.at(m_printer.unflushed(), nowNs);
    if (at < 0)
        return std::nullopt;
    if (nowNs < at)
        return at;
    flush();
    return std::nullopt;
}

void Results::flush()
{
    m_printer.flush();
    m_flushDeadline.flushed();
}

QByteArray Results::sendLineOf(const Line &line) const
{
    const core::ExchangeRequest &request = line.job.settings.request;
    if (isPlainAscii(line.datagram) && isPlainAscii(request.host)) {
        // Nothing to escape, and the bytes are the text in every locale we write: the line as
        // core::sendLine() has it, written straight into its bytes (a tenth of the instructions
        // of the text's way, and of QByteArray's appends).
        static constexpr char kStart[] = "Sende   : \"", kTo[] = "\" zu ", kPort[] = " :: ";
        // A port up to 65535 needs five of the eight places. to_chars() writes no terminating
        // zero, so the length comes from the pointer it returns.
        char digits[8];
        const auto digitsSize =
            qsizetype(std::to_chars(digits, digits + sizeof digits, line.port).ptr - digits);
        // The size must match the writes below to the byte, since the buffer starts uninitialized:
        // datagram "AB" to "localhost" at port 4000 takes 11 + 2 + 5 + 9 + 4 + 4 + 1 = 36. The "-
        // 1" leaves out each literal's terminating zero.
        QByteArray bytes(qsizetype(sizeof kStart - 1) + line.datagram.size() + qsizetype(sizeof kTo - 1)
                             + request.host.size() + qsizetype(sizeof kPort - 1) + digitsSize + 1,
                         Qt::Uninitialized);
        char *out = bytes.data();
        const auto put = [&out](const char *from, qsizetype size) {
            std::memcpy(out, from, std::size_t(size));
            out += size;
        };
        put(kStart, sizeof kStart - 1);
        put(line.datagram.constData(), line.datagram.size());
        put(kTo, sizeof kTo - 1);
        // The host is UTF-16, so it cannot be copied as a block; narrowing each unit loses nothing
        // because isPlainAscii() has passed it.
        for (const QChar c : request.host)
            *out++ = char(c.unicode());
        put(kPort, sizeof kPort - 1);
        put(digits, digitsSize);
        *out = '\n';
        return bytes;
    }
    // The line feed is added after the escaping, which would otherwise turn it into visible text.
    return toLocaleText(core::escapeControls(core::sendLine(line.datagram, request.host, line.port))
                        + u'\n');
}

void Results::printLines(const Line &line, Outcome outcome, const QByteArray &answer,
                         const core::Failure &failure)
{
    switch (outcome) {
    case Outcome::Answer:
    case Outcome::Unexpected:  // the same line: the judging shows in the exit status
        // In Raw the answer's own control bytes go out unescaped, so a line feed in it does break
        // the line.
        if (m_settings.format == Format::Raw || isPlainAscii(answer)) {
            // Raw: as it came. Plain ASCII: the bytes are the text in every locale we write.
            QByteArray bytes(m_answerPrefix.size() + answer.size() + 1, Qt::Uninitialized);
            char *out = bytes.data();
            std::memcpy(out, m_answerPrefix.constData(), std::size_t(m_answerPrefix.size()));
            out += m_answerPrefix.size();
            std::memcpy(out, answer.constData(), std::size_t(answer.size()));
            out[answer.size()] = '\n';
            m_printer.add(line.index, Stream::Out, bytes);
        } else {
            // The whole answer, a zero byte included, on one line.
            m_printer.add(line.index, Stream::Out,
                          m_answerPrefix
                              + toLocaleText(core::escapeControls(core::fromWindows1252(answer))
                                             + u'\n'));
        }
        break;
    case Outcome::NoAnswer:
        m_printer.add(line.index, Stream::Out,
                      toLocaleText(core::noAnswerLine(line.job.settings.timeoutMs) + u'\n'));
        break;
    case Outcome::Failure: {
        // The error box's text; its line breaks (CR LF) as the terminal writes them.
        const QString prefix =
            m_settings.batch ? QStringLiteral("line %1: ").arg(line.job.line) : QString();
        QString text;
        for (const QString &part : core::errorBoxText(failure.message).split(QStringLiteral("\r\n")))
            text += prefix + core::escapeControls(part) + u'\n';
        m_printer.add(line.index, Stream::Err, toLocaleText(text));
        break;
    }
    }
}

void Results::printJson(const Line &line, Outcome outcome, const QByteArray &answer,
                        qint64 rttNs, const core::Failure &failure, const Verdict &verdict)
{
    // The record udpcmd and the window's saved log share (core/exchangerecord.h).
    const Job &job = line.job;
    core::ExchangeRecord record;
    // Only a repeating run numbers its rounds; a run without an interval leaves the field unset.
    if (m_settings.intervalNs > 0)
        record.round = m_round;
    if (m_settings.batch)
        record.line = job.line;
    record.host = job.settings.request.host;
    record.port = job.settings.request.port;
    record.address = line.address;  // known once the host text has been resolved for the send
    record.name = job.settings.name;
    // A failure before the datagram was built leaves this unset, which differs from an empty
    // datagram that was sent.
    if (line.built)
        record.sent = line.datagram;
    record.departureNs = line.departureNs;
    record.outcome = outcome == Outcome::Answer       ? core::ExchangeRecord::Outcome::Answer
                     : outcome == Outcome::Unexpected ? core::ExchangeRecord::Outcome::Unexpected
                     : outcome == Outcome::NoAnswer   ? core::ExchangeRecord::Outcome::NoAnswer
                                                      : core::ExchangeRecord::Outcome::Failure;
    record.answer = answer;
    if (verdict.value)
        record.value = verdict.value->text;
    record.unit = verdict.unit;
    record.failure = failure;
    record.timeoutMs = job.settings.timeoutMs;
    record.attempts = line.attempts;
    record.roundTripNs = rttNs;
    m_printer.add(line.index, Stream::Out, core::exchangeJsonLine(record));
}

void Results::addSample(const Line &line, Outcome outcome, qint64 rttNs, const Verdict &verdict)
{
    const ExchangeSettings &settings = line.job.settings;
    MetricSample sample;
    sample.host = settings.request.host;
    sample.port = settings.request.port;
    sample.sent = line.built ? core::fromWindows1252(line.datagram) : QString();
    sample.name = settings.name;
    // An unexpected answer still shows that the target is up. The round trip is set only then, so
    // a failed line does not report 0 ns as a measured time.
    sample.up = outcome == Outcome::Answer || outcome == Outcome::Unexpected;
    if (sample.up)
        sample.rttNs = rttNs;
    sample.attempts = line.attempts;
    if (verdict.value)
        sample.value = verdict.value->text;
    // A judged line that got no answer is recorded as not expected; a line without a pattern
    // leaves the field unset.
    if (verdict.judged)
        sample.expected = verdict.expected;
    m_samples.push_back(std::move(sample));
}

} // namespace udpcmd
