#include "udpmodule/report.h"

#include "udpmodule/sendbudget.h"

#include "core/json.h"
#include "core/text.h"
#include "net/socketerror.h"
#include "core/isotime.h"

#include <algorithm>
#include <ctime>

namespace udpmodule {

namespace {

// Of a long answer the text line shows this many characters; the JSON object shows it whole.
constexpr qsizetype kShownAnswer = 200;

bool plainAscii(const char *bytes, qsizetype size)
{
    return std::all_of(bytes, bytes + size, [](char b) { return b >= 0x20 && b < 0x7F && b != '\\'; });
}

QString actionName(const Decision &decision, Fate fate)
{
    switch (decision.kind) {
    case Decision::Kind::NoRule: return QStringLiteral("no-rule");
    case Decision::Kind::Answer: return fate == Fate::AsDecided ? QStringLiteral("answer") : QStringLiteral("over-cap");
    case Decision::Kind::Silent: return QStringLiteral("silent");
    case Decision::Kind::Skipped: return QStringLiteral("skip");
    case Decision::Kind::Dropped: return QStringLiteral("drop");
    }
    return {};
}

// The local time of day, made once a second: a flood must not pay for localtime_r() on every
// line.
const char *clockOf(time_t second)
{
    static time_t cached = -1;
    static char clock[16] = {};  // HH:MM:SS
    if (cached != second) {
        tm local{};
        localtime_r(&second, &local);
        std::strftime(clock, sizeof clock, "%H:%M:%S", &local);
        cached = second;
    }
    return clock;
}

// Numbers by hand: these run for every datagram of a flood, where printf's cost shows.
void appendNumber(QByteArray &line, quint64 n)
{
    char digits[20];
    int i = 0;
    do {
        digits[i++] = char('0' + n % 10);
        n /= 10;
    } while (n > 0);
    while (i > 0)
        line += digits[--i];
}

void appendMilliseconds(QByteArray &line, qint64 timeNs)
{
    const int ms = int(timeNs / 1000000 % 1000);
    const char text[4] = {'.', char('0' + ms / 100), char('0' + ms / 10 % 10), char('0' + ms % 10)};
    line.append(text, 4);
}

void appendEndpoint(QByteArray &line, quint32 address, quint16 port)
{
    appendNumber(line, address >> 24);
    line += '.';
    appendNumber(line, (address >> 16) & 0xFF);
    line += '.';
    appendNumber(line, (address >> 8) & 0xFF);
    line += '.';
    appendNumber(line, address & 0xFF);
    line += ':';
    appendNumber(line, port);
}

QString endpointText(quint32 address, quint16 port)
{
    QByteArray text;
    appendEndpoint(text, address, port);
    return QString::fromLatin1(text);
}

} // namespace

void appendShown(QByteArray &line, const char *bytes, qsizetype size)
{
    if (plainAscii(bytes, size))
        line.append(bytes, size);
    else
        line += core::escapeControls(core::fromWindows1252(QByteArray(bytes, size))).toUtf8();
}

void appendClockTime(QByteArray &line, qint64 timeNs)
{
    line.append(clockOf(time_t(timeNs / 1000000000)), 8);
    appendMilliseconds(line, timeNs);
}

void Report::textLine(QByteArray &line, const Arrival &arrival, const QByteArray &datagram,
                      const Decision &decision, Fate fate, std::optional<quint16> fromPort)
{
    appendClockTime(line, arrival.timeNs);
    line += ' ';
    appendEndpoint(line, arrival.senderAddress, arrival.senderPort);
    line += " -> ";
    line += arrival.module;
    line += " \"";
    appendShown(line, datagram.constData(), datagram.size());
    line += "\" ";
    const Rule *rule = decision.rule;
    if (!rule) {
        line += "no rule: no answer\n";
        return;
    }
    if (rule->line > 0) {
        line += "line ";
        appendNumber(line, quint64(rule->line));
    } else {
        line += rule->source.toUtf8();
    }
    line += ": ";
    switch (decision.kind) {
    case Decision::Kind::NoRule: break;
    case Decision::Kind::Silent: line += "silent"; break;
    case Decision::Kind::Skipped:
        line += "skipped (";
        appendNumber(line, quint64(decision.skipped));
        line += " of ";
        appendNumber(line, quint64(rule->skip));
        line += ')';
        break;
    case Decision::Kind::Dropped:
        line += "dropped (drop " + QByteArray::number(*rule->dropPercent) + "%)";
        break;
    case Decision::Kind::Answer: {
        const QByteArray &answer = decision.answer;
        line += "answer \"";
        if (answer.size() > kShownAnswer) {
            appendShown(line, answer.constData(), kShownAnswer);
            line += "...\" (";
            appendNumber(line, quint64(answer.size()));
            line += " bytes)";
        } else {
            appendShown(line, answer.constData(), answer.size());
            line += '"';
            if (answer.isEmpty())
                line += " (0 bytes)";
        }
        if (decision.delayMs > 0) {
            line += " in ";
            appendNumber(line, quint64(decision.delayMs));
            line += " ms";
        }
        if (rule->repeat > 1) {
            line += ' ';
            appendNumber(line, quint64(rule->repeat));
            line += " times";
        }
        if (fromPort) {
            line += " from port ";
            appendNumber(line, *fromPort);
        }
        if (fate == Fate::OverCap)
            line += ": dropped, as many answers wait already as a module holds";
        else if (fate == Fate::OverMemory)
            line += ": dropped, the answers that wait hold 64 MiB already";
        break;
    }
    }
    for (const NotStored &n : decision.notStored) {
        line += "; store " + n.key.toLatin1() + " not done: ";
        if (n.size > 0) {
            appendNumber(line, quint64(n.size));
            line += " bytes, a value holds at most ";
            appendNumber(line, quint64(kMaxStoredValue));
        } else {
            line += "the module keeps ";
            appendNumber(line, quint64(kMaxStoredKeys));
            line += " keys already";
        }
    }
    line += '\n';
}

QByteArray Report::jsonLine(const Arrival &arrival, const QByteArray &datagram,
                            const Decision &decision, Fate fate, std::optional<quint16> fromPort)
{
    core::JsonObject o;
    o.add("time", QString::fromLatin1(core::isoTimeUtc(arrival.timeNs)))
        .add("sender", endpointText(arrival.senderAddress, arrival.senderPort))
        .add("module", QString::fromLatin1(arrival.module))
        .add("datagram", core::fromWindows1252(datagram));
    if (decision.rule && decision.rule->line > 0)
        o.add("line", decision.rule->line);
    else
        o.addNull("line");
    o.add("action", actionName(decision, fate));
    if (decision.kind == Decision::Kind::Answer) {
        o.add("answer", core::fromWindows1252(decision.answer))
            .add("delay_ms", decision.delayMs)
            .add("repeat", decision.rule->repeat);
        if (fromPort)
            o.add("from_port", *fromPort);
        else
            o.addNull("from_port");
    } else {
        o.addNull("answer").addNull("delay_ms").addNull("repeat").addNull("from_port");
    }
    if (decision.notStored.isEmpty()) {
        o.addNull("not_stored");
    } else {
        QStringList keys;
        for (const NotStored &n : decision.notStored)
            keys << n.key;
        o.add("not_stored", keys);
    }
    return o.line();
}

bool Report::room(qint64 timeNs)
{
    if (!m_writer.hasRoom()) {
        ++m_notWritten;
        ++m_unnoticed;
        return false;
    }
    if (m_unnoticed == 0)
        return true;
    QByteArray line;
    if (m_json) {
        core::JsonObject o;
        o.add("time", QString::fromLatin1(core::isoTimeUtc(timeNs)))
            .add("action", QStringLiteral("not-written"))
            .add("lines", m_unnoticed);
        line = o.line();
    } else {
        appendClockTime(line, timeNs);
        line += ' ';
        appendNumber(line, quint64(m_unnoticed));
        line += " lines not written: standard output was not read\n";
    }
    m_writer.write(runtime::Stream::Out, line);
    m_unnoticed = 0;
    return true;
}

void Report::datagram(const Arrival &arrival, const QByteArray &datagram, const Decision &decision,
                      Fate fate, std::optional<quint16> fromPort)
{
    if (!room(arrival.timeNs))
        return;
    if (m_json) {
        m_writer.write(runtime::Stream::Out, jsonLine(arrival, datagram, decision, fate, fromPort));
        return;
    }
    textLine(m_writer.buffer(runtime::Stream::Out), arrival, datagram, decision, fate, fromPort);
    m_writer.appended();
}

void Report::sendFailed(const Arrival &arrival, int number)
{
    if (!room(arrival.timeNs))
        return;
    const QString message = net::socketErrorMessage(number);
    QByteArray line;
    if (m_json) {
        core::JsonObject error;
        error.add("number", number).add("text", message);
        core::JsonObject o;
        o.add("time", QString::fromLatin1(core::isoTimeUtc(arrival.timeNs)))
            .add("sender", endpointText(arrival.senderAddress, arrival.senderPort))
            .add("module", QString::fromLatin1(arrival.module))
            .add("action", QStringLiteral("send-failed"))
            .add("error", error);
        line = o.line();
    } else {
        appendClockTime(line, arrival.timeNs);
        line += ' ';
        appendEndpoint(line, arrival.senderAddress, arrival.senderPort);
        line += " <- " + arrival.module + " answer not sent: "
            + QString(message).replace(QStringLiteral("\r\n"), QStringLiteral(" ")).toUtf8() + '\n';
    }
    m_writer.write(runtime::Stream::Out, line);
}

void Report::overBudget(const Arrival &arrival, int count)
{
    if (!room(arrival.timeNs))
        return;
    QByteArray line;
    if (m_json) {
        core::JsonObject o;
        o.add("time", QString::fromLatin1(core::isoTimeUtc(arrival.timeNs)))
            .add("sender", endpointText(arrival.senderAddress, arrival.senderPort))
            .add("module", QString::fromLatin1(arrival.module))
            .add("action", QStringLiteral("over-budget"))
            .add("answers", count);
        line = o.line();
    } else {
        appendClockTime(line, arrival.timeNs);
        line += ' ';
        appendEndpoint(line, arrival.senderAddress, arrival.senderPort);
        line += " <- " + arrival.module + ' ';
        appendNumber(line, quint64(count));
        line += count == 1 ? " answer" : " answers";
        line += " not sent: over ";
        appendNumber(line, quint64(SendBudget::kBytesPerSecond));
        line += " bytes a second to one address\n";
    }
    m_writer.write(runtime::Stream::Out, line);
}

} // namespace udpmodule
