#include "udpcmd/output.h"

#include "udpcmd/localetext.h"

#include <cerrno>
#include <csignal>
#include <cstring>

namespace udpcmd {

namespace {

char g_outBuffer[1 << 16];

} // namespace

Output::Output()
{
    std::signal(SIGPIPE, SIG_IGN);
    std::setvbuf(stdout, g_outBuffer, _IOFBF, sizeof g_outBuffer);
}

void Output::writeTo(std::FILE *stream, const QByteArray &bytes, int *errnoSlot)
{
    if (*errnoSlot != 0 || bytes.isEmpty())
        return;  // once lost, the rest of that stream is dropped
    errno = 0;
    if (std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stream)
        != std::size_t(bytes.size()))
        *errnoSlot = errno != 0 ? errno : EIO;
}

void Output::flushStream(std::FILE *stream, int *errnoSlot)
{
    if (*errnoSlot != 0)
        return;
    errno = 0;
    if (std::fflush(stream) != 0 || std::ferror(stream))
        *errnoSlot = errno != 0 ? errno : EIO;
}

void Output::out(const QByteArray &bytes) { writeTo(stdout, bytes, &m_outErrno); }

void Output::err(const QByteArray &bytes)
{
    flush();
    writeTo(stderr, bytes, &m_errErrno);
    flushStream(stderr, &m_errErrno);
}

void Output::flush() { flushStream(stdout, &m_outErrno); }

void Output::outLine(const QString &line) { out(toLocaleText(line + u'\n')); }

void Output::errLine(const QString &line) { err(toLocaleText(line + u'\n')); }

QString Output::lostStream() const
{
    return m_outErrno != 0 ? QStringLiteral("standard output")
        : m_errErrno != 0  ? QStringLiteral("standard error")
                           : QString();
}

QString Output::lossReason() const
{
    const int err = m_outErrno != 0 ? m_outErrno : m_errErrno;
    return err != 0 ? QString::fromLocal8Bit(std::strerror(err)) : QString();
}

bool Output::finish()
{
    flushStream(stdout, &m_outErrno);
    flushStream(stderr, &m_errErrno);
    if (m_outErrno != 0 && m_errErrno == 0 && !m_lossTold)
        errLine(QStringLiteral("udpcmd: cannot write to standard output: ") + lossReason());
    return !failed();
}

} // namespace udpcmd
