#include "report.h"

#include "console/json.h"
#include "console/text.h"
#include "net/socketerror.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace udpmodule {

namespace {

// Of a long answer the text line shows this many characters; the JSON object shows it whole.
constexpr qsizetype kShownAnswer = 200;

bool plainAscii(const QByteArray &bytes)
{
    return std::all_of(bytes.cbegin(), bytes.cend(),
                       [](char b) { return b >= 0x20 && b < 0x7F && b != '\\'; });
}

// The fate matters for an Answer alone: with OverCap the rule did decide on an answer, so the word
// changes while the other JSON fields still show that answer.
QString actionName(const Decision &decision, Fate fate)
{
    switch (decision.kind) {
    case Decision::Kind::NoRule: return QStringLiteral("no-rule");
    case Decision::Kind::Answer: return fate == Fate::OverCap ? QStringLiteral("over-cap") : QStringLiteral("answer");
    case Decision::Kind::Silent: return QStringLiteral("silent");
    case Decision::Kind::Skipped: return QStringLiteral("skip");
    case Decision::Kind::Dropped: return QStringLiteral("drop");
    }
    return {};
}

// The local time's parts for a second, made once a second: a flood must not pay for localtime_r()
// on every line.
struct SecondCache
{
    time_t second = -1;
    char clock[16] = {};  // HH:MM:SS
    char date[16] = {};   // YYYY-MM-DD
    char zone[16] = {};   // +HH:MM
};

// Refills the cache when second differs from the one it holds. The result refers to a static
// object without a lock: keep the calls on one thread, and be done with the texts before asking
// for another second.
const SecondCache &secondOf(time_t second)
{
    static SecondCache cache;
    if (cache.second != second) {
        tm local{};
        localtime_r(&second, &local);
        std::strftime(cache.clock, sizeof cache.clock, "%H:%M:%S", &local);
        std::strftime(cache.date, sizeof cache.date, "%Y-%m-%d", &local);
        // Minutes from UTC without the sign, which the format adds: -12600 seconds give 210,
        // written as -03:30. The remainder by 6000 keeps the hours to two digits, so the text fits
        // zone.
        const int offset = int(std::labs(local.tm_gmtoff) / 60 % (100 * 60));
        std::snprintf(cache.zone, sizeof cache.zone, "%c%02d:%02d", local.tm_gmtoff < 0 ? '-' : '+',
                      offset / 60, offset % 60);
        cache.second = second;
    }
    return cache;
}

QByteArray milliseconds(const timespec &time)
{
    char ms[8];
    std::snprintf(ms, sizeof ms, ".%03d", int(time.tv_nsec / 1000000 % 1000));
    return QByteArray(ms);
}

QByteArray endpoint(quint32 address, quint16 port)
{
    char text[32];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u:%u", address >> 24, (address >> 16) & 0xFF,
                  (address >> 8) & 0xFF, address & 0xFF, unsigned(port));
    return QByteArray(text);
}

} // namespace

void Writer::append(const QByteArray &bytes, qint64 nowNs)
{
    if (m_errno != 0)
        return;  // once lost, the rest is dropped
    if (m_buffer.isEmpty())
        m_since = nowNs;
    m_buffer += bytes;
    if (m_buffer.size() >= 1 << 16)
        flush();
}

// One write may take a part: if it takes 65536 of 70000 bytes, the next starts there with the 4464
// left. EINTR is tried again. Another error stays in m_errno for good, EAGAIN as EIO, and ends the
// loop; the unwritten rest goes with the buffer.
void Writer::flush()
{
    qsizetype done = 0;
    while (done < m_buffer.size() && m_errno == 0) {
        const ssize_t n = ::write(m_fd, m_buffer.constData() + done, std::size_t(m_buffer.size() - done));
        if (n > 0)
            done += n;
        else if (n < 0 && errno != EINTR)
            m_errno = errno == EAGAIN ? EIO : errno;
    }
    m_buffer.clear();  // keeps its capacity
}

QByteArray shownText(const QByteArray &bytes)
{
    if (plainAscii(bytes))
        return bytes;
    return console::escapeControls(console::fromWindows1252(bytes)).toUtf8();
}

QByteArray clockTime(const timespec &time)
{
    return secondOf(time.tv_sec).clock + milliseconds(time);
}

QByteArray isoTime(const timespec &time)
{
    const SecondCache &s = secondOf(time.tv_sec);
    return QByteArray(s.date) + 'T' + s.clock + milliseconds(time) + s.zone;
}

