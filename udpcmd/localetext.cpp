#include "udpcmd/localetext.h"

#include <QList>

#include <langinfo.h>

#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace udpcmd {

namespace {

bool g_utf8 = true;

// The locale LC_CTYPE is taken from, by the environment's precedence.
const char *ctypeLocaleName()
{
    for (const char *variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char *value = std::getenv(variable);
        if (value && *value)
            return value;
    }
    return "C";
}

bool namesUtf8(const char *name)
{
    if (std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0)
        return true;  // ASCII, taken as UTF-8
    const char *dot = std::strchr(name, '.');
    if (!dot)
        return false;
    const char *end = std::strchr(dot, '@');
    const std::size_t length = end ? std::size_t(end - dot - 1) : std::strlen(dot + 1);
    return (length == 5 && strncasecmp(dot + 1, "UTF-8", 5) == 0)
        || (length == 4 && strncasecmp(dot + 1, "utf8", 4) == 0);
}

bool codesetIsUtf8OrAscii()
{
    const char *codeset = nl_langinfo(CODESET);
    return codeset == nullptr || std::strcmp(codeset, "UTF-8") == 0
        || std::strcmp(codeset, "ANSI_X3.4-1968") == 0 || std::strcmp(codeset, "ASCII") == 0;
}

} // namespace

void initLocale()
{
    if (namesUtf8(ctypeLocaleName())) {
        g_utf8 = true;
        return;
    }
    // An unknown locale leaves the C locale in place, which is taken as UTF-8 as well.
    std::setlocale(LC_CTYPE, "");
    g_utf8 = codesetIsUtf8OrAscii();
}

bool localeIsUtf8() { return g_utf8; }

QByteArray localeCharset() { return g_utf8 ? QByteArray("UTF-8") : QByteArray(nl_langinfo(CODESET)); }

std::optional<QString> fromLocaleTextStrict(QByteArrayView bytes)
{
    if (g_utf8) {
        if (!bytes.isValidUtf8())
            return std::nullopt;
        return QString::fromUtf8(bytes);
    }

    QString text;
    std::mbstate_t state{};
    const char *p = bytes.constData();
    std::size_t left = static_cast<std::size_t>(bytes.size());
    while (left > 0) {
        wchar_t wc = 0;
        const std::size_t n = std::mbrtowc(&wc, p, left, &state);
        if (n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2))
            return std::nullopt;
        const std::size_t used = n == 0 ? 1 : n;  // an embedded NUL
        const char32_t c = static_cast<char32_t>(wc);
        text += QString::fromUcs4(&c, 1);
        p += used;
        left -= used;
    }
    return text;
}

QByteArray toLocaleText(const QString &text)
{
    if (g_utf8)
        return text.toUtf8();

    QByteArray bytes;
    std::mbstate_t state{};
    char buffer[MB_LEN_MAX];
    for (const uint c : text.toUcs4()) {
        const std::size_t n = std::wcrtomb(buffer, static_cast<wchar_t>(c), &state);
        if (n == static_cast<std::size_t>(-1)) {
            bytes += '?';
            state = std::mbstate_t{};
            continue;
        }
        bytes.append(buffer, static_cast<qsizetype>(n));
    }
    return bytes;
}

} // namespace udpcmd
