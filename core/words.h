#pragma once

// A line split into words as a POSIX shell splits them, without expansions: blanks (space,
// tab) separate words; '...' keeps everything literally; "..." keeps everything but a backslash
// before $ ` " \, which stands for that character; outside quotes a backslash keeps the next
// character; an unquoted # at the start of a word begins a comment. '' and "" are empty words
// (an empty field). $, `, *, ? and ~ are plain characters. Batch files of udpcmd and the rules
// files of udpmodule are read this way.

#include <QString>
#include <QStringList>

#include <optional>

namespace core {

// The words of line, or std::nullopt with *error set (an unterminated quote, a backslash at
// the end of the line).
std::optional<QStringList> splitWords(const QString &line, QString *error);

} // namespace core
