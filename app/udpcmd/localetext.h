#pragma once

// Text between udpcmd and its terminal: arguments come in, and lines go out, in the character
// set of the user's locale (LC_CTYPE). Qt on Unix assumes UTF-8 everywhere; an operator with a
// Latin-1 locale would otherwise send "?" for every umlaut. The plain C/POSIX locale (ASCII) is
// taken as UTF-8, as Qt, Python and most tools do today.
//
// setlocale(LC_ALL, "") must have run before the first call.

#include <QByteArray>
#include <QString>

namespace udpcmd {

// Bytes that are not valid in the locale's character set become U+FFFD (sent as "?").
QString fromLocaleText(const QByteArray &bytes);
// Characters the locale's character set cannot hold become "?".
QByteArray toLocaleText(const QString &text);

} // namespace udpcmd
