#pragma once

#include <QByteArray>
#include <QString>

namespace core {

// Replaces the file at path with bytes, all or nothing: the bytes go to a temporary file beside
// it that takes the file's place only when every byte is written (QSaveFile); a symbolic link
// is written through, the permissions of a file that is there are kept. Returns an empty text
// when done, else the system's reason (e.g. "No space left on device"), and the file is as it
// was. The folder must exist.
QString writeFileAtomically(const QString &path, const QByteArray &bytes);

// Creates the folder path and the folders above it that are missing. An empty text when it is
// there afterwards, else the system's reason (e.g. "Not a directory" for a file in its place).
QString makeFolder(const QString &path);

} // namespace core
