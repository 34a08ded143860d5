#pragma once

#include <QByteArray>
#include <QString>

#include <initializer_list>
#include <optional>

namespace core {

// The console's one number conversion. Leading spaces are skipped; then either an optional
// sign with decimal digits in the signed 32-bit range, or a hexadecimal number introduced by
// "$", "x", "X", "0x" or "0X" with up to eight significant digits (eight-digit values from
// 80000000 up are negative, two's complement). Nothing may follow. Throws ConversionError with
// "'<text>' ist kein gültiger Integerwert".
qint32 TextToInteger(const QString &text);
// The same conversion for callers that only ask whether a text is a number: std::nullopt where
// TextToInteger() throws.
std::optional<qint32> tryTextToInteger(QStringView text);

// The value of a hexadecimal digit (0-9, a-f, A-F), -1 for any other character.
int hexDigitValue(QChar c);

// Numbers as the console shows them: minus sign when negative, no leading zeros or grouping.
QString plainDecimal(qint64 value);

// The text of the error box: the message, with "." appended when it is not empty and its last
// character's code is greater than that of ".".
QString errorBoxText(const QString &message);

// The caption of both message boxes: the program file's name without folder, cut at its first
// ".", every character after the first in lower case.
QString applicationTitle(const QString &programPath);

// The console's 8-bit character set on the wire and in the log. Characters that Windows-1252
// cannot hold are sent as "?" (one per character, also for characters outside the BMP).
QByteArray toWindows1252(const QString &text);
// toWindows1252() of the parts joined, without joining them first.
QByteArray joinedToWindows1252(std::initializer_list<QStringView> parts);
QString fromWindows1252(const QByteArray &bytes);
// The first character of text that Windows-1252 cannot hold (a character outside the BMP as its
// code point, a lone surrogate as itself), for callers that refuse such a text instead of
// sending "?". std::nullopt when every character has its byte.
std::optional<char32_t> firstCharacterOutsideWindows1252(const QString &text);

// Text from the network as one inert line for a terminal: every control character (C0 but TAB,
// DEL, C1) as an escape: \r, \n, else \xHH (upper-case hex, the code point); a backslash as \\.
// Everything else is kept.
QString escapeControls(const QString &text);

} // namespace core
