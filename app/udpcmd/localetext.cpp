#include "localetext.h"

#include <QList>

#include <langinfo.h>

#include <climits>
#include <cwchar>
#include <cstring>

namespace udpcmd {

namespace {

bool localeIsUtf8OrAscii()
{
    const char *codeset = nl_langinfo(CODESET);
    return codeset == nullptr || std::strcmp(codeset, "UTF-8") == 0
        || std::strcmp(codeset, "ANSI_X3.4-1968") == 0 || std::strcmp(codeset, "ASCII") == 0;
}

} // namespace

QString fromLocaleText(const QByteArray &bytes)
{
    if (localeIsUtf8OrAscii())
        return QString::fromUtf8(bytes);

    QString text;
    std::mbstate_t state{};
    const char *p = bytes.constData();
    std::size_t left = static_cast<std::size_t>(bytes.size());
    while (left > 0) {
        wchar_t wc = 0;
        const std::size_t n = std::mbrtowc(&wc, p, left, &state);
        if (n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2)) {
            text += QChar(QChar::ReplacementCharacter);
            state = std::mbstate_t{};
            ++p;
            --left;
            continue;
        }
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
    if (localeIsUtf8OrAscii())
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
