#include "udpcmd/batch.h"

#include "udpcmd/localetext.h"

#include "core/words.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace udpcmd {

LineCheck checkLine(QByteArrayView bytes, const Options &commandLine)
{
    LineCheck check;
    check.kind = LineCheck::Kind::Problem;
    if (bytes.endsWith('\r'))
        bytes.chop(1);
    const std::optional<QString> text = fromLocaleTextStrict(bytes);
    if (!text) {
        check.problem = QStringLiteral("not text in the locale's character set (%1)")
                            .arg(QString::fromLatin1(localeCharset()));
        return check;
    }
    if (text->contains(QChar(0))) {
        check.problem = QStringLiteral("a zero byte in the line");
        return check;
    }
    const std::optional<QStringList> words = core::splitWords(*text, &check.problem);
    if (!words)
        return check;
    if (words->isEmpty()) {
        check.kind = LineCheck::Kind::Skip;
        return check;
    }
    try {
        check.settings = exchangeSettings(commandLine, parseOptions(*words, Scope::BatchLine));
    } catch (const UsageError &e) {
        check.problem = e.what;
        return check;
    }
    check.kind = LineCheck::Kind::Job;
    return check;
}

QByteArrayView BatchFile::bytes(qint64 index) const
{
    const qint64 start = m_lines[std::size_t(index)].offset;
    const qint64 end = std::size_t(index) + 1 < m_lines.size()
        ? m_lines[std::size_t(index) + 1].offset
        : m_content.size();
    return QByteArrayView(m_content).sliced(start, end - start);
}

Job BatchFile::job(qint64 index) const
{
    if (index < qint64(m_parsed.size()))
        return {m_lines[std::size_t(index)].number, m_parsed[std::size_t(index)]};
    LineCheck check = checkLine(bytes(index), m_commandLine);
    if (check.kind != LineCheck::Kind::Job)
        throw UsageError{check.problem};
    return {m_lines[std::size_t(index)].number, std::move(check.settings)};
}

BatchReader::BatchReader(const Options &commandLine) { m_file.m_commandLine = commandLine; }

bool BatchReader::feed(QByteArrayView bytes)
{
    while (!m_stopped && !bytes.isEmpty()) {
        const qsizetype end = bytes.indexOf('\n');
        if (end < 0) {
            m_partial += bytes;
            // One byte more than the limit may still be the CR before the LF.
            if (m_partial.size() > kMaxLineBytes + 1) {
                ++m_number;
                m_problems.append({m_number, QStringLiteral("longer than %1 bytes").arg(kMaxLineBytes)});
                m_stopped = true;
            }
            break;
        }
        if (m_partial.isEmpty()) {
            line(bytes.first(end));
        } else {
            m_partial += bytes.first(end);
            line(m_partial);
            m_partial.clear();
        }
        bytes = bytes.sliced(end + 1);
    }
    return !m_stopped;
}

void BatchReader::end()
{
    if (!m_stopped && !m_partial.isEmpty())
        line(m_partial);
    m_partial.clear();
}

void BatchReader::line(QByteArrayView bytes)
{
    ++m_number;
    const qsizetype length = bytes.size() - (bytes.endsWith('\r') ? 1 : 0);
    if (length > kMaxLineBytes) {
        m_problems.append({m_number, QStringLiteral("longer than %1 bytes").arg(kMaxLineBytes)});
        m_stopped = true;
        return;
    }
    LineCheck check = checkLine(bytes, m_file.m_commandLine);
    switch (check.kind) {
    case LineCheck::Kind::Skip:
        return;
    case LineCheck::Kind::Problem:
        m_problems.append({m_number, check.problem});
        return;
    case LineCheck::Kind::Job:
        m_file.m_lines.push_back({m_file.m_content.size(), m_number});
        if (qsizetype(m_file.m_parsed.size()) < kParsedLines)
            m_file.m_parsed.push_back(std::move(check.settings));
        else
            m_file.m_content += bytes;
        return;
    }
}

QStringList problemLines(const QString &path, const QList<BatchProblem> &problems)
{
    QStringList lines;
    lines.reserve(problems.size());
    for (const BatchProblem &p : problems)
        lines.append(QStringLiteral("%1:%2: %3").arg(path).arg(p.number).arg(p.what));
    return lines;
}

std::optional<BatchFile> readBatchFile(const QString &path, const Options &commandLine,
                                       QList<BatchProblem> *problems, QString *error)
{
    const bool standardInput = path == u"-";
    const int fd = standardInput ? STDIN_FILENO
                                 : ::open(toLocaleText(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = QStringLiteral("cannot open the batch file %1: %2")
                     .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return std::nullopt;
    }
    BatchReader reader(commandLine);
    static char buffer[1 << 16];
    int failure = 0;
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            failure = errno;
            break;
        }
        if (got == 0) {
            reader.end();
            break;
        }
        if (!reader.feed(QByteArrayView(buffer, got)))
            break;
    }
    if (!standardInput)
        ::close(fd);
    if (failure != 0) {
        *error = QStringLiteral("cannot read the batch file %1: %2")
                     .arg(path, QString::fromLocal8Bit(std::strerror(failure)));
        return std::nullopt;
    }
    *problems = reader.problems();
    return reader.take();
}

} // namespace udpcmd
