#include "udpbridge/log.h"

#include "core/json.h"
#include "core/text.h"

#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace udpbridge {

QString isoTime(qint64 realNs)
{
    // The seconds are written once a second: a thousand lines a second share them.
    thread_local time_t lastSeconds = -1;
    thread_local char text[40];
    thread_local std::size_t length = 0;
    const time_t seconds = time_t(realNs / 1000000000);
    if (seconds != lastSeconds) {
        tm utc{};
        gmtime_r(&seconds, &utc);
        length = std::strftime(text, sizeof text - 5, "%Y-%m-%dT%H:%M:%S.", &utc);
        lastSeconds = seconds;
    }
    const int ms = int(realNs / 1000000 % 1000);
    text[length] = char('0' + ms / 100);
    text[length + 1] = char('0' + ms / 10 % 10);
    text[length + 2] = char('0' + ms % 10);
    text[length + 3] = 'Z';
    return QString::fromLatin1(text, qsizetype(length + 4));
}

qint64 realTimeNs()
{
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

Log::Log(bool json, Writer writer) : m_json(json), m_writer(std::move(writer))
{
    if (!m_writer) {
        m_writer = [](const QByteArray &line) {
            qsizetype done = 0;
            while (done < line.size()) {
                const ssize_t n = ::write(STDERR_FILENO, line.constData() + done, std::size_t(line.size() - done));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    return;  // a log nobody reads stops nothing
                done += n;
            }
        };
    }
}

QByteArray Log::format(const LogLine &line, qint64 realNs) const
{
    if (m_json) {
        core::JsonObject o;
        o.add("time", isoTime(realNs)).add("event", line.event);
        line.entity.isEmpty() ? o.addNull("entity") : o.add("entity", line.entity);
        o.add("outcome", line.outcome);
        if (line.value.isEmpty())
            o.addNull("value");
        else if (line.number)
            o.addDecimal("value", line.value);
        else
            o.add("value", line.value);
        if (!line.detail.isEmpty())
            o.add("detail", line.detail);
        return o.line();
    }
    QString text = isoTime(realNs) + u' ' + line.event;
    if (!line.entity.isEmpty())
        text += u' ' + core::escapeControls(line.entity);
    text += QStringLiteral(": ") + line.outcome;
    if (!line.value.isEmpty())
        text += u' ' + core::escapeControls(line.value);
    if (!line.detail.isEmpty())
        text += QStringLiteral(" (") + core::escapeControls(line.detail) + u')';
    return text.toUtf8() + '\n';
}

void Log::write(const LogLine &line)
{
    m_held += format(line, realTimeNs());
    if (!m_holding)
        flush();
}

void Log::flush()
{
    if (m_held.isEmpty())
        return;
    m_writer(m_held);
    m_held.clear();
}

} // namespace udpbridge