QByteArray Report::textLine(const Arrival &arrival, const QByteArray &datagram,
                            const Decision &decision, Fate fate, std::optional<quint16> fromPort)
{
    QByteArray line;
    line.reserve(96 + datagram.size());
    line += clockTime(arrival.time);
    line += ' ';
    line += endpoint(arrival.senderAddress, arrival.senderPort);
    line += " -> ";
    line += arrival.module.toLatin1();
    line += " \"";
    line += shownText(datagram);
    line += "\" ";
    const Rule *rule = decision.rule;
    if (!rule) {
        line += "no rule: no answer\n";
        return line;
    }
    if (rule->line > 0)
        line += "line " + QByteArray::number(rule->line);
    else
        line += rule->source.toUtf8();
    line += ": ";
    switch (decision.kind) {
    case Decision::Kind::NoRule: break;
    case Decision::Kind::Silent: line += "silent"; break;
    case Decision::Kind::Skipped:
        line += "skipped (" + QByteArray::number(decision.skipped) + " of "
            + QByteArray::number(rule->skip) + ')';
        break;
    case Decision::Kind::Dropped:
        line += "dropped (drop " + QByteArray::number(*rule->dropPercent) + "%)";
        break;
    case Decision::Kind::Answer: {
        const QByteArray &answer = decision.answer;
        line += "answer \"";
        if (answer.size() > kShownAnswer) {
            line += shownText(answer.left(kShownAnswer));
            line += "...\" (" + QByteArray::number(answer.size()) + " bytes)";
        } else {
            line += shownText(answer);
            line += '"';
            if (answer.isEmpty())
                line += " (0 bytes)";
        }
        if (decision.delayMs > 0)
            line += " in " + QByteArray::number(decision.delayMs) + " ms";
        if (rule->repeat > 1)
            line += ' ' + QByteArray::number(rule->repeat) + " times";
        if (fromPort)
            line += " from port " + QByteArray::number(*fromPort);
        if (fate == Fate::OverCap)
            line += ": dropped, as many answers wait already as a module holds";
        break;
    }
    }
    line += '\n';
    return line;
}

QByteArray Report::jsonLine(const Arrival &arrival, const QByteArray &datagram,
                            const Decision &decision, Fate fate, std::optional<quint16> fromPort)
{
    console::JsonObject o;
    o.add("time", QString::fromLatin1(isoTime(arrival.time)))
        .add("sender", QString::fromLatin1(endpoint(arrival.senderAddress, arrival.senderPort)))
        .add("module", arrival.module)
        .add("datagram", console::fromWindows1252(datagram));
    if (decision.rule && decision.rule->line > 0)
        o.add("line", decision.rule->line);
    else
        o.addNull("line");
    o.add("action", actionName(decision, fate));
    if (decision.kind == Decision::Kind::Answer) {
        o.add("answer", console::fromWindows1252(decision.answer))
            .add("delay_ms", decision.delayMs)
            .add("repeat", decision.rule->repeat);
        if (fromPort)
            o.add("from_port", *fromPort);
        else
            o.addNull("from_port");
    } else {
        o.addNull("answer").addNull("delay_ms").addNull("repeat").addNull("from_port");
    }
    return o.line();
}

void Report::datagram(const Arrival &arrival, const QByteArray &datagram, const Decision &decision,
                      Fate fate, std::optional<quint16> fromPort, qint64 nowNs)
{
    m_writer.append(m_json ? jsonLine(arrival, datagram, decision, fate, fromPort)
                           : textLine(arrival, datagram, decision, fate, fromPort),
                    nowNs);
}

void Report::sendFailed(const Arrival &arrival, int number, qint64 nowNs)
{
    const QString message = net::socketErrorMessage(number);
    QByteArray line;
    if (m_json) {
        console::JsonObject error;
        error.add("number", number).add("text", message);
        console::JsonObject o;
        o.add("time", QString::fromLatin1(isoTime(arrival.time)))
            .add("sender", QString::fromLatin1(endpoint(arrival.senderAddress, arrival.senderPort)))
            .add("module", arrival.module)
            .add("action", QStringLiteral("send-failed"))
            .add("error", error);
        line = o.line();
    } else {
        line = clockTime(arrival.time) + ' ' + endpoint(arrival.senderAddress, arrival.senderPort)
            + " <- " + arrival.module.toLatin1() + " answer not sent: "
            + QString(message).replace(QStringLiteral("\r\n"), QStringLiteral(" ")).toUtf8() + '\n';
    }
    m_writer.append(line, nowNs);
}

} // namespace udpmodule
