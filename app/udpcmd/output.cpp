#include "output.h"

#include "localetext.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace udpcmd {

namespace {

bool needsEscape(char16_t u) { return u == u'\\' || (u < 0x20 && u != u'\t') || (u >= 0x7F && u < 0xA0); }

} // namespace

QString escapeControls(const QString &text)
{
    static const char kHex[] = "0123456789ABCDEF";
    if (std::none_of(text.cbegin(), text.cend(), [](QChar c) { return needsEscape(c.unicode()); }))
        return text;  // the common case: shared, not copied
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'\\') {
            escaped += QStringLiteral("\\\\");
        } else if (u == u'\t' || (u >= 0x20 && u < 0x7F) || u >= 0xA0) {
            escaped += c;
        } else if (u == u'\r') {
            escaped += QStringLiteral("\\r");
        } else if (u == u'\n') {
            escaped += QStringLiteral("\\n");
        } else {
            escaped += u'\\';
            escaped += u'x';
            escaped += QLatin1Char(kHex[(u >> 4) & 0xF]);
            escaped += QLatin1Char(kHex[u & 0xF]);
        }
    }
    return escaped;
}

namespace {

// Not a member, because stdio goes on using it for stdout after an Output object is gone.
char g_outBuffer[1 << 16];

} // namespace

Output::Output()
{
    std::signal(SIGPIPE, SIG_IGN);
    std::setvbuf(stdout, g_outBuffer, _IOFBF, sizeof g_outBuffer);
}

void Output::write(std::FILE *stream, const QByteArray &bytes, int *errnoSlot)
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

void Output::out(const QByteArray &bytes)
{
    write(stdout, bytes, &m_outErrno);
    m_outPending = true;
}

void Output::err(const QByteArray &bytes)
{
    flush();
    write(stderr, bytes, &m_errErrno);
    flushStream(stderr, &m_errErrno);
}

void Output::flush()
{
    flushStream(stdout, &m_outErrno);
    m_outPending = false;
}

void Output::outLine(const QString &line) { out(toLocaleText(line + u'\n')); }

void Output::errLine(const QString &line) { err(toLocaleText(line + u'\n')); }

bool Output::finish()
{
    flushStream(stdout, &m_outErrno);
    flushStream(stderr, &m_errErrno);
    if (m_outErrno != 0 && m_errErrno == 0) {
        errLine(QStringLiteral("udpcmd: cannot write to standard output: %1")
                    .arg(QString::fromLocal8Bit(std::strerror(m_outErrno))));
    }
    return !failed();
}

} // namespace udpcmd
