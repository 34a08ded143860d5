#include "core/text.h"

#include "core/errors.h"

#include <QFileInfo>

#include <algorithm>
#include <array>

namespace core {

ConsoleError::ConsoleError(QString message, bool shortage, std::optional<int> number)
    : m_message(std::move(message))
    , m_utf8(m_message.toUtf8())
    , m_shortage(shortage)
    , m_number(number)
{
}

Failure failureOf(std::exception_ptr error)
{
    try {
        std::rethrow_exception(std::move(error));
    } catch (const ConsoleError &e) {
        return {e.number(), e.message()};
    } catch (const std::exception &e) {
        return {std::nullopt, QString::fromLocal8Bit(e.what())};
    } catch (...) {
        return {std::nullopt, QStringLiteral("Unbekannter Fehler")};
    }
}

namespace {

[[noreturn]] void notAnInteger(const QString &text)
{
    throw ConversionError(QStringLiteral("'%1' ist kein gültiger Integerwert").arg(text));
}

bool isAsciiDigit(QChar c) { return c >= u'0' && c <= u'9'; }


// 0x80..0x9F of Windows-1252; the five undefined bytes stand for the C1 control of the same code.
constexpr std::array<char16_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

char encodeOne(char32_t c)
{
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return static_cast<char>(c);
    for (std::size_t i = 0; i < kHighControls.size(); ++i) {
        if (kHighControls[i] == c)
            return static_cast<char>(0x80 + i);
    }
    return '?';
}

} // namespace

std::optional<qint32> tryTextToInteger(QStringView text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text[i] == u' ')
        ++i;
    if (i == n)
        return std::nullopt;

    // Hexadecimal: "$", "x", "X", "0x", "0X"; no sign.
    qsizetype hexStart = -1;
    if (text[i] == u'$' || text[i] == u'x' || text[i] == u'X')
        hexStart = i + 1;
    else if (text[i] == u'0' && i + 1 < n && (text[i + 1] == u'x' || text[i + 1] == u'X'))
        hexStart = i + 2;
    if (hexStart >= 0) {
        if (hexStart == n)
            return std::nullopt;
        quint32 value = 0;
        int significant = 0;
        for (qsizetype k = hexStart; k < n; ++k) {
            const int d = hexDigitValue(text[k]);
            if (d < 0)
                return std::nullopt;
            if (significant > 0 || d != 0)
                ++significant;
            if (significant > 8)
                return std::nullopt;
            value = (value << 4) | quint32(d);
        }
        return static_cast<qint32>(value);
    }

    bool negative = false;
    if (text[i] == u'-' || text[i] == u'+') {
        negative = text[i] == u'-';
        ++i;
    }
    if (i == n)
        return std::nullopt;
    qint64 value = 0;
    for (; i < n; ++i) {
        if (!isAsciiDigit(text[i]))
            return std::nullopt;
        value = value * 10 + (text[i].unicode() - u'0');
        if (value > qint64(1) << 31)
            return std::nullopt;
    }
    if (negative)
        value = -value;
    if (value > 2147483647LL || value < -2147483648LL)
        return std::nullopt;
    return static_cast<qint32>(value);
}

qint32 TextToInteger(const QString &text)
{
    const std::optional<qint32> value = tryTextToInteger(text);
    if (!value)
        notAnInteger(text);
    return *value;
}

QString plainDecimal(qint64 value)
{
    return QString::number(value);
}

QString errorBoxText(const QString &message)
{
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + u'.';
    return message;
}

QString applicationTitle(const QString &programPath)
{
    QString name = QFileInfo(programPath).fileName();
    const qsizetype dot = name.indexOf(u'.');
    if (dot >= 0)
        name.truncate(dot);
    if (name.size() > 1)
        name = name.left(1) + name.mid(1).toLower();
    return name;
}

QByteArray toWindows1252(const QString &text)
{
    return joinedToWindows1252({text});
}

QByteArray joinedToWindows1252(std::initializer_list<QStringView> parts)
{
    qsizetype size = 0;
    for (const QStringView part : parts)
        size += part.size();
    // One byte per character: a surrogate pair is one character (and never in the set), also
    // where one part ends and the next begins.
    QByteArray bytes(size, Qt::Uninitialized);
    char *out = bytes.data();
    bool afterHigh = false;  // the character before was a high surrogate, written as "?"
    for (const QStringView part : parts) {
        for (const QChar character : part) {
            const char16_t c = character.unicode();
            if (afterHigh) {
                afterHigh = false;
                if (QChar::isLowSurrogate(c))
                    continue;  // the pair's "?" is written already
            }
            afterHigh = QChar::isHighSurrogate(c);
            *out++ = encodeOne(c);
        }
    }
    bytes.truncate(out - bytes.constData());
    return bytes;
}

std::optional<char32_t> firstCharacterOutsideWindows1252(const QString &text)
{
    const QChar *in = text.constData();
    const QChar *const end = in + text.size();
    for (; in < end; ++in) {
        const char16_t c = in->unicode();
        if (QChar::isHighSurrogate(c) && in + 1 < end && in[1].isLowSurrogate())
            return QChar::surrogateToUcs4(c, in[1].unicode());
        if (encodeOne(c) == '?' && c != u'?')
            return c;
    }
    return std::nullopt;
}

QString fromWindows1252(const QByteArray &bytes)
{
    QString text(bytes.size(), Qt::Uninitialized);
    QChar *out = text.data();
    for (const char b : bytes) {
        const auto u = static_cast<unsigned char>(b);
        *out++ = QChar(u >= 0x80 && u < 0xA0 ? kHighControls[u - 0x80] : char16_t(u));
    }
    return text;
}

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

int hexDigitValue(QChar c)
{
    if (isAsciiDigit(c))
        return c.unicode() - u'0';
    if (c >= u'a' && c <= u'f')
        return c.unicode() - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c.unicode() - u'A' + 10;
    return -1;
}

} // namespace core
