/*
 * Formats events as text or JSON lines and hands them to a writer. write() appends each line to a
 * shared buffer, which goes out at once or, while holding, at the next flush(); the destructor's
 * flush() sends what is left.
 */
#include "udpbridge/log.h"

#include "core/clock.h"
#include "core/isotime.h"
#include "core/json.h"
#include "core/text.h"

#include <unistd.h>

#include <cerrno>

namespace udpbridge {

Log::Log(bool json, Writer writer) : m_json(json), m_writer(std::move(writer))
{
    if (!m_writer) {
        m_writer = [](const QByteArray &line) {
            qsizetype done = 0;
            // write() may take only part of the bytes, so the rest is offered again; an
            // interrupted call is repeated.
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
    // The JSON form keeps entity and value in every line, as null when empty, while detail is left
    // out.
    if (m_json) {
        core::JsonObject o;
        o.add("time", QString::fromLatin1(core::isoTimeUtc(realNs))).add("event", line.event);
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
    // event and outcome go in unescaped and must be plain words; the other texts may hold control
    // characters, and a line break among them would split the line.
    QString text = QString::fromLatin1(core::isoTimeUtc(realNs)) + u' ' + line.event;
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
    // The time is taken here, not at the flush, so a held line keeps the moment of its event.
    m_held += format(line, core::realtimeNs());
    if (!m_holding)
        flush();
}

void Log::flush()
{
    if (m_held.isEmpty())
        return;
    // The whole buffer goes to the writer in one call, which may therefore carry several lines.
    m_writer(m_held);
    m_held.clear();
}

} // namespace udpbridge
