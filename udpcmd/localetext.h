#pragma once

// Text between udpcmd and its terminal: arguments and batch files come in, and lines go out, in
// the character set of the user's locale (LC_CTYPE). Qt on Unix assumes UTF-8 everywhere; an
// operator with a Latin-1 locale would otherwise send "?" for every umlaut. The plain C/POSIX
// locale (ASCII) is taken as UTF-8, as Qt, Python and most tools do today.
//
// initLocale() must have run before the first call.

#include <QByteArray>
#include <QString>

#include <optional>

namespace udpcmd {

// Finds the locale's character set. A locale named as UTF-8 ("C.UTF-8", "de_DE.utf8", ...) or
// the plain C locale needs nothing loaded: only a locale in another character set costs the
// setlocale(LC_CTYPE, "") that reads its tables.
void initLocale();
bool localeIsUtf8();
// "UTF-8", "ISO-8859-15", ... for messages.
QByteArray localeCharset();

// The text, or std::nullopt when the bytes are not valid in the locale's character set.
std::optional<QString> fromLocaleTextStrict(QByteArrayView bytes);
// Characters the locale's character set cannot hold become "?".
QByteArray toLocaleText(const QString &text);

} // namespace udpcmd
